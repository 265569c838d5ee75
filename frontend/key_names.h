// Names for the key numbers the front end compares: the virtual-key codes of the
// window's key messages (the hot keys) and the slots of a player's row of key
// codes in the settings (program_configuration::player_keys).
#pragma once

// ---- virtual-key codes of PLAT_EV_KEY_DOWN / PLAT_EV_KEY_UP
constexpr int VK_CONTROL = 0x11;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_0 = 0x30;
constexpr int VK_1 = 0x31;
constexpr int VK_9 = 0x39;
constexpr int VK_F = 0x46;
constexpr int VK_P = 0x50;
constexpr int VK_R = 0x52;
constexpr int VK_F2 = 0x71;
constexpr int VK_F3 = 0x72;
constexpr int VK_F4 = 0x73;
constexpr int VK_F5 = 0x74;
constexpr int VK_F6 = 0x75;
constexpr int VK_F7 = 0x76;
constexpr int VK_OEM_PLUS = 0xBB;  // the = / + key
constexpr int VK_OEM_5 = 0xDC;     // the \ key

// ---- slots of player_keys[player][slot]
enum key_slot : int {
    KEY_SLOT_A,
    KEY_SLOT_B,
    KEY_SLOT_START,
    KEY_SLOT_SELECT,
    KEY_SLOT_AUTOFIRE_A,
    KEY_SLOT_AUTOFIRE_B,
    KEY_SLOT_AUTOFIRE_START,
    KEY_SLOT_AUTOFIRE_SELECT,
    KEY_SLOT_UP,
    KEY_SLOT_DOWN,
    KEY_SLOT_LEFT,
    KEY_SLOT_RIGHT,
    KEY_SLOT_COUNT,
};
