// The table of fixed user-visible texts. Never written; the order is the index.
#include "strings.h"

// Indexed by str_index, so entry n must stay at the enum's position n and the count must stay
// STR_COUNT (40 here). Adjacent literals with no comma between them join into one entry, which is
// how the about text and the report format span several lines. A dropped comma elsewhere would
// merge two entries, shift every later index and leave the last entry null. The report entry has
// fifteen conversions, which cartridge_report_text fills in order.
const char* const str_table[STR_COUNT] = {
    "Writing config file failed!",
    "Error reading config file!",
    "Error: Not enough memory!",
    "DirectDraw Init failed! Quitting...",
    "DirectInput init failed",
    "FSOUND_Init failed!",
    "Reading save file failed!",
    "Writing save file failed!",
    "Error loading rom!",
    "GG cheat format: xxx-xxx-xxx or xxx-xxx",
    "\tKIVO\n"
    "Keeper of Interactive Vintage Originals \n"
    "Version %s\n"
    "Written by the KIVO developers.",
    "Current slot:",
    "Not a GB rom!",
    "Save to slot",
    "failed!",
    "OK!",
    "Load from slot",
    "Unknown ROM size! (Really a Game Boy ROM?)",
    "Cannot open file!",
    "Finding file from zip failed!",
    "Bad zip file!",
    "No ROM image found inside ZIP file!",
    "Error opening rom file from zip",
    "Error reading file!",
    "Error: fseek failed",
    "Error: Read ROM info failed",
    "Error: Read ROM into memory failed! ROM size in header might be wrong.",
    "Unknown opcode!",
    "opcode",
    "Unidentified ROM type!",
    "GB roms",
    "All files",
    "Rom name: \t%s\nGBC feature: \t%s\nNew Licensee: \t%X\nSGB feature: \t%s\nCartridge Type: \t%X\n"
    "ROM Size: \t%d KBytes\nRAM Size: \t%d KBytes\nCountry: \t\t%X ,%s\nLicensee: \t%X - %s\n"
    "Version: \t\t%X\nComplement check: %X - %s\nChecksum: \t%X",
    "yes",
    "no",
    "GBC only",
    "Japan",
    "non-Japan",
    "(OK)",
    "(Wrong)",
};
