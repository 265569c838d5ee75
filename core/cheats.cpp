// Game Genie cheats: decoding and the list.
#include "cheats.h"

cheat_record cheat[10] = {};
int number_of_cheats = 0;

bool add_cheat(char*) { return false; }
void remove_cheat(int) {}
int rol_l(int value, int) { return value; }
