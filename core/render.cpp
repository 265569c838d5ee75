// Pixel fill and copy helpers: runs of native pixels, 32 bits at a time.
#include "GB.h"

void fill_gfx_buffers(u32 value) {
    const int words = gb_system::gfx_bit_count == 16 ? 11520 : 23040;
    fill_line32(static_cast<u32*>(GB->gfx_buffer1), value, words);
    fill_line32(static_cast<u32*>(GB->gfx_buffer2), value, words);
}

// n pixels of a 16-bit line: n/2 words, each holding two equal pixels.
void fill_line16(u16* dest, u32 value, int n) {
    fill_line32(reinterpret_cast<u32*>(dest), value, n / 2);
}

void fill_line32(u32* dest, u32 value, int n) {
    for (int i = 0; i < n; ++i) dest[i] = value;
}

void copy_line16(u16* dest, const u16* src, int n) {
    copy_line32(reinterpret_cast<u32*>(dest), reinterpret_cast<const u32*>(src), n / 2);
}

void copy_line32(u32* dest, const u32* src, int n) {
    for (int i = 0; i < n; ++i) dest[i] = src[i];
}
