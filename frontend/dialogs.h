// The Game Genie dialog (711), the directories dialog (701) and the open-file
// dialog through which a cartridge image is chosen for either machine.
#pragma once

#include <string>

#include "cheats.h"
#include "platform.h"

// The whole cheat list as it stood when the cheat dialog opened; Cancel puts it back.
extern cheat_record old_cheats[10];
extern int old_num;

// The full path of the image last loaded into GB1 through the open-file dialog
// ("Load same as GB1" loads it into GB2). Empty until such a load succeeds.
extern std::string gb1_loaded_file_name;

// Control ids of dialogs 711 and 701.
constexpr int IDC_CHEAT_LIST = 712;
constexpr int IDC_CHEAT_EDIT = 713;
constexpr int IDC_CHEAT_ADD = 714;
constexpr int IDC_CHEAT_REMOVE = 715;
constexpr int IDC_SAVE_DIR = 702;
constexpr int IDC_STATE_DIR = 703;

// Procedures of the modal dialogs 711 and 701 (plat_dialog_modal with the main
// window as owner).
bool ChtProc(plat_window* dialog, const plat_event& event);
bool FolderProc(plat_window* dialog, const plat_event& event);

// Shows the open-file dialog in options->rom_directory and loads the chosen image
// into GB1 (which 1) or GB2 (any other value):
//   true, rom_loaded 1   an image was chosen and loaded;
//   true, rom_loaded 0   the user cancelled;
//   false, rom_loaded 0  the load failed (the loader has shown its message), or the
//                        dialog itself failed ("Open file dialog failed!" shown).
// The folder of a chosen file becomes rom_directory, loaded or not; the current
// directory is left alone. Battery files, the reset and the title are the caller's.
bool DoFileOpen(plat_window* owner, int which);
