// The dialogs: directories 701, Game Genie cheats 711, and the key-assignment
// dialogs 720 (player 1 with the special keys), 750 (players 2 to 4), 745 (tilt
// sensor) and 790 (joystick buttons). Each key field is a read-only edit field
// whose label stands to its left; the key dialogs have no Cancel button, the
// close box gives command 2. In the two modal dialogs Return presses the default
// button (OK, Add) and Esc Cancel; in the key dialogs both are keys to assign.
#include "resources.h"

#include <iterator>

namespace res {
namespace {

constexpr control_resource label(const char* text, int x, int y, int w, int h = 8) {
    return {CONTROL_STATIC, CONTROL_NO_ID, text, x, y, w, h};
}
constexpr control_resource edit(int id, int x, int y, int w, int h = 12) {
    return {CONTROL_EDIT, id, "", x, y, w, h};
}
constexpr control_resource button(int id, const char* text, int x, int y, int w = 50, int h = 14) {
    return {CONTROL_BUTTON, id, text, x, y, w, h};
}
constexpr control_resource list(int id, int x, int y, int w, int h) {
    return {CONTROL_LISTBOX, id, "", x, y, w, h};
}

// Key rows: the label at x 7, the field at x 80, one row every 15 units. Wide
// enough for the longest label ("Autofire Select:") and key names such as
// "RightArrow" or "Numpad Equals" in the window's own font.
constexpr int row(int n) { return 7 + 15 * n; }
#define KEY_ROW(n, text, id) label(text, 7, row(n) + 2, 70), edit(id, 80, row(n), 86)

constexpr control_resource directories[] = {
    label("SRAM dir:", 7, 7, 100),
    edit(702, 7, 17, 186),
    label("Save state dir:", 7, 37, 100),
    edit(703, 7, 47, 186),
    button(1, "OK", 89, 77),
    button(2, "Cancel", 143, 77),
};

constexpr control_resource cheats[] = {
    label("Cheats:", 7, 7, 100),
    list(712, 7, 17, 170, 88),
    label("Add cheat:", 7, 111, 100),
    edit(713, 7, 121, 170),
    button(715, "Remove", 190, 17, 60),
    button(714, "Add", 190, 120, 60),
    button(1, "OK", 190, 62, 60),
    button(2, "Cancel", 190, 80, 60),
};

constexpr control_resource controls[] = {
    KEY_ROW(0, "Up:", 729),
    KEY_ROW(1, "Down:", 730),
    KEY_ROW(2, "Left:", 731),
    KEY_ROW(3, "Right:", 732),
    KEY_ROW(4, "A:", 721),
    KEY_ROW(5, "B:", 722),
    KEY_ROW(6, "Start:", 723),
    KEY_ROW(7, "Select:", 724),
    KEY_ROW(8, "Autofire A:", 725),
    KEY_ROW(9, "Autofire B:", 726),
    KEY_ROW(10, "Autofire Start:", 727),
    KEY_ROW(11, "Autofire Select:", 728),
    KEY_ROW(12, "L:", 733),
    KEY_ROW(13, "R:", 734),
    KEY_ROW(14, "Speedup:", 735),
    button(1, "OK", 61, 245),
};

constexpr control_resource multi_controls[] = {
    KEY_ROW(0, "Up:", 729),
    KEY_ROW(1, "Down:", 730),
    KEY_ROW(2, "Left:", 731),
    KEY_ROW(3, "Right:", 732),
    KEY_ROW(4, "A:", 721),
    KEY_ROW(5, "B:", 722),
    KEY_ROW(6, "Start:", 723),
    KEY_ROW(7, "Select:", 724),
    KEY_ROW(8, "Autofire A:", 725),
    KEY_ROW(9, "Autofire B:", 726),
    KEY_ROW(10, "Autofire Start:", 727),
    KEY_ROW(11, "Autofire Select:", 728),
    button(1, "OK", 30, 190),
    button(742, "Clear", 93, 190),
};

constexpr control_resource sensor[] = {
    label("Up:", 7, row(0) + 2, 35),    edit(738, 45, row(0), 86),
    label("Down:", 7, row(1) + 2, 35),  edit(739, 45, row(1), 86),
    label("Left:", 7, row(2) + 2, 35),  edit(736, 45, row(2), 86),
    label("Right:", 7, row(3) + 2, 35), edit(737, 45, row(3), 86),
    button(1, "OK", 44, 78),
};

constexpr control_resource joystick[] = {
    label("A:", 7, row(0) + 2, 52),          edit(791, 62, row(0), 38),
    label("B:", 7, row(1) + 2, 52),          edit(792, 62, row(1), 38),
    label("Start:", 7, row(2) + 2, 52),      edit(793, 62, row(2), 38),
    label("Select:", 7, row(3) + 2, 52),     edit(794, 62, row(3), 38),
    label("Autofire A:", 7, row(4) + 2, 52), edit(795, 62, row(4), 38),
    label("Autofire B:", 7, row(5) + 2, 52), edit(796, 62, row(5), 38),
    button(1, "OK", 30, 100),
};

#undef KEY_ROW

template <size_t N>
constexpr dialog_resource dialog(int id, const char* caption, int w, int h, const control_resource (&c)[N],
                                 int default_button = 0) {
    return {id, caption, w, h, c, static_cast<int>(N), default_button};
}

constexpr dialog_resource dialogs[] = {
    dialog(DIALOG_DIRECTORIES, "KIVO - Directories:", 200, 100, directories, 1),
    dialog(DIALOG_CHEATS, "Game Genie Cheats:", 260, 150, cheats, 714),
    dialog(DIALOG_CONTROLS, "KIVO - Controls:", 173, 265, controls),
    dialog(DIALOG_MULTI_CONTROLS, "KIVO - Controls:", 173, 210, multi_controls),
    dialog(DIALOG_SENSOR, "KIVO - Sensor:", 138, 100, sensor),
    dialog(DIALOG_JOYSTICK, "KIVO - Joystick buttons:", 110, 120, joystick),
};

}  // namespace

const dialog_resource* find_dialog(int id) {
    for (const dialog_resource& d : dialogs)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace res
