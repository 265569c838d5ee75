// The page table: one pointer per 4 KB page of the address space, the byte at address a being
// mem_map[a >> 12][a & 0xFFF]. A bank switch only re-points pages, so a plain read never asks
// which mapper is fitted.
#pragma once

#include <cstdint>

#include "types.h"

class page_table {
public:
    // How far past 0xFFFF at() may be asked: pages 16 and 17 repeat pages 0 and 1.
    static constexpr unsigned overrun_bytes = 0x2000;

    [[gnu::always_inline]] u8* operator[](unsigned page) const { return pages_[page]; }
    u8* const* begin() const { return pages_; }
    u8* const* end() const { return pages_ + 16; }

    // The one way to re-point a page, so that the two views below always agree.
    void set(unsigned page, u8* base) {
        pages_[page] = base;
        biased_[page] = reinterpret_cast<uintptr_t>(base) - page * 0x1000u;
        if (page < 2) biased_[16 + page] = reinterpret_cast<uintptr_t>(base) - (16 + page) * 0x1000u;
    }

    // The byte at an address, for the instruction stream's hot paths: each page is also held
    // less its own address, which makes the lookup one load and one add, with no mask. The
    // address may run up to 0x11FFF: pages 16 and 17 repeat pages 0 and 1, so that a batch's
    // program counter, masked to 16 bits at each step's end, finds its bytes after running past
    // 0xFFFF (see cpu_registers).
    [[gnu::always_inline]] u8& at(uintptr_t address) const {
        return *reinterpret_cast<u8*>(biased_[address >> 12] + address);
    }

private:
    u8* pages_[16] = {};
    uintptr_t biased_[18] = {};
};
