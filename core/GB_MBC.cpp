// Cartridge mappers and their clocks: the standard families (plain, MBC1/HuC1, MBC2, MBC3 with
// its clock, MBC5 with rumble, the camera, Rockman8), HuC3 with its clock, and the rules all
// handlers share (mapper_rules.h). The multicarts, MBC7 and TAMA5 have files of their own.
//
// A bank switch only re-points page-table entries; reads never ask which mapper is fitted.
// Every page a handler maps lies inside the image buffer (`rom_buffer_size` bytes) or inside
// the 128 KB cartridge RAM, whatever the header claims or the game writes.
#include "GB.h"
#include "mapper_rules.h"
#include "mapper_table.h"

static time_t host_time_now() { return time(nullptr); }
time_t (*clock_time_source)() = host_time_now;

namespace {

// Bank limits by header size code. Row n of the ROM tables is an image of 32 KB << n.
const u32 rom_size_mask[9] = {0x7FFF, 0xFFFF, 0x1FFFF, 0x3FFFF, 0x7FFFF,
                              0xFFFFF, 0x1FFFFF, 0x3FFFFF, 0x7FFFFF};
const int maxROMbank[9] = {1, 3, 7, 15, 31, 63, 127, 255, 511};
// Code 3 (32 KB) allows bank 4 and code 6 only bank 0. Code 3's limit is pinned by the "RAM
// bank clamped" rows of Mappers.SelectBanksAsEachFamilyDoes; nothing pins code 6, and no game
// or test cartridge here shows that either is needed.
const int maxRAMbank[7] = {0, 0, 0, 4, 15, 7, 0};

}  // namespace

namespace mapper_rules {

// Codes 0x52-0x54 are 72, 80 and 96 banks: masked as the 2 MB row they fit in. Any other code
// outside the table (a fix that moved it, a crafted header) takes the largest row; the buffer
// bound then keeps the page inside the image.
u32 rom_mask_for(int code) {
    if (static_cast<unsigned>(code) < 9) return rom_size_mask[code];
    if (code >= 0x52 && code <= 0x54) return 0x1FFFFF;
    return 0x7FFFFF;
}

int max_rom_bank_for(int code) {
    if (static_cast<unsigned>(code) < 9) return maxROMbank[code];
    switch (code) {
        case 0x52: return 71;
        case 0x53: return 79;
        case 0x54: return 95;
        default: return 511;
    }
}

// Code 7 is 64 KB, eight banks, like code 5.
int max_ram_bank_for(int code) {
    if (static_cast<unsigned>(code) < 7) return maxRAMbank[code];
    return 7;
}

}  // namespace mapper_rules

using namespace mapper_rules;

namespace {

// A bank past the image shows the image again, bank number modulo the image's bank count, as the
// address lines of a smaller chip do (a 1 MB image claiming 2 MB shows banks 0-63 as 64-127). An
// image smaller than one span wraps inside its buffer, which is never smaller than 64 KB.
uint64_t bound_offset(uint64_t offset, uint64_t span, uint64_t image_bytes, uint64_t buffer_bytes) {
    const uint64_t size = image_bytes >= span ? image_bytes : buffer_bytes;
    if (offset + span <= size) return offset;
    const uint64_t usable = size - size % span;
    uint64_t wrapped = offset % usable;
    if (wrapped + span > buffer_bytes) wrapped -= wrapped % span;  // an offset off the span grid
    return wrapped;
}

// HuC3 minute of the day past 1439: one day on.
u32 huc3_minute_wrap(u32 clock) {
    if ((clock & 0xFFF) > 0x59F) clock = (((clock & 0xFFF) - 0x5A0) | (clock & 0xFFFF000)) + 0x1000;
    return clock;
}

}  // namespace

u32 mapper_rules::host_seconds() { return static_cast<u32>(static_cast<uint64_t>(clock_time_source())); }

// Taken modulo 2^32, so a time base stored just before 2^31 still counts forward.
int64_t mapper_rules::seconds_since(u32 now, u32 last) { return static_cast<int32_t>(now - last); }

mapper_rules::clock_counters mapper_rules::advance_clock(const rtc_state& clock, int64_t d) {
    clock_counters c{clock.seconds + d % 60, clock.minutes, clock.hours, clock.days};
    if (c.seconds > 59) {
        c.seconds -= 60;
        ++c.minutes;
    }
    const int64_t m = d / 60;
    c.minutes += m % 60;
    if (c.minutes > 59) {
        c.minutes -= 60;
        ++c.hours;
    }
    const int64_t h = m / 60;
    c.hours += h % 24;
    if (c.hours > 23) {
        c.hours -= 24;
        ++c.days;
    }
    c.days += h / 24;
    return c;
}

void mapper_rules::select_7bit_rom_bank(gb_system* g, u8 value) {
    g->rom_bank = bank_or_1(value & 0x7F);
    g->remap_rom_window();
}

// ---- page mapping ----

void gb_system::map_rom_bank(uint64_t offset) {
    if (!rom || rom_buffer_size < 0x4000) return;
    u8* bank = rom + bound_offset(offset, 0x4000, static_cast<uint64_t>(rom_image_bytes),
                                  static_cast<uint64_t>(rom_buffer_size));
    mem_map.set(4, bank);
    mem_map.set(5, bank + 0x1000);
    mem_map.set(6, bank + 0x2000);
    mem_map.set(7, bank + 0x3000);
}

// Multicart bases step by 16 KB, so each half of the game is bounded as a bank of its own.
void gb_system::map_rom_game(uint64_t offset) {
    if (!rom || rom_buffer_size < 0x4000) return;
    const uint64_t image = static_cast<uint64_t>(rom_image_bytes);
    const uint64_t buffer = static_cast<uint64_t>(rom_buffer_size);
    u8* first = rom + bound_offset(offset, 0x4000, image, buffer);
    u8* second = rom + bound_offset(offset + 0x4000, 0x4000, image, buffer);
    for (int i = 0; i < 4; ++i) {
        mem_map.set(i, first + i * 0x1000);
        mem_map.set(4 + i, second + i * 0x1000);
    }
}

namespace {

// A multicart whose bank write names absolute banks: after a select (which leaves bank_low 0) a
// rom_bank that no bank write from this base gives is still the one from before the select, and
// 0x4000-0x7FFF shows the game's second 16 KB. A save state holds only the registers: this is how
// its restore tells the two apart. Every bank write passes the test, so the handlers map rom_bank.
bool game_wrote_its_bank(const gb_system& g, int base_bank, int span) {
    if (g.bank_low != 0) return true;  // no select: the menu's own bank
    const int step = (g.rom_bank - base_bank) & 0xFF;
    return step >= 1 && step <= span;
}

}  // namespace

// The one place where the bank registers become pages: the handlers store their registers and
// call it, and the save-state restore calls it for the registers it read.
void gb_system::remap_rom_window() {
    const mapper_family& family = mapper_family_of(write_mapper);
    const uint64_t game = bank_high;
    const uint64_t bank = static_cast<uint64_t>(rom_bank) << 14;
    switch (family.window) {
        case rom_window::masked_bank:  // MBC1 keeps its upper bits in rom_bank in both modes
            map_rom_game(0);
            map_rom_bank(masked_bank_offset(this, rom_bank));
            return;
        case rom_window::unmasked_bank:
            map_rom_game(0);
            map_rom_bank(bank);
            return;
        case rom_window::plain_games:
            // bank_high is 0 until a game select.
            map_rom_game(game * 0x8000);
            if (rom_info->mapper_kind != KIND_ROM_ONLY) map_rom_bank(game * 0x8000 + bank);
            return;
        case rom_window::games_relative:
            map_rom_game(game * 0x4000);
            map_rom_bank(masked_bank_offset(this, bank_high + rom_bank));
            return;
        case rom_window::bc_games:
        case rom_window::games_absolute: {
            const int base_bank = family.window == rom_window::bc_games ? bank_high * 16 : bank_high;
            map_rom_game(static_cast<uint64_t>(base_bank) * 0x4000);
            if (game_wrote_its_bank(*this, base_bank, family.game_bank_span))
                map_rom_bank(masked_bank_offset(this, rom_bank));
            return;
        }
    }
}

// A cartridge of 8 KB or less has a single RAM bank, and its battery file keeps that bank in the
// flat image: every bank number shows it, so the game's data is always where the file takes it.
void gb_system::map_ram_bank(int bank) {
    ram_bank = bank;
    u8* page = rom_info->ram_size_code > 2 ? cart_ram + (bank & 0x0F) * 0x2000 : memory + 0xA000;
    mem_map.set(10, page);
    mem_map.set(11, page + 0x1000);
}

// ---- plain cartridge (MAPPER_PLAIN) ----

void gb_system::writememory_default(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            return;
        case 1:
            if (rom_info->mapper_kind == KIND_ROM_ONLY) return;
            rom_bank = bank_or_1(value);
            remap_rom_window();
            return;
        case 2:
            map_ram_bank(value & 3);
            return;
        case 3:
            // Only the second write selects a game; the count stops there so it never overflows.
            if (multicart_counter >= 2) return;
            if (++multicart_counter == 2 && rom_info->rom_size_code > 1) {
                bank_high = value;
                map_rom_game(static_cast<uint64_t>(value) * 0x8000);
            }
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- MBC1, also HuC1 (MAPPER_MBC1) ----

void gb_system::writememory_MBC1(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            return;
        case 1: {
            const int b = bank_or_1(value);
            if (mbc_mode) {
                rom_bank = b;
            } else {
                // All eight bits are kept: bits above 4 reach the upper bank lines.
                bank_low = static_cast<u16>(b);
                rom_bank = (bank_high << 5) | b;
            }
            remap_rom_window();
            return;
        }
        case 2:
            if (mbc_mode == 0) {
                const int h = value & 3;
                const int bank = (h << 5) | bank_low;
                if (bank > max_rom_bank_for(rom_info->rom_size_code)) return;
                bank_high = static_cast<u16>(h);
                rom_bank = bank;
                remap_rom_window();
            } else {
                if (rom_info->ram_size_code <= 2) return;
                map_ram_bank(clamp_bank(value & 3, max_ram_bank_for(rom_info->ram_size_code)));
            }
            return;
        case 3:
            mbc_mode = value & 1;
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- MBC2 (MAPPER_MBC2): 512 half-byte cells, kept here as whole bytes ----

void gb_system::writememory_MBC2(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            // Address bit 8 tells RAM enable (clear) from the bank register (set).
            if (address & 0x0100) return;
            ram_enabled = (value & 0x0F) == 0x0A;
            return;
        case 1:
            rom_bank = clamp_bank(bank_or_1(value & 0x0F), max_rom_bank_for(rom_info->rom_size_code));
            remap_rom_window();
            return;
        case 2:
        case 3:
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- MBC3 (MAPPER_MBC3, READ_MBC3) with its clock ----

void gb_system::writememory_MBC3(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            return;
        case 1:
            select_7bit_rom_bank(this, value);
            return;
        case 2:
            if (rom_info->has_rtc && value >= 8) {
                rtc_mapped = 1;
                rtc.selected_register = value;
                return;
            }
            rtc_mapped = 0;
            if (rom_info->ram_size_code > 2)
                map_ram_bank(clamp_bank(value & 3, max_ram_bank_for(rom_info->ram_size_code)));
            return;
        case 3:
            // Every write of 1 latches, with or without a 0 before it (Clock.Mbc3LatchAndRegisters).
            if (value == 1) {
                rtc_update();
                rtc_latched = rtc;
            }
            return;
        case 5:
            if (rtc_mapped) {
                const int reg = rtc.selected_register;
                // The time up to this write counts before the write applies: moving the time
                // base alone would drop every second since the last update.
                if (reg >= 8 && reg <= 12) {
                    if (!ram_enabled) return;
                    rtc_update();
                    switch (reg) {
                        case 8: rtc.seconds = value; break;
                        case 9: rtc.minutes = value; break;
                        case 10: rtc.hours = value; break;
                        case 11: rtc.days = value; break;
                        default:
                            rtc.control = value;
                            rtc.days |= (value & 1) << 8;
                    }
                    return;
                }
                if (ram_enabled) rtc_update();
            }
            plain_store(this, address, value);
            return;
        default:
            plain_store(this, address, value);
    }
}

u8 gb_system::readmemory_MBC3(u16 address) {
    if (address >= 0xA000 && address < 0xC000 && rtc_mapped && rom_info->has_rtc) {
        switch (rtc.selected_register) {
            case 8: return static_cast<u8>(rtc_latched.seconds);
            case 9: return static_cast<u8>(rtc_latched.minutes);
            case 10: return static_cast<u8>(rtc_latched.hours);
            case 11: return static_cast<u8>(rtc_latched.days);
            case 12: return static_cast<u8>(rtc_latched.control | ((rtc_latched.days & 0x100) >> 8));
            default: break;
        }
    }
    return io_reg_read(address);
}

// Brings the MBC3 counters up to the host time. Each carry is applied once, so the counters
// a game wrote out of range stay out of range, as they do on the cartridge.
void gb_system::rtc_update() {
    const u32 now = host_seconds();
    if (rtc.control & 0x40) {  // halted: the time base follows the host, the counters stand
        rtc.last_time = static_cast<int32_t>(now);
        return;
    }
    const int64_t d = seconds_since(now, static_cast<u32>(rtc.last_time));
    if (d > 0) {
        clock_counters c = advance_clock(rtc, d);
        if (c.days > 0xFF) {
            if (c.days > 0x1FF) {
                c.days &= 0x1FF;
                rtc.control |= 0x80;  // day-counter carry, kept until the game clears it
            }
            rtc.control = (rtc.control & 0xFE) | (c.days > 0xFF ? 1 : 0);
        }
        rtc.seconds = static_cast<int32_t>(c.seconds);
        rtc.minutes = static_cast<int32_t>(c.minutes);
        rtc.hours = static_cast<int32_t>(c.hours);
        rtc.days = static_cast<int32_t>(c.days);
    }
    rtc.last_time = static_cast<int32_t>(now);
}

// ---- MBC5 (MAPPER_MBC5), with or without rumble ----

void gb_system::writememory_MBC5(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            return;
        case 1:
            // Bank 0 may be mapped at 0x4000 too.
            if (address < 0x3000)
                bank_low = value;
            else
                bank_high = value & 1;
            rom_bank = (bank_high << 8) | bank_low;
            remap_rom_window();
            return;
        case 2:
            // Bit 3 drives the motor on a rumble cartridge and is no RAM bank line there.
            if (rom_info->has_rumble) {
                if (value & 0x08) rumble_counter = 4;
                value &= 7;
            }
            if (rom_info->ram_size_code > 2)
                map_ram_bank(clamp_bank(value & 0x0F, max_ram_bank_for(rom_info->ram_size_code)));
            return;
        case 3:
            return;
        default:
            plain_store(this, address, value);
    }
}

// ---- camera cartridge (MAPPER_CAMERA, READ_CAMERA) ----

void gb_system::writememory_Camera(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            return;
        case 1:
            rom_bank = clamp_bank(bank_or_1(value), max_rom_bank_for(rom_info->rom_size_code));
            remap_rom_window();
            return;
        case 2:
            if (value == 0x10) {
                camera_mapped = 1;  // the last RAM bank stays mapped behind the register window
                return;
            }
            camera_mapped = 0;
            map_ram_bank(clamp_bank(value & 0x0F, max_ram_bank_for(rom_info->ram_size_code)));
            return;
        case 3:
            return;
        case 5:
            if (camera_mapped) return;
            plain_store(this, address, value);
            return;
        default:
            plain_store(this, address, value);
    }
}

// No picture is taken: 0xA000 reads 0, so a game waiting for a capture sees it done at once.
u8 gb_system::readmemory_Camera(u16 address) {
    if (camera_mapped && address >= 0xA000 && address < 0xC000) return address == 0xA000 ? 0x00 : 0xFF;
    return io_reg_read(address);
}

// ---- HuC3 (MAPPER_HUC3, READ_HUC3) with its clock ----

void gb_system::writememory_HuC3(u16 address, u8 value) {
    switch (address >> 13) {
        case 0:
            ram_enable_rule(this, value);
            huc3_mode = value;
            return;
        case 1:
            rom_bank = clamp_bank(bank_or_1(value), max_rom_bank_for(rom_info->rom_size_code));
            remap_rom_window();
            return;
        case 2:
            map_ram_bank(clamp_bank(value & 0x0F, max_ram_bank_for(rom_info->ram_size_code)));
            return;
        case 3:
            return;
        case 5:
            switch (huc3_mode) {
                case 0x0B:
                    break;
                case 0x0C:
                case 0x0D:
                    return;
                case 0x0E:
                    plain_store(this, address, value);
                    return;
                default:
                    if (ram_enabled && rom_info->ram_size_code != 0) plain_store(this, address, value);
                    return;
            }
            // Commands: the clock word moves one nibble at a time, lowest first.
            switch (value & 0xF0) {
                case 0x10:
                    update_HuC3time();
                    if (huc3_access == 0) {
                        huc3_out = (static_cast<u32>(huc3_clock) >> huc3_shift) & 0x0F;
                        huc3_shift += 4;
                        if (huc3_shift > 24) huc3_shift = 0;
                    }
                    return;
                case 0x30:
                    if (huc3_access != 1) return;
                    if (huc3_shift == 0) huc3_clock = 0;
                    if (huc3_shift <= 23) {
                        huc3_clock |= (value & 0x0F) << huc3_shift;
                        huc3_shift += 4;
                        if (huc3_shift == 24) huc3_access = 0;
                    }
                    return;
                case 0x40:
                    switch (value & 0x0F) {
                        case 0: huc3_shift = 0; break;
                        case 3: huc3_access = 1; huc3_shift = 0; break;
                        case 7: huc3_access = 0; huc3_shift = 0; break;
                        default: break;
                    }
                    return;
                case 0x60:
                    huc3_access = 0;
                    return;
                default:
                    return;
            }
        default:
            plain_store(this, address, value);
    }
}

u8 gb_system::readmemory_HuC3(u16 address) {
    if (address >= 0xA000 && address < 0xC000) {
        switch (huc3_mode) {
            case 0x0D: return 0x01;
            case 0x0B:
            case 0x0C: return static_cast<u8>(huc3_out);
            default:
                if (rom_info->ram_size_code == 0) return 0xFF;
        }
    }
    return io_reg_read(address);
}

// Clock word: bits 0-11 minute of the day, 12-23 day count (wrapping after day 356, as the
// cartridge does), 24-27 count of day-counter wraps. Sums in 32-bit unsigned arithmetic, so a
// word loaded from a file cannot overflow.
void gb_system::update_HuC3time() {
    const time_t t = clock_time_source();
    const int64_t d = seconds_since(static_cast<u32>(static_cast<uint64_t>(t)),
                                    static_cast<u32>(static_cast<uint64_t>(huc3_last_time)));
    if (d > 0) {
        int64_t seconds = rtc.seconds + d % 60;
        u32 clock = static_cast<u32>(huc3_clock);
        if (seconds > 59) {
            seconds -= 60;
            clock += 1;
        }
        const int64_t m = d / 60;
        clock = huc3_minute_wrap(clock + static_cast<u32>(m % 60));
        const int64_t h = m / 60;
        clock = huc3_minute_wrap(clock + static_cast<u32>(h % 24) * 60);
        clock += static_cast<u32>(h / 24) << 12;
        if ((clock & 0xFFF000) > 0x164000) clock = (clock & 0xF000FFF) + 0x1000000;
        huc3_clock = static_cast<int>(clock);
        rtc.seconds = static_cast<int32_t>(seconds);
    }
    huc3_last_time = t;
}

// ---- Rockman8 (MAPPER_ROCKMAN8): a pirate board with five bank lines ----

void gb_system::writememory_Rockman8(u16 address, u8 value) {
    switch (address >> 13) {
        case 1: {
            int b = bank_or_1(value & 0x1F);
            if (b > max_rom_bank_for(rom_info->rom_size_code)) b -= 8;
            rom_bank = b;
            remap_rom_window();
            return;
        }
        case 0:
        case 2:
        case 3:
            return;
        default:
            plain_store(this, address, value);
    }
}
