// The Game Genie dialog, the directories dialog and the open-file dialog.
#include "dialogs.h"

#include <cstring>

#include "GB.h"
#include "config.h"
#include "host.h"
#include "strings.h"

cheat_record old_cheats[10] = {};
int old_num = 0;
std::string gb1_loaded_file_name;

namespace {

// The longest text the cheat field hands to the decoder; a valid code has 11.
constexpr size_t kCheatTextSize = 20;
// The directory fields keep at most 699 characters.
constexpr size_t kDirectoryTextSize = 700;

bool clicked(const plat_event& e, int id) {
    return e.type == PLAT_EV_COMMAND && e.command == id && e.notify == PLAT_NOTIFY_CLICKED;
}

void cheat_add(plat_window* dialog) {
    // A full list refuses silently: the format message would mislead.
    if (number_of_cheats >= 10) return;
    char text[kCheatTextSize];
    plat_dialog_get_text(dialog, IDC_CHEAT_EDIT, text, sizeof text);
    if (add_cheat(text))
        plat_list_add(dialog, IDC_CHEAT_LIST, cheat[number_of_cheats - 1].code);
    else
        debug_print(str_table[STR_CHEAT_FORMAT]);
}

void cheat_remove(plat_window* dialog) {
    const int index = plat_list_selection(dialog, IDC_CHEAT_LIST);
    // Entry n of the list box is record n; an index outside the list touches neither.
    if (index < 0 || index >= number_of_cheats || index >= plat_list_count(dialog, IDC_CHEAT_LIST))
        return;
    plat_list_delete(dialog, IDC_CHEAT_LIST, index);
    remove_cheat(index);
}

// A line break, a tab or any other control character: pasted into a folder field by mistake,
// and a line break would break the settings file, which holds each folder on one line.
bool has_control_character(const char* text) {
    for (const char* c = text; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch < 0x20 || ch == 0x7F) return true;
    }
    return false;
}

// Both folders as typed, or false (after the message) when either holds a control character:
// the dialog then stays open.
bool store_folders(plat_window* dialog) {
    char save[kDirectoryTextSize], state[kDirectoryTextSize];
    plat_dialog_get_text(dialog, IDC_SAVE_DIR, save, sizeof save);
    plat_dialog_get_text(dialog, IDC_STATE_DIR, state, sizeof state);
    if (has_control_character(save) || has_control_character(state)) {
        debug_print("A folder name cannot contain a line break, a tab or another control character.");
        return false;
    }
    options->save_directory = save;
    options->state_directory = state;
    return true;
}

// The folder part of a full path, without a trailing separator except for the root.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind(plat_path_separator);
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return std::string(1, plat_path_separator);
    return path.substr(0, slash);
}

}  // namespace

bool ChtProc(plat_window* dialog, const plat_event& event) {
    if (event.type == PLAT_EV_INIT_DIALOG) {
        std::memcpy(old_cheats, cheat, sizeof old_cheats);
        old_num = number_of_cheats;
        for (int i = 0; i < number_of_cheats && i < 10; ++i)
            plat_list_add(dialog, IDC_CHEAT_LIST, cheat[i].code);
        return true;
    }
    if (clicked(event, IDC_CHEAT_ADD)) {
        cheat_add(dialog);
        return true;
    }
    if (clicked(event, IDC_CHEAT_REMOVE)) {
        cheat_remove(dialog);
        return true;
    }
    if (clicked(event, 1)) {
        plat_dialog_end(dialog, 1);
        return true;
    }
    if (clicked(event, 2)) {
        number_of_cheats = old_num;
        std::memcpy(cheat, old_cheats, sizeof old_cheats);
        plat_dialog_end(dialog, 2);
        return true;
    }
    return false;
}

bool FolderProc(plat_window* dialog, const plat_event& event) {
    if (event.type == PLAT_EV_INIT_DIALOG) {
        if (options) {
            plat_dialog_set_text(dialog, IDC_SAVE_DIR, options->save_directory.c_str());
            plat_dialog_set_text(dialog, IDC_STATE_DIR, options->state_directory.c_str());
        }
        return true;
    }
    if (clicked(event, 1)) {
        // Stored as typed: whether the folder exists shows at the next file access.
        if (options && !store_folders(dialog)) return true;
        plat_dialog_end(dialog, 1);
        return true;
    }
    if (clicked(event, 2)) {
        plat_dialog_end(dialog, 2);
        return true;
    }
    return false;
}

bool DoFileOpen(plat_window* owner, int which) {
    gb_system* target = which == 1 ? GB1 : GB2;
    if (!target) return false;

    const std::string gb_roms = std::string(str_table[STR_GB_ROMS]) + " (*.gb,*.gbc,*.sgb,*.zip)";
    const std::string all_files = std::string(str_table[STR_ALL_FILES]) + " (*.*)";
    const plat_file_filter filters[2] = {
        {gb_roms.c_str(), "*.gb;*.gbc;*.sgb;*.zip"},
        {all_files.c_str(), "*.*"},
    };
    // The chooser opens in the ROM folder. The current folder stays the program's: battery
    // and state files fall back to it while their own folder is missing, and a file must
    // be written back where it was read, whatever the chooser was shown meanwhile.
    const std::string start = options ? options->rom_directory : std::string();

    std::string path;
    const plat_file_result result = plat_open_file_dialog(owner, filters, 2, start.c_str(), "gb", &path);
    if (result == PLAT_FILE_CANCELLED) {
        target->rom_loaded = 0;
        return true;
    }
    if (result != PLAT_FILE_CHOSEN || path.empty()) {
        // Not a cancel: the user asked for a file and got none, so say so, and the
        // caller reports the load as failed.
        target->rom_loaded = 0;
        debug_print("Open file dialog failed!");
        return false;
    }

    // The next chooser opens in the folder of this file, loaded or not.
    const std::string folder = folder_of(path);
    if (!folder.empty() && options) options->rom_directory = folder;
    const bool loaded = target->load_rom(path.c_str());
    // "Load same as GB1" must find the image that GB1 actually runs.
    if (which == 1 && loaded) gb1_loaded_file_name = path;
    return loaded;
}
