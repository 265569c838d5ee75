// Mappers on synthetic images whose every 16 KB bank carries its own number, and the MBC3 and
// HuC3 clocks on a host time the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "GB.h"
#include "config.h"
#include "host.h"
#include "mapper_fixture.h"

namespace {

using namespace mapper_test;

//                 write_mapper    read_mapper  mapper_kind rom ram rtc rumble
const cart_spec mbc1{MAPPER_MBC1, READ_PLAIN, KIND_MBC1, 4, 3};
// ROM code 6 makes the machine build a 0x8000 << 6 = 2 MB image of 128 banks, so bank numbers up
// to 0x7F have a page of their own; mbc1's code 4 gives 512 KB, only 32 banks, which is why larger
// selections come back masked.
const cart_spec mbc1_2mb = sized(mbc1, 6, 3);
// The MBC1 write handler with a HuC1 header kind, so the case below checks that the kind alone
// does not change the banking.
const cart_spec huc1{MAPPER_MBC1, READ_PLAIN, KIND_HUC1, 4, 3};
// RAM code 0 is not above 2, so the machine leaves pages 10-11 on the flat image and every MBC2
// case expects machine::flat.
const cart_spec mbc2{MAPPER_MBC2, READ_PLAIN, KIND_MBC2, 3, 0};
// The same handlers as mbc3_no_clock, but with the clock flag set: that flag decides whether RAM
// bank value 8 selects a clock register or RAM.
const cart_spec mbc3{MAPPER_MBC3, READ_MBC3, KIND_MBC3, 6, 3, true};
const cart_spec mbc3_no_clock{MAPPER_MBC3, READ_MBC3, KIND_MBC3, 6, 3};
const cart_spec mbc5{MAPPER_MBC5, READ_PLAIN, KIND_MBC5, 6, 4};
// ROM code 8 gives 0x8000 << 8 = 8 MB, 512 banks, the only size here where bank bit 8 (0x100) has
// a real page.
const cart_spec mbc5_8mb = sized(mbc5, 8, 4);
const cart_spec mbc5_rumble{MAPPER_MBC5, READ_PLAIN, KIND_MBC5, 6, 3, false, true};
// ROM code 5 is 1 MB, 64 banks, so a selection of 0x50 is expected to clamp to 63 rather than
// wrap.
const cart_spec camera{MAPPER_CAMERA, READ_CAMERA, KIND_CAMERA, 5, 4};
// ROM code 4 is 32 banks: 0x40 clamps to 31.
const cart_spec huc3{MAPPER_HUC3, READ_HUC3, KIND_HUC3, 4, 3};
const cart_spec mbc7{MAPPER_MBC7, READ_MBC7, KIND_MBC7, 4, 0};
const cart_spec tama5{MAPPER_TAMA5, READ_TAMA5, KIND_TAMA5, 5, 0};
// ROM code 3 is 256 KB, 16 banks; selecting 0x13 (19) shows bank 19 - 8 = 11, as the case name
// says.
const cart_spec rockman8{MAPPER_ROCKMAN8, READ_PLAIN, KIND_MBC1, 3, 0};
const cart_spec plain{MAPPER_PLAIN, READ_PLAIN, KIND_ROM_ONLY, 0, 0};
// The plain write selector with an MBC4 header reaches what the cases call the default handler.
const cart_spec mbc4{MAPPER_PLAIN, READ_PLAIN, KIND_MBC4, 4, 3};
// ROM code 2 gives a 128 KB image, so a game selected past the first 64 KB still lies inside the
// buffer.
const cart_spec multicart{MAPPER_PLAIN, READ_PLAIN, KIND_MBC1, 2, 3};  // the "MultiCart" title

// Each row gives the banks expected at 0x0000 and 0x4000 and the RAM bank, then rom_bank,
// bank_high, ram_enabled, rumble_counter and multicart_counter in that order; trailing fields left
// out stay `any` and are not checked. For example, "MBC1 high bits" writes 5 then 2, so the bank
// is 2 << 5 | 5 = 0x45 with bank_high 2. In the oversized-header rows the image wraps: 0x47 on a
// 4-bank buffer shows 0x47 % 4 = 3, while rom_bank still holds the full value.
const bank_case bank_cases[] = {
    {"MBC1 writing 0 selects bank 1", mbc1, {{0x2000, 0}}, 0, 1, 0, 1},
    {"MBC1 bank 0x21 on a 2 MB image", mbc1_2mb, {{0x2000, 0x21}}, 0, 0x21, 0, 0x21},
    {"MBC1 bank 0x21 masked on a 512 KB image", mbc1, {{0x2000, 0x21}}, 0, 1, 0, 0x21},
    {"MBC1 high bits", mbc1_2mb, {{0x2000, 5}, {0x4000, 2}}, 0, 0x45, 0, 0x45, 2},
    {"MBC1 high bits then low bits", mbc1_2mb, {{0x4000, 3}, {0x2000, 7}}, 0, 0x67, 0, 0x67, 3},
    {"MBC1 high bits past the limit are ignored", mbc1, {{0x2000, 1}, {0x4000, 1}}, 0, 1, 0, 1, 0},
    {"MBC1 mode change re-maps nothing", mbc1_2mb, {{0x2000, 5}, {0x4000, 2}, {0x6000, 1}}, 0, 0x45, 0},
    {"MBC1 mode 1 bank ignores the high bits", mbc1_2mb, {{0x4000, 2}, {0x6000, 1}, {0x2000, 3}}, 0, 3, 0, 3, 2},
    {"MBC1 mode 1 RAM banks", mbc1, {{0x6000, 1}, {0x4000, 2}}, 0, 1, 2},
    {"MBC1 mode 1 RAM bank 3", mbc1, {{0x6000, 1}, {0x4000, 3}}, 0, 1, 3},
    {"MBC1 mode 1 RAM ignored at 8 KB", sized(mbc1, 4, 2), {{0x6000, 1}, {0x4000, 2}}, 0, 1, machine::flat},
    {"MBC1 RAM enable needs 0x0A", mbc1, {{0x0000, 0x1A}}, 0, 1, 0, any, any, 1},
    {"MBC1 RAM disable", mbc1, {{0x0000, 0x0A}, {0x0000, 0x08}}, 0, 1, 0, any, any, 0},
    {"HuC1 banks as MBC1", huc1, {{0x2000, 3}}, 0, 3, 0, 3},

    {"MBC2 bit 8 set is no RAM enable", mbc2, {{0x0100, 0x0A}}, 0, 1, machine::flat, any, any, 0},
    {"MBC2 RAM enable looks at 4 bits", mbc2, {{0x0000, 0x1A}}, 0, 1, machine::flat, any, any, 1},
    {"MBC2 bank 0x10 is bank 1", mbc2, {{0x2100, 0x10}}, 0, 1, machine::flat, 1},
    {"MBC2 bank 5", mbc2, {{0x2000, 5}}, 0, 5, machine::flat, 5},
    {"MBC2 bank clamped to 128 KB", sized(mbc2, 2, 0), {{0x2000, 0x0F}}, 0, 7, machine::flat, 7},
    {"MBC2 ignores 0x4000-0x7FFF", mbc2, {{0x4000, 3}, {0x6000, 1}}, 0, 1, machine::flat, 1},

    {"MBC3 writing 0 selects bank 1", mbc3, {{0x2000, 0}}, 0, 1, 0, 1},
    {"MBC3 bank uses 7 bits", mbc3, {{0x2000, 0x85}}, 0, 5, 0, 5},
    {"MBC3 bank bit 6", mbc3, {{0x2000, 0xC5}}, 0, 0x45, 0, 0x45},
    {"MBC3 bank masked by size", sized(mbc3, 4, 3), {{0x2000, 0x25}}, 0, 5, 0, 0x25},
    {"MBC3 RAM bank", mbc3, {{0x4000, 2}}, 0, 1, 2},
    {"MBC3 RAM bank ignored at 8 KB", sized(mbc3, 6, 2), {{0x4000, 2}}, 0, 1, machine::flat},
    {"MBC3 clock register keeps the RAM bank", mbc3, {{0x4000, 2}, {0x4000, 8}}, 0, 1, 2},
    {"MBC3 without clock: 8 is RAM bank 0", mbc3_no_clock, {{0x4000, 2}, {0x4000, 8}}, 0, 1, 0},

    {"MBC5 bank 0 at 0x4000", mbc5, {{0x2000, 0}}, 0, 0, 0, 0},
    {"MBC5 bit 8", mbc5_8mb, {{0x2000, 0}, {0x3000, 1}}, 0, 0x100, 0, 0x100, 1},
    {"MBC5 bit 8 masked by a 2 MB size", mbc5, {{0x2000, 0x42}, {0x3000, 1}}, 0, 0x42, 0, 0x142},
    {"MBC5 bit 8 uses one bit", mbc5_8mb, {{0x2000, 0x42}, {0x3000, 0xFE}}, 0, 0x42, 0, 0x42, 0},
    {"MBC5 RAM bank 11", mbc5, {{0x4000, 0x0B}}, 0, 1, 11, any, any, any, 0},
    {"MBC5 RAM bank clamped", sized(mbc5, 6, 3), {{0x4000, 0x0B}}, 0, 1, 4},
    {"MBC5 RAM ignored at 8 KB", sized(mbc5, 6, 2), {{0x4000, 3}}, 0, 1, machine::flat},
    {"MBC5 rumble bit 3", mbc5_rumble, {{0x4000, 0x0B}}, 0, 1, 3, any, any, any, 4},
    {"MBC5 rumble off", mbc5_rumble, {{0x4000, 0x03}}, 0, 1, 3, any, any, any, 0},

    {"Camera writing 0 selects bank 1", camera, {{0x2000, 0}}, 0, 1, 0, 1},
    {"Camera bank clamped", camera, {{0x2000, 0x50}}, 0, 63, 0, 63},
    {"Camera register window keeps the RAM bank", camera, {{0x4000, 3}, {0x4000, 0x10}}, 0, 1, 3},
    {"Camera RAM bank 15", camera, {{0x4000, 0x1F}}, 0, 1, 15},
    {"Camera RAM clamped", sized(camera, 5, 3), {{0x4000, 0x0F}}, 0, 1, 4},

    {"HuC3 bank clamped", huc3, {{0x2000, 0x40}}, 0, 31, 0, 31},
    {"HuC3 RAM clamped", huc3, {{0x4000, 0x0F}}, 0, 1, 4},
    {"HuC3 RAM of 8 KB stays in the image", sized(huc3, 4, 2), {{0x4000, 2}}, 0, 1, machine::flat},

    {"Rockman8 over the limit drops 8", rockman8, {{0x2000, 0x13}}, 0, 11, machine::flat, 11},
    {"Rockman8 uses 5 bits", rockman8, {{0x2000, 0x20}}, 0, 1, machine::flat, 1},
    {"Rockman8 ignores RAM enable", rockman8, {{0x0000, 0x0A}}, 0, 1, machine::flat, any, any, 0},

    {"ROM only ignores bank writes", plain, {{0x2000, 3}}, 0, 1, machine::flat, 1},
    {"MBC4 through the default handler", mbc4, {{0x2000, 3}}, 0, 3, 0, 3},
    {"Default handler: 0 is bank 1", mbc4, {{0x2000, 3}, {0x2000, 0}}, 0, 1, 0, 1},
    {"Default handler RAM bank", mbc4, {{0x4000, 7}}, 0, 1, 3},
    {"Default handler RAM of 8 KB stays in the image", sized(mbc4, 4, 2), {{0x4000, 1}}, 0, 1, machine::flat},
    {"MultiCart: first write selects nothing", multicart, {{0x6000, 2}}, 0, 1, 0, 1, 0},
    {"MultiCart: second write selects the game", multicart, {{0x6000, 2}, {0x6000, 2}}, 4, 5, 0, 1, 2},
    {"MultiCart: third write selects nothing", multicart, {{0x6000, 2}, {0x6000, 2}, {0x6000, 0}}, 4, 5, 0, 1, 2},
    {"MultiCart: banks count from the game", multicart, {{0x6000, 0}, {0x6000, 2}, {0x2000, 3}}, 4, 7, 0, 3},
    {"MultiCart select needs more than 64 KB", sized(multicart, 1, 3), {{0x6000, 1}, {0x6000, 1}}, 0, 1, 0, any, 0},

    // Headers that claim more than the image holds: the pages wrap inside the buffer.
    {"Header claims 2 MB, image is 32 KB (MBC5)", sized(mbc5, 6, 4, 64), {{0x2000, 0x47}}, 0, 3, 0},
    {"Header claims 2 MB, image is 32 KB (MBC1)", sized(mbc1, 6, 3, 64),
     {{0x2000, 0x1F}, {0x4000, 3}}, 0, 3, 0, 0x7F},
    {"Default handler offset far past the image", sized(mbc4, 2, 3, 64),
     {{0x6000, 0}, {0x6000, 0xFF}, {0x2000, 0xFF}}, 2, 1, 0},
    {"ROM code 0x52 (72 banks)", sized(mbc5, 0x52, 3, 2048), {{0x2000, 0x50}}, 0, 0x50, 0},
};

// expect_banks builds a fresh machine per case, so no case inherits banking state from the one
// before.
TEST(Mappers, SelectBanksAsEachFamilyDoes) {
    for (const bank_case& c : bank_cases) expect_banks(c);
}

// Every handler, every register value, headers that claim anything: no page leaves its buffer.
TEST(Mappers, NoWriteMapsOutsideTheBuffers) {
    // 9, -1 and 0x52 lie outside the 0-8 range the machine turns into a size, so the handlers also
    // see size codes they cannot trust.
    const int rom_codes[] = {0, 6, 8, 0x52, 9, -1};
    const int ram_codes[] = {0, 2, 3, 4, 6, 7};
    // 0x2000 appears twice, so each round writes the low bank register twice; 0xA000 sends values
    // into the RAM window as well.
    const u16 registers[] = {0x0000, 0x2000, 0x3000, 0x4000, 0x6000, 0xA000, 0x2000};
    for (int wm = 0; wm < MAPPER_COUNT; ++wm) {
        for (int rom_code : rom_codes) {
            for (int ram_code : ram_codes) {
                SCOPED_TRACE(testing::Message() << "write_mapper " << wm << " rom " << rom_code << " ram " << ram_code);
                // The plain selector is paired with an MBC4 kind so it reaches the default
                // handler; HuC3 needs its own kind; every other handler runs under an MBC1 header.
                const int kind = wm == MAPPER_PLAIN ? KIND_MBC4 : wm == MAPPER_HUC3 ? KIND_HUC3 : KIND_MBC1;
                // Only these three handlers get a read selector other than the plain one.
                const bool reads = wm == MAPPER_MBC3 || wm == MAPPER_CAMERA || wm == MAPPER_HUC3;
                // The clock and rumble flags are on and the buffer is always 64 KB, so any header
                // code above that claims more ROM than the image holds.
                machine t({wm, reads ? wm : READ_PLAIN, kind, rom_code, ram_code, true, true, 64});
                bool ok = true;
                // ok stops the value loop at the first bad write, keeping the failure output to
                // one assertion instead of thousands.
                for (int v = 0; v < 256 && ok; ++v) {
                    for (u16 r : registers) {
                        t.write(r, static_cast<u8>(v));
                        // Each value goes to the register's first address and its complement to
                        // the last address of that 8 KB range, so both ends of every decode are
                        // exercised.
                        t.write(static_cast<u16>(r + 0x1FFF), static_cast<u8>(255 - v));
                        ok = ok && t.pages_in_bounds();
                    }
                }
                ASSERT_TRUE(ok);
                // The ends of every page, read through the machine: the sanitizer build checks them.
                unsigned sum = 0;
                // Reads the first and last byte of each ROM page and of RAM pages 10-11; the sum
                // is discarded, the reads exist only so an out-of-bounds pointer is touched.
                for (int page : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11})
                    sum += t.read(static_cast<u16>(page << 12)) + t.read(static_cast<u16>(page << 12 | 0xFFF));
                (void)sum;
            }
        }
    }
}

// After a save-state load only the bank state is known: each family rebuilds the window from it
// as its own writes had mapped it (masked where it masks, from a multicart's base).
TEST(Mappers, RemapRebuildsTheWindowFromTheBankState) {
    // Only the writes are given: the expected window is whatever those writes produced, captured
    // before the page table is wiped.
    const struct {
        const char* name;
        cart_spec cart;
        std::vector<std::pair<u16, u8>> writes;
    } cases[] = {
        {"MBC1 mode 0", mbc1_2mb, {{0x2000, 0x25}, {0x4000, 2}}},
        {"MBC1 masked", mbc1, {{0x2000, 0x3F}}},
        {"MBC1 mode 1", mbc1_2mb, {{0x4000, 2}, {0x6000, 1}, {0x2000, 3}}},
        {"MBC2", mbc2, {{0x2000, 0x0E}}},
        {"MBC3 masked", sized(mbc3, 4, 3), {{0x2000, 0x25}}},
        {"MBC5 bank 0", mbc5, {{0x2000, 0}}},
        {"MBC5 bit 8", mbc5_8mb, {{0x2000, 3}, {0x3000, 1}}},
        {"Camera", camera, {{0x2000, 0x30}}},
        {"HuC3", huc3, {{0x2000, 0x11}}},
        {"MBC7", mbc7, {{0x2000, 0x45}}},
        {"TAMA5", tama5, {{0xA001, 0}, {0xA000, 3}, {0xA001, 1}, {0xA000, 1}}},
        {"Rockman8", rockman8, {{0x2000, 0x13}}},
        {"ROM only", plain, {}},
        {"MultiCart game", multicart, {{0x6000, 0}, {0x6000, 2}, {0x2000, 3}}},
        {"BC", bc, {{0x4000, 3}, {0x2000, 5}}},
        // A select leaves rom_bank on the menu's bank: the game's second 16 KB shows until the game
        // writes a bank of its own.
        {"BC just selected", bc, {{0x4000, 3}}},
        {"BC game changed after a bank write", bc, {{0x4000, 1}, {0x2000, 5}, {0x4000, 2}}},
        {"MK12 just selected", mk12, {{0x2000, 7}, {0x5000, 2}}},
        {"poke just selected", poke, {{0x0000, 0xC0}, {0xA100, 7}}},
        {"8in1", eight_in_1, {{0x4000, 5}, {0x2000, 2}}},
        {"8in1 just selected", eight_in_1, {{0x4000, 5}}},
        {"MMM01", mmm01, {{0x5FFF, 0x21}, {0x2000, 0x10}}},
        {"MK12", mk12, {{0x5000, 2}, {0x2000, 4}}},
        {"poke", poke, {{0x0000, 0xC0}, {0xA100, 7}, {0x2000, 0x7F}}},
        {"poke on 64 KB", sized(poke, 7, 3, 64), {{0x0000, 0xC0}, {0xA100, 7}, {0x2000, 0x11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine t(c.cart);
        for (auto [address, value] : c.writes) t.write(address, value);
        // Keeps the eight ROM page pointers the writes left, then points all of them at the flat
        // image, so any page remap_rom_window fails to set compares unequal.
        u8* mapped[8];
        std::copy(t.m->mem_map.begin(), t.m->mem_map.begin() + 8, mapped);
        for (int p = 0; p < 8; ++p) t.m->mem_map.set(p, t.m->memory);
        // Has to rebuild all eight pages from the bank state alone (rom_bank, bank_high, mode,
        // multicart counter), since the old pointers are gone.
        t.m->remap_rom_window();
        for (int p = 0; p < 8; ++p) EXPECT_EQ(t.m->mem_map[p], mapped[p]) << "page " << p;
        EXPECT_TRUE(t.pages_in_bounds());
    }
}

// Mode 1 (0x6000 set to 1) makes 0x4000 a RAM bank select; bank b then lives at cart_ram + b *
// 0x2000.
TEST(Mappers, CartridgeRamWritesLandInTheSelectedBank) {
    machine t(mbc1);
    t.write(0x6000, 1);
    for (int b = 0; b < 4; ++b) {
        t.write(0x4000, static_cast<u8>(b));
        // 0xA000 and 0xBFFF are the first and last bytes of the 8 KB bank, landing at offsets 0
        // and 0x1FFF of it.
        t.write(0xA000, static_cast<u8>(0xB0 + b));
        t.write(0xBFFF, static_cast<u8>(0xC0 + b));
    }
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(t.m->cart_ram[b * 0x2000], 0xB0 + b);
        EXPECT_EQ(t.m->cart_ram[b * 0x2000 + 0x1FFF], 0xC0 + b);
        // Reselects each bank before reading, so the read handler must follow the page table
        // rather than the last bank written.
        t.write(0x4000, static_cast<u8>(b));
        EXPECT_EQ(t.read(0xA000), 0xB0 + b);
    }
}

// With 8 KB or less the battery file takes the RAM from the flat image: a bank select must not
// send the game's writes elsewhere.
TEST(Mappers, SmallRamStaysWhereTheBatteryFileTakesIt) {
    // RAM codes 2 and 1 are not above 2, so the machine maps pages 10-11 onto memory + 0xA000, and
    // a bank select of 2 must leave them there.
    for (const cart_spec& c : {sized(mbc4, 4, 2), sized(camera, 5, 1), sized(huc3, 4, 2)}) {
        machine t(c);
        t.write(0x0000, 0x0A);
        t.write(0x4000, 2);
        t.write(0xA123, 0x5A);
        EXPECT_EQ(t.m->memory[0xA123], 0x5A) << "write_mapper " << c.write_mapper;
    }
}

// Both bytes come back whole, high nibble included; 0xA1FF is the last cell of the 512-byte range.
TEST(Mappers, Mbc2KeepsWholeBytesInItsCells) {
    machine t(mbc2);
    t.write(0xA000, 0xAB);
    t.write(0xA1FF, 0xCD);
    EXPECT_EQ(t.m->memory[0xA000], 0xAB);
    EXPECT_EQ(t.m->memory[0xA1FF], 0xCD);
    EXPECT_EQ(t.read(0xA1FF), 0xCD);
}

// RAM bank 0x10 opens the camera's register window: 0xA000 reads 0, every other address 0xFF, and
// a write at 0xA001 leaves cart_ram[1] as it was. Selecting bank 0 again shows the bytes stored
// before.
TEST(Mappers, CameraRegisterWindow) {
    machine t(camera);
    t.write(0xA000, 0x11);
    t.write(0xA001, 0x22);
    t.write(0x4000, 0x10);
    EXPECT_EQ(t.read(0xA000), 0x00);
    EXPECT_EQ(t.read(0xA001), 0xFF);
    EXPECT_EQ(t.read(0xBFFF), 0xFF);
    t.write(0xA001, 0x99);
    EXPECT_EQ(t.m->cart_ram[1], 0x22);
    t.write(0x4000, 0x00);
    EXPECT_EQ(t.read(0xA000), 0x11);
    EXPECT_EQ(t.read(0xA001), 0x22);
}

// Snapshot of the first 32 KB of the image; register writes at both ends of each range must leave
// it byte for byte.
TEST(Mappers, RegisterWritesNeverStore) {
    machine t(mbc5);
    const std::vector<u8> before(t.m->rom, t.m->rom + 0x8000);
    for (u16 a : {0x0000, 0x1FFF, 0x2000, 0x3FFF, 0x4000, 0x6000, 0x7FFF}) t.write(a, 0x5A);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), t.m->rom));
}

// ---- clocks ----

TEST_F(Clock, Mbc3LatchAndRegisters) {
    machine t(mbc3);
    // last_time equals the host time, so no seconds pass before the first latch.
    t.m->rtc = rtc_of(5, 6, 7, 0x123, 0, static_cast<int32_t>(fake_now));
    t.write(0x4000, 8);
    t.write(0x6000, 1);
    // Days 0x123 split into 0x23 in register 11 and 1 in register 12, which carries day bit 8 in
    // bit 0 when control is 0.
    const int expected[] = {5, 6, 7, 0x23, 1};
    for (int reg = 8; reg <= 12; ++reg) {
        t.write(0x4000, static_cast<u8>(reg));
        EXPECT_EQ(t.read(0xA000), expected[reg - 8]) << "register " << reg;
        EXPECT_EQ(t.read(0xBFFF), expected[reg - 8]) << "register " << reg;
    }
    // The counters advance 10 s, but reads keep showing the latched copy until the next latch.
    fake_now += 10;
    t.write(0x4000, 8);
    EXPECT_EQ(t.read(0xA000), 5) << "no latch, no change";
    // None of these latch; the write of 1 after 0xFF then does, so no 0 has to come first.
    for (u8 v : {0x00, 0x02, 0x03, 0x81, 0xFF}) {
        t.write(0x6000, v);
        EXPECT_EQ(t.read(0xA000), 5) << "only 1 latches, not " << int(v);
    }
    t.write(0x6000, 1);
    // 5 + 10 = 15 seconds, and the latch also moves last_time to the host time.
    EXPECT_EQ(t.read(0xA000), 15);
    EXPECT_EQ(t.m->rtc.last_time, fake_now);
}

// A starting clock, the host seconds that pass, and the latched counters and control byte expected
// after one latch.
struct carry_case {
    const char* name;
    rtc_state start;
    int64_t elapsed;
    int s, m, h, d, control;
};

TEST_F(Clock, Mbc3CarriesOnceIntoEachCounter) {
    const int32_t base = 1000000;
    // Each row is traced by hand: "mixed" gives 10 + 55 = 65 s, so 5 s and a carry; 20 + 50 + 1 =
    // 71 min, so 11 and a carry; 3 + 5 + 1 = 9 h; 4 + 2 = 6 days. "300 days" sets control bit 0
    // because 300 = 0x12C needs bit 8; "all at once" rolls day 0x1FF over to 0, clears bit 0 and
    // sets the carry 0x80.
    const carry_case cases[] = {
        {"seconds", rtc_of(59, 0, 0, 0, 0, base), 1, 0, 1, 0, 0, 0},
        {"minutes", rtc_of(30, 59, 0, 0, 0, base), 30, 0, 0, 1, 0, 0},
        {"hours", rtc_of(0, 0, 23, 0, 0, base), 3600, 0, 0, 0, 1, 0},
        {"all at once", rtc_of(59, 59, 23, 0x1FF, 0x01, base), 1, 0, 0, 0, 0, 0x80},
        {"300 days", rtc_of(0, 0, 0, 0, 0, base), 3600LL * 24 * 300, 0, 0, 0, 300, 1},
        {"512 days overflow", rtc_of(0, 0, 0, 0, 0, base), 3600LL * 24 * 512, 0, 0, 0, 0, 0x80},
        {"day 0x1FF has no carry yet", rtc_of(0, 0, 0, 0x1FE, 0x01, base), 3600LL * 24, 0, 0, 0, 0x1FF, 0x01},
        {"day carry is kept", rtc_of(0, 0, 0, 0, 0x80, base), 3600LL * 24, 0, 0, 0, 1, 0x80},
        {"mixed", rtc_of(10, 20, 3, 4, 0, base), 2 * 86400 + 5 * 3600 + 50 * 60 + 55, 5, 11, 9, 6, 0},
        {"halted", rtc_of(1, 2, 3, 4, 0x40, base), 100000, 1, 2, 3, 4, 0x40},
        {"host time went back", rtc_of(1, 2, 3, 4, 0, base), -100, 1, 2, 3, 4, 0},
        {"stored time just under 2^31", rtc_of(0, 0, 0, 0, 0, INT32_MAX - 15), 48, 48, 0, 0, 0, 0},
    };
    for (const carry_case& c : cases) {
        SCOPED_TRACE(c.name);
        machine t(mbc3);
        t.m->rtc = c.start;
        // last_time goes through u32 so a stored value near 2^31 gives a positive host time;
        // INT32_MAX - 15 + 48 passes 2^31.
        fake_now = static_cast<time_t>(static_cast<u32>(c.start.last_time)) + c.elapsed;
        t.write(0x6000, 1);
        const rtc_state& r = t.m->rtc_latched;
        EXPECT_EQ(r.seconds, c.s);
        EXPECT_EQ(r.minutes, c.m);
        EXPECT_EQ(r.hours, c.h);
        EXPECT_EQ(r.days, c.d);
        EXPECT_EQ(r.control, c.control);
        // last_time keeps only the low 32 bits of the host time, so past 2^31 it becomes negative
        // as an int32_t.
        EXPECT_EQ(r.last_time, static_cast<int32_t>(static_cast<u32>(fake_now)));
    }
}

// Counters and time bases from a crafted file: the update stays defined (run under UBSan).
TEST_F(Clock, CraftedCountersDoNotOverflow) {
    machine t(mbc3);
    // Every counter at INT_MAX, last_time 0 and the host time 0x7FFFFFFF: about 2^31 seconds to
    // add, with the halt bit cleared so they are added.
    t.m->rtc = rtc_of(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX & ~0x40, 0);
    fake_now = static_cast<time_t>(0x7FFFFFFF);
    t.write(0x6000, 1);
    EXPECT_GE(t.m->rtc.days, 0);
    EXPECT_LE(t.m->rtc.days, 0x1FF);
    // The opposite extreme: negative counters, which only the sanitizer can judge since nothing is
    // asserted.
    t.m->rtc = rtc_of(INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0, 0);
    t.write(0x6000, 1);

    machine h(huc3);
    h.m->huc3_clock = INT_MAX;
    h.m->huc3_last_time = 0;
    h.m->rtc.seconds = INT_MAX;
    // Mode 0x0B makes writes to 0xA000 commands, and command 0x10 runs the HuC3 clock update on
    // these crafted values.
    h.write(0x0000, 0x0B);
    h.write(0xA000, 0x10);
    h.m->huc3_clock = INT_MIN;
    h.m->huc3_last_time = -0x7FFFFFFF;
    h.write(0xA000, 0x10);
}

// The machine starts with RAM disabled, so the first clock write must change neither the counters,
// last_time nor cart RAM.
TEST_F(Clock, Mbc3RegisterWrites) {
    machine t(mbc3);
    const int32_t start = static_cast<int32_t>(fake_now);
    t.m->rtc = rtc_of(1, 2, 3, 0x1FF, 0x01, start);
    t.m->cart_ram[0] = 0x77;
    fake_now += 7;
    t.write(0x4000, 8);
    t.write(0xA000, 42);
    EXPECT_EQ(t.m->rtc.seconds, 1) << "RAM disabled: ignored";
    EXPECT_EQ(t.m->rtc.last_time, start);
    EXPECT_EQ(t.m->cart_ram[0], 0x77);

    // From here each write first brings the clock up to date and sets last_time to the host time;
    // 7 s have passed, which the seconds write then overwrites.
    t.write(0x0000, 0x0A);
    const struct {
        u8 reg, value;
        int s, m, h, d, control;
    } steps[] = {
        {8, 42, 42, 2, 3, 0x1FF, 0x01},
        {9, 43, 42, 43, 3, 0x1FF, 0x01},
        {10, 20, 42, 43, 20, 0x1FF, 0x01},
        {11, 0x34, 42, 43, 20, 0x34, 0x01},  // clears day bit 8
        {12, 0x41, 42, 43, 20, 0x134, 0x41},
        {12, 0x40, 42, 43, 20, 0x134, 0x40},  // bit 8 is set, never cleared, here
    };
    for (const auto& s : steps) {
        t.write(0x4000, s.reg);
        t.write(0xA000, s.value);
        EXPECT_EQ(t.m->rtc.seconds, s.s) << int(s.reg);
        EXPECT_EQ(t.m->rtc.minutes, s.m) << int(s.reg);
        EXPECT_EQ(t.m->rtc.hours, s.h) << int(s.reg);
        EXPECT_EQ(t.m->rtc.days, s.d) << int(s.reg);
        EXPECT_EQ(t.m->rtc.control, s.control) << int(s.reg);
        EXPECT_EQ(t.m->rtc.last_time, fake_now);
    }
    // Clock register writes never reach cart_ram, even with register 8 selected over bank 0.
    EXPECT_EQ(t.m->cart_ram[0], 0x77);
}

// A write to the clock brings the counters up to the host time first, so the time since the last
// update (also while the program was closed) still counts. The counters here were saved at
// 05:10:30 an hour and a second ago.
TEST_F(Clock, Mbc3WritesKeepTheTimeSinceTheLastUpdate) {
    // Start 05:10:30, saved 3601 s ago, so an update gives 06:10:31; a write to one counter
    // replaces only that counter after the update. A halted start does not advance, so it still
    // reads 05:10:30.
    const struct {
        const char* name;
        int control;
        u8 reg, value;
        int s, m, h, d, last_control;
    } cases[] = {
        {"latch alone", 0, 0, 0, 31, 10, 6, 0, 0},
        {"seconds written", 0, 8, 0, 0, 10, 6, 0, 0},
        {"minutes written", 0, 9, 20, 31, 20, 6, 0, 0},
        {"hours written", 0, 10, 1, 31, 10, 1, 0, 0},
        {"days written", 0, 11, 9, 31, 10, 6, 9, 0},
        {"halt written", 0, 12, 0x40, 31, 10, 6, 0, 0x40},
        {"a halted clock resumes from the write", 0x40, 12, 0, 30, 10, 5, 0, 0},
        {"RAM written with register 0x0D selected", 0, 0x0D, 0x66, 31, 10, 6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine t(mbc3);
        fake_now = 1000000;
        t.m->rtc = rtc_of(30, 10, 5, 0, c.control, static_cast<int32_t>(fake_now - 3601));
        t.write(0x0000, 0x0A);
        // reg 0 stands for no write at all, only the latch.
        if (c.reg) {
            t.write(0x4000, c.reg);
            t.write(0xA000, c.value);
        }
        t.write(0x6000, 1);
        const rtc_state& r = t.m->rtc_latched;
        EXPECT_EQ(r.seconds, c.s);
        EXPECT_EQ(r.minutes, c.m);
        EXPECT_EQ(r.hours, c.h);
        EXPECT_EQ(r.days, c.d);
        EXPECT_EQ(r.control, c.last_control);
        EXPECT_EQ(r.last_time, fake_now);
    }
}

// 0x0D is no clock register: rtc_mapped is still 1, yet the write stores into cart_ram, and the
// clock is brought up to date, moving last_time from 5 to the host time.
TEST_F(Clock, Mbc3OtherSelectionsReachTheRam) {
    machine t(mbc3);
    t.m->rtc.last_time = 5;
    t.write(0x0000, 0x0A);
    t.write(0x4000, 0x0D);
    EXPECT_EQ(t.m->rtc_mapped, 1);
    t.write(0xA010, 0x66);
    EXPECT_EQ(t.m->cart_ram[0x10], 0x66);
    EXPECT_EQ(t.read(0xA010), 0x66);
    EXPECT_EQ(t.m->rtc.last_time, fake_now);
    t.write(0x4000, 0);
    EXPECT_EQ(t.m->rtc_mapped, 0);
}

// last_time equals the host time, so no seconds pass before a test's first command; mode 0x0B
// turns writes to 0xA000 into commands.
struct HuC3 : Clock {
    std::unique_ptr<machine> t;
    void SetUp() override {
        Clock::SetUp();
        t = std::make_unique<machine>(huc3);
        t->m->huc3_last_time = fake_now;
        t->write(0x0000, 0x0B);
    }
    void command(u8 value) { t->write(0xA000, value); }
};

// After command 0x43, each 0x3n command stores n as the next nibble, lowest first: 1 to 6 give
// 0x654321, and the preset's seventh nibble is gone. Access ends after six, so 0x37 changes
// nothing.
TEST_F(HuC3, WritesTheClockANibbleAtATime) {
    t->m->huc3_clock = 0x7FFFFFF;
    command(0x43);
    for (u8 v : {0x31, 0x32, 0x33, 0x34, 0x35, 0x36}) command(v);
    EXPECT_EQ(t->m->huc3_clock, 0x654321);
    EXPECT_EQ(t->m->huc3_access, 0);
    command(0x37);
    EXPECT_EQ(t->m->huc3_clock, 0x654321) << "no write access after six nibbles";
}

// With access 2 a read command leaves huc3_out at 1; after 0x47, seven reads return the nibbles of
// 0x7654321 lowest first, at any address of the window, and the shift is back at 0.
TEST_F(HuC3, ReadsTheClockANibbleAtATime) {
    t->m->huc3_clock = 0x7654321;
    t->m->huc3_access = 2;  // as a reset leaves it
    t->m->huc3_out = 1;
    command(0x10);
    EXPECT_EQ(t->read(0xA000), 1) << "no access after a reset";
    command(0x47);
    for (int n = 1; n <= 7; ++n) {
        command(0x10);
        EXPECT_EQ(t->read(0xA000), n);
        EXPECT_EQ(t->read(0xB123), n);
    }
    EXPECT_EQ(t->m->huc3_shift, 0);
    command(0x10);
    EXPECT_EQ(t->read(0xA000), 1);
    command(0x40);
    EXPECT_EQ(t->m->huc3_shift, 0);
}

// huc3_clock keeps minutes of the day in its low 12 bits and days from bit 12 up; seconds are kept
// in rtc.seconds.
struct huc3_time_case {
    const char* name;
    int clock;
    int seconds;
    int64_t elapsed;
    int expected_clock;
    int expected_seconds;
};

TEST_F(HuC3, ClockFollowsTheHostTime) {
    // "minutes": 10 min 0 s plus 125 s is 12 min 5 s. "minute 1439 plus one" rolls to day 1,
    // minute 0, which is 0x1000. "days": day 5 minute 100 plus three days is 0x8000 | 100.
    const huc3_time_case cases[] = {
        {"seconds carry a minute", 0, 59, 1, 1, 0},
        {"minutes", 10, 0, 125, 12, 5},
        {"hours", 0, 0, 3 * 3600, 180, 0},
        {"minute 1439 plus one", 1439, 0, 60, 0x1000, 0},
        {"days", 0x5000 | 100, 0, 3 * 86400, 0x8000 | 100, 0},
        {"day 356 wraps (not 365)", (356 << 12) | 1439, 0, 86400, 0x1000000 | 1439, 0},
        {"day 355 does not", (355 << 12), 0, 86400, 356 << 12, 0},
        {"host time went back", 0x123, 7, -50, 0x123, 7},
    };
    for (const huc3_time_case& c : cases) {
        SCOPED_TRACE(c.name);
        t->m->huc3_clock = c.clock;
        t->m->rtc.seconds = c.seconds;
        t->m->huc3_last_time = fake_now;
        // elapsed may be negative; the clock then stays put, but last_time still moves to the new
        // host time.
        fake_now += c.elapsed;
        command(0x10);
        EXPECT_EQ(t->m->huc3_clock, c.expected_clock);
        EXPECT_EQ(t->m->rtc.seconds, c.expected_seconds);
        EXPECT_EQ(t->m->huc3_last_time, fake_now);
    }
}

// Mode 0x0D reads 0x01 everywhere; 0x0E stores even with ram_enabled cleared; 0x00 ignores writes
// and reads 0xFF; 0x0A is plain RAM; 0x0C drops writes.
TEST_F(HuC3, ModesOfTheRamWindow) {
    t->write(0x0000, 0x0D);
    EXPECT_EQ(t->read(0xA000), 0x01);
    EXPECT_EQ(t->read(0xBFFF), 0x01);
    t->write(0x0000, 0x0E);
    t->m->ram_enabled = 0;
    t->write(0xA000, 0x5C);
    EXPECT_EQ(t->read(0xA000), 0x5C) << "mode 0x0E stores with RAM disabled";
    t->write(0x0000, 0x00);
    t->write(0xA001, 0x11);
    EXPECT_EQ(t->read(0xA001), 0xFF) << "RAM disabled";
    t->write(0x0000, 0x0A);
    t->write(0xA001, 0x11);
    EXPECT_EQ(t->read(0xA001), 0x11);
    t->write(0x0000, 0x0C);
    t->write(0xA001, 0x22);
    t->write(0x0000, 0x0A);
    EXPECT_EQ(t->read(0xA001), 0x11) << "mode 0x0C writes nothing";

    // RAM code 0: even in mode 0x0A the window reads 0xFF and a write leaves nothing to read back.
    machine none(sized(huc3, 4, 0));
    none.write(0x0000, 0x0A);
    none.write(0xA000, 0x33);
    EXPECT_EQ(none.read(0xA000), 0xFF) << "no RAM";
}

}  // namespace
