// The real program as a user meets it at the X display, driven with the pointer
// and the keys: a message box over a modal dialog answers Return, a click and the
// close request; the open-file chooser refuses a typed name that does not exist; a
// battery file goes back where it was read after a failed load in another folder; a
// short name on the command line is loaded;
// the Directories dialog keeps a folder name that is not UTF-8; a "kivo.cfg" that
// is a folder counts as a file that cannot be opened. Every wait has a time limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/program_fixture.h"
#include "resources.h"
#include "window/x_user.h"

namespace fs = std::filesystem;

namespace {

// A point of a dialog control, from its resource: the middle of the control.
struct control_point {
    int x, y;
};
control_point control_at(const x_user::window& dialog, int resource, int id) {
    const res::dialog_resource* d = res::find_dialog(resource);
    for (int i = 0; d && i < d->count; ++i) {
        const res::control_resource& c = d->controls[i];
        if (c.id == id)
            return {dialog.x + res::dialog_x_pixels(c.x + c.width / 2), dialog.y + res::dialog_y_pixels(c.y + c.height / 2)};
    }
    return {dialog.x, dialog.y};
}

class UserWindow : public ::testing::Test {
protected:
    x_user::user user;
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the CI runs this under xvfb-run)";
        if (!user.usable()) GTEST_SKIP() << "no XTest extension to drive the pointer and the keys with";
    }
    static std::string binary() { return (fs::path(KIVO_HEADLESS).parent_path() / "kivo").string(); }
    static void add_game(const std::string& path, const char* title = "SYNTH") {
        kivo_test::write_file(path, kivo_test::synthetic_cartridge(title));
    }
    // Focus follows the pointer: a click on the picture gives the main window the keys.
    void focus(const x_user::window& w) { user.click(w.centre_x(), w.y + w.height - 30); }
    // File > Load rom... from the main window, then `name` typed into the chooser's location
    // field (a name relative to the chooser's folder, the ROM folder) and Return; false when
    // no chooser opened.
    bool choose_in_load_rom(const x_user::window& main, const std::string& name) {
        focus(main);
        user.press('f', x_user::key_alt);  // File
        user.press('l');                   // Load rom...
        const x_user::window chooser = user.wait_for("Open");
        if (!chooser.found()) return false;
        user.move(chooser.centre_x(), chooser.centre_y());
        user.pause(300);
        user.press('l', x_user::key_control);
        user.type(name);
        user.press(x_user::key_return);
        return true;
    }
    void click(control_point p) { user.click(p.x, p.y); }
    // Esc closes the program, which then ends normally.
    void close_normally(x_user::program& p, const x_user::window& main) {
        focus(main);
        user.press(x_user::key_escape);
        EXPECT_EQ(p.wait(15), 0) << "the program ends normally\n" << p.output();
    }
};

TEST_F(UserWindow, AMessageBoxOverTheCheatDialogTakesReturnAClickAndTheCloseRequest) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    fs::create_directory(folder + "/save");
    add_game(folder + "/synth.gb");
    ASSERT_TRUE(p.start({folder + "/synth.gb"}));
    const x_user::window main = user.wait_for("KIVO - synth");
    ASSERT_TRUE(main.found()) << p.output();

    focus(main);
    user.press('s', x_user::key_alt);  // System
    user.press('g');                   // Game Genie...
    const x_user::window dialog = user.wait_for("Game Genie Cheats:");
    ASSERT_TRUE(dialog.found());
    const control_point add = control_at(dialog, res::DIALOG_CHEATS, 714);
    click(control_at(dialog, res::DIALOG_CHEATS, 713));
    user.type("zz");

    // Three times the format message; each time the box takes the user's answer.
    for (const char* answer : {"Return", "a click on OK", "the close request"}) {
        SCOPED_TRACE(answer);
        click(add);
        const x_user::window box = user.wait_for("KIVO", 5000);
        ASSERT_TRUE(box.found()) << "Add with a bad code shows the format message";
        if (answer[0] == 'R') {
            // The pointer stays over the dialog: the keys still go to the box.
            user.press(x_user::key_return);
        } else if (answer[0] == 'a') {
            if (x_user::have_import()) {
                const x_user::screenshot shot = x_user::take_screenshot(folder);
                ASSERT_FALSE(shot.empty());
                int dark = 0;  // the message's text is drawn in the box
                for (int y = box.y; y < box.y + box.height && y < shot.height; ++y)
                    for (int x = box.x; x < box.x + box.width && x < shot.width; ++x) dark += shot.at(x, y)[0] < 80;
                EXPECT_GT(dark, 50) << "the box is shown on top";
            }
            user.click(box.centre_x(), box.y + box.height - 18);
        } else {
            user.close_request(box);
        }
        EXPECT_TRUE(user.wait_gone("KIVO", 5000)) << "the box closes";
        user.pause(300);
        EXPECT_FALSE(user.find("KIVO").found()) << "the answer did not run Add again";
        ASSERT_TRUE(user.find("Game Genie Cheats:").found()) << "the dialog stays open";
    }

    click(control_at(dialog, res::DIALOG_CHEATS, 2));
    EXPECT_TRUE(user.wait_gone("Game Genie Cheats:", 5000)) << "the dialog answers its Cancel button again";
    close_normally(p, main);
    EXPECT_TRUE(fs::exists(folder + "/save/synth.sav")) << "the battery file is written on close";
}

TEST_F(UserWindow, TheChooserRefusesATypedNameThatDoesNotExistAndStaysOpen) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    add_game(folder + "/synth.gb");
    add_game(folder + "/other.gb", "OTHER");
    ASSERT_TRUE(p.start({folder + "/synth.gb"}));
    const x_user::window main = user.wait_for("KIVO - synth");
    ASSERT_TRUE(main.found()) << p.output();

    // No file of the ROM folder begins as this name does, so the chooser's completion adds
    // nothing.
    ASSERT_TRUE(choose_in_load_rom(main, "nothing.gb"));
    user.pause(800);
    EXPECT_TRUE(user.find("Open").found()) << "the chooser stays open";
    EXPECT_FALSE(user.find("KIVO").found()) << "no failure message";
    EXPECT_TRUE(user.find("KIVO - synth").found()) << "the game goes on";

    user.press('a', x_user::key_control);
    user.type("other.gb");
    user.press(x_user::key_return);
    EXPECT_TRUE(user.wait_gone("Open", 5000)) << "an existing file is accepted";
    const x_user::window loaded = user.wait_for("KIVO - other", 5000);
    EXPECT_TRUE(loaded.found()) << "and loaded";
    close_normally(p, loaded.found() ? loaded : main);
}

// A fresh program folder has no save folder: the battery file lives beside the
// program. A load that fails in another folder must not take it there.
TEST_F(UserWindow, AFailedLoadElsewhereLeavesTheBatteryFileWhereItWasRead) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    // A game with 8 KB of battery RAM that adds one to its first byte as it starts.
    std::vector<u8> image = kivo_test::cartridge_image({
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // LD A,0x0A; LD (0x0000),A: RAM on
        0xFA, 0x00, 0xA0, 0x3C,        // LD A,(0xA000); INC A
        0xEA, 0x00, 0xA0,              // LD (0xA000),A
        0x3E, 0x91, 0xE0, 0x40,        // LCD on
        0x18, 0xFE,                    // JR -2
    }, "GAME");
    image[0x147] = 0x03;  // MBC1 + RAM + battery
    image[0x149] = 0x02;  // 8 KB
    kivo_test::fix_header_check(image);
    kivo_test::write_file(folder + "/game.gb", image);
    kivo_test::write_file(folder + "/game.sav", std::vector<u8>(8192, 0x5A));
    fs::create_directory(folder + "/other");
    kivo_test::write_file(folder + "/other/broken.gb", {'h', 'i'});
    ASSERT_TRUE(p.start({"game.gb"}));
    const x_user::window main = user.wait_for("KIVO - game");
    ASSERT_TRUE(main.found()) << p.output();

    ASSERT_TRUE(choose_in_load_rom(main, "other/broken.gb"));
    EXPECT_TRUE(user.wait_gone("Open", 5000));
    // The loader's message, then "Error loading rom!": Return answers each.
    int boxes = 0;
    for (; boxes < 4; ++boxes) {
        const x_user::window box = user.wait_for("KIVO", boxes == 0 ? 5000 : 1500);
        if (!box.found()) break;
        user.move(box.centre_x(), box.centre_y());
        user.pause(200);
        user.press(x_user::key_return);
        user.wait_gone("KIVO", 5000);
    }
    EXPECT_EQ(boxes, 2) << "the failed load is told";
    close_normally(p, main);
    EXPECT_FALSE(fs::exists(folder + "/other/game.sav")) << "no battery file in the folder of the failed load";
    const std::vector<u8> saved = kivo_test::read_file(folder + "/game.sav");
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 0x5B) << "the game's progress went back where it was read";
}

// kivo a.gb: a short name is a file name like any other.
TEST_F(UserWindow, AShortNameOnTheCommandLineIsLoaded) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    add_game(folder + "/a.gb");
    ASSERT_TRUE(p.start({"a.gb"}));
    const x_user::window main = user.wait_for("KIVO - a");
    ASSERT_TRUE(main.found()) << "the game runs\n" << p.output();
    close_normally(p, main);
}

// The build makes the folders that a fresh copy of the program expects beside it.
TEST(ProgramFolder, TheBuildMakesTheSaveAndStateFoldersBesideTheProgram) {
    const fs::path beside = fs::path(KIVO_HEADLESS).parent_path();
    ASSERT_TRUE(fs::exists(beside / "kivo"));
    EXPECT_TRUE(fs::is_directory(beside / "save"));
    EXPECT_TRUE(fs::is_directory(beside / "state"));
}

TEST_F(UserWindow, TheDirectoriesDialogKeepsAFolderNameThatIsNotUtf8) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    const std::string latin1 = folder + "/caf\xE9";  // "café" in Latin-1
    fs::create_directory(latin1);
    fs::create_directory(folder + "/states");
    // The three folders; the options after them keep their defaults.
    std::ofstream(folder + "/kivo.cfg", std::ios::binary)
        << "#Rom Directory:\n" << folder << "\n\n#Save Directory:\n" << latin1 << "\n\n#Save State Directory:\n"
        << folder << "/state\n\n";
    add_game(folder + "/synth.gb");
    ASSERT_TRUE(p.start({folder + "/synth.gb"}));
    const x_user::window main = user.wait_for("KIVO - synth");
    ASSERT_TRUE(main.found()) << p.output();

    // OK without an edit, then an edit of the state folder only.
    for (bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edited" : "unedited");
        focus(main);
        user.press('f', x_user::key_alt);  // File
        user.press('d');                   // Directories...
        const x_user::window dialog = user.wait_for("KIVO - Directories:");
        ASSERT_TRUE(dialog.found());
        if (edit) {
            click(control_at(dialog, res::DIALOG_DIRECTORIES, 703));
            user.press('a', x_user::key_control);
            user.type(folder + "/states");
        }
        click(control_at(dialog, res::DIALOG_DIRECTORIES, 1));
        EXPECT_TRUE(user.wait_gone("KIVO - Directories:", 5000));
    }
    close_normally(p, main);
    const std::string settings = x_user::read_text(folder + "/kivo.cfg");
    EXPECT_NE(settings.find("#Save Directory:\n" + latin1 + "\n\n"), std::string::npos) << settings.substr(0, 300);
    EXPECT_NE(settings.find("#Save State Directory:\n" + folder + "/states\n\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(latin1 + "/synth.sav")) << "the battery file goes to the folder of that name";
}

TEST_F(UserWindow, AKivoCfgThatIsAFolderCannotBeOpened) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    fs::create_directory(folder + "/kivo.cfg");
    ASSERT_TRUE(p.start());
    const x_user::window main = user.wait_for("KIVO");
    ASSERT_TRUE(main.found()) << p.output();
    focus(main);
    user.press(x_user::key_escape);
    // At the end the settings cannot be written over the folder either: the box says so.
    const x_user::window box = user.wait_for("KIVO", 5000, false, main.id);
    EXPECT_TRUE(box.found()) << "Writing config file failed! is shown";
    user.press(x_user::key_return);
    EXPECT_EQ(p.wait(15), 0) << p.output();
    EXPECT_NE(p.output().find("Config file load failed, using defaults."), std::string::npos) << p.output();
    EXPECT_TRUE(fs::is_directory(folder + "/kivo.cfg"));
}

}  // namespace
