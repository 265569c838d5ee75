// Rules the mapper handlers share (defined in GB_MBC.cpp): bank limits by header size code, the
// plain store, the RAM enable rule, and the host-time arithmetic of the cartridge clocks.
#pragma once

#include <cstdint>

#include "GB.h"

namespace mapper_rules {

u32 rom_mask_for(int rom_size_code);     // byte-offset mask of the ROM size
int max_rom_bank_for(int rom_size_code);
int max_ram_bank_for(int ram_size_code);
inline int clamp_bank(int bank, int limit) { return bank > limit ? limit : bank; }
inline int bank_or_1(int bank) { return bank ? bank : 1; }  // a bank number of 0 selects bank 1

// A 16 KB bank's image offset, masked by the header's ROM size.
inline uint64_t masked_bank_offset(const gb_system* g, int bank) {
    return (static_cast<uint64_t>(bank) << 14) & rom_mask_for(g->rom_info->rom_size_code);
}

// The MBC3 ROM-bank write, which MBC7 shares: 7 bits, 0 -> 1, masked.
void select_7bit_rom_bank(gb_system* g, u8 value);

inline void ram_enable_rule(gb_system* g, u8 value) { g->ram_enabled = (value & 0x0A) == 0x0A; }

// A write the mapper takes no action on lands in the mapped page. The handlers see only
// 0x0000-0x7FFF and 0xA000-0xBFFF: writememory keeps the registers and the RAM areas itself.
inline void plain_store(gb_system* g, u16 address, u8 value) { g->mem_map[address >> 12][address & 0xFFF] = value; }

// Host seconds as the clocks keep them: 32 bits, as the battery files store them.
u32 host_seconds();
// Seconds from a stored 32-bit time to now: a signed 32-bit step, so a clock set back is <= 0.
int64_t seconds_since(u32 now, u32 last);

// A clock's counters after d > 0 host seconds, in 64-bit sums so counters a file stored near the
// int limits cannot overflow. Seconds carry into minutes and minutes into hours once each; hours
// past 23 carry one day, and whole days add on. The caller keeps its own day rule.
struct clock_counters {
    int64_t seconds, minutes, hours, days;
};
clock_counters advance_clock(const rtc_state& clock, int64_t d);

}  // namespace mapper_rules
