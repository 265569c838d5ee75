// The key-code tables: X11 hardware codes to keyboard scan codes, scan codes to
// the virtual-key codes the hot keys use.
#include <gtest/gtest.h>

#include <set>

#include "platform.h"

namespace {

struct key_case {
    const char* name;
    int x11;   // hardware key code on an evdev X server
    int scan;  // the keyboard scan code it must give
};

// The main block (evdev code = scan code) and every key reached through the
// extended prefix that games and the key dialogs use.
const key_case keys[] = {
    {"Escape", 9, 0x01},        {"1", 10, 0x02},         {"0", 19, 0x0B},
    {"Backspace", 22, 0x0E},    {"Tab", 23, 0x0F},       {"Q", 24, 0x10},
    {"Enter", 36, 0x1C},        {"left Ctrl", 37, 0x1D}, {"A", 38, 0x1E},
    {"left Shift", 50, 0x2A},   {"backslash", 51, 0x2B}, {"Z", 52, 0x2C},
    {"X", 53, 0x2D},            {"right Shift", 62, 0x36}, {"keypad *", 63, 0x37},
    {"left Alt", 64, 0x38},     {"Space", 65, 0x39},     {"F1", 67, 0x3B},
    {"F10", 76, 0x44},          {"keypad 7", 79, 0x47},  {"keypad 4", 83, 0x4B},
    {"keypad 6", 85, 0x4D},     {"keypad 8", 80, 0x48},  {"keypad 2", 88, 0x50},
    {"keypad .", 91, 0x53},     {"OEM 102", 94, 0x56},   {"F11", 95, 0x57},
    {"F12", 96, 0x58},          {"keypad Enter", 104, 0x9C}, {"right Ctrl", 105, 0x9D},
    {"keypad /", 106, 0xB5},    {"Print", 107, 0xB7},    {"right Alt", 108, 0xB8},
    {"Home", 110, 0xC7},        {"Up", 111, 0xC8},       {"Page Up", 112, 0xC9},
    {"Left", 113, 0xCB},        {"Right", 114, 0xCD},    {"End", 115, 0xCF},
    {"Down", 116, 0xD0},        {"Page Down", 117, 0xD1}, {"Insert", 118, 0xD2},
    {"Delete", 119, 0xD3},      {"Pause", 127, 0xC5},    {"left Windows", 133, 0xDB},
    {"right Windows", 134, 0xDC}, {"Menu", 135, 0xDD},   {"keypad =", 125, 0x8D},
};

TEST(KeyCodes, X11KeycodesGiveScanCodes) {
    for (const key_case& k : keys) EXPECT_EQ(plat_scan_from_x11_keycode(k.x11), k.scan) << k.name;
}

TEST(KeyCodes, UnknownAndOutOfRangeKeycodesGiveNone) {
    for (int code : {-5, 0, 7, 8, 92 /* evdev 84: no key */, 93 /* Zenkaku: no scan code */, 264, 1000})
        EXPECT_EQ(plat_scan_from_x11_keycode(code), 0) << code;
}

TEST(KeyCodes, NoTwoKeysShareAScanCode) {
    // One exception is known and harmless: both keypad commas are 0xB3.
    std::set<int> seen;
    for (int code = 0; code < 300; code++) {
        const int scan = plat_scan_from_x11_keycode(code);
        if (scan == 0 || scan == 0xB3) continue;
        EXPECT_TRUE(seen.insert(scan).second) << "scan " << scan << " twice, at keycode " << code;
        EXPECT_LE(scan, 0xED) << "beyond the named codes, at keycode " << code;
    }
}

TEST(KeyCodes, HotKeysHaveTheirVirtualKeyCodes) {
    const struct {
        int scan, vk;
    } hot[] = {
        {0x1D, 0x11}, {0x9D, 0x11},  // both Ctrl keys
        {0x01, 0x1B},                // Esc
        {0x02, 0x31}, {0x0A, 0x39}, {0x0B, 0x30},  // 1, 9, 0
        {0x2B, 0xDC},                // backslash
        {0x0D, 0xBB},                // equals
        {0x21, 0x46}, {0x19, 0x50}, {0x13, 0x52},  // F, P, R
        {0x3C, 0x71}, {0x3D, 0x72}, {0x3E, 0x73}, {0x3F, 0x74}, {0x40, 0x75}, {0x41, 0x76},  // F2-F7
        {0xC8, 0x26}, {0xCB, 0x25}, {0xCD, 0x27}, {0xD0, 0x28},  // arrows
    };
    for (const auto& h : hot) EXPECT_EQ(plat_vk_from_scan(h.scan), h.vk) << "scan " << h.scan;
    EXPECT_EQ(plat_vk_from_scan(0), 0);
    EXPECT_EQ(plat_vk_from_scan(0xEE), 0);
    EXPECT_EQ(plat_vk_from_scan(300), 0);
}

TEST(KeyCodes, EveryMappedKeyHasAVirtualKey) {
    for (int code = 0; code < 300; code++) {
        const int scan = plat_scan_from_x11_keycode(code);
        if (scan == 0) continue;
        // The Japanese keys and a few launch keys have no code of their own.
        if (scan == 0x70 || scan == 0x73 || scan == 0x79 || scan == 0x7B || scan == 0x7D ||
            scan == 0x8D || scan == 0xB3 || scan == 0xDE || scan == 0xE3 || scan == 0xA1 ||
            scan == 0xEB)
            continue;
        EXPECT_NE(plat_vk_from_scan(scan), 0) << "scan " << scan;
    }
}

}  // namespace
