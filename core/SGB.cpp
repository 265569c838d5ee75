// Super Game Boy: packet protocol and commands, palettes and attributes, video RAM transfers
// and the border.
//
// A game talks to the Super Game Boy by pulsing P1's two select lines: both low is a reset
// pulse, one low sends a bit (P15 low a 0, P14 low a 1), both high ends the pulse. 128 bits
// (least significant first) and a stop bit make a 16-byte packet; byte 0 of the first packet
// gives the command and how many packets it has. Bulk data (border tiles, map, palettes,
// attribute files) travels on the screen: the game fills video RAM and the map, then sends a
// transfer command, and the data is read back from the tile layout.
#include "SGB.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "GB.h"
#include "config.h"
#include "host.h"
#include "strings.h"

// ---- packet protocol ----
int sgb_state = 0;
int bit_received = 0;
int bits_received = 0;
int sgb_index = 0;
int packets_received = 0;
u8 sgb_buffer[128] = {};
int cycles_SGB = 0;
int sgb_multiplayer = 0;
int sgb_fourplayers = 0;
int sgb_nextcontrol = 15;
int sgb_readingcontrol = 0;
int sgb_ft = 1;
int sgb_file_transfer = 1;
int sgb_mask = 0;

// ---- palettes and attributes ----
u16 sgb_palette[128] = {};
u16 sgb_palette_memory[2048] = {};
u8 sgb_ATF[18 * 20] = {};
u8 sgb_ATF_list[45 * 360] = {};

// ---- transfers and border ----
u8 sgb_screenbuffer[4160] = {};
u8* sgb_borderchar = nullptr;
u8* sgb_border = nullptr;
u8* sgb_sound_score = nullptr;
u16 sgb_border_buffer[256 * 224] = {};
int sgb_CGB_support = 0;
int border_uploaded = 0;
int col0_used = 0;
int sgb_color_switch_pending = 0;

namespace {

constexpr int PACKET_TIMEOUT_CLOCKS = 66666;
constexpr int PACKET_BYTES = 16;
constexpr int PACKET_BITS = 128;
// Every executed command clears the bytes of the seven packets a command can have.
constexpr int COMMAND_BYTES = 112;

constexpr int BORDERCHAR_BYTES = 8192;
constexpr int BORDER_MAP_BYTES = 2048;
constexpr int SOUND_SCORE_BYTES = 8192;
constexpr int SOUND_SCORE_BASE = 0x2B00;  // Super Game Boy address of sgb_sound_score[0]
constexpr int CAPTURE_BYTES = 4160;
constexpr int BORDER_WIDTH = 256;

constexpr int MAP_COLUMNS = 20;
constexpr int MAP_ROWS = 18;
constexpr int ATF_FILES = 45;

// Command codes (byte 0 >> 3).
enum sgb_command : int {
    PAL01 = 0x00, PAL23 = 0x01, PAL03 = 0x02, PAL12 = 0x03,
    ATTR_BLK = 0x04, ATTR_LIN = 0x05, ATTR_DIV = 0x06, ATTR_CHR = 0x07,
    SOUND = 0x08, SOU_TRN = 0x09, PAL_SET = 0x0A, PAL_TRN = 0x0B,
    ATRC_EN = 0x0C, TEST_EN = 0x0D, ICON_EN = 0x0E, DATA_SND = 0x0F,
    DATA_TRN = 0x10, MLT_REQ = 0x11, JUMP = 0x12, CHR_TRN = 0x13,
    PCT_TRN = 0x14, ATTR_TRN = 0x15, ATTR_SET = 0x16, MASK_EN = 0x17,
};

void arm_timeout() { cycles_SGB = PACKET_TIMEOUT_CLOCKS; }
void disarm_timeout() { cycles_SGB = 0; }

// A colour word or 16-bit parameter, low byte first.
u16 word_at(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u16 parameter_word(int byte) { return word_at(sgb_buffer + byte); }

void clear_command() { std::memset(sgb_buffer, 0, COMMAND_BYTES); }

// The step of the controller number, at a deselect after a whole read cycle (directions
// selected, buttons selected, P1 read): 15, 14 with two players; 15, 14, 13, 12 with four.
void controller_step() {
    if ((sgb_readingcontrol & 7) != 7) {
        sgb_readingcontrol &= 3;
        return;
    }
    sgb_readingcontrol = 0;
    --sgb_nextcontrol;
    if (sgb_nextcontrol <= (sgb_fourplayers ? 11 : 13)) sgb_nextcontrol = 15;
}

// The end of a pulse while receiving: one data bit, or the stop bit that ends a packet.
void bit_or_packet_end() {
    if (bits_received < PACKET_BITS) {
        // The slot is inside the buffer by construction (at most packet 6, byte 15); the test
        // keeps a receiver state from elsewhere (a snapshot) from storing beyond it.
        const unsigned at = static_cast<unsigned>(PACKET_BYTES * packets_received + sgb_index);
        if (at < sizeof sgb_buffer) sgb_buffer[at] = static_cast<u8>((sgb_buffer[at] >> 1) | bit_received);
        ++bits_received;
        if ((bits_received & 7) == 0) ++sgb_index;
        arm_timeout();
        return;
    }
    bits_received = 0;
    sgb_index = 0;
    ++packets_received;
    disarm_timeout();
    const int count = sgb_buffer[0] & 7;
    if (packets_received == count) {
        sgb_execute_command();
        packets_received = 0;
        sgb_state = 0;
    } else if (count == 0 || packets_received > count) {
        // A packet count of 0 never completes: its further packets would run past the
        // buffer. The command is dropped and the receiver waits for the next one.
        clear_command();
        packets_received = 0;
        sgb_state = 0;
    }
}

// MASK_EN: freeze, blank or colour the picture; 0 lifts the mask.
void mask_screen(int mask) {
    const int old = sgb_mask;
    sgb_mask = mask;
    gb_system* const g = GB;
    if (!g) return;
    switch (mask) {
    case 0:
        g->lcd_skip_frames = 1;  // the frame under way was drawn without the picture
        break;
    case 1:  // freeze: with frame mixing the last shown frame would else mix with a newer one
        if (options && options->video_mix_frames && old == 0 && g->current_frame && g->previous_frame) {
            if (gb_system::gfx_bit_count == 16)
                copy_line16(static_cast<u16*>(g->current_frame), static_cast<const u16*>(g->previous_frame),
                            160 * 144);
            else
                copy_line32(static_cast<u32*>(g->current_frame), static_cast<const u32*>(g->previous_frame),
                            160 * 144);
            if (draw_screen) draw_screen();
        }
        break;
    case 2:
        fill_gfx_buffers(0);
        if (draw_screen) draw_screen();
        break;
    default:
        fill_gfx_buffers(native_fill_value(sgb_palette[0]));
        if (draw_screen) draw_screen();
        break;
    }
}

// The border is complete: draw it, and switch a Color game to Color mode when asked to.
void complete_border() {
    col0_used = 0;
    sgb_render_border();
    if (sgb_mask == 1 && draw_screen) draw_screen();
    border_uploaded = 1;
    sgb_CGB_support = 0;
    const gb_system* const first = GB1;
    if (!first || !options || options->gbc_sgb_border != 2 || multiple_gb) return;
    const bool color_game = first->rom_info && first->rom_info->gbc_feature != 0;
    if (!color_game && first->system_type != 4) return;
    // The reset must not run inside the P1 write that got here: the instruction and the rest
    // of the step would go on with state from before it. The step loop runs the switch once
    // this step is over, and the raised frame count ends the batch there.
    sgb_color_switch_pending = 1;
    ++frames;
}

}  // namespace

// ---- packet protocol ----

// Out of line: inlined into the register write, it made every I/O write of every game dearer.
[[gnu::noinline]] void sgb_transfer(unsigned char value) {
    const int lines = value & 0x30;  // bit 5 P15, bit 4 P14; a line is selected when 0
    switch (sgb_state) {
    case 0:
        if (lines == 0x00) {
            sgb_state = 1;
            arm_timeout();
            return;
        }
        if (lines == 0x20)
            sgb_readingcontrol |= 1;
        else if (lines == 0x10)
            sgb_readingcontrol |= 2;
        else if (sgb_multiplayer)
            controller_step();
        disarm_timeout();
        return;
    case 1:
        if (lines == 0x00) {
            arm_timeout();
        } else if (lines == 0x30) {
            sgb_state = 2;
            sgb_index = 0;
            bits_received = 0;
            arm_timeout();
        } else {
            sgb_state = 0;
            disarm_timeout();
        }
        return;
    default:
        sgb_readingcontrol = 0;
        switch (lines) {
        case 0x00:  // a reset pulse restarts the packet; the packets before it stay
            sgb_state = 1;
            disarm_timeout();
            break;
        case 0x20:
            bit_received = 0;
            arm_timeout();
            break;
        case 0x10:
            bit_received = 0x80;
            arm_timeout();
            break;
        default:
            bit_or_packet_end();
            break;
        }
        return;
    }
}

void sgb_reset_state() {
    cycles_SGB = 0;
    sgb_state = 0;
}

void sgb_multiplayer_req() {
    const u8 b1 = sgb_buffer[1];
    if (b1 & 1) {
        sgb_multiplayer = 1;
        sgb_fourplayers = (b1 >> 1) & 1;
        // The first request after a reset starts at the second controller.
        if (sgb_ft) {
            sgb_ft = 0;
            sgb_nextcontrol = 14;
        } else {
            sgb_nextcontrol = 15;
        }
    } else {
        sgb_multiplayer = 0;
        sgb_fourplayers = 0;
        sgb_nextcontrol = 15;
    }
}

void sgb_execute_command() {
    const u8 b1 = sgb_buffer[1];
    switch (sgb_buffer[0] >> 3) {
    case PAL01:
        set_palette(0, 1);
        if (sgb_mask == 1) sgb_mask = 0;
        break;
    case PAL23: set_palette(2, 3); break;
    case PAL03: set_palette(0, 3); break;
    case PAL12: set_palette(1, 2); break;
    case ATTR_BLK: sgb_attribute_block(); break;
    case ATTR_LIN: sgb_attribute_line(); break;
    case ATTR_DIV: sgb_attribute_divide(); break;
    case ATTR_CHR: sgb_attribute_character(); break;
    case SOU_TRN: sgb_sound_transfer(); break;
    case PAL_SET: copy_palette(); break;
    case PAL_TRN: init_mem_palette(); break;
    case ICON_EN: sgb_file_transfer = (b1 & 0x04) ? 0 : 1; break;
    case MLT_REQ: sgb_multiplayer_req(); break;
    case CHR_TRN: sgb_chr_trn(); break;
    case PCT_TRN: sgb_pct_trn(); break;
    case ATTR_TRN: sgb_set_ATFlist(); break;
    case ATTR_SET:
        sgb_setATF(b1 & 0x3F);
        if (b1 & 0x40) sgb_mask = 0;
        break;
    case MASK_EN: mask_screen(b1 & 3); break;
    default: break;  // SOUND, ATRC_EN, TEST_EN, DATA_SND, DATA_TRN, JUMP and 0x18-0x1F: no effect
    }
    clear_command();
}

bool sgb_init() {
    if (!sgb_borderchar) sgb_borderchar = new (std::nothrow) u8[BORDERCHAR_BYTES]();
    if (!sgb_borderchar) return false;
    if (!sgb_border) sgb_border = new (std::nothrow) u8[BORDER_MAP_BYTES]();
    if (!sgb_border) return false;
    if (!sgb_sound_score) sgb_sound_score = new (std::nothrow) u8[SOUND_SCORE_BYTES]();
    return sgb_sound_score != nullptr;
}

void sgb_end() {
    delete[] sgb_borderchar;
    sgb_borderchar = nullptr;
    delete[] sgb_border;
    sgb_border = nullptr;
    delete[] sgb_sound_score;
    sgb_sound_score = nullptr;
}

// ---- palettes and attributes ----

void set_palette(int first, int second) {
    const u16 colour0 = parameter_word(1);
    if (first == 0 && col0_used) {
        // The border shows colour 0 in a corner: its colour-0 pixels follow the game's.
        for (int p = 4; p < 8; ++p) sgb_palette[16 * p] = colour0;
        sgb_render_border();
    }
    sgb_palette[4 * first] = colour0;
    for (int c = 1; c < 4; ++c) sgb_palette[4 * first + c] = parameter_word(1 + 2 * c);
    sgb_palette[4 * second] = colour0;
    for (int c = 1; c < 4; ++c) sgb_palette[4 * second + c] = parameter_word(7 + 2 * c);
}

void copy_palette() {
    for (int i = 0; i < 4; ++i) {
        const int system_palette = parameter_word(1 + 2 * i) & 0x1FF;
        for (int c = 0; c < 4; ++c) sgb_palette[4 * i + c] = sgb_palette_memory[4 * system_palette + c];
    }
    const u8 b9 = sgb_buffer[9];
    if (b9 & 0x80) sgb_setATF(b9 & 0x3F);
    if ((b9 & 0x40) && GB) {
        sgb_mask = 0;
        GB->lcd_skip_frames = 1;
    }
}

void init_mem_palette() {
    sgb_render_screen();
    for (int i = 0; i < 2048; ++i) sgb_palette_memory[i] = word_at(sgb_screenbuffer + 2 * i);
}

void sgb_attribute_block() {
    int sets = sgb_buffer[1];
    if (sets == 0) sets = 1;
    if (sets > 12) sets = 12;
    for (int s = 0; s < sets; ++s) {
        const u8* d = sgb_buffer + 2 + 6 * s;
        const int control = d[0] & 7;
        const u8 inside = d[1] & 3, frame = (d[1] >> 2) & 3, outside = (d[1] >> 4) & 3;
        const int x1 = d[2] & 0x1F, y1 = d[3] & 0x1F, x2 = d[4] & 0x1F, y2 = d[5] & 0x1F;
        for (int y = 0; y < MAP_ROWS; ++y)
            for (int x = 0; x < MAP_COLUMNS; ++x) {
                u8& cell = sgb_ATF[y * MAP_COLUMNS + x];
                if (x1 < x && x < x2 && y1 < y && y < y2) {
                    if (control & 1) cell = inside;
                } else if (x1 <= x && x <= x2 && y1 <= y && y <= y2) {
                    if (control & 2)
                        cell = frame;
                    else if (control == 1)
                        cell = inside;
                } else if (control & 4) {
                    cell = outside;
                }
            }
    }
}

void sgb_attribute_line() {
    const int lines = std::min<int>(sgb_buffer[1], 110);
    for (int i = 0; i < lines; ++i) {
        const u8 d = sgb_buffer[2 + i];
        const u8 number = d & 0x1F, palette = (d >> 5) & 3;
        if (d & 0x80)
            sgb_SetRowPalette(number, palette);
        else
            sgb_SetColumnPalette(number, palette);
    }
}

void sgb_attribute_divide() {
    const u8 b1 = sgb_buffer[1];
    const u8 after = b1 & 3, before = (b1 >> 2) & 3, on = (b1 >> 4) & 3;
    const bool rows = b1 & 0x40;
    const int last = rows ? MAP_ROWS - 1 : MAP_COLUMNS - 1;
    const int position = std::min<int>(sgb_buffer[2], last);
    for (int i = 0; i <= last; ++i) {
        const u8 palette = i < position ? before : i == position ? on : after;
        if (rows)
            sgb_SetRowPalette(static_cast<unsigned char>(i), palette);
        else
            sgb_SetColumnPalette(static_cast<unsigned char>(i), palette);
    }
}

// The count counts cells (four to a data byte), at most 360. The writing stops at the end of
// the map or of the data that the command's packets hold, whichever comes first.
void sgb_attribute_character() {
    int x = std::min(sgb_buffer[1] & 0x1F, MAP_COLUMNS - 1);
    int y = std::min(sgb_buffer[2] & 0x1F, MAP_ROWS - 1);
    const int count = std::min(parameter_word(3) & 0x1FF, MAP_COLUMNS * MAP_ROWS);
    const bool down = sgb_buffer[5] & 1;
    const int data_bytes = PACKET_BYTES * (sgb_buffer[0] & 7) - 6;
    const int cells = std::min(count, data_bytes > 0 ? 4 * data_bytes : 0);
    for (int k = 0; k < cells; ++k) {
        const u8 value = (sgb_buffer[6 + k / 4] >> (6 - 2 * (k & 3))) & 3;
        if (!down) {
            sgb_ATF[y * MAP_COLUMNS + x] = value;
            if (++x == MAP_COLUMNS) {
                x = 0;
                if (++y == MAP_ROWS) break;
            }
        } else {
            if (value) sgb_ATF[y * MAP_COLUMNS + x] = value;
            if (++y == MAP_ROWS) {
                y = 0;
                if (++x == MAP_COLUMNS) break;
            }
        }
    }
}

void sgb_set_ATFlist() {
    sgb_render_screen();
    for (int i = 0; i < 4050; ++i) {
        const u8 byte = sgb_screenbuffer[i];
        sgb_ATF_list[4 * i] = byte >> 6;
        sgb_ATF_list[4 * i + 1] = (byte >> 4) & 3;
        sgb_ATF_list[4 * i + 2] = (byte >> 2) & 3;
        sgb_ATF_list[4 * i + 3] = byte & 3;
    }
}

void sgb_setATF(unsigned char n) {
    const int file = std::min<int>(n, ATF_FILES - 1);
    std::memcpy(sgb_ATF, sgb_ATF_list + 360 * file, sizeof sgb_ATF);
}

void sgb_SetColumnPalette(unsigned char column, unsigned char palette) {
    const int x = std::min<int>(column, MAP_COLUMNS - 1);
    for (int y = 0; y < MAP_ROWS; ++y) sgb_ATF[y * MAP_COLUMNS + x] = palette & 3;
}

void sgb_SetRowPalette(unsigned char row, unsigned char palette) {
    const int y = std::min<int>(row, MAP_ROWS - 1);
    std::memset(sgb_ATF + y * MAP_COLUMNS, palette & 3, MAP_COLUMNS);
}

// ---- transfers and border ----

// The first 13 rows of 20 tiles of the background map, from its top-left tile whatever the
// scroll, each tile's 16 bytes in map order.
void sgb_render_screen() {
    gb_system* const g = GB;
    if (!g) return;
    const u8 lcdc = g->memory[REG_LCDC];
    const int map = (lcdc & 0x08) ? 0x9C00 : 0x9800;
    const bool unsigned_tiles = lcdc & 0x10;
    const int tiles = unsigned_tiles ? 0x8000 : 0x8800;
    const auto read = [g](int address) { return g->mem_map[address >> 12][address & 0xFFF]; };
    u8* out = sgb_screenbuffer;
    for (int row = 0; row < 13; ++row)
        for (int column = 0; column < 20; ++column) {
            u8 number = read(map + 32 * row + column);
            if (!unsigned_tiles) number = tile_signed_trans[number];
            const int tile = tiles + 16 * number;
            for (int i = 0; i < 16; ++i) *out++ = read(tile + i);
        }
}

void sgb_chr_trn() {
    sgb_render_screen();
    const int half = sgb_buffer[1] & 1;
    sgb_CGB_support |= half ? 2 : 1;
    if (sgb_borderchar) std::memcpy(sgb_borderchar + 4096 * half, sgb_screenbuffer, 4096);
    if (sgb_CGB_support == 7) complete_border();
}

void sgb_pct_trn() {
    sgb_render_screen();
    if (sgb_border) std::memcpy(sgb_border, sgb_screenbuffer, BORDER_MAP_BYTES);
    for (int i = 0; i < 64; ++i) sgb_palette[64 + i] = word_at(sgb_screenbuffer + BORDER_MAP_BYTES + 2 * i);
    // Colour 0 of every border palette is the game's colour 0.
    for (int p = 4; p < 8; ++p) sgb_palette[16 * p] = sgb_palette[0];
    if (sgb_palette[113] == 0xF09F && sgb_palette[125] == 0) sgb_palette[113] = sgb_palette[125] = sgb_palette[0];
    sgb_CGB_support |= 4;
    if (sgb_CGB_support > 4) complete_border();
}

// Length and address lead the data; the copy stays inside both the capture and the store.
void sgb_sound_transfer() {
    sgb_render_screen();
    const int length = word_at(sgb_screenbuffer);
    const int offset = word_at(sgb_screenbuffer + 2) - SOUND_SCORE_BASE;
    if (offset < 0 || offset >= SOUND_SCORE_BYTES || !sgb_sound_score) return;
    const int bytes = std::min({length, CAPTURE_BYTES - 4, SOUND_SCORE_BYTES - offset});
    std::memcpy(sgb_sound_score + offset, sgb_screenbuffer + 4, static_cast<size_t>(bytes));
}

void sgb_render_border() {
    if (sgb_border && sgb_borderchar)
        for (int row = 0; row < 28; ++row)  // map rows 28-31 lie below the picture
            for (int column = 0; column < 32; ++column) {
                const u8* entry = sgb_border + 2 * (32 * row + column);
                sgb_draw_border_tile(8 * column, 8 * row, entry[0], entry[1]);
            }
    if (draw_border) draw_border();
}

void sgb_draw_border_tile(int x, int y, int tile, int attributes) {
    int palette = (attributes >> 2) & 7;
    if (palette < 4) palette += 4;
    const bool flip_x = attributes & 0x40, flip_y = attributes & 0x80;
    const bool corner = (x < 48 || x > 208) && (y < 40 || y > 184);
    const u8* planes = sgb_borderchar + 32 * (tile & 0xFF);
    const u16* colours = sgb_palette + 16 * palette;
    for (int r = 0; r < 8; ++r) {
        const u8 p0 = planes[2 * r], p1 = planes[2 * r + 1], p2 = planes[16 + 2 * r], p3 = planes[17 + 2 * r];
        u16* line = sgb_border_buffer + (y + (flip_y ? 7 - r : r)) * BORDER_WIDTH + x;
        for (int k = 0; k < 8; ++k) {
            const int bit = 7 - k;
            const int index = ((p0 >> bit) & 1) | ((p1 >> bit) & 1) << 1 | ((p2 >> bit) & 1) << 2 |
                              ((p3 >> bit) & 1) << 3;
            line[flip_x ? 7 - k : k] = colours[index];
            if (corner && palette == 4 && index == 0) col0_used = 1;
        }
    }
}

void sgb_reset() {
    sgb_ft = 1;
    sgb_index = 0;
    sgb_mask = 0;
    bit_received = 0;
    bits_received = 0;
    packets_received = 0;
    sgb_state = 0;
    sgb_CGB_support = 0;
    sgb_multiplayer = 0;
    sgb_fourplayers = 0;
    sgb_nextcontrol = 15;
    sgb_file_transfer = 1;

    static constexpr u16 start_palette[4] = {0x7FFF, 0x56B5, 0x318C, 0x0000};
    for (int i = 0; i < 24; ++i) sgb_palette[i] = start_palette[i & 3];

    std::memset(sgb_palette_memory, 0, sizeof sgb_palette_memory);
    std::memset(sgb_ATF, 0, sizeof sgb_ATF);
    std::memset(sgb_ATF_list, 0, sizeof sgb_ATF_list);
    clear_command();
    if (sgb_borderchar) std::memset(sgb_borderchar, 0, BORDERCHAR_BYTES);
    if (sgb_sound_score) std::memset(sgb_sound_score, 0, SOUND_SCORE_BYTES);
    if (sgb_border) {
        std::memset(sgb_border, 0, BORDER_MAP_BYTES);
        for (int i = 1; i < BORDER_MAP_BYTES; i += 2) sgb_border[i] = 4;  // tile 0, border palette 5
    }
}

void sgb_finish_color_switch() {
    sgb_color_switch_pending = 0;
    gb_system* const first = GB1;
    if (!first || !sgb_mode || multiple_gb) return;
    // Without a written battery file the reload would bring the old one back over the RAM:
    // the game then goes on as it is.
    if (!first->write_save()) {
        debug_print(str_table[STR_WRITING_SAVE_FAILED]);
        return;
    }
    sgb_mode = 0;
    first->gbc_mode = 1;
    sgb_mask = 0;
    first->reset(false);
    if (!first->load_save()) debug_print(str_table[STR_READING_SAVE_FAILED]);
}
