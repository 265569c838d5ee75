// Mapper tests' machine: a synthetic image whose every 16 KB bank carries its own number, the
// handlers the selectors choose called directly, and the cartridge clocks on a host time the test
// sets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "GB.h"
#include "config.h"
#include "support/test_support.h"

namespace mapper_test {

struct cart_spec {
    int write_mapper = MAPPER_PLAIN;
    int read_mapper = READ_PLAIN;
    int mapper_kind = KIND_ROM_ONLY;
    int rom_code = 0;  // the header's size codes
    int ram_code = 0;
    bool rtc = false;
    bool rumble = false;
    int buffer_kb = 0;  // 0: the size the ROM code names (at least 64 KB)
};

// The same cartridge with other header size codes and, when given, an image of buffer_kb.
inline cart_spec sized(cart_spec c, int rom_code, int ram_code, int buffer_kb = 0) {
    c.rom_code = rom_code;
    c.ram_code = ram_code;
    c.buffer_kb = buffer_kb;
    return c;
}

// The multicarts.
//                        write_mapper  read_mapper mapper_kind rom ram
inline const cart_spec bc{MAPPER_BC, READ_PLAIN, KIND_MBC1, 6, 3};
inline const cart_spec eight_in_1{MAPPER_8IN1, READ_PLAIN, KIND_ROM_ONLY, 4, 3};
inline const cart_spec mmm01{MAPPER_MMM01, READ_PLAIN, KIND_MMM01, 6, 3};
inline const cart_spec mk12{MAPPER_MK12, READ_PLAIN, KIND_MBC1, 5, 3};
inline const cart_spec poke{MAPPER_POKE, READ_PLAIN, KIND_MBC1, 6, 3};

inline time_t fake_now = 1000000;
inline time_t fake_clock() { return fake_now; }

// One machine with a tagged image: each 4 KB page starts with its bank number (little-endian)
// and its quarter within the bank, so a page pointer that is off by a page is caught too.
struct machine {
    std::unique_ptr<gb_system> m;
    int size = 0;

    explicit machine(const cart_spec& c) : m(std::make_unique<gb_system>()) {
        kivo_test::test_settings();
        EXPECT_TRUE(m->init());
        const int named = c.rom_code >= 0 && c.rom_code <= 8 ? 0x8000 << c.rom_code : 0x10000;
        size = c.buffer_kb ? c.buffer_kb * 1024 : std::max(0x10000, named);
        kivo_test::give_rom(*m, size);
        m->rom_image_bytes = size;
        for (int page = 0; page < size / 0x1000; ++page) {
            u8* p = m->rom + page * 0x1000;
            std::fill(p, p + 0x1000, static_cast<u8>(page / 4));
            p[0] = static_cast<u8>(page / 4);
            p[1] = static_cast<u8>(page / 4 >> 8);
            p[2] = static_cast<u8>(page % 4);
        }
        struct rom_info& info = *m->rom_info;
        info.mapper_kind = c.mapper_kind;
        info.rom_size_code = c.rom_code;
        info.ram_size_code = c.ram_code;
        info.has_rtc = c.rtc;
        info.has_rumble = c.rumble;
        m->write_mapper = c.write_mapper;
        m->read_mapper = c.read_mapper;
        GB = m.get();
        m->mem_reset();
        m->memory_variables_reset();
        // The page table and banking state a reset gives, set here so these tests hold whatever
        // the memory unit does.
        for (int p = 0; p < 8; ++p) m->mem_map.set(p, m->rom + p * 0x1000);
        u8* ram = c.ram_code > 2 ? m->cart_ram : m->memory + 0xA000;
        m->mem_map.set(10, ram);
        m->mem_map.set(11, ram + 0x1000);
        for (int p : {8, 9, 12, 13, 14, 15}) m->mem_map.set(p, m->memory + p * 0x1000);
        m->mbc_mode = 0;
        m->rom_bank = 1;
        m->ram_bank = 0;
        m->bank_high = 0;
        m->bank_low = 1;
        m->rtc_mapped = 0;
        m->camera_mapped = 0;
        m->multicart_counter = 0;
        m->ram_enabled = 0;
        m->rumble_counter = 0;
    }
    ~machine() {
        if (GB == m.get()) GB = nullptr;
    }

    // The handlers the selectors chose at the reset, called directly.
    void write(u16 address, u8 value) { (m.get()->*m->write_handler)(address, value); }
    u8 read(u16 address) { return (m.get()->*m->read_handler)(address); }

    // The bank a ROM page shows; -1 when the page lies outside the buffer or is misaligned.
    int bank_at(int page) const {
        const u8* p = m->mem_map[page];
        if (p < m->rom || p + 0x1000 > m->rom + size || (p - m->rom) % 0x1000 != 0) return -1;
        if (p[2] != page % 4) return -1;
        return p[0] | p[1] << 8;
    }
    // The RAM bank pages 10-11 show: 0-15 of cart_ram, 100 for the flat image, -1 otherwise.
    int ram_at() const {
        for (int b = 0; b < 16; ++b)
            if (m->mem_map[10] == m->cart_ram + b * 0x2000 && m->mem_map[11] == m->mem_map[10] + 0x1000) return b;
        if (m->mem_map[10] == m->memory + 0xA000 && m->mem_map[11] == m->memory + 0xB000) return flat;
        return -1;
    }
    static constexpr int flat = 100;

    // Every page inside a buffer the machine owns, whole.
    bool pages_in_bounds() const {
        for (int p = 0; p < 8; ++p)
            if (m->mem_map[p] < m->rom || m->mem_map[p] + 0x1000 > m->rom + size) return false;
        for (int p : {10, 11}) {
            const u8* q = m->mem_map[p];
            const bool in_ram = q >= m->cart_ram && q + 0x1000 <= m->cart_ram + 0x20000;
            const bool in_image = q >= m->memory + 0xA000 && q + 0x1000 <= m->memory + 0xC000;
            if (!in_ram && !in_image) return false;
        }
        return true;
    }
};

constexpr int any = -2;

struct bank_case {
    const char* name;
    cart_spec cart;
    std::vector<std::pair<u16, u8>> writes;
    int bank_0000;  // bank shown at 0x0000-0x3FFF
    int bank_4000;  // bank shown at 0x4000-0x7FFF
    int ram;        // RAM bank at 0xA000 (machine::flat for the flat image)
    int rom_bank = any;
    int bank_high = any;
    int ram_enabled = any;
    int rumble_counter = any;
    int multicart_counter = any;
};

// Runs the case's writes on a fresh machine and checks what it names.
inline void expect_banks(const bank_case& c) {
    SCOPED_TRACE(c.name);
    machine t(c.cart);
    for (auto [address, value] : c.writes) t.write(address, value);
    ASSERT_TRUE(t.pages_in_bounds());
    for (int p = 0; p < 4; ++p) EXPECT_EQ(t.bank_at(p), c.bank_0000) << "page " << p;
    for (int p = 4; p < 8; ++p) EXPECT_EQ(t.bank_at(p), c.bank_4000) << "page " << p;
    EXPECT_EQ(t.ram_at(), c.ram);
    const std::pair<int, int> named[] = {{c.rom_bank, t.m->rom_bank},           {c.bank_high, t.m->bank_high},
                                         {c.ram_enabled, t.m->ram_enabled},     {c.rumble_counter, t.m->rumble_counter},
                                         {c.multicart_counter, t.m->multicart_counter}};
    const char* names[] = {"rom_bank", "bank_high", "ram_enabled", "rumble_counter", "multicart_counter"};
    for (int i = 0; i < 5; ++i) {
        if (named[i].first != any) {
            EXPECT_EQ(named[i].second, named[i].first) << names[i];
        }
    }
}

// The cartridge clocks read this host time.
struct Clock : ::testing::Test {
    time_t (*saved)() = nullptr;
    void SetUp() override {
        saved = clock_time_source;
        clock_time_source = fake_clock;
        fake_now = 1000000;
    }
    void TearDown() override { clock_time_source = saved; }
};

inline rtc_state rtc_of(int s, int m, int h, int d, int control, int32_t last) {
    rtc_state r;
    r.seconds = s;
    r.minutes = m;
    r.hours = h;
    r.days = d;
    r.control = control;
    r.selected_register = 8;
    r.last_time = last;
    return r;
}

}  // namespace mapper_test
