// Scan-line renderer: background, window and sprites of one line of one machine,
// drawn into its current frame as native pixels of the display's depth.
#include <bit>
#include <cstddef>
#include <cstring>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "host.h"

int video_enable = 7;
unsigned color_table_fills = 0;
u16 line_buffer[160];

const u8 invert_table[256] = {
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0,
    0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0x68, 0xE8, 0x18, 0x98, 0x58, 0xD8, 0x38, 0xB8, 0x78, 0xF8,
    0x04, 0x84, 0x44, 0xC4, 0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54, 0xD4, 0x34, 0xB4, 0x74, 0xF4,
    0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C, 0xEC, 0x1C, 0x9C, 0x5C, 0xDC, 0x3C, 0xBC, 0x7C, 0xFC,
    0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2,
    0x0A, 0x8A, 0x4A, 0xCA, 0x2A, 0xAA, 0x6A, 0xEA, 0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA,
    0x06, 0x86, 0x46, 0xC6, 0x26, 0xA6, 0x66, 0xE6, 0x16, 0x96, 0x56, 0xD6, 0x36, 0xB6, 0x76, 0xF6,
    0x0E, 0x8E, 0x4E, 0xCE, 0x2E, 0xAE, 0x6E, 0xEE, 0x1E, 0x9E, 0x5E, 0xDE, 0x3E, 0xBE, 0x7E, 0xFE,
    0x01, 0x81, 0x41, 0xC1, 0x21, 0xA1, 0x61, 0xE1, 0x11, 0x91, 0x51, 0xD1, 0x31, 0xB1, 0x71, 0xF1,
    0x09, 0x89, 0x49, 0xC9, 0x29, 0xA9, 0x69, 0xE9, 0x19, 0x99, 0x59, 0xD9, 0x39, 0xB9, 0x79, 0xF9,
    0x05, 0x85, 0x45, 0xC5, 0x25, 0xA5, 0x65, 0xE5, 0x15, 0x95, 0x55, 0xD5, 0x35, 0xB5, 0x75, 0xF5,
    0x0D, 0x8D, 0x4D, 0xCD, 0x2D, 0xAD, 0x6D, 0xED, 0x1D, 0x9D, 0x5D, 0xDD, 0x3D, 0xBD, 0x7D, 0xFD,
    0x03, 0x83, 0x43, 0xC3, 0x23, 0xA3, 0x63, 0xE3, 0x13, 0x93, 0x53, 0xD3, 0x33, 0xB3, 0x73, 0xF3,
    0x0B, 0x8B, 0x4B, 0xCB, 0x2B, 0xAB, 0x6B, 0xEB, 0x1B, 0x9B, 0x5B, 0xDB, 0x3B, 0xBB, 0x7B, 0xFB,
    0x07, 0x87, 0x47, 0xC7, 0x27, 0xA7, 0x67, 0xE7, 0x17, 0x97, 0x57, 0xD7, 0x37, 0xB7, 0x77, 0xF7,
    0x0F, 0x8F, 0x4F, 0xCF, 0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF, 0x3F, 0xBF, 0x7F, 0xFF,
};

const u8 tile_signed_trans[256] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

namespace {

using u64 = uint64_t;

// The LCD registers are read as bytes of the address-space image (io_register in GB.h).
constexpr u16 OAM = 0xFE00;  // 40 entries: Y + 16, X + 8, tile, attributes

// Tags of line_buffer: what owns each pixel, for the sprite pass.
constexpr unsigned TAG_WINDOW = 0x100;
constexpr unsigned TAG_SPRITE = 0x200;
constexpr unsigned TAG_PRIORITY = 0x300;  // Color map attribute bit 7

constexpr int LAST_LINE = 143;

template <typename pixel> const pixel* native_table();
template <> const u16* native_table<u16>() { return gfx_pal16; }
template <> const u32* native_table<u32>() { return gfx_pal32; }

inline void fill_line(u16* dest, u16 p) { fill_line16(dest, p | (u32(p) << 16), 160); }
inline void fill_line(u32* dest, u32 p) { fill_line32(dest, p, 160); }

inline bool color_game(const gb_system& m) { return m.rom_info && m.rom_info->gbc_feature != 0; }

// Saved states and crafted register writes can leave any byte in the shade
// tables and the attribute map; only the low two bits mean anything.
inline int shade_of(const u8* shades, unsigned c) { return shades[c] & 3; }

// A tile row's two halves of four colour numbers (the leftmost in bits 6-7) as byte offsets
// into a table of 8-byte entries indexed by four colour numbers, indexed by the row's two
// bytes read as one little-endian word: plain, and with the bit order reversed (horizontal
// flip). Two loads give the addresses of a row's tags and pixels, with no shifts or masks
// to make them.
struct row_offsets {
    u16 left;
    u16 right;
};

struct row_offset_table {
    row_offsets of[65536];
};

// The size of the entries the offsets count: four tags, or four 16-bit pixels (four 32-bit
// pixels take twice as much).
constexpr unsigned quad_bytes = 8;

constexpr row_offset_table make_row_offsets(bool flipped) {
    // Bit k of the low byte to bit 2k, bit k of the high byte to bit 2k + 1.
    u16 lo[256] = {}, hi[256] = {};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k)
            if (b & (1 << (flipped ? 7 - k : k))) {
                lo[b] |= static_cast<u16>(1 << (2 * k));
                hi[b] |= static_cast<u16>(2 << (2 * k));
            }
    row_offset_table t{};
    for (int w = 0; w < 65536; ++w) {
        const unsigned bits = lo[w & 0xFF] | hi[w >> 8];
        t.of[w] = {static_cast<u16>((bits >> 8) * quad_bytes), static_cast<u16>((bits & 0xFF) * quad_bytes)};
    }
    return t;
}

constexpr row_offset_table plain_rows = make_row_offsets(false);
constexpr row_offset_table mirrored_rows = make_row_offsets(true);

// The offsets of the tile row at d.
inline row_offsets offsets_of_row(const row_offset_table& table, const u8* d) {
    u16 w;
    std::memcpy(&w, d, 2);
    return table.of[w];
}

// The row's eight colour numbers, the leftmost in bits 14-15 (the offsets are multiples of
// quad_bytes, so the left one needs a single shift).
inline unsigned colour_numbers(row_offsets row) {
    return unsigned(row.left) * (256 / quad_bytes) | row.right / quad_bytes;
}

// Four colour numbers (the leftmost in bits 6-7) as four 16-bit tags of one kind (background,
// window or Color priority), the leftmost at the lowest address once stored: a full tile
// row's eight tags are two such words.
struct tag_quads {
    u64 word[256];
};

constexpr tag_quads make_quads(unsigned kind) {
    tag_quads t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 4; ++k) t.word[b] |= u64(kind | ((b >> (6 - 2 * k)) & 3)) << (16 * k);
    return t;
}

constexpr tag_quads background_tags = make_quads(0);
constexpr tag_quads window_tags = make_quads(TAG_WINDOW);
constexpr tag_quads priority_tags = make_quads(TAG_PRIORITY);
static_assert(sizeof(tag_quads{}.word[0]) == quad_bytes, "row offsets count tag entries");

static_assert(std::endian::native == std::endian::little, "line tags are stored as 64-bit words");

// Two neighbouring native pixels, the left one at the lower address.
template <typename pixel> struct pixel_pair;
template <> struct pixel_pair<u16> { using type = u32; };
template <> struct pixel_pair<u32> { using type = u64; };
template <typename pixel> using pair_t = typename pixel_pair<pixel>::type;

// Four neighbouring native pixels.
template <typename pixel>
struct pixel_quad {
    pixel p[4];
};
static_assert(sizeof(pixel_quad<u16>) == quad_bytes && sizeof(pixel_quad<u32>) == 2 * quad_bytes);

// The native pixels of the background palettes, kept from line to line while their colour
// words and the colour table stay the same: pixel pairs indexed by left colour << 2 | right
// colour, so that a tile row is four stores, and pixel quads indexed by four colour numbers
// (the leftmost in bits 6-7), so that it is two. The keys are colour words, not register
// values, so both machines may share the tables. Quads are built only for palettes that
// have stayed the same since the previous line, so that colours changed on every line cost
// no more than their pairs.
template <typename pixel>
struct palette_tables {
    unsigned table_fills = 0;  // color_table_fills when the entries below were made
    unsigned pairs_made = 0;   // palettes (one bit each) whose pairs follow their key
    unsigned quads_made = 0;   // palettes whose quads follow their key as well
    u16 key[32] = {};          // each palette's four colour words
    pixel colors[8][4];
    pair_t<pixel> pairs[8][16];
    pixel_quad<pixel> quads[8][256];
};

template <typename pixel> palette_tables<pixel> tables_of_line;

// How a line's pixels are picked from tables_of_line: by pairs of a palette, or by quads of a
// palette.
enum class pick_by { pairs, quads };

// Pairs of each palette whose colour words changed, and quads of those that stayed the same
// since the previous line; the line uses pairs while any of its palettes is new.
template <typename pixel>
[[gnu::noinline]] pick_by remake_palette_colors(const pixel* native, const u16* words, int palettes) {
    palette_tables<pixel>& t = tables_of_line<pixel>;
    if (t.table_fills != color_table_fills) {
        t.table_fills = color_table_fills;
        t.pairs_made = t.quads_made = 0;
    }
    const unsigned used = (1u << palettes) - 1;
    unsigned changed = 0;
    for (int p = 0; p < palettes; ++p) {
        const u16* w = words + 4 * p;
        if ((t.pairs_made >> p & 1) && std::memcmp(t.key + 4 * p, w, 4 * sizeof(u16)) == 0) continue;
        std::memcpy(t.key + 4 * p, w, 4 * sizeof(u16));
        pixel* c = t.colors[p];
        for (int n = 0; n < 4; ++n) c[n] = native[w[n]];
        for (int n = 0; n < 16; ++n)
            t.pairs[p][n] = pair_t<pixel>(c[n >> 2]) | pair_t<pixel>(c[n & 3]) << (8 * sizeof(pixel));
        changed |= 1u << p;
    }
    t.pairs_made |= used;
    t.quads_made &= ~changed;
    if (changed) return pick_by::pairs;
    for (int p = 0; p < palettes; ++p) {
        if (t.quads_made >> p & 1) continue;
        const pixel* c = t.colors[p];
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 4; ++k) t.quads[p][b].p[k] = c[(b >> (6 - 2 * k)) & 3];
    }
    t.quads_made |= used;
    return pick_by::quads;
}

// The line colours of `palettes` background palettes of four colour words each: while
// nothing changed, one compare of the words and the table count.
template <int palettes, typename pixel>
pick_by palette_colors(const pixel* native, const u16* words) {
    const palette_tables<pixel>& t = tables_of_line<pixel>;
    constexpr unsigned used = (1u << palettes) - 1;
    if ((t.quads_made & used) == used && t.table_fills == color_table_fills &&
        std::memcmp(t.key, words, 4 * sizeof(u16) * palettes) == 0)
        return pick_by::quads;
    return remake_palette_colors(native, words, palettes);
}

// One tile row as the tile walk sees it: its row_offsets, tags and palette.
struct tile_row {
    row_offsets offsets;
    const tag_quads* tags;
    unsigned palette;
};

// The eight pixels and tags of a tile drawn whole, held in vector registers to be stored
// again: 16 bytes of tags, and 16 or 32 bytes of pixels.
template <typename pixel>
struct drawn_tile {
    using bytes16 = u8 __attribute__((vector_size(16)));
    static constexpr bool wide = sizeof(pixel) == 4;
    bytes16 tags, left, right;

    drawn_tile(const pixel* out, const u16* line_tags) {
        std::memcpy(&tags, line_tags, 16);
        std::memcpy(&left, out, 16);
        if constexpr (wide) std::memcpy(&right, out + 4, 16);
    }
    void store(pixel* out, u16* line_tags) const {
        std::memcpy(line_tags, &tags, 16);
        std::memcpy(out, &left, 16);
        if constexpr (wide) std::memcpy(out + 4, &right, 16);
    }
};

// Tiles of one line from screen column x to the right edge; walk.next() gives each tile's
// row in turn, starting at tile pixel `first`. Most lines repeat one map entry (a blank
// tile) for many tiles, or show nothing else: such tiles are copies of pixels already drawn.
template <pick_by kind, typename pixel, typename tile_walk>
[[gnu::always_inline]] inline void draw_tiles(int x, int first, pixel* out, tile_walk walk) {
    const auto next = [&] { return walk.next(); };
    // Constant addresses: the stores below, which may alias the tables, force no reloads.
    const pixel* const colors = tables_of_line<pixel>.colors[0];               // four per palette
    const pair_t<pixel>* const pairs = tables_of_line<pixel>.pairs[0];         // sixteen per palette
    const pixel_quad<pixel>* const quads_of = tables_of_line<pixel>.quads[0];  // 256 per palette
    const auto partial = [&](const tile_row& t, int from) {
        const unsigned bits = colour_numbers(t.offsets);
        for (int k = from; k < 8 && x < 160; ++k, ++x) {
            const unsigned c = (bits >> (14 - 2 * k)) & 3;
            line_buffer[x] = static_cast<u16>(t.tags->word[c << 6]);
            out[x] = colors[(t.palette << 2) | c];
        }
    };
    // The eight pixels and tags of a tile row at `pixels` and `tags`.
    const auto whole_at = [&](const tile_row& t, pixel* pixels, u16* tags) __attribute__((always_inline)) {
        const size_t left = t.offsets.left, right = t.offsets.right;
        const char* const tag_quads = reinterpret_cast<const char*>(t.tags->word);
        // The eight tags as one 16-byte store.
        using tag_octet = u64 __attribute__((vector_size(16)));
        u64 left_tags, right_tags;
        std::memcpy(&left_tags, tag_quads + left, 8);
        std::memcpy(&right_tags, tag_quads + right, 8);
        const tag_octet octet = {left_tags, right_tags};
        std::memcpy(tags, &octet, 16);
        if constexpr (kind == pick_by::quads) {
            // Quads of 32-bit pixels are twice the size of the entries the offsets count.
            constexpr size_t scale = sizeof(pixel_quad<pixel>) / quad_bytes;
            const char* const q = reinterpret_cast<const char*>(quads_of + 256 * t.palette);
            std::memcpy(pixels, q + left * scale, sizeof(pixel_quad<pixel>));
            std::memcpy(pixels + 4, q + right * scale, sizeof(pixel_quad<pixel>));
        } else {
            const unsigned bits = colour_numbers(t.offsets);
            const pair_t<pixel>* pp = pairs + 16 * t.palette;
            for (int j = 0; j < 4; ++j)
                std::memcpy(pixels + 2 * j, &pp[(bits >> (12 - 4 * j)) & 15], sizeof(pair_t<pixel>));
        }
    };
    // A line of one map entry (a blank one, most often) from a tile column on: its row is
    // drawn once, twice over, and the eight pixels from tile pixel `first` on are stored
    // along the line.
    if ((x & 7) == 0 && walk.fills_line()) {
        pixel row[16];
        u16 row_tags[16];
        whole_at(next(), row, row_tags);
        std::memcpy(row + 8, row, 8 * sizeof(pixel));
        std::memcpy(row_tags + 8, row_tags, 8 * sizeof(u16));
        const drawn_tile<pixel> shown(row + first, row_tags + first);
        if (x == 0) {
            // The whole background line: twenty stores, with no loop to count them.
#pragma GCC unroll 20
            for (int k = 0; k < 20; ++k) shown.store(out + 8 * k, line_buffer + 8 * k);
            return;
        }
        for (; x <= 128; x += 32) {
            shown.store(out + x, line_buffer + x);
            shown.store(out + x + 8, line_buffer + x + 8);
            shown.store(out + x + 16, line_buffer + x + 16);
            shown.store(out + x + 24, line_buffer + x + 24);
        }
        for (; x < 160; x += 8) shown.store(out + x, line_buffer + x);
        return;
    }
    if (first != 0 || x > 152) {
        partial(next(), first);
        if (x >= 160) return;
    }
    const auto whole = [&](const tile_row& t) __attribute__((always_inline)) {
        whole_at(t, out + x, line_buffer + x);
        x += 8;
    };
    // The whole tiles: the first drawn, so that a repeat always follows a whole tile; then
    // four an iteration (the loop's test and steps then come once for 32 pixels), and the
    // last zero to three.
    int whole_tiles = x <= 152 ? (160 - x) / 8 : 0;
    if (whole_tiles > 0) {
        whole(next());
        --whole_tiles;
    }
    while (whole_tiles >= 4) {
        if (walk.repeats(4)) {
            const drawn_tile<pixel> last(out + x - 8, line_buffer + x - 8);
            do {
                last.store(out + x, line_buffer + x);
                last.store(out + x + 8, line_buffer + x + 8);
                last.store(out + x + 16, line_buffer + x + 16);
                last.store(out + x + 24, line_buffer + x + 24);
                x += 32;
                walk.skip(4);
                whole_tiles -= 4;
            } while (whole_tiles >= 4 && walk.repeats(4));
            continue;
        }
        whole(next());
        whole(next());
        whole(next());
        whole(next());
        whole_tiles -= 4;
    }
    if (whole_tiles > 0 && walk.repeats(unsigned(whole_tiles))) {
        const drawn_tile<pixel> last(out + x - 8, line_buffer + x - 8);
        walk.skip(unsigned(whole_tiles));
        for (; whole_tiles > 0; --whole_tiles, x += 8) last.store(out + x, line_buffer + x);
    }
    for (; whole_tiles > 0; --whole_tiles) whole(next());
    if (x < 160) partial(next(), 0);
}

// Where a run of map tiles comes from: its map row and first column, the row of tile 0 in
// the tile data as drawn and (Color mode) flipped upside down, the first tile column drawn,
// the screen column, the tags, and the tile-number rules.
struct tile_run {
    const u8* map;
    unsigned column;
    const u8* rows;
    const u8* flipped_rows;
    int first;
    int x;
    const tag_quads* tags;
    bool translate_first;
    bool translate;
};

// Which of a run's four tile-0 rows a Color map attribute reads: bit 0 the vertical flip
// (attribute bit 6), bit 1 the bank (attribute bit 3).
struct row_sources {
    u8 of[256];
};

constexpr row_sources make_row_sources() {
    row_sources t{};
    for (int a = 0; a < 256; ++a) t.of[a] = static_cast<u8>(((a >> 6) & 1) | ((a >> 2) & 2));
    return t;
}

constexpr row_sources row_source = make_row_sources();

// The row table a Color map attribute reads: mirrored by bit 5 (horizontal flip).
struct row_tables {
    const row_offset_table* of[256];
};

constexpr row_tables make_row_tables() {
    row_tables t{};
    for (int a = 0; a < 256; ++a) t.of[a] = (a & 0x20) ? &mirrored_rows : &plain_rows;
    return t;
}

constexpr row_tables row_table_of = make_row_tables();

// A run's map row twice over, so that its tiles are read in order without wrapping from
// column 31 to 0, with the tile numbers as indexes from the tile-data base: signed numbers
// (tile data at 0x800) are the tile_signed_trans form, t ^ 0x80. The first tile of a run
// has its own rule.
struct map_row {
    u8 number[64];
    u8 attributes[64];  // Color mode: bank 1 at the same offsets, 64 bytes after the numbers
};

// How the map attributes of a run's row differ from tile to tile, as far as the drawing
// goes: not at all, in the palette alone, or in flips, bank or priority as well.
enum class attributes_differ { none, in_palette, in_more };

// Copies the run's map row; gives how its attributes differ, and the attribute byte of its
// column 0, which every tile shares in all that is drawn when they do not differ (monochrome
// mode: 0). Bit 4 is drawn by nothing, and the palette bits only in a Color game. The
// attributes are copied only when they differ, the one case that reads them tile by tile.
template <bool attributes, unsigned pal_mask>
[[gnu::always_inline]] inline attributes_differ copy_map_row(const tile_run& run, map_row& row, unsigned& shared) {
    const u64 translate = run.translate ? 0x8080808080808080ull : 0;
    shared = attributes ? run.map[0x2000] : 0;
    const u64 shared_word = shared * 0x0101010101010101ull;
    u64 differing = 0;
    for (int i = 0; i < 32; i += 8) {
        u64 w;
        std::memcpy(&w, run.map + i, 8);
        w ^= translate;
        std::memcpy(row.number + i, &w, 8);
        std::memcpy(row.number + 32 + i, &w, 8);
        if constexpr (attributes) {
            std::memcpy(&w, run.map + 0x2000 + i, 8);
            differing |= w ^ shared_word;
        }
    }
    if (run.translate_first != run.translate) row.number[run.column] ^= 0x80;
    constexpr u64 every_tile = 0x0101010101010101ull;
    differing &= (0xE8 | pal_mask) * every_tile;
    if (!differing) return attributes_differ::none;
    std::memcpy(row.attributes, run.map + 0x2000, 32);
    std::memcpy(row.attributes + 32, run.map + 0x2000, 32);
    return (differing & ~(pal_mask * every_tile)) ? attributes_differ::in_more : attributes_differ::in_palette;
}

// Whether the `count` (1 to 4) map entries from `entry` on are the one before it. Four are
// read whatever the count.
inline bool same_as_last(const u8* entry, unsigned count) {
    u32 four;
    std::memcpy(&four, entry, 4);
    return ((four ^ entry[-1] * 0x01010101u) & (~0u >> (32 - 8 * count))) == 0;
}

// Whether the 21 map entries from `entry` on, as many as a line shows, are all one.
inline bool one_entry_for_line(const u8* entry) {
    const u64 same = entry[0] * 0x0101010101010101ull;
    u64 first, middle, last;
    std::memcpy(&first, entry, 8);
    std::memcpy(&middle, entry + 8, 8);
    std::memcpy(&last, entry + 13, 8);
    return ((first ^ same) | (middle ^ same) | (last ^ same)) == 0;
}

// The tiles of a map row in turn, as a tile walk takes them: next() gives the row of the
// next one; repeats(count) tells whether the next `count` are the map entry taken last, whose
// pixels are then the same (asked only once a tile has been taken), and skip(count) passes
// over them; fills_line() tells, before the first, whether the line shows one entry only.
// The map row is copied twice over, so the entries read ahead stay inside it.
struct shared_attribute_walk {
    const u8* tile;
    const u8* rows;
    const row_offset_table* row_table;
    const tag_quads* tags;
    unsigned palette;

    tile_row next() {
        const u8* d = rows + size_t{*tile++} * 16;
        return tile_row{offsets_of_row(*row_table, d), tags, palette};
    }
    bool repeats(unsigned count) const { return same_as_last(tile, count); }
    void skip(unsigned count) { tile += count; }
    bool fills_line() const { return one_entry_for_line(tile); }
};

// The same with a palette of its own for each tile, from its attribute 64 bytes after its
// number.
template <unsigned pal_mask>
struct palette_walk {
    static_assert(offsetof(map_row, attributes) == 64);
    const u8* tile;
    const u8* rows;
    const row_offset_table* row_table;
    const tag_quads* tags;

    tile_row next() {
        const unsigned palette = tile[64] & pal_mask;
        const u8* d = rows + size_t{*tile++} * 16;
        return tile_row{offsets_of_row(*row_table, d), tags, palette};
    }
    bool repeats(unsigned count) const { return same_as_last(tile, count) && same_as_last(tile + 64, count); }
    void skip(unsigned count) { tile += count; }
    bool fills_line() const { return one_entry_for_line(tile) && one_entry_for_line(tile + 64); }
};

// The same with flips, bank, priority and palette of its own for each tile.
template <unsigned pal_mask>
struct attribute_walk {
    static_assert(offsetof(map_row, attributes) == 64);
    const u8* tile;
    const u8* const (&sources)[4];
    const tag_quads* const (&tags_of)[2];

    tile_row next() {
        const size_t t = tile[0];
        const unsigned attr = tile[64];
        ++tile;
        const u8* d = sources[row_source.of[attr]] + t * 16;
        return tile_row{offsets_of_row(*row_table_of.of[attr], d), tags_of[attr >> 7], attr & pal_mask};
    }
    bool repeats(unsigned count) const { return same_as_last(tile, count) && same_as_last(tile + 64, count); }
    void skip(unsigned count) { tile += count; }
    bool fills_line() const { return one_entry_for_line(tile) && one_entry_for_line(tile + 64); }
};

// Map tiles of one run. In Color mode (attributes) the map attributes choose flips, tile
// bank, priority and (pal_mask 7, Color games) the palette of each tile.
template <bool attributes, unsigned pal_mask, pick_by kind, typename pixel>
[[gnu::always_inline]] inline void map_tiles(const tile_run& run, pixel* out) {
    map_row row;
    unsigned attr;
    const attributes_differ differ = copy_map_row<attributes, pal_mask>(run, row, attr);
    const u8* tile = row.number + run.column;
    // Tile 0's row by attribute bits 3 (bank 1) and 6 (vertical flip), as row_source numbers
    // them; the colour table by bit 5 (horizontal flip); the tags by bit 7 (priority).
    const u8* const sources[4] = {run.rows, run.flipped_rows, run.rows + 0x2000, run.flipped_rows + 0x2000};
    const tag_quads* const tags_of[2] = {run.tags, &priority_tags};
    if (attributes && differ == attributes_differ::in_more) {
        draw_tiles<kind>(run.x, run.first, out, attribute_walk<pal_mask>{tile, sources, tags_of});
        return;
    }
    // Flips, bank and priority shared by the whole row (always so in monochrome mode): the
    // choices are made once.
    const u8* const rows = sources[row_source.of[attr]];
    const row_offset_table* const row_table = row_table_of.of[attr];
    const tag_quads* const tags = tags_of[attr >> 7];
    if (!attributes || !pal_mask || differ == attributes_differ::none)
        draw_tiles<kind>(run.x, run.first, out, shared_attribute_walk{tile, rows, row_table, tags, attr & pal_mask});
    else
        draw_tiles<kind>(run.x, run.first, out, palette_walk<pal_mask>{tile, rows, row_table, tags});
}

// Out of line: GCC compiles the walks inlined here into tighter code than when the whole of
// it is inlined into the line drawer.
template <bool attributes, unsigned pal_mask, typename pixel>
[[gnu::noinline]] void draw_run(const tile_run& run, pick_by kind, pixel* out) {
    if (kind == pick_by::quads)
        map_tiles<attributes, pal_mask, pick_by::quads>(run, out);
    else
        map_tiles<attributes, pal_mask, pick_by::pairs>(run, out);
}

template <bool color, typename pixel>
void draw_run(const tile_run& run, pick_by kind, bool color_game_palettes, pixel* out) {
    if constexpr (!color)
        draw_run<false, 0>(run, kind, out);
    else if (color_game_palettes)
        draw_run<true, 7>(run, kind, out);
    else
        draw_run<true, 0>(run, kind, out);
}

// A line without background: tags 0 and one colour.
template <typename pixel>
void blank_line(const gb_system& m, const pixel* native, bool color_game_mode, pixel* out) {
    u16 word;
    if (color_game_mode)
        word = m.bg_palette[0];
    else if (sgb_mode)
        word = sgb_palette[shade_of(m.bgp_shade, 0)];
    else
        word = m.bg_palette[shade_of(m.bgp_shade, 0)];
    for (int x = 0; x < 160; ++x) line_buffer[x] = 0;
    fill_line(out, native[word]);
}

// Super Game Boy: the colour words of game palette p for colour numbers 0..3. Shade 0 is the
// shared colour 0 whatever palette the cell selects.
void cell_palette_words(const gb_system& m, unsigned p, u16 (&words)[4]) {
    for (unsigned c = 0; c < 4; ++c) {
        const int s = shade_of(m.bgp_shade, c);
        words[c] = s ? sgb_palette[4 * p + s] : sgb_palette[0];
    }
}

// Whether all 20 attribute cells of a cell row select one palette, the usual case, in which
// the line needs neither a count nor a second colouring.
bool cells_share_palette(const u8* cells) {
    constexpr u64 palette_bits = 0x0303030303030303ull;
    const u64 shared = (cells[0] & 3) * 0x0101010101010101ull;
    u64 left, middle;
    u32 right;
    std::memcpy(&left, cells, 8);
    std::memcpy(&middle, cells + 8, 8);
    std::memcpy(&right, cells + 16, 4);
    return (left & palette_bits) == shared && (middle & palette_bits) == shared &&
           (right & u32(palette_bits)) == u32(shared);
}

// The palette that most attribute cells of a cell row select: the line is drawn in it, and
// only the other cells are coloured again.
unsigned common_cell_palette(const u8* cells) {
    int count[4] = {};
    for (int cell = 0; cell < 20; ++cell) ++count[cells[cell] & 3];
    unsigned common = 0;
    for (unsigned p = 1; p < 4; ++p)
        if (count[p] > count[common]) common = p;
    return common;
}

// Super Game Boy: recolours the pixels from screen column `from` on whose attribute cell
// selects another palette than the one the line was drawn in, by the colour numbers in
// their tags.
template <typename pixel>
void recolor_cells(const gb_system& m, const pixel* native, const u8* cells, unsigned drawn, int from,
                   pixel* out) {
    for (int cell = from >> 3; cell < 20; ++cell) {
        const unsigned p = cells[cell] & 3;
        if (p == drawn) continue;
        u16 words[4];
        cell_palette_words(m, p, words);
        const pixel colors[4] = {native[words[0]], native[words[1]], native[words[2]], native[words[3]]};
        for (int x = cell * 8 < from ? from : cell * 8; x < cell * 8 + 8; ++x)
            out[x] = colors[line_buffer[x] & 3];
    }
}

// Window tests; on success the window's own line counter is valid (0..143) and the start
// column and first tile column are set.
bool window_on_line(gb_system& m, int ly, int& x, int& first) {
    const u8 lcdc = m.memory[REG_LCDC];
    const int wx = m.memory[REG_WX];
    if (!(lcdc & 0x20) || !(video_enable & 2) || ly < m.memory[REG_WY] || wx > 166 ||
        m.window_line > LAST_LINE)
        return false;
    // -1 before the first window line of a frame; a saved state may hold any value.
    if (m.window_line < 0) m.window_line = 0;
    x = wx - 7;
    first = 0;
    if (x < 0) {
        // WX 0..6: the window starts at column 0 with its first 7 - WX pixels cut off.
        first = 7 - wx;
        x = 0;
    }
    return true;
}

// Background and window of line LY: Color mode (vram_buf, map attributes) or the monochrome
// and Super Game Boy modes (the video RAM of the address-space image).
template <bool color, typename pixel>
void draw_tile_line(gb_system& m) {
    const pixel* native = native_table<pixel>();
    if (!native || !m.current_frame) return;
    const int ly = m.memory[REG_LY];
    if (ly > LAST_LINE) return;
    const u8 lcdc = m.memory[REG_LCDC];
    pixel* out = static_cast<pixel*>(m.current_frame) + ly * 160;
    const bool cgb = color && color_game(m);

    const bool cell_colored = !color && sgb_mode;
    const u8* cells = nullptr;
    bool mixed_cells = false;
    unsigned drawn_palette = 0;
    pick_by kind;
    if (cell_colored) {
        cells = sgb_ATF + (ly >> 3) * 20;
        mixed_cells = !cells_share_palette(cells);
        drawn_palette = mixed_cells ? common_cell_palette(cells) : cells[0] & 3u;
        u16 words[4];
        cell_palette_words(m, drawn_palette, words);
        kind = palette_colors<1>(native, words);
    } else if (cgb) {
        kind = palette_colors<8>(native, m.bg_palette);
    } else {
        u16 words[4];
        for (unsigned c = 0; c < 4; ++c) words[c] = m.bg_palette[shade_of(m.bgp_shade, c)];
        kind = palette_colors<1>(native, words);
    }

    const u8* vram = color ? m.vram_buf : m.memory + 0x8000;
    const u8* data = vram + (m.tile_data_offset & 0x800);
    const bool translate = data != vram;
    // The run of map line map_y (0..255) of the map at map_offset.
    const auto run_of = [&](int map_offset, int map_y, int column, int first, int x, const tag_quads* tags,
                            bool translate_first) {
        const int r = map_y & 7;
        return tile_run{vram + (map_offset & 0x1C00) + (map_y >> 3) * 32, unsigned(column), data + r * 2,
                        data + (7 - r) * 2, first, x, tags, translate_first, translate};
    };
    // For a Color game LCDC bit 0 is the sprite master priority, not a background switch.
    int tiles_from = 160;  // the first screen column drawn from tiles
    if ((video_enable & 1) && ((lcdc & 1) || cgb)) {
        const int y = (m.memory[REG_SCY] + ly) & 255;
        const int scx = m.memory[REG_SCX];
        const tile_run run = run_of(m.bg_map_offset, y, scx >> 3, scx & 7, 0, &background_tags, translate);
        draw_run<color>(run, kind, cgb, out);
        tiles_from = 0;
    } else {
        blank_line(m, native, cgb, out);
        // LCDC bit 0 clear blanks the window too; the user's switch alone does not.
        if (video_enable & 1) return;
    }

    int x, first;
    if (window_on_line(m, ly, x, first)) {
        // The first window tile's number follows LCDC bit 4, the following ones tile_data_offset.
        const tile_run run =
            run_of(m.win_map_offset, m.window_line, 0, first, x, &window_tags, !(lcdc & 0x10));
        draw_run<color>(run, kind, cgb, out);
        ++m.window_line;
        if (x < tiles_from) tiles_from = x;
    }
    if (mixed_cells && tiles_from < 160) recolor_cells(m, native, cells, drawn_palette, tiles_from, out);
}

template <typename pixel>
void draw_sprite_row(gb_system& m, int tile, int x, int line, int row, int attributes, int tall,
                     int index) {
    const pixel* native = native_table<pixel>();
    if (!native || !m.current_frame) return;
    if (line < 0 || line > LAST_LINE || x < -7 || x > 159 || index < 0 || index > 39) return;
    tile &= 0xFF;
    const int last_row = tall ? 15 : 7;
    row &= last_row;
    if (attributes & 0x40) row = last_row - row;

    const bool cgb = color_game(m);
    const u8* data;
    if (m.gbc_mode)
        data = m.vram_buf + ((cgb && (attributes & 0x08)) ? 0x2000 : 0);
    else
        data = m.memory + 0x8000;  // sprites always use unsigned tile numbers from 0x8000
    data += tile * 16 + row * 2;
    if (!(data[0] | data[1])) return;
    // Colour numbers of the row, the leftmost on screen in bits 14-15.
    const unsigned bits = colour_numbers(offsets_of_row((attributes & 0x20) ? mirrored_rows : plain_rows, data));

    // Native pixels by colour number, for the attribute cell of the sprite's left
    // column (0-3) and of the next cell (4-7); only Super Game Boy colours differ.
    pixel colors[8];
    const int first_cell = (x < 0 ? 0 : x) >> 3;
    // Columns k of the sprite from next_cell_at on are in the next cell.
    const int next_cell_at = sgb_mode && !m.gbc_mode ? (first_cell + 1) * 8 - x : 8;
    const u8* shades = (attributes & 0x10) ? m.obp1_shade : m.obp0_shade;
    if (m.gbc_mode && cgb) {
        const u16* p = m.obj_palette + 4 * (attributes & 7);
        for (int c = 0; c < 4; ++c) colors[c] = colors[c + 4] = native[p[c]];
    } else if (m.gbc_mode) {
        const int base = (attributes & 0x10) ? 4 : 0;
        for (unsigned c = 0; c < 4; ++c)
            colors[c] = colors[c + 4] = native[m.obj_palette[base + shade_of(shades, c)]];
    } else if (sgb_mode) {
        const u8* cells = sgb_ATF + (line >> 3) * 20;
        for (int k = 0; k < 2; ++k) {
            const int cell = first_cell + k > 19 ? 19 : first_cell + k;
            const u16* p = sgb_palette + 4 * (cells[cell] & 3);
            for (unsigned c = 0; c < 4; ++c) {
                const int s = shade_of(shades, c);
                colors[k * 4 + c] = native[s ? p[s] : sgb_palette[0]];
            }
        }
    } else {
        for (unsigned c = 0; c < 4; ++c)
            colors[c] = colors[c + 4] = native[m.obj_palette[shade_of(shades, c)]];
    }

    // Tag kinds (tag >> 8) whose colours 1-3 hide this sprite: background and window (bit 0,
    // bit 1) when it is behind them, Color priority tiles (bit 3) always; a Color game with
    // LCDC bit 0 clear puts sprites above all of them.
    const bool master_priority = !(m.gbc_mode && cgb && !(m.memory[REG_LCDC] & 1));
    const unsigned hidden_by = !master_priority ? 0 : (attributes & 0x80) ? 0b1011 : 0b1000;
    const int oam_x = x + 8;
    const bool lower_index_wins = m.gbc_mode;
    pixel* out = static_cast<pixel*>(m.current_frame) + line * 160;
    // Columns k of the sprite from `from` to `to`, coloured by `colors`.
    const auto draw = [&](int from, int to, const pixel* colors) {
        unsigned row_bits = bits << (2 * from);
        for (int k = from; k <= to; ++k, row_bits <<= 2) {
            const unsigned c = (row_bits >> 14) & 3;
            if (!c) continue;
            u16& tag = line_buffer[x + k];
            const unsigned t = tag;
            const unsigned other = t - TAG_SPRITE;
            if (other < 40) {
                // Color hardware and equal X: the lower OAM index wins; otherwise the
                // sprite further left. Sprites come in OAM order, so other < index.
                const int other_x = m.memory[OAM + other * 4 + 1];
                if (other_x == oam_x || lower_index_wins) {
                    if (int(other) < index) continue;
                } else if (other_x < oam_x) {
                    continue;
                }
            } else if ((t & 0xFF) && (hidden_by >> ((t >> 8) & 3) & 1)) {
                continue;
            }
            tag = static_cast<u16>(TAG_SPRITE + index);
            out[x + k] = colors[c];
        }
    };
    const int from = x < 0 ? -x : 0;
    const int to = x > 152 ? 159 - x : 7;
    draw(from, to < next_cell_at ? to : next_cell_at - 1, colors);
    if (to >= next_cell_at) draw(from > next_cell_at ? from : next_cell_at, to, colors + 4);
}

}  // namespace

void gb_system::draw_line_tile_GBC() {
    if (gfx_bit_count == 16)
        draw_tile_line<true, u16>(*this);
    else
        draw_tile_line<true, u32>(*this);
}

void gb_system::draw_line_tile_DMG() {
    if (gfx_bit_count == 16)
        draw_tile_line<false, u16>(*this);
    else
        draw_tile_line<false, u32>(*this);
}

void gb_system::draw_sprites() {
    const int ly = memory[REG_LY];
    if (ly > LAST_LINE) return;
    const int tall = (memory[REG_LCDC] & 0x04) ? 1 : 0;
    const unsigned height = tall ? 16 : 8;
    const bool limit = options && options->video_sprite_limit;
    // The limit stops the scan at the first entry after the tenth sprite drawn; entries
    // that are not drawn leave the count as it is.
    const int scanned = limit && sprites_on_line > 9 ? 0 : 40;
    for (int i = 0; i < scanned; ++i) {
        const u8* e = memory + OAM + i * 4;
        // Most entries are on other lines: the row test comes first. Y = 0 and Y > 159
        // (parked entries) never give a row on lines 0..143.
        const unsigned row = unsigned(ly + 16 - e[0]);
        if (row >= height) continue;
        // Entries parked off screen are neither drawn nor counted.
        const int x = e[1];
        if (x == 0 || x > 167) continue;
        draw_sprite_tile(tall ? e[2] & 0xFE : e[2], x - 8, ly, int(row), e[3], tall, i);
        ++sprites_on_line;
        if (limit && sprites_on_line > 9) break;
    }
    if (sprites_on_line > 10) sprites_on_line = 10;
}

void gb_system::draw_sprite_tile(int tile, int x, int line, int row, int attributes, int tall,
                                 int index) {
    if (gfx_bit_count == 16)
        draw_sprite_row<u16>(*this, tile, x, line, row, attributes, tall, index);
    else
        draw_sprite_row<u32>(*this, tile, x, line, row, attributes, tall, index);
}
