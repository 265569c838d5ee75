// Pixel fill and copy helpers: runs of native pixels, 32 bits at a time.
//
// The frame buffers are byte arrays seen as 16- or 32-bit pixels; the words go
// through memcpy so that no access depends on the buffer's declared type (the
// compiler turns each into one plain store or load).
#include <cstring>

#include "GB.h"
#include "host.h"

void fill_gfx_buffers(u32 value) {
    if (!GB) return;
    const int words = gb_system::gfx_bit_count == 16 ? 11520 : 23040;
    if (GB->gfx_buffer1) fill_line32(static_cast<u32*>(GB->gfx_buffer1), value, words);
    if (GB->gfx_buffer2) fill_line32(static_cast<u32*>(GB->gfx_buffer2), value, words);
}

u32 native_fill_value(u16 colour) {
    if (gb_system::gfx_bit_count == 32) return gfx_pal32 ? gfx_pal32[colour] : 0;
    const u32 p = gfx_pal16 ? gfx_pal16[colour] : 0;
    return p | (p << 16);
}

// n pixels of a 16-bit line: n/2 words, each holding two equal pixels.
void fill_line16(u16* dest, u32 value, int n) {
    fill_line32(reinterpret_cast<u32*>(dest), value, n / 2);
}

void fill_line32(u32* dest, u32 value, int n) {
    u8* d = reinterpret_cast<u8*>(dest);
    for (int i = 0; i < n; ++i) std::memcpy(d + 4 * i, &value, 4);
}

void copy_line16(u16* dest, const u16* src, int n) {
    copy_line32(reinterpret_cast<u32*>(dest), reinterpret_cast<const u32*>(src), n / 2);
}

void copy_line32(u32* dest, const u32* src, int n) {
    u8* d = reinterpret_cast<u8*>(dest);
    const u8* s = reinterpret_cast<const u8*>(src);
    for (int i = 0; i < n; ++i) std::memcpy(d + 4 * i, s + 4 * i, 4);
}
