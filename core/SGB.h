// Super Game Boy: packet protocol and commands, palettes and attributes, video RAM transfers
// and the border. One set of file-level globals, shared by both machines; the commands act on
// the machine `GB`, the border's switch to Color mode on `GB1`.
#pragma once

#include "types.h"

// ---- packet protocol (P1 pulses) ----
extern int sgb_state;          // receiver: 0 idle, 1 reset pulse seen, 2 receiving a packet
extern int bit_received;       // the bit the last pulse announced: 0 or 0x80
extern int bits_received;      // bits of the current packet, 0..128 (the 129th pulse is the stop bit)
extern int sgb_index;          // byte of the current packet being filled, 0..15
extern int packets_received;   // complete packets of the current command
extern u8 sgb_buffer[128];     // 8 packets of 16 bytes; byte 0: command code << 3 | packet count
extern int cycles_SGB;         // packet timeout in clocks, 0 while not armed
extern int sgb_multiplayer;    // two or four controllers requested
extern int sgb_fourplayers;
extern int sgb_nextcontrol;    // controller P1 reports with no group selected: 15 first ... 12 fourth
extern int sgb_readingcontrol; // one controller read: bit 0 directions, 1 buttons selected, 2 P1 read
extern int sgb_ft;             // no multiplayer request since the reset
extern int sgb_file_transfer;  // P1 writes reach the receiver (ICON_EN can cut them off)
extern int sgb_mask;           // screen mask: 0 off, 1 freeze, 2 black, 3 colour 0

// A P1 write that only selects key groups, with no packet to take (outside Super Game Boy mode,
// or with the receiver cut off): it changes no countdown and raises nothing, so it needs no
// settle.
extern int sgb_mode;
inline bool p1_write_only_selects() { return !(sgb_mode && sgb_file_transfer); }

// ---- palettes and attributes ----
extern u16 sgb_palette[128];         // 0-15 game palettes 0-3 (4 colours), 64-127 border palettes 4-7 (16)
extern u16 sgb_palette_memory[2048]; // 512 system palettes of 4 colours
extern u8 sgb_ATF[18 * 20];          // attribute map: game palette per 8x8 cell, row-major
extern u8 sgb_ATF_list[45 * 360];    // 45 stored attribute files

// ---- transfers and border ----
extern u8 sgb_screenbuffer[4160];           // last capture: 13 rows of 20 tiles of 16 bytes
extern u8* sgb_borderchar;                  // 256 border tiles of 32 bytes, 4-bit planar
extern u8* sgb_border;                      // border map: 32x32 entries of tile, attributes
extern u8* sgb_sound_score;                 // SOU_TRN data for 0x2B00-0x4AFF
extern u16 sgb_border_buffer[256 * 224];    // the border picture, colour words
extern int sgb_CGB_support;                 // towards a border: bit 0 low tiles, 1 high tiles, 2 map
extern int border_uploaded;                 // a complete border has been drawn
extern int col0_used;                       // border palette 4's colour 0 shows in a corner
extern int sgb_color_switch_pending;        // a finished border switches GB1 to Color mode after the step

// Receiver: a P1 write (value as written) in Super Game Boy mode while sgb_file_transfer is set.
void sgb_transfer(unsigned char value);
// Back to idle: at every P1 read in Super Game Boy mode and when the timeout runs out.
void sgb_reset_state();
void sgb_execute_command();
void sgb_multiplayer_req();
bool sgb_init();  // the three buffers; false when one cannot be allocated
void sgb_end();
void sgb_reset();

// Palette and attribute commands (parameters in sgb_buffer from byte 1).
void set_palette(int first, int second);
void copy_palette();
void init_mem_palette();
void sgb_attribute_block();
void sgb_attribute_line();
void sgb_attribute_divide();
void sgb_attribute_character();
void sgb_set_ATFlist();
void sgb_setATF(unsigned char n);
void sgb_SetColumnPalette(unsigned char column, unsigned char palette);
void sgb_SetRowPalette(unsigned char row, unsigned char palette);

// Transfers and border.
void sgb_render_screen();
void sgb_chr_trn();
void sgb_pct_trn();
void sgb_sound_transfer();
void sgb_render_border();
void sgb_draw_border_tile(int x, int y, int tile, int attributes);

// The Color-mode switch that a finished border asked for: battery file written, GB1 reset into
// Color mode, battery file read. The step loop runs it once the step that asked has ended, so
// the reset never lands in the middle of an instruction.
void sgb_finish_color_switch();
