// The key-assignment dialogs and their key capture.
#include "key_dialogs.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "directinput.h"
#include "resources.h"
#include "window_state.h"

int change_index = 0;
int current_controller = 0;
int timer_id = 0;
plat_window* hwndCtrl = nullptr;

namespace {

int open_dialog_resource = 0;  // the resource of hwndCtrl

constexpr struct {
    int code;
    const char* name;
} named_keys[] = {
    {0x01, "Escape"}, {0x02, "1"}, {0x03, "2"}, {0x04, "3"}, {0x05, "4"}, {0x06, "5"}, {0x07, "6"},
    {0x08, "7"}, {0x09, "8"}, {0x0A, "9"}, {0x0B, "0"}, {0x0C, "Minus"}, {0x0D, "Equals"},
    {0x0E, "Backspace"}, {0x0F, "Tab"}, {0x10, "Q"}, {0x11, "W"}, {0x12, "E"}, {0x13, "R"},
    {0x14, "T"}, {0x15, "Y"}, {0x16, "U"}, {0x17, "I"}, {0x18, "O"}, {0x19, "P"},
    {0x1A, "LBracket"}, {0x1B, "RBracket"}, {0x1C, "Enter"}, {0x1D, "LControl"}, {0x1E, "A"},
    {0x1F, "S"}, {0x20, "D"}, {0x21, "F"}, {0x22, "G"}, {0x23, "H"}, {0x24, "J"}, {0x25, "K"},
    {0x26, "L"}, {0x27, "Semicolon"}, {0x28, "Apostrophe"}, {0x29, "Grave"}, {0x2A, "LShift"},
    {0x2B, "Backslash"}, {0x2C, "Z"}, {0x2D, "X"}, {0x2E, "C"}, {0x2F, "V"}, {0x30, "B"},
    {0x31, "N"}, {0x32, "M"}, {0x33, "Comma"}, {0x34, "Period"}, {0x35, "Slash"}, {0x36, "RShift"},
    {0x37, "Multiply"}, {0x38, "LAlt"}, {0x39, "Space"}, {0x3A, "Capital"}, {0x3B, "F1"},
    {0x3C, "F2"}, {0x3D, "F3"}, {0x3E, "F4"}, {0x3F, "F5"}, {0x40, "F6"}, {0x41, "F7"},
    {0x42, "F8"}, {0x43, "F9"}, {0x44, "F10"}, {0x45, "Numlock"}, {0x46, "ScrollLock"},
    {0x47, "Numpad 7"}, {0x48, "Numpad 8"}, {0x49, "Numpad 9"}, {0x4A, "Substract"},
    {0x4B, "Numpad 4"}, {0x4C, "Numpad 5"}, {0x4D, "Numpad 6"}, {0x4E, "Add"}, {0x4F, "Numpad 1"},
    {0x50, "Numpad 2"}, {0x51, "Numpad 3"}, {0x52, "Numpad 0"}, {0x53, "Decimal"},
    {0x56, "OEM 102"}, {0x57, "F11"}, {0x58, "F12"}, {0x64, "F13"}, {0x65, "F14"}, {0x66, "F15"},
    {0x70, "Kana"}, {0x73, "Abnt C1"}, {0x79, "Convert"}, {0x7B, "NoConvert"}, {0x7D, "Yen"},
    {0x7E, "Abnt C2"}, {0x8D, "Numpad Equals"}, {0x90, "Prev Track"}, {0x91, "At"}, {0x92, "Colon"},
    {0x93, "Underline"}, {0x94, "Kanji"}, {0x95, "Stop"}, {0x96, "AX"}, {0x97, "Unlabeled"},
    {0x99, "Next Track"}, {0x9C, "NumpadEnter"}, {0x9D, "RControl"}, {0xA0, "Mute"},
    {0xA1, "Calculator"}, {0xA2, "Play/Pause"}, {0xA4, "Media Stop"}, {0xAE, "Volume -"},
    {0xB0, "Volume +"}, {0xB2, "WebHome"}, {0xB3, "NumpadComma"}, {0xB5, "Divide"}, {0xB7, "SysRq"},
    {0xB8, "RAlt"}, {0xC5, "Pause"}, {0xC7, "Home"}, {0xC8, "UpArrow"}, {0xC9, "PgUp"},
    {0xCB, "LeftArrow"}, {0xCD, "RightArrow"}, {0xCF, "End"}, {0xD0, "DownArrow"}, {0xD1, "PgDown"},
    {0xD2, "Insert"}, {0xD3, "Delete"}, {0xDB, "LWin"}, {0xDC, "RWin"}, {0xDD, "Apps"},
    {0xDE, "Power"}, {0xDF, "Sleep"}, {0xE3, "Wake"}, {0xE5, "WebSearch"}, {0xE6, "WebFavorites"},
    {0xE7, "WebRefresh"}, {0xE8, "WebStop"}, {0xE9, "WebForward"}, {0xEA, "WebBack"},
    {0xEB, "My Computer"}, {0xEC, "Mail"}, {0xED, "MediaSelect"},
};

// make_key_names first sets codes 0 to 0xED to "none" and then writes the named ones over them. So
// 0x54 reads "none", while 0xF0 stays null and key_name turns it into "".
constexpr int kLastNamedCode = 0xED;  // codes above have no name and are never captured

constexpr std::array<const char*, 256> make_key_names() {
    std::array<const char*, 256> names{};
    for (int code = 0; code <= kLastNamedCode; ++code) names[code] = "none";
    for (const auto& k : named_keys) names[k.code] = k.name;
    return names;
}

// The keys of the index table from 12 on, in its order.
constexpr int program_configuration::*special_keys[] = {
    &program_configuration::key_l,           &program_configuration::key_r,
    &program_configuration::key_speedup,     &program_configuration::key_sensor_left,
    &program_configuration::key_sensor_right, &program_configuration::key_sensor_up,
    &program_configuration::key_sensor_down,
};
// The player keys are indexes 0 to 11. Indexes 12 to 18 are the seven special_keys in order, so 12
// is key_l and 18 is key_sensor_down.
constexpr int kPlayerKeys = 12;
constexpr int kLastKeyIndex = kPlayerKeys + 6;
// Joystick fields 791 to 796 are joy_buttons indexes 0 to 5. The capture only looks at buttons 0
// to 9.
constexpr int kJoyFields = 6;
constexpr int kLastCapturedButton = 9;

// The capture devices; capture_running marks a started capture, with or without
// a device (a joystick capture without a joystick captures nothing).
bool capture_running = false;
plat_keyboard* di_keyboard_c = nullptr;
plat_joystick* di_joystick_c = nullptr;

// Which codes were seen released since the capture could last read its device.
bool released_seen[256] = {};

// After this call, a key only counts once it has been seen up. A key held at this moment must be
// let go and pressed again.
void forget_releases() { std::memset(released_seen, 0, sizeof released_seen); }

// The lowest code up to `last` that is held and was seen released before; -1 for
// none. Then every code not held now counts as seen released.
int first_fresh_press(const uint8_t* state, int last) {
    // The loop always runs to `last`, even after it finds a match, so every key that is up gets
    // marked. For example, if A is held at the first read, it is not taken. A read with A up marks
    // it, and the next read with A held returns A.
    int found = -1;
    for (int code = 0; code <= last; ++code) {
        const bool held = (state[code] & 0x80) != 0;
        if (held && released_seen[code] && found < 0) found = code;
        if (!held) released_seen[code] = true;
    }
    return found;
}

// Returns null when there are no options, when the player is outside 0 to 3 for indexes below 12,
// or when the index is above 18. For indexes 12 to 18 the player is ignored, because those keys
// are shared.
int* key_setting(int index, int player) {
    if (!options) return nullptr;
    if (index >= 0 && index < kPlayerKeys)
        return player >= 0 && player < 4 ? &options->player_keys[player][index] : nullptr;
    if (index >= kPlayerKeys && index <= kLastKeyIndex) return &(options->*special_keys[index - kPlayerKeys]);
    return nullptr;
}

void show_key(plat_window* dialog, int index) {
    const int* key = key_setting(index, current_controller);
    // A target with no setting shows an empty field.
    plat_dialog_set_text(dialog, IDC_KEY_FIRST + index, key ? key_name(*key) : "");
}

void show_button(plat_window* dialog, int index) {
    char text[16];
    // The callers pass 0 to 5: either the field offsets of 791 to 796, or change_index.
    std::snprintf(text, sizeof text, "%d", options ? options->joy_buttons[index] : 0);
    plat_dialog_set_text(dialog, IDC_JOY_FIRST + index, text);
}

// What tells the four dialogs apart.
struct key_dialog {
    int resource;
    int first_field, last_field;  // control numbers of its fields
    int first_index;              // the target before a field is chosen
    bool joystick;
};
// Controls covers indexes 0 to 14 (the player keys plus L, R and speed-up), and multi controls
// covers 0 to 11. Sensor starts at 15 so that keys go to the tilt keys before a field is chosen.
constexpr key_dialog controls_dialog{res::DIALOG_CONTROLS, 721, 735, 0, false};
constexpr key_dialog multi_controls_dialog{res::DIALOG_MULTI_CONTROLS, 721, 732, 0, false};
constexpr key_dialog sensor_dialog{res::DIALOG_SENSOR, 736, 739, 15, false};
constexpr key_dialog joystick_dialog{res::DIALOG_JOYSTICK, 791, 796, 0, true};

void close_key_dialog(plat_window* dialog, int result) {
    // hwndCtrl is not cleared here; the PLAT_EV_DESTROY case does that.
    Kill_DI_change();
    plat_timer_stop(dialog, timer_id);
    timer_id = 0;
    plat_dialog_end(dialog, result);
    // The main window takes the focus back, so the game goes on at once (no window
    // manager gives it back by itself).
    if (hwnd) plat_window_focus(hwnd);
}

bool key_dialog_proc(const key_dialog& d, plat_window* dialog, const plat_event& e) {
    switch (e.type) {
        case PLAT_EV_INIT_DIALOG: {
            // Maps control numbers to assignment indexes: in the sensor dialog, field 736 minus
            // 721 gives index 15, which is key_sensor_left.
            const int base = d.joystick ? IDC_JOY_FIRST : IDC_KEY_FIRST;
            for (int id = d.first_field; id <= d.last_field; ++id) {
                plat_dialog_set_readonly(dialog, id, true);
                if (d.joystick) show_button(dialog, id - base);
                else show_key(dialog, id - base);
            }
            change_index = d.first_index;
            // timer_id becomes KEY_DIALOG_TIMER only when the timer starts. Otherwise it is 0, and
            // the fields never change.
            timer_id = plat_timer_start(dialog, KEY_DIALOG_TIMER, 100, d.joystick ? TJoyProc : TProc)
                           ? KEY_DIALOG_TIMER
                           : 0;
            return false;  // the opener gives the focus
        }
        case PLAT_EV_COMMAND:
            // The field that gets the focus becomes the target. For example, focus on 724 in the
            // controls dialog sets change_index to 3.
            if (e.notify == PLAT_NOTIFY_SETFOCUS) {
                if (e.command < d.first_field || e.command > d.last_field) return false;
                change_index = e.command - (d.joystick ? IDC_JOY_FIRST : IDC_KEY_FIRST);
                return true;
            }
            if (e.notify != PLAT_NOTIFY_CLICKED) return false;
            // Commands 1 and 2 end the dialog with that number as its result. Nothing is undone,
            // because every key was stored in the settings when it was captured.
            if (e.command == 1 || e.command == 2) {
                close_key_dialog(dialog, e.command);
                return true;
            }
            // Only the players 2 to 4 dialog clears. The current player's 12 keys become code 0,
            // which key_name shows as "none".
            if (e.command == IDC_KEYS_CLEAR && d.resource == res::DIALOG_MULTI_CONTROLS) {
                for (int index = 0; index < kPlayerKeys; ++index) {
                    if (int* key = key_setting(index, current_controller)) *key = 0;
                    show_key(dialog, index);
                }
                return true;
            }
            return false;
        case PLAT_EV_DESTROY:
            // Also when the main window's end takes the dialog along.
            if (dialog == hwndCtrl) {
                Kill_DI_change();
                timer_id = 0;
                hwndCtrl = nullptr;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

const std::array<const char*, 256> key_names = make_key_names();

const char* key_name(int code) {
    // Codes outside 0 to 255, and codes with a null name, give "".
    return code >= 0 && code < 256 && key_names[code] ? key_names[code] : "";
}

bool CtrlProc(plat_window* dialog, const plat_event& event) {
    return key_dialog_proc(controls_dialog, dialog, event);
}
bool MultiCtrlProc(plat_window* dialog, const plat_event& event) {
    return key_dialog_proc(multi_controls_dialog, dialog, event);
}
bool SensorProc(plat_window* dialog, const plat_event& event) {
    return key_dialog_proc(sensor_dialog, dialog, event);
}
bool JoyCtrlProc(plat_window* dialog, const plat_event& event) {
    return key_dialog_proc(joystick_dialog, dialog, event);
}

void TProc(plat_window* dialog, int) {
    // Reads current_controller at each tick. The field is only redrawn when a key was stored.
    if (check_change_keys(change_index, current_controller)) show_key(dialog, change_index);
}

void TJoyProc(plat_window* dialog, int) {
    if (check_change_joypad(change_index)) show_button(dialog, change_index);
}

bool Init_DI_change(plat_window* dialog) {
    // Releases any previous device first. forget_releases makes the key that chose the menu item
    // count only once it has been let go.
    Kill_DI_change();
    capture_running = true;
    forget_releases();
    di_keyboard_c = plat_capture_keyboard_create(dialog);
    if (!di_keyboard_c) {
        // Resets capture_running to false, so check_change_keys returns at once on every later
        // tick.
        Kill_DI_change();
        return false;
    }
    plat_keyboard_acquire(di_keyboard_c);
    return true;
}

bool Init_DI_change_joy(plat_window* dialog) {
    Kill_DI_change();
    capture_running = true;
    forget_releases();
    // When no joystick is selected, the capture still counts as running but has no device. Every
    // joystick poll then returns false.
    if (joystick_device_index < 0 || joystick_device_index >= num_devices) return true;
    di_joystick_c = InitJoystickInput(di_devices[joystick_device_index], dialog);
    return true;
}

void Kill_DI_change() {
    if (di_keyboard_c) plat_keyboard_destroy(di_keyboard_c);
    di_keyboard_c = nullptr;
    if (di_joystick_c) plat_joystick_close(di_joystick_c);
    di_joystick_c = nullptr;
    capture_running = false;
}

bool check_change_keys(int index, int player) {
    // Runs on every 100 ms tick.
    if (!capture_running || !di_keyboard_c) return false;
    uint8_t state[256];
    if (!plat_keyboard_read(di_keyboard_c, state)) {
        // Not active: keys pressed meanwhile went elsewhere and must be let go first.
        plat_keyboard_acquire(di_keyboard_c);
        forget_releases();
        return false;
    }
    int* key = key_setting(index, player);
    // Only codes up to 0xED are scanned, so codes without a name are never stored.
    const int code = first_fresh_press(state, kLastNamedCode);
    // When the target has no setting, nothing is stored, but the releases have already been
    // recorded.
    if (code < 0 || !key) return false;
    *key = code;
    return true;
}

bool check_change_joypad(int index) {
    // Kill_DI_change nulls this device, so an ended capture stores nothing.
    if (!di_joystick_c) return false;
    plat_joystick_state state;
    if (!plat_joystick_poll(di_joystick_c) || !plat_joystick_read(di_joystick_c, &state)) {
        // Same as for the keyboard: buttons held while the device was unreadable must be released
        // again.
        plat_joystick_acquire(di_joystick_c);
        forget_releases();
        return false;
    }
    const int button = first_fresh_press(state.buttons, kLastCapturedButton);
    if (button < 0 || index < 0 || index >= kJoyFields || !options) return false;
    options->joy_buttons[index] = button;
    return true;
}

void open_key_dialog(int resource, int player) {
    plat_window_proc proc = nullptr;
    switch (resource) {
        case res::DIALOG_CONTROLS: proc = CtrlProc; break;
        case res::DIALOG_MULTI_CONTROLS: proc = MultiCtrlProc; break;
        case res::DIALOG_SENSOR: proc = SensorProc; break;
        case res::DIALOG_JOYSTICK: proc = JoyCtrlProc; break;
        // An unknown resource leaves any open dialog as it is.
        default: return;
    }
    if (hwndCtrl) {
        // A player of -1 counts as the same player, so reopening the joystick or sensor dialog
        // only brings it to the front.
        const bool same_player = player < 0 || player == current_controller;
        if (open_dialog_resource == resource && same_player) {
            plat_window_to_front(hwndCtrl);
            plat_window_focus(hwndCtrl);
            return;
        }
        // Another dialog (or another player's keys): the open one ends first, so
        // that no key meant for the new one goes to the old one's settings.
        plat_window* open = hwndCtrl;
        // Follows the same steps as close_key_dialog, except that the focus is not given back to
        // the main window, because the new dialog takes it.
        Kill_DI_change();
        plat_timer_stop(open, timer_id);
        timer_id = 0;
        plat_dialog_end(open, 2);
        hwndCtrl = nullptr;
    }
    // current_controller changes before the dialog is created. It stays changed even if creation
    // fails.
    if (player >= 0) current_controller = player;
    hwndCtrl = plat_dialog_create(resource, hwnd, proc, 0);
    // When creation fails, no capture starts and hwndCtrl stays null.
    if (!hwndCtrl) return;
    open_dialog_resource = resource;
    if (resource == res::DIALOG_CONTROLS || resource == res::DIALOG_MULTI_CONTROLS) {
        char caption[64];
        // For example, a title followed by " Player 2" when current_controller is 1. snprintf cuts
        // the result to 63 characters.
        std::snprintf(caption, sizeof caption, "%s Player %d", plat_window_title(hwndCtrl).c_str(),
                      current_controller + 1);
        plat_window_set_title(hwndCtrl, caption);
    }
    plat_window_show(hwndCtrl);
    plat_window_focus(hwndCtrl);
    // The capture starts only after the dialog is shown and focused. If no keyboard reader can be
    // made, the dialog stays open and its polls find no device.
    if (resource == res::DIALOG_JOYSTICK) Init_DI_change_joy(hwndCtrl);
    else Init_DI_change(hwndCtrl);
}
