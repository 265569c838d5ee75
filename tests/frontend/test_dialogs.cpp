// The Game Genie, directories and open-file dialogs on the headless backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GB.h"
#include "cheats.h"
#include "config.h"
#include "core_host.h"
#include "dialogs.h"
#include "headless/headless.h"
#include "platform.h"
#include "program_fixture.h"
#include "resources.h"
#include "strings.h"

namespace {

// A copy of the expected text, so that the test compares against the table entry rather than
// against itself.
const char kFormatMessage[] = "GG cheat format: xxx-xxx-xxx or xxx-xxx";

// Builds the dialog globals directly, without a main window: options with folders under a fresh
// temporary folder, a first machine that is also the current machine, and an empty cheat table.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        original_directory_ = std::filesystem::current_path();
        char pattern[] = "/tmp/kivo_dialogs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        platform_use_headless();
        install_front_end_host();
        options = new program_configuration;
        options->save_directory = folder_ + "/save";
        options->state_directory = folder_ + "/state";
        options->rom_directory = folder_;
        GB1 = new gb_system;
        ASSERT_TRUE(GB1->init());
        GB = GB1;
        // The cheat table and its count are globals that outlive a test, so both are cleared here
        // and again in TearDown.
        std::memset(cheat, 0, sizeof cheat);
        number_of_cheats = 0;
        gb1_loaded_file_name.clear();
    }

    void TearDown() override {
        // A test may create a second machine; when none was created this deletes a null pointer,
        // which does nothing.
        delete GB2;
        GB2 = nullptr;
        delete GB1;
        GB1 = nullptr;
        GB = nullptr;
        delete options;
        options = nullptr;
        std::memset(cheat, 0, sizeof cheat);
        number_of_cheats = 0;
        // The working folder is restored before the temporary folder is removed, in case the code
        // under test moved it.
        std::filesystem::current_path(original_directory_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Reads the first number_of_cheats records, in table order, so they can be compared with the
    // dialog's list.
    static std::vector<std::string> cheat_codes() {
        std::vector<std::string> codes;
        for (int i = 0; i < number_of_cheats; ++i) codes.emplace_back(cheat[i].code);
        return codes;
    }

    // Copies each code into a writable buffer that ends in a zero byte, because add_cheat is
    // called with a char pointer.
    static void add_codes(const std::vector<std::string>& codes) {
        for (const std::string& c : codes) {
            std::vector<char> text(c.begin(), c.end());
            text.push_back('\0');
            ASSERT_TRUE(add_cheat(text.data())) << c;
        }
    }

    // A cheat dialog driven step by step: open (modeless, so the test can look in
    // between), then every click goes through the message loop to ChtProc.
    plat_window* open_cheats() {
        // Modeless with no parent, so the test runs on between clicks and can look at the list;
        // the caller destroys the dialog.
        plat_window* d = plat_dialog_create(res::DIALOG_CHEATS, nullptr, ChtProc, 0);
        EXPECT_NE(d, nullptr);
        return d;
    }
    // After the command is posted, the pump runs until nothing is dispatched, so the handler has
    // finished when click returns.
    static void click(plat_window* d, int control) {
        headless::dialog_command(d, control);
        int code = 0;
        while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) {
        }
    }
    static void type_and_add(plat_window* d, const std::string& text) {
        ASSERT_TRUE(plat_dialog_set_text(d, IDC_CHEAT_EDIT, text.c_str()));
        click(d, IDC_CHEAT_ADD);
    }
    static std::vector<std::string> listed(plat_window* d) { return headless::list_items(d, IDC_CHEAT_LIST); }

    // Each image goes in its own subfolder, so the tests can see which folder rom_directory
    // follows.
    std::string make_cartridge(const std::string& subfolder, const char* name) {
        const std::string dir = folder_ + "/" + subfolder;
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + name;
        kivo_test::write_file(path, kivo_test::synthetic_cartridge());
        return path;
    }

    std::filesystem::path original_directory_;
    std::string folder_;
};

// ---- the cheat dialog

TEST_F(Dialogs, CheatDialogListsTheCodesInOrderAndAddsValidOnes) {
    // Codes keep their case as typed: "3e8-51f" is listed in lower case.
    add_codes({"01F-2A3-4B5", "3e8-51f"});
    plat_window* d = open_cheats();
    EXPECT_EQ(listed(d), (std::vector<std::string>{"01F-2A3-4B5", "3e8-51f"}));

    // 0x3E is the new value; digits 6, 3, 4, 5 give address F851 with the 6th digit flipped, which
    // is 0x0851; digits 7 and 1 give 0x71, rotated right by two to 0x5C, xor 0xBA gives the
    // compare byte 0xE6.
    type_and_add(d, "3E8-51F-7C1");
    EXPECT_EQ(listed(d), (std::vector<std::string>{"01F-2A3-4B5", "3e8-51f", "3E8-51F-7C1"}));
    EXPECT_EQ(cheat_codes(), listed(d));
    EXPECT_EQ(cheat[2].address, 0x0851);
    EXPECT_EQ(cheat[2].compare_value, 0xE6);
    // The text stays in the field after an addition.
    char text[32];
    // The field still holds the code after the addition, so the same code can be edited and added
    // again.
    plat_dialog_get_text(d, IDC_CHEAT_EDIT, text, sizeof text);
    EXPECT_STREQ(text, "3E8-51F-7C1");
    // A valid code is added without any message.
    EXPECT_TRUE(headless::message_boxes().empty());
    plat_window_destroy(d);
}

TEST_F(Dialogs, CheatDialogRefusesMalformedCodesWithTheFormatMessage) {
    EXPECT_STREQ(str_table[STR_CHEAT_FORMAT], kFormatMessage);
    const std::string long_text(300, '0');
    const char* const refused[] = {
        "01F2A34B5",       // no dashes
        "01F-2A3-4B",      // 10 characters
        "01G-2A3",         // not a hex digit
        "01F+2A3",         // no dash
        "",                // nothing typed
        "01F-2A3-4B5XYZ",  // a valid code with more after it: read whole, refused
        long_text.c_str(), // longer than the field's buffer
    };
    // One code stays in the table, so each refusal can be seen to leave the list and the count as
    // they were.
    add_codes({"01F-2A3"});
    plat_window* d = open_cheats();
    size_t boxes = 0;
    for (const char* text : refused) {
        SCOPED_TRACE(std::string(text).substr(0, 20));
        type_and_add(d, text);
        // Each refused text adds exactly one box, so the counter grows by one every time round.
        ASSERT_EQ(headless::message_boxes().size(), ++boxes);
        EXPECT_EQ(headless::message_boxes().back().caption, "KIVO");
        EXPECT_EQ(headless::message_boxes().back().text, kFormatMessage);
        EXPECT_EQ(listed(d), (std::vector<std::string>{"01F-2A3"}));
        EXPECT_EQ(number_of_cheats, 1);
    }
    plat_window_destroy(d);
}

TEST_F(Dialogs, CheatDialogAddWithTenCodesDoesNothing) {
    // Ten codes, "01F-2A0" to "01F-2A9", fill the table.
    for (int i = 0; i < 10; ++i) add_codes({"01F-2A" + std::to_string(i)});
    plat_window* d = open_cheats();
    type_and_add(d, "3E8-51F");
    // Even a malformed text shows no format message when the table is full, so the full table is
    // checked before the format.
    type_and_add(d, "not a code");
    EXPECT_EQ(number_of_cheats, 10);
    EXPECT_EQ(listed(d).size(), 10u);
    EXPECT_TRUE(headless::message_boxes().empty());
    plat_window_destroy(d);
}

TEST_F(Dialogs, CheatDialogRemovesTheSelectedCodeFromListAndCheats) {
    add_codes({"01F-2A3", "3E8-51F", "ABC-DEF"});
    plat_window* d = open_cheats();

    // Remove with nothing selected changes neither the table nor the list.
    click(d, IDC_CHEAT_REMOVE);  // no selection
    EXPECT_EQ(number_of_cheats, 3);
    EXPECT_EQ(listed(d).size(), 3u);

    ASSERT_TRUE(plat_list_select(d, IDC_CHEAT_LIST, 0));
    click(d, IDC_CHEAT_REMOVE);
    EXPECT_EQ(listed(d), (std::vector<std::string>{"3E8-51F", "ABC-DEF"}));
    EXPECT_EQ(cheat_codes(), listed(d));

    // The deleted entry's selection is gone: a second click removes nothing.
    click(d, IDC_CHEAT_REMOVE);
    EXPECT_EQ(number_of_cheats, 2);

    // Of the two codes left, row 1 is "ABC-DEF", which leaves "3E8-51F" alone.
    ASSERT_TRUE(plat_list_select(d, IDC_CHEAT_LIST, 1));
    click(d, IDC_CHEAT_REMOVE);
    EXPECT_EQ(cheat_codes(), (std::vector<std::string>{"3E8-51F"}));
    EXPECT_EQ(cheat_codes(), listed(d));
    plat_window_destroy(d);
}

TEST_F(Dialogs, CheatDialogRemoveIgnoresAnEntryBeyondTheCheatList) {
    add_codes({"01F-2A3", "3E8-51F"});
    plat_window* d = open_cheats();
    number_of_cheats = 1;  // the list shrank behind the dialog's back
    // Row 1 exists in the list but lies past number_of_cheats, so the removal leaves the table,
    // the list and cheat[0] untouched.
    ASSERT_TRUE(plat_list_select(d, IDC_CHEAT_LIST, 1));
    click(d, IDC_CHEAT_REMOVE);
    EXPECT_EQ(number_of_cheats, 1);
    EXPECT_EQ(listed(d).size(), 2u);
    EXPECT_STREQ(cheat[0].code, "01F-2A3");
    plat_window_destroy(d);
}

TEST_F(Dialogs, CheatDialogCancelRestoresTheWholeListAndOkKeepsTheEdits) {
    add_codes({"01F-2A3-4B5", "3E8-51F", "ABC-DEF"});
    // A copy of the first ten records, compared byte for byte with the whole table after each
    // dialog.
    const std::vector<cheat_record> before(cheat, cheat + 10);

    // Modal, as the menu opens it: remove the first, add one, then the close box.
    headless::set_dialog_script(res::DIALOG_CHEATS, [](plat_window* d) {
        plat_list_select(d, IDC_CHEAT_LIST, 0);
        headless::dialog_command(d, IDC_CHEAT_REMOVE);
        plat_dialog_set_text(d, IDC_CHEAT_EDIT, "123-456");
        headless::dialog_command(d, IDC_CHEAT_ADD);
    });
    plat_dialog_modal(res::DIALOG_CHEATS, nullptr, ChtProc, 0);
    // Closing with the close box after a removal and an addition brings back all three codes, byte
    // for byte.
    EXPECT_EQ(number_of_cheats, 3);
    EXPECT_EQ(std::memcmp(cheat, before.data(), sizeof cheat), 0);
    EXPECT_EQ(old_num, 3);

    headless::set_dialog_script(res::DIALOG_CHEATS, [](plat_window* d) {
        plat_list_select(d, IDC_CHEAT_LIST, 0);
        headless::dialog_command(d, IDC_CHEAT_REMOVE);
        plat_dialog_set_text(d, IDC_CHEAT_EDIT, "123-456");
        headless::dialog_command(d, IDC_CHEAT_ADD);
        // Control 2 ends the dialog, and the table again matches the snapshot.
        headless::dialog_command(d, 2);
    });
    plat_dialog_modal(res::DIALOG_CHEATS, nullptr, ChtProc, 0);
    EXPECT_EQ(std::memcmp(cheat, before.data(), sizeof cheat), 0);

    headless::set_dialog_script(res::DIALOG_CHEATS, [](plat_window* d) {
        plat_list_select(d, IDC_CHEAT_LIST, 0);
        headless::dialog_command(d, IDC_CHEAT_REMOVE);
        plat_dialog_set_text(d, IDC_CHEAT_EDIT, "123-456");
        headless::dialog_command(d, IDC_CHEAT_ADD);
        headless::dialog_command(d, 1);
    });
    // Control 1, OK, ends the modal dialog with 1 and keeps the edits: the removed first code is
    // gone and the new one is at the end.
    EXPECT_EQ(plat_dialog_modal(res::DIALOG_CHEATS, nullptr, ChtProc, 0), 1);
    EXPECT_EQ(cheat_codes(), (std::vector<std::string>{"3E8-51F", "ABC-DEF", "123-456"}));
    EXPECT_TRUE(headless::message_boxes().empty());
}

TEST_F(Dialogs, ACodeFromTheDialogFollowsItsCompareByteAcrossABankSwitch) {
    // 64 KB MBC1: every byte of bank n holds n.
    std::vector<unsigned char> rom = kivo_test::synthetic_cartridge();
    // 64 KB is four banks of 0x4000 bytes; bank 0 keeps the header and code of the synthetic
    // image.
    rom.resize(0x10000);
    for (int bank = 1; bank < 4; ++bank)
        std::fill(rom.begin() + bank * 0x4000, rom.begin() + (bank + 1) * 0x4000, bank);
    rom[0x147] = 0x01;  // MBC1
    rom[0x148] = 0x01;  // 64 KB
    kivo_test::fix_header_check(rom);
    const std::string path = folder_ + "/banks.gb";
    kivo_test::write_file(path, rom);
    ASSERT_TRUE(GB1->load_rom(path.c_str()));
    // After the reset bank 1 is mapped at 0x4000, which the next line confirms before any cheat
    // exists.
    GB1->reset(true);
    ASSERT_EQ(GB1->readmemory(0x4000), 1);

    // 0x99 at 0x4000 while the byte there is 1, and 0x77 for any byte at 0x4001.
    plat_window* d = open_cheats();
    // New value 0x99; digits 6, 3, 4, 5 give B000, with the flip 0x4000; digits 7 and 9 give 0xEE,
    // rotated right by two to 0xBB, xor 0xBA gives compare byte 1.
    type_and_add(d, "990-00B-E0E");
    // A six-character code has no compare byte, so it applies whatever bank is mapped.
    type_and_add(d, "770-01B");
    // The codes stay in the cheat table after the dialog is gone.
    plat_window_destroy(d);
    ASSERT_EQ(number_of_cheats, 2);
    EXPECT_EQ(GB1->readmemory(0x4000), 0x99);
    EXPECT_EQ(GB1->readmemory(0x4001), 0x77);
    // A write to 0x2000 selects ROM bank 2 for 0x4000–0x7FFF on MBC1.
    GB1->writememory(0x2000, 2);
    EXPECT_EQ(GB1->readmemory(0x4000), 2) << "bank 2 holds another byte: the real one is read";
    EXPECT_EQ(GB1->readmemory(0x4001), 0x77);
    // 0x4002 has no code: the plain byte of bank 2.
    EXPECT_EQ(GB1->readmemory(0x4002), 2);
    GB1->writememory(0x2000, 1);
    // Back in bank 1 the compare byte matches again, so the code applies once more.
    EXPECT_EQ(GB1->readmemory(0x4000), 0x99);
}

// ---- the directories dialog

TEST_F(Dialogs, DirectoriesDialogShowsBothFoldersAndOkStoresThemAsTyped) {
    const std::string save = options->save_directory, state = options->state_directory;
    std::string shown_save, shown_state;
    headless::set_dialog_script(res::DIALOG_DIRECTORIES, [&](plat_window* d) {
        // Larger than any text these tests type.
        char text[800];
        plat_dialog_get_text(d, IDC_SAVE_DIR, text, sizeof text);
        shown_save = text;
        plat_dialog_get_text(d, IDC_STATE_DIR, text, sizeof text);
        shown_state = text;
        // Control 1 is OK, so plat_dialog_modal returns 1.
        headless::dialog_command(d, 1);
    });
    EXPECT_EQ(plat_dialog_modal(res::DIALOG_DIRECTORIES, nullptr, FolderProc, 0), 1);
    EXPECT_EQ(shown_save, save);
    EXPECT_EQ(shown_state, state);
    EXPECT_EQ(options->save_directory, save);
    EXPECT_EQ(options->state_directory, state);

    // Any text is taken: a missing folder, a trailing separator, the empty text.
    headless::set_dialog_script(res::DIALOG_DIRECTORIES, [](plat_window* d) {
        plat_dialog_set_text(d, IDC_SAVE_DIR, "/no/such/folder/");
        plat_dialog_set_text(d, IDC_STATE_DIR, "");
        headless::dialog_command(d, 1);
    });
    plat_dialog_modal(res::DIALOG_DIRECTORIES, nullptr, FolderProc, 0);
    EXPECT_EQ(options->save_directory, "/no/such/folder/");
    EXPECT_EQ(options->state_directory, "");
}

// A pasted line break, a tab or any other control character in either field: OK shows why and
// the dialog stays open (here until its close box) with nothing stored.
TEST_F(Dialogs, DirectoriesDialogRefusesAFolderWithAControlCharacter) {
    const std::string save = options->save_directory, state = options->state_directory;
    struct row {
        const char* name;
        int field;
        const char* text;
    } rows[] = {
        {"a line feed in the save folder", IDC_SAVE_DIR, "/saves\nelsewhere"},
        {"a pasted line end in the state folder", IDC_STATE_DIR, "/states\r\n"},
        {"a tab", IDC_SAVE_DIR, "\t/saves"},
        {"a delete character", IDC_STATE_DIR, "/st\x7F" "ates"},
    };
    // Both fields get valid text first, then one field gets the bad text, so the refusal comes
    // from that field alone.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t boxes = headless::message_boxes().size();
        headless::set_dialog_script(res::DIALOG_DIRECTORIES, [&](plat_window* d) {
            plat_dialog_set_text(d, IDC_SAVE_DIR, "/new/saves");
            plat_dialog_set_text(d, IDC_STATE_DIR, "/new/states");
            // The lambda takes the row by reference; it runs within this pass of the loop, while r
            // is still alive.
            plat_dialog_set_text(d, r.field, r.text);
            headless::dialog_command(d, 1);
        });
        // The script ends after OK, so the return value 2 tells that the dialog stayed open until
        // its close box.
        EXPECT_EQ(plat_dialog_modal(res::DIALOG_DIRECTORIES, nullptr, FolderProc, 0), 2)
            << "OK did not end the dialog: its close box did";
        ASSERT_EQ(headless::message_boxes().size(), boxes + 1);
        EXPECT_EQ(headless::message_boxes().back().text,
                  "A folder name cannot contain a line break, a tab or another control character.");
        EXPECT_EQ(options->save_directory, save) << "nothing stored";
        EXPECT_EQ(options->state_directory, state);
    }
}

TEST_F(Dialogs, DirectoriesDialogKeepsAtMost699CharactersOfAField) {
    // 1000 characters typed; only the first 699 are stored.
    const std::string long_text(1000, 'x');
    headless::set_dialog_script(res::DIALOG_DIRECTORIES, [&](plat_window* d) {
        plat_dialog_set_text(d, IDC_SAVE_DIR, long_text.c_str());
        headless::dialog_command(d, 1);
    });
    plat_dialog_modal(res::DIALOG_DIRECTORIES, nullptr, FolderProc, 0);
    EXPECT_EQ(options->save_directory, long_text.substr(0, 699));
}

TEST_F(Dialogs, DirectoriesDialogCancelAndCloseBoxChangeNothing) {
    const std::string save = options->save_directory, state = options->state_directory;
    headless::set_dialog_script(res::DIALOG_DIRECTORIES, [](plat_window* d) {
        plat_dialog_set_text(d, IDC_SAVE_DIR, "/elsewhere");
        plat_dialog_set_text(d, IDC_STATE_DIR, "/elsewhere");
        // Control 2 ends the dialog with nothing stored.
        headless::dialog_command(d, 2);
    });
    plat_dialog_modal(res::DIALOG_DIRECTORIES, nullptr, FolderProc, 0);
    headless::set_dialog_script(res::DIALOG_DIRECTORIES, [](plat_window* d) {
        plat_dialog_set_text(d, IDC_SAVE_DIR, "/elsewhere");
    });
    // This script sends no command, so the dialog ends by its close box, which also stores
    // nothing.
    plat_dialog_modal(res::DIALOG_DIRECTORIES, nullptr, FolderProc, 0);  // left open: the close box
    EXPECT_EQ(options->save_directory, save);
    EXPECT_EQ(options->state_directory, state);
}

// ---- the open-file dialog

TEST_F(Dialogs, OpenFileDialogOffersTheTwoFiltersInTheRomFolder) {
    // No answer is queued; the test only looks at the one call the headless backend recorded.
    DoFileOpen(nullptr, 1);
    ASSERT_EQ(headless::open_file_calls().size(), 1u);
    const headless::open_file_record& call = headless::open_file_calls()[0];
    EXPECT_EQ(call.filter_names,
              (std::vector<std::string>{"GB roms (*.gb,*.gbc,*.sgb,*.zip)", "All files (*.*)"}));
    EXPECT_EQ(call.filter_patterns, (std::vector<std::string>{"*.gb;*.gbc;*.sgb;*.zip", "*.*"}));
    EXPECT_EQ(call.default_extension, "gb");
    // The dialog starts in rom_directory, which SetUp set to the temporary folder.
    EXPECT_EQ(call.start_folder, folder_);
}

TEST_F(Dialogs, OpenFileDialogLoadsTheChosenImageAndRemembersItsFolder) {
    const std::string path = make_cartridge("games", "first.gb");
    // The answer is queued before the call, and the dialog's next call takes it.
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, path);
    EXPECT_TRUE(DoFileOpen(nullptr, 1));
    EXPECT_EQ(GB1->rom_loaded, 1);
    // The machine's name is the file name without its extension.
    EXPECT_STREQ(GB1->rom_name, "first");
    EXPECT_EQ(gb1_loaded_file_name, path);
    // rom_directory becomes the folder of the chosen file, not that file's full path.
    EXPECT_EQ(options->rom_directory, folder_ + "/games");
    EXPECT_TRUE(headless::message_boxes().empty());

    // The next dialog starts in that folder.
    DoFileOpen(nullptr, 1);
    ASSERT_EQ(headless::open_file_calls().size(), 2u);
    EXPECT_EQ(headless::open_file_calls()[1].start_folder, folder_ + "/games");
}

TEST_F(Dialogs, OpenFileDialogForTheSecondMachineKeepsTheFirstMachinesPath) {
    const std::string first = make_cartridge("games", "first.gb");
    const std::string second = make_cartridge("more", "second.gb");
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, first);
    ASSERT_TRUE(DoFileOpen(nullptr, 1));

    GB2 = new gb_system;
    ASSERT_TRUE(GB2->init());
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, second);
    // Loading into the second machine changes rom_directory but not gb1_loaded_file_name.
    EXPECT_TRUE(DoFileOpen(nullptr, 2));
    EXPECT_EQ(GB2->rom_loaded, 1);
    EXPECT_STREQ(GB2->rom_name, "second");
    EXPECT_EQ(GB1->rom_loaded, 1);
    EXPECT_EQ(gb1_loaded_file_name, first);
    EXPECT_EQ(options->rom_directory, folder_ + "/more");
}

TEST_F(Dialogs, OpenFileDialogForAMissingSecondMachineFails) {
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, make_cartridge("games", "first.gb"));
    // Without a second machine the call fails before any dialog opens, so no call is recorded.
    EXPECT_FALSE(DoFileOpen(nullptr, 2));
    EXPECT_TRUE(headless::open_file_calls().empty());
}

TEST_F(Dialogs, OpenFileDialogCancelClearsTheFlagButKeepsTheImage) {
    const std::string path = make_cartridge("games", "first.gb");
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, path);
    ASSERT_TRUE(DoFileOpen(nullptr, 1));
    // The image pointer from the good load, compared after the cancel.
    const u8* image = GB1->rom;

    headless::queue_open_file_answer(PLAT_FILE_CANCELLED);
    // A cancel counts as success: true, with no message.
    EXPECT_TRUE(DoFileOpen(nullptr, 1));
    EXPECT_EQ(GB1->rom_loaded, 0);
    EXPECT_EQ(GB1->rom, image);  // the caller sets the flag again for the earlier game
    EXPECT_EQ(gb1_loaded_file_name, path);
    EXPECT_EQ(options->rom_directory, folder_ + "/games");
    EXPECT_TRUE(headless::message_boxes().empty());
}

TEST_F(Dialogs, OpenFileDialogFailureIsToldFromACancel) {
    const std::string path = make_cartridge("games", "first.gb");
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, path);
    ASSERT_TRUE(DoFileOpen(nullptr, 1));

    headless::queue_open_file_answer(PLAT_FILE_FAILED);
    // A dialog failure returns false and shows a box, where a cancel returned true in silence.
    EXPECT_FALSE(DoFileOpen(nullptr, 1));
    EXPECT_EQ(GB1->rom_loaded, 0);
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_EQ(headless::message_boxes()[0].caption, "KIVO");
    EXPECT_EQ(headless::message_boxes()[0].text, "Open file dialog failed!");
    EXPECT_EQ(gb1_loaded_file_name, path);
    EXPECT_EQ(options->rom_directory, folder_ + "/games");
}

TEST_F(Dialogs, OpenFileDialogFailedLoadKeepsThePathOfTheLastGoodLoad) {
    const std::string good = make_cartridge("games", "first.gb");
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, good);
    ASSERT_TRUE(DoFileOpen(nullptr, 1));

    std::filesystem::create_directories(folder_ + "/broken");
    // The file is never written, so the load fails once the dialog has given its path.
    const std::string bad = folder_ + "/broken/gone.gb";  // chosen, then removed before the load
    headless::queue_open_file_answer(PLAT_FILE_CHOSEN, bad);
    // The load fails with the cannot-open message, and gb1_loaded_file_name keeps the last good
    // path.
    EXPECT_FALSE(DoFileOpen(nullptr, 1));
    EXPECT_EQ(GB1->rom_loaded, 0);
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_EQ(headless::message_boxes()[0].text, str_table[STR_CANNOT_OPEN_FILE]);
    EXPECT_EQ(gb1_loaded_file_name, good);
    // The folder was chosen all the same: the next dialog opens there.
    EXPECT_EQ(options->rom_directory, folder_ + "/broken");
}

}  // namespace
