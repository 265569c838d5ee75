// The table of fixed user-visible texts, reached by index, and the program's version.
#pragma once

// The version shown in the about text (str_table[STR_ABOUT] holds one %s for it).
inline constexpr char prg_version[] = "1.0";

// Indices of str_table, in table order.
enum str_index : int {
    STR_WRITING_CONFIG_FAILED = 0,
    STR_READING_CONFIG_FAILED = 1,
    STR_NOT_ENOUGH_MEMORY = 2,
    STR_DIRECTDRAW_INIT_FAILED = 3,
    STR_DIRECTINPUT_INIT_FAILED = 4,
    STR_FSOUND_INIT_FAILED = 5,
    STR_READING_SAVE_FAILED = 6,
    STR_WRITING_SAVE_FAILED = 7,
    STR_ERROR_LOADING_ROM = 8,
    STR_CHEAT_FORMAT = 9,
    STR_ABOUT = 10,
    STR_CURRENT_SLOT = 11,
    STR_NOT_A_GB_ROM = 12,
    STR_SAVE_TO_SLOT = 13,
    STR_FAILED = 14,
    STR_OK = 15,
    STR_LOAD_FROM_SLOT = 16,
    STR_UNKNOWN_ROM_SIZE = 17,
    STR_CANNOT_OPEN_FILE = 18,
    STR_ZIP_FIND_FAILED = 19,
    STR_BAD_ZIP = 20,
    STR_NO_ROM_IN_ZIP = 21,
    STR_ZIP_OPEN_FAILED = 22,
    STR_ERROR_READING_FILE = 23,
    STR_FSEEK_FAILED = 24,
    STR_READ_ROM_INFO_FAILED = 25,
    STR_READ_ROM_FAILED = 26,
    STR_UNKNOWN_OPCODE = 27,
    STR_OPCODE = 28,
    STR_UNIDENTIFIED_ROM_TYPE = 29,
    STR_GB_ROMS = 30,
    STR_ALL_FILES = 31,
    STR_ROM_INFO_REPORT = 32,
    STR_YES = 33,
    STR_NO = 34,
    STR_GBC_ONLY = 35,
    STR_JAPAN = 36,
    STR_NON_JAPAN = 37,
    STR_CHECK_OK = 38,
    STR_CHECK_WRONG = 39,
    STR_COUNT = 40
};

extern const char* const str_table[STR_COUNT];
