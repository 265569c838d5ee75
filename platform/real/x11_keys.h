// The keyboard as the X server sees it held now, by keyboard scan code.
#pragma once

#include <cstdint>

// 256 bytes indexed by scan code, bit 7 set while held. False when the display is
// not an X11 display (the caller falls back on the keys its windows received).
bool x11_held_keys(uint8_t state[256]);
