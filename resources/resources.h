// The program's resources as plain tables: menu 501, the dialogs 701, 711, 720,
// 745, 750 and 790, and icon 601. The platform layer builds its widgets from
// them, so the headless and the real backend show the same items and controls.
#pragma once

#include <cstdint>

namespace res {

constexpr int MENU_MAIN = 501;
constexpr int ICON_MAIN = 601;
constexpr int DIALOG_DIRECTORIES = 701;
constexpr int DIALOG_CHEATS = 711;
constexpr int DIALOG_CONTROLS = 720;
constexpr int DIALOG_SENSOR = 745;
constexpr int DIALOG_MULTI_CONTROLS = 750;
constexpr int DIALOG_JOYSTICK = 790;

// ---- menus: a flat list, each POPUP opens a level that its END closes.
enum menu_entry_kind : uint8_t { MENU_ITEM, MENU_POPUP, MENU_END, MENU_SEPARATOR };
enum menu_check_kind : uint8_t {
    CHECK_NONE,    // a command without a check mark
    CHECK_TOGGLE,  // a check box
    CHECK_RADIO,   // drawn as one of a group; the program sets every mark itself
};

struct menu_entry {
    menu_entry_kind kind;
    int id;            // command id of an item; 0 for popups, ends and separators
    const char* text;  // '&' marks the access key, "&&" an ampersand, '\t' the shortcut text
    menu_check_kind check;
    int radio_group;   // nonzero for CHECK_RADIO: the items of one group share it
    bool checked;      // the mark the resource starts with
};

struct menu_resource {
    int id;
    const menu_entry* entries;
    int count;
};

const menu_resource* find_menu(int id);

// ---- dialogs (sizes and positions in dialog units: a quarter of the average
// character width across, an eighth of the character height down)
enum control_kind : uint8_t { CONTROL_STATIC, CONTROL_EDIT, CONTROL_LISTBOX, CONTROL_BUTTON };
constexpr int CONTROL_NO_ID = -1;  // labels

struct control_resource {
    control_kind kind;
    int id;
    const char* text;
    int x, y, width, height;
};

struct dialog_resource {
    int id;
    const char* caption;
    int width, height;
    const control_resource* controls;
    int count;
    // The button that Return presses where the focus is on no button (0: none, so
    // that Return is a key like any other); Esc presses Cancel (2) where one is.
    int default_button;
};

const dialog_resource* find_dialog(int id);

// Dialog units to pixels for the dialog font (8-point sans serif: 6 by 13 pixels).
constexpr int dialog_x_pixels(int units) { return units * 6 / 4; }
constexpr int dialog_y_pixels(int units) { return units * 13 / 8; }

// ---- icons: ARGB pixels (0xAARRGGBB), size x size, row by row. False for an
// unknown icon or size (16, 32 and 48 exist).
bool icon_pixels(int id, int size, uint32_t* out);

}  // namespace res
