// The cartridge report of File > Rom info...: what the first machine's cartridge
// header says, in twelve lines of a message box.
#pragma once

#include <array>
#include <string>

#include "GB.h"

// Publisher names by the header's old licensee code; "none" for a code without one.
extern const std::array<const char*, 256> lic_names;

// The ROM size in KB of a header ROM-size code: 32 << code for 0 to 8, 1126, 1228
// and 1536 for 0x52 to 0x54, 32 for every other code.
int romsize(int code);

// The report's text for a header record.
std::string cartridge_report_text(const struct rom_info& info);

// Shows GB1's report through debug_print; GB1 must hold a game (the caller checks).
void PrintROMinfo();
