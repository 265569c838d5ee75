// TAMA5: no bank registers in the ROM area. 0xA001 selects a register and 0xA000 writes or reads
// it; through them the game switches ROM banks, reads and writes a small RAM one byte at a time
// (a byte goes in as two nibbles), and reads and sets a clock kept in `rtc` plus `tama_month`.
// Like the other cartridge clocks it follows the host time, so it runs on while the program is
// closed.
#include "GB.h"
#include "mapper_rules.h"

using namespace mapper_rules;

namespace {

// Registers selected through 0xA001.
enum : int {
    TAMA_BANK_LOW = 0,
    TAMA_BANK_HIGH = 1,
    TAMA_REG4 = 4,        // RAM low nibble; clock value select
    TAMA_REG5 = 5,        // RAM high nibble and write strobe; time-set data
    TAMA_REG6 = 6,        // RAM address high part
    TAMA_REG7 = 7,        // RAM address low part
    TAMA_READY = 0x0A,
    TAMA_CLOCK = 0x0C,
    TAMA_RAM_READ = 0x0D,
};

// The time-set recognition flags: a first register-5 write of 0, then a second of 1.
constexpr int TIME_SET_FIRST = 2;
constexpr int TIME_SET_SECOND = 1;
constexpr int TIME_SET = TIME_SET_FIRST | TIME_SET_SECOND;

// The clock shows its counters as decimal digits, tens and units. Only the low byte of a counter
// counts, as a game may store any byte through the time set.
struct clock_digits {
    int tens, units;
};

clock_digits split_digits(int value) {
    const int x = value & 0xFF;
    return {x / 10, x % 10};
}

// Registers 6 and 7 hold 6 = minutes and 7 = hours for the clock reads when register 6 is 4.
int clock_digit(const gb_system* g, bool tens) {
    if (g->tama_reg6 != 4) return 0;
    if (g->tama_reg7 != 6 && g->tama_reg7 != 7) return 0;
    const clock_digits d = split_digits(g->tama_reg7 == 6 ? g->rtc.minutes : g->rtc.hours);
    return tens ? d.tens : d.units;
}

}  // namespace

void gb_system::writememory_TAMA5(u16 address, u8 value) {
    if (address < 0x8000) return;
    if (address == 0xA001) {
        tama_register = value;
        return;
    }
    if (address != 0xA000) {
        plain_store(this, address, value);
        return;
    }
    switch (tama_register) {
        case TAMA_BANK_LOW:
        case TAMA_BANK_HIGH:
            if (tama_register == TAMA_BANK_LOW)
                bank_low = value & 0x0F;
            else
                bank_high = value & 1;
            rom_bank = (bank_high << 4) | bank_low;
            remap_rom_window();
            return;
        case TAMA_REG4: tama_reg4 = value; return;
        case TAMA_REG5: tama_register5_write(value); return;
        case TAMA_REG6: tama_reg6 = value; return;
        case TAMA_REG7: tama_reg7 = value; return;
        default:
            // Registers 2, 3 and above 7 store into the window's first byte.
            plain_store(this, address, value);
    }
}

// Writes come in pairs; a pair of 0 then 1 opens a time-set sequence of thirteen writes.
// Every write also stores a RAM byte, inside a time-set sequence too. Registers 6 and 7 are
// bytes, so the byte lands inside the cartridge RAM window (at most 0xB00F).
void gb_system::tama_register5_write(u8 value) {
    tama_reg5 = value;
    const int n = ++tama_write_count;
    if (n == 1 && value == 0) tama_time_flags |= TIME_SET_FIRST;
    if (n == 2 && value == 1) tama_time_flags |= TIME_SET_SECOND;
    const bool time_set = tama_time_flags == TIME_SET;
    if (time_set) rtc.last_time = static_cast<int32_t>(host_seconds());  // the clock stands meanwhile

    memory[0xA000 + tama_reg6 * 16 + tama_reg7] = static_cast<u8>((value << 4) | tama_reg4);

    if (!time_set) {
        if (n > 1) {
            tama_write_count = 0;
            tama_time_flags = 0;
        }
        return;
    }
    // Only the tens of minutes and hours are set; their units start from 0.
    switch (n) {
        case 6: tama_month = value; break;
        case 7: tama_month = static_cast<int32_t>(static_cast<int64_t>(tama_month) + value * 10); break;
        case 8: rtc.days = value; break;
        case 9: rtc.days = static_cast<int32_t>(static_cast<int64_t>(rtc.days) + value * 10); break;
        case 10: rtc.minutes = value * 10; break;
        case 11: rtc.hours = value * 10; break;
        default:
            if (n > 12) {
                tama_write_count = 0;
                tama_time_flags = 0;
            }
    }
}

u8 gb_system::readmemory_TAMA5(u16 address) {
    if (address != 0xA000) return io_reg_read(address);
    switch (tama_register) {
        case TAMA_READY:
            return 0x01;
        case TAMA_RAM_READ:
            if (tama_reg4 == 1) return static_cast<u8>(clock_digit(this, true));
            return memory[0xA000 | (tama_reg6 << 4) | tama_reg7];
        case TAMA_CLOCK:
            update_tama_RTC();
            return tama_clock_read();
        default:
            return io_reg_read(address);
    }
}

// Register 0x0C by register 4. The day of month reads as two decimal digits, as the time set
// writes it; the month reads whole.
u8 gb_system::tama_clock_read() {
    switch (tama_reg4) {
        case 0: {
            // Seconds since the last seconds read, less one: 0xFF in the same second.
            const u32 seconds = static_cast<u32>(rtc.seconds);
            if (seconds == 0) {
                tama_last_seconds = 0;
                return 0;
            }
            const u8 delta = static_cast<u8>(seconds - tama_last_seconds - 1);
            tama_last_seconds = static_cast<u8>(seconds);
            return delta;
        }
        case 1: return static_cast<u8>(clock_digit(this, false));
        case 7: return static_cast<u8>(split_digits(rtc.days).units);
        case 8: return static_cast<u8>(split_digits(rtc.days).tens);
        case 9: return static_cast<u8>(tama_month);
        default: return 0;
    }
}

// As the MBC3 clock but without a halt bit, with the day of month past 31 starting the next month
// (once per update: after a long absence the day stays above 31 until later reads).
void gb_system::update_tama_RTC() {
    const u32 now = host_seconds();
    const int64_t d = seconds_since(now, static_cast<u32>(rtc.last_time));
    if (d > 0) {
        clock_counters c = advance_clock(rtc, d);
        int64_t month = tama_month;
        if (c.days > 31) {
            c.days -= 31;
            if (++month > 12) month -= 12;
        }
        rtc.seconds = static_cast<int32_t>(c.seconds);
        rtc.minutes = static_cast<int32_t>(c.minutes);
        rtc.hours = static_cast<int32_t>(c.hours);
        rtc.days = static_cast<int32_t>(c.days);
        tama_month = static_cast<int32_t>(month);
    }
    rtc.last_time = static_cast<int32_t>(now);
}
