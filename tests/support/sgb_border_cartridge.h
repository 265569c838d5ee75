// A synthetic Super Game Boy cartridge that uploads a border, for the tests of the headless
// host and of the program.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "support/test_support.h"
#include "types.h"

namespace kivo_test {

// A Super Game Boy cartridge whose program clears video RAM, uploads two halves of border
// tiles with CHR_TRN and the border map with its palettes with PCT_TRN, each through the
// screen (tiles 0-255 in map order) and a packet pulsed bit by bit through P1, and then
// loops. Border tile 1 is colour 1 everywhere, tile 2 colour 2. The map: rows 0-4 tile 1 in
// palette 5 (green), rows 5-27 of columns 0-5 tile 2 in palette 6 (blue), the rest tile 1
// in palette 4 (red).
inline std::vector<u8> sgb_border_cartridge() {
    std::vector<u8> image = cartridge_image({}, "BORDER");
    image[0x146] = 0x03;  // Super Game Boy functions
    fix_header_check(image);
    const auto at = [&image](int address, std::initializer_list<u8> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + address);
    };
    at(0x150, {
        0xF3,                          // DI
        0x31, 0xFE, 0xFF,              // LD SP,FFFE
        0x21, 0x00, 0x80,              // LD HL,8000
        0x01, 0x00, 0x20,              // LD BC,2000
        0xCD, 0x00, 0x02,              // CALL clear
        0x21, 0x00, 0x04,              // LD HL,tiles
        0x11, 0x00, 0x80,              // LD DE,8000
        0x01, 0x60, 0x00,              // LD BC,0060
        0xCD, 0x10, 0x02,              // CALL copy
        0x21, 0x00, 0x10,              // LD HL,screen map
        0x11, 0x00, 0x98,              // LD DE,9800
        0x01, 0x00, 0x04,              // LD BC,0400
        0xCD, 0x10, 0x02,              // CALL copy
        0x3E, 0x91, 0xE0, 0x40,        // LCDC: on, tiles at 8000, map at 9800
        0x21, 0x00, 0x03,              // LD HL,CHR_TRN low
        0xCD, 0x20, 0x02,              // CALL send
        0x21, 0x10, 0x03,              // LD HL,CHR_TRN high
        0xCD, 0x20, 0x02,              // CALL send
        0x21, 0x00, 0x20,              // LD HL,border map and palettes
        0x11, 0x00, 0x80,              // LD DE,8000
        0x01, 0x80, 0x08,              // LD BC,0880
        0xCD, 0x10, 0x02,              // CALL copy
        0x21, 0x20, 0x03,              // LD HL,PCT_TRN
        0xCD, 0x20, 0x02,              // CALL send
        0x21, 0x00, 0x80,              // LD HL,8000
        0x01, 0x00, 0x10,              // LD BC,1000
        0xCD, 0x00, 0x02,              // CALL clear: the game's own picture is blank
        0x18, 0xFE,                    // JR $
    });
    // clear: BC bytes of zero from HL.
    at(0x200, {0xAF, 0x22, 0x0B, 0x78, 0xB1, 0x20, 0xF9, 0xC9});
    // copy: BC bytes from HL to DE.
    at(0x210, {0x2A, 0x12, 0x13, 0x0B, 0x78, 0xB1, 0x20, 0xF8, 0xC9});
    // send: the 16-byte packet at HL: a reset pulse, 128 bits least significant first
    // (P14 low for a 1, P15 low for a 0, then both high), a 0 stop bit.
    at(0x220, {
        0x3E, 0x00, 0xE0, 0x00,        // P1 = 00
        0x3E, 0x30, 0xE0, 0x00,        // P1 = 30
        0x06, 0x10,                    // LD B,16
        0x2A, 0x57, 0x0E, 0x08,        // byte: LD A,(HL+); LD D,A; LD C,8
        0x7A, 0xE6, 0x01, 0x28, 0x04,  // bit: LD A,D; AND 1; JR Z,zero
        0x3E, 0x10, 0x18, 0x02,        // LD A,10; JR out
        0x3E, 0x20,                    // zero: LD A,20
        0xE0, 0x00,                    // out: P1 = A
        0x3E, 0x30, 0xE0, 0x00,        // P1 = 30
        0xCB, 0x3A,                    // SRL D
        0x0D, 0x20, 0xEA,              // DEC C; JR NZ,bit
        0x05, 0x20, 0xE3,              // DEC B; JR NZ,byte
        0x3E, 0x20, 0xE0, 0x00,        // stop bit
        0x3E, 0x30, 0xE0, 0x00,
        0xC9,                          // RET
    });
    at(0x300, {0x13 << 3 | 1, 0});  // CHR_TRN, tiles 0-127
    at(0x310, {0x13 << 3 | 1, 1});  // CHR_TRN, tiles 128-255
    at(0x320, {0x14 << 3 | 1});     // PCT_TRN
    for (int r = 0; r < 8; ++r) {
        image[0x400 + 32 * 1 + 2 * r] = 0xFF;      // tile 1: plane 0
        image[0x400 + 32 * 2 + 2 * r + 1] = 0xFF;  // tile 2: plane 1
    }
    for (int k = 0; k < 13 * 20; ++k) image[0x1000 + 32 * (k / 20) + k % 20] = static_cast<u8>(k < 256 ? k : 255);
    for (int row = 0; row < 32; ++row)
        for (int column = 0; column < 32; ++column) {
            const int entry = 0x2000 + 2 * (32 * row + column);
            const bool left = row >= 5 && column < 6;
            image[entry] = left ? 2 : 1;
            image[entry + 1] = row < 5 ? 5 << 2 : left ? 6 << 2 : 4 << 2;
        }
    const auto colour = [&image](int palette, int index, u16 word) {
        const int at = 0x2000 + 2048 + 2 * (16 * (palette - 4) + index);
        image[at] = static_cast<u8>(word);
        image[at + 1] = static_cast<u8>(word >> 8);
    };
    colour(4, 1, 0x001F);  // red
    colour(5, 1, 0x03E0);  // green
    colour(6, 2, 0x7C00);  // blue
    return image;
}

}  // namespace kivo_test
