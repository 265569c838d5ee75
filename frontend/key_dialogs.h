// The key-assignment dialogs: the keys of player 1 with L, R and speed-up (720),
// of players 2 to 4 (750), of the tilt sensor (745) and the joystick buttons (790).
//
// Each is modeless and shows one read-only field per assignment. A 100 ms timer
// polls a capture device bound to the dialog (a keyboard reader, or the joystick)
// and stores the lowest pressed key code (button number) into the settings at
// once, into the field that last had the focus; OK and the close box only close.
// One key dialog is open at a time: choosing another closes the open one. A key (button) counts only once it has been
// seen released while the dialog was active, so the key that chose the menu item,
// or one held while the focus came back, is not taken for an assignment.
#pragma once

#include <array>

#include "platform.h"

// Control numbers: a key field is 721 plus its assignment index, a joystick field
// 791 plus the button index.
constexpr int IDC_KEY_FIRST = 721;
constexpr int IDC_JOY_FIRST = 791;
constexpr int IDC_KEYS_CLEAR = 742;
constexpr int KEY_DIALOG_TIMER = 20;

// Key names by key code; null for the codes 238 to 255, which have none.
extern const std::array<const char*, 256> key_names;
// The text a field shows for a key code: "" for a code without a name.
const char* key_name(int code);

extern int change_index;        // the assignment the next captured key goes to
extern int current_controller;  // the player whose keys dialogs 720 and 750 edit (0 to 3)
extern int timer_id;            // the running dialog timer, 0 for none
extern plat_window* hwndCtrl;   // the open key dialog, null for none

bool CtrlProc(plat_window* dialog, const plat_event& event);
bool MultiCtrlProc(plat_window* dialog, const plat_event& event);
bool SensorProc(plat_window* dialog, const plat_event& event);
bool JoyCtrlProc(plat_window* dialog, const plat_event& event);
void TProc(plat_window* dialog, int timer);
void TJoyProc(plat_window* dialog, int timer);

// Capture: started by the opener, ended by OK, Cancel or the dialog's end.
bool Init_DI_change(plat_window* dialog);
bool Init_DI_change_joy(plat_window* dialog);
void Kill_DI_change();
// One poll each; true when a key (button) was stored.
bool check_change_keys(int index, int player);
bool check_change_joypad(int index);

// Menu items 291 to 295 and 2222: opens dialog `resource` (player: the controller
// it edits, -1 to keep current_controller) and starts its capture. The caption of
// a controls dialog names its player. While the same dialog is open for the same
// player, it is brought to the front instead; another open key dialog is closed
// first.
void open_key_dialog(int resource, int player);
