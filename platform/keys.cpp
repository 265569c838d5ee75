// Key codes. X11 hardware key codes are the kernel's evdev codes plus 8, and the
// evdev codes of the main block (Esc to F12, 1 to 88) are the keyboard scan codes
// themselves; the keys a scan code reaches through its 0xE0 prefix (arrows, the
// block above them, keypad Enter and slash, right Ctrl and Alt, the Windows and
// media keys) have evdev codes of their own and are listed here.
#include "platform.h"

namespace {

struct key_pair {
    int from, to;
};

constexpr key_pair evdev_extended[] = {
    {89, 0x73},   // RO: Abnt C1
    {92, 0x79},   // Henkan: Convert
    {93, 0x70},   // Katakana/Hiragana: Kana
    {94, 0x7B},   // Muhenkan: NoConvert
    {95, 0xB3},   // keypad Japanese comma
    {96, 0x9C},   // keypad Enter
    {97, 0x9D},   // right Ctrl
    {98, 0xB5},   // keypad slash
    {99, 0xB7},   // SysRq / Print
    {100, 0xB8},  // right Alt
    {102, 0xC7},  // Home
    {103, 0xC8},  // Up
    {104, 0xC9},  // Page Up
    {105, 0xCB},  // Left
    {106, 0xCD},  // Right
    {107, 0xCF},  // End
    {108, 0xD0},  // Down
    {109, 0xD1},  // Page Down
    {110, 0xD2},  // Insert
    {111, 0xD3},  // Delete
    {113, 0xA0},  // Mute
    {114, 0xAE},  // Volume down
    {115, 0xB0},  // Volume up
    {116, 0xDE},  // Power
    {117, 0x8D},  // keypad equals
    {119, 0xC5},  // Pause
    {121, 0xB3},  // keypad comma
    {124, 0x7D},  // Yen
    {125, 0xDB},  // left Windows
    {126, 0xDC},  // right Windows
    {127, 0xDD},  // Menu: Apps
    {128, 0xE8},  // Stop: web stop
    {140, 0xA1},  // Calculator
    {142, 0xDF},  // Sleep
    {143, 0xE3},  // Wake
    {155, 0xEC},  // Mail
    {156, 0xE6},  // Bookmarks: web favourites
    {157, 0xEB},  // My Computer
    {158, 0xEA},  // Back
    {159, 0xE9},  // Forward
    {163, 0x99},  // Next track
    {164, 0xA2},  // Play/Pause
    {165, 0x90},  // Previous track
    {166, 0xA4},  // Media stop
    {172, 0xB2},  // Web home
    {173, 0xE7},  // Refresh
    {183, 0x64},  // F13
    {184, 0x65},  // F14
    {185, 0x66},  // F15
    {217, 0xE5},  // Search
    {226, 0xED},  // Media select
};

// Scan code to virtual-key code, US layout.
constexpr key_pair scan_to_vk[] = {
    {0x01, 0x1B}, {0x02, '1'}, {0x03, '2'}, {0x04, '3'}, {0x05, '4'}, {0x06, '5'}, {0x07, '6'},
    {0x08, '7'}, {0x09, '8'}, {0x0A, '9'}, {0x0B, '0'},
    {0x0C, 0xBD},  // minus
    {0x0D, 0xBB},  // equals (OEM plus)
    {0x0E, 0x08}, {0x0F, 0x09},
    {0x10, 'Q'}, {0x11, 'W'}, {0x12, 'E'}, {0x13, 'R'}, {0x14, 'T'}, {0x15, 'Y'}, {0x16, 'U'},
    {0x17, 'I'}, {0x18, 'O'}, {0x19, 'P'},
    {0x1A, 0xDB}, {0x1B, 0xDD},  // brackets
    {0x1C, 0x0D},                // Enter
    {0x1D, 0x11},                // left Ctrl
    {0x1E, 'A'}, {0x1F, 'S'}, {0x20, 'D'}, {0x21, 'F'}, {0x22, 'G'}, {0x23, 'H'}, {0x24, 'J'},
    {0x25, 'K'}, {0x26, 'L'},
    {0x27, 0xBA}, {0x28, 0xDE}, {0x29, 0xC0},  // semicolon, apostrophe, grave
    {0x2A, 0x10},                              // left Shift
    {0x2B, 0xDC},                              // backslash (OEM 5)
    {0x2C, 'Z'}, {0x2D, 'X'}, {0x2E, 'C'}, {0x2F, 'V'}, {0x30, 'B'}, {0x31, 'N'}, {0x32, 'M'},
    {0x33, 0xBC}, {0x34, 0xBE}, {0x35, 0xBF},  // comma, period, slash
    {0x36, 0x10},                              // right Shift
    {0x37, 0x6A},                              // keypad multiply
    {0x38, 0x12},                              // left Alt
    {0x39, 0x20}, {0x3A, 0x14},
    {0x3B, 0x70}, {0x3C, 0x71}, {0x3D, 0x72}, {0x3E, 0x73}, {0x3F, 0x74}, {0x40, 0x75},
    {0x41, 0x76}, {0x42, 0x77}, {0x43, 0x78}, {0x44, 0x79},  // F1 to F10
    {0x45, 0x90}, {0x46, 0x91},                              // Num Lock, Scroll Lock
    {0x47, 0x67}, {0x48, 0x68}, {0x49, 0x69}, {0x4A, 0x6D}, {0x4B, 0x64}, {0x4C, 0x65},
    {0x4D, 0x66}, {0x4E, 0x6B}, {0x4F, 0x61}, {0x50, 0x62}, {0x51, 0x63}, {0x52, 0x60},
    {0x53, 0x6E},                               // keypad
    {0x56, 0xE2}, {0x57, 0x7A}, {0x58, 0x7B},   // OEM 102, F11, F12
    {0x64, 0x7C}, {0x65, 0x7D}, {0x66, 0x7E},   // F13 to F15
    {0x90, 0xB1}, {0x99, 0xB0},                 // previous, next track
    {0x9C, 0x0D}, {0x9D, 0x11},                 // keypad Enter, right Ctrl
    {0xA0, 0xAD}, {0xA2, 0xB3}, {0xA4, 0xB2},   // mute, play, media stop
    {0xAE, 0xAE}, {0xB0, 0xAF}, {0xB2, 0xAC},   // volume down, up, web home
    {0xB5, 0x6F}, {0xB7, 0x2C}, {0xB8, 0x12},   // keypad divide, SysRq, right Alt
    {0xC5, 0x13},                               // Pause
    {0xC7, 0x24}, {0xC8, 0x26}, {0xC9, 0x21}, {0xCB, 0x25}, {0xCD, 0x27}, {0xCF, 0x23},
    {0xD0, 0x28}, {0xD1, 0x22}, {0xD2, 0x2D}, {0xD3, 0x2E},  // the navigation block
    {0xDB, 0x5B}, {0xDC, 0x5C}, {0xDD, 0x5D}, {0xDF, 0x5F},  // Windows keys, Apps, Sleep
    {0xE5, 0xAA}, {0xE6, 0xAB}, {0xE7, 0xA8}, {0xE8, 0xA9}, {0xE9, 0xA7}, {0xEA, 0xA6},
    {0xEC, 0xB4}, {0xED, 0xB5},  // browser and launch keys
};

template <size_t N>
int lookup(const key_pair (&table)[N], int from) {
    for (const key_pair& p : table)
        if (p.from == from) return p.to;
    return 0;
}

}  // namespace

int plat_scan_from_x11_keycode(int keycode) {
    const int evdev = keycode - 8;
    if (evdev <= 0 || evdev > 255) return 0;
    if (evdev <= 83 || (evdev >= 86 && evdev <= 88)) return evdev;
    return lookup(evdev_extended, evdev);
}

int plat_vk_from_scan(int scan) {
    if (scan <= 0 || scan > 255) return 0;
    return lookup(scan_to_vk, scan);
}
