// Super Game Boy: packet protocol, palettes, attributes, transfers and border.
// One set of file-level globals, shared by both machines; the code works on `GB`.
#pragma once

#include "types.h"

extern int sgb_mask;            // screen mask: nonzero while the picture is frozen or blanked
extern int sgb_multiplayer;     // multiplayer mode
extern int sgb_file_transfer;   // packets are being received through P1
extern int sgb_readingcontrol;
extern int sgb_nextcontrol;
extern int border_uploaded;
extern int cycles_SGB;          // packet timeout countdown
extern u16 sgb_palette[128];    // colour words
extern u8 sgb_ATF[18 * 20];     // attribute map: palette number per 8x8 cell

void sgb_transfer(unsigned char value);
void sgb_reset_state();
bool sgb_init();
void sgb_end();
void sgb_reset();
