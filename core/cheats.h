// Game Genie cheat list: replaces the bytes the running game reads at chosen addresses.
#pragma once

#include "types.h"

struct cheat_record {
    char code[12];      // the code as typed, NUL-terminated
    u8 new_value;       // the byte a matching read returns
    u8 compare_value;   // the byte that must be at the address (nine-digit codes only)
    u16 address;        // the address whose reads are replaced
    int has_compare;    // 1 for nine-digit codes, 0 for six-digit codes
};

extern cheat_record cheat[10];
extern int number_of_cheats;

bool add_cheat(char* code);
void remove_cheat(int index);
int rol_l(int value, int count);
