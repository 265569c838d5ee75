// Super Game Boy (protocol and border not yet built: the state exists so the rest of the core links).
#include "SGB.h"

int sgb_mask = 0;
int sgb_multiplayer = 0;
int sgb_file_transfer = 0;
int sgb_readingcontrol = 0;
int sgb_nextcontrol = 0;
int border_uploaded = 0;
int cycles_SGB = 0;
u16 sgb_palette[128] = {};
u8 sgb_ATF[18 * 20] = {};

void sgb_transfer(unsigned char) {}
void sgb_reset_state() { cycles_SGB = 0; }
bool sgb_init() { return true; }
void sgb_end() {}
void sgb_reset() {}
