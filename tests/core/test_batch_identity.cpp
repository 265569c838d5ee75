// The batch against plain steps: generated programs that write the LCD, palette, timer, divider,
// interrupt, sound, serial and DMA registers at chosen lines, modes and delays, around HALT, EI,
// DI and the speed switch, run once as the program runs them and once with every unit charged
// on every step. Every frame's picture, the sound, the serial bytes, the messages and the files
// left (the state, the battery file) must be the same.
//
// KIVO_IDENTITY_SEEDS=N runs N programs per system instead of the usual few, for a long search.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GB.h"
#include "headless_host.h"
#include "headless_sound.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- the program generator

// Registers a program writes, with the values it may write.
enum class reg_kind { lcd, palette, timer, interrupt, sound, serial, color, joypad };
struct writable_register {
    u8 address;  // in page 0xFF00
    reg_kind kind;
};
constexpr writable_register writable[] = {
    {0x40, reg_kind::lcd},       {0x41, reg_kind::lcd},       {0x42, reg_kind::lcd},
    {0x43, reg_kind::lcd},       {0x45, reg_kind::lcd},       {0x4A, reg_kind::lcd},
    {0x4B, reg_kind::lcd},       {0x47, reg_kind::palette},   {0x48, reg_kind::palette},
    {0x49, reg_kind::palette},   {0x04, reg_kind::timer},     {0x05, reg_kind::timer},
    {0x06, reg_kind::timer},     {0x07, reg_kind::timer},     {0x0F, reg_kind::interrupt},
    {0xFF, reg_kind::interrupt}, {0x10, reg_kind::sound},     {0x11, reg_kind::sound},
    {0x12, reg_kind::sound},     {0x13, reg_kind::sound},     {0x14, reg_kind::sound},
    {0x16, reg_kind::sound},     {0x17, reg_kind::sound},     {0x18, reg_kind::sound},
    {0x19, reg_kind::sound},     {0x1A, reg_kind::sound},     {0x1B, reg_kind::sound},
    {0x1C, reg_kind::sound},     {0x1D, reg_kind::sound},     {0x1E, reg_kind::sound},
    {0x20, reg_kind::sound},     {0x21, reg_kind::sound},     {0x22, reg_kind::sound},
    {0x23, reg_kind::sound},     {0x24, reg_kind::sound},     {0x25, reg_kind::sound},
    {0x26, reg_kind::sound},     {0x30, reg_kind::sound},     {0x37, reg_kind::sound},
    {0x01, reg_kind::serial},    {0x02, reg_kind::serial},    {0x68, reg_kind::color},
    {0x69, reg_kind::color},     {0x6A, reg_kind::color},     {0x6B, reg_kind::color},
    {0x4F, reg_kind::color},     {0x70, reg_kind::color},     {0x00, reg_kind::joypad},
};
// Registers whose reads are logged to work RAM.
constexpr u8 readable[] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x0F, 0x10, 0x11, 0x14, 0x19,
                           0x1A, 0x1E, 0x23, 0x25, 0x26, 0x30, 0x40, 0x41, 0x44, 0x45, 0x4D, 0x55,
                           0x69, 0xFF};

class program_generator {
public:
    program_generator(unsigned seed, bool color) : random(seed), color(color) {}

    // A 32 KB image: set-up at 0x150, the generated actions in a loop, interrupt handlers at
    // 0x2000 reached from the vectors.
    std::vector<u8> image() {
        code.clear();
        set_up();
        const u16 loop = here();
        const int actions = pick(30, 120);
        for (int i = 0; i < actions; ++i) action(false);
        // The loop starts again with the LCD on, so that its waits for a line end.
        if (!lcd_on) lcd_switch(true);
        emit({0xF0, 0x90, 0x3C, 0xE0, 0x90});  // counts the rounds in 0xFF90
        emit({0xC3, static_cast<u8>(loop), static_cast<u8>(loop >> 8)});  // JP loop
        std::vector<u8> rom = kivo_test::cartridge_image(code, "IDENTITY");

        for (int vector = 0; vector < 5; ++vector) {
            const u16 handler = static_cast<u16>(0x2000 + vector * 0x100);
            rom[0x40 + vector * 8] = 0xC3;  // JP handler
            rom[0x41 + vector * 8] = static_cast<u8>(handler);
            rom[0x42 + vector * 8] = static_cast<u8>(handler >> 8);
            code.clear();
            code.push_back(0xF5);  // PUSH AF
            const int steps = pick(0, 3);
            for (int i = 0; i < steps; ++i) action(true);
            emit({0xF1, static_cast<u8>(chance(4) ? 0xC9 : 0xD9)});  // POP AF; RETI (or RET)
            std::copy(code.begin(), code.end(), rom.begin() + handler);
        }
        return rom;
    }

private:
    std::mt19937 random;
    bool color;
    std::vector<u8> code;
    bool lcd_on = true;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    u8 byte() { return static_cast<u8>(pick(0, 255)); }
    bool chance(int one_in) { return pick(1, one_in) == 1; }
    u16 here() const { return static_cast<u16>(0x150 + code.size()); }
    void emit(std::initializer_list<u8> bytes) { code.insert(code.end(), bytes); }
    void write(u8 address, u8 value) { emit({0x3E, value, 0xE0, address}); }  // LD A,v; LDH (a),A
    // LDH A,(a); LD (HL+),A; RES 4,H: the log stays within 0xC000-0xCFFF.
    void log_read(u8 address) { emit({0xF0, address, 0x22, 0xCB, 0xA4}); }
    // Fills 0x8000-0x9FFF of the current video RAM bank with a pattern.
    void fill_video_ram() {
        emit({0x11, 0x00, 0x80});                                      // LD DE,0x8000
        emit({0x7B, 0xAA, 0xC6, byte(), 0x12, 0x13, 0x7A, 0xFE, 0xA0,  // LD A,E; XOR D; ADD n;
              0x20, 0xF5});                                            // LD (DE),A; INC DE; ...
    }
    // 64 bytes through a colour palette's data register, from index 0 on.
    void fill_palette(u8 index_register) {
        write(index_register, 0x80);
        emit({0x06, 0x40, 0x78, 0xC6, byte(), 0xE0, static_cast<u8>(index_register + 1), 0x05, 0x20, 0xF8});
    }

    void set_up() {
        emit({0xF3});                         // DI
        const int stack = pick(0, 9);         // mostly work RAM, sometimes high RAM or over IE
        const u16 sp = stack == 0 ? 0xFFFE : stack == 1 ? 0x0000 : 0xDFF0;
        emit({0x31, static_cast<u8>(sp), static_cast<u8>(sp >> 8)});  // LD SP,sp
        write(0x40, 0x00);                    // LCD off while video RAM is filled
        fill_video_ram();
        if (color) {
            write(0x4F, 0x01);
            fill_video_ram();
            write(0x4F, 0x00);
            fill_palette(0x68);
            fill_palette(0x6A);
        }
        // Sprites from 0xC100 through DMA.
        emit({0x11, 0x00, 0xC1, 0x7B, 0xEE, byte(), 0x12, 0x1C, 0x7B, 0xFE, 0xA0, 0x20, 0xF6});
        write(0x46, 0xC1);
        emit({0x06, 0x30, 0x05, 0x20, 0xFD});  // the DMA's time
        write(0x26, 0x80);
        write(0x25, byte());
        write(0x24, 0x77);
        write(0x47, byte());
        write(0x48, byte());
        write(0x49, byte());
        write(0xFF, static_cast<u8>(byte() | 0x01));  // the vertical blank wakes a HALT
        write(0x41, static_cast<u8>(byte() & 0x78));
        write(0x07, static_cast<u8>(byte() & 0x07));
        write(0x0F, 0x00);
        emit({0x21, 0x00, 0xC0});                // LD HL,0xC000: the read log
        write(0x40, static_cast<u8>(0x80 | byte()));
        lcd_on = true;
        if (chance(2)) emit({0xFB});  // EI
    }

    void lcd_switch(bool on) {
        write(0x40, static_cast<u8>(on ? 0x80 | byte() : byte() & 0x7F));
        lcd_on = on;
    }

    u8 value_for(const writable_register& r) {
        switch (r.address) {
        case 0x02: return static_cast<u8>(0x80 | (byte() & (color ? 0x03 : 0x01)));  // SC: start
        case 0x41: return static_cast<u8>(byte() & 0x78);
        case 0x45: return static_cast<u8>(pick(0, 153));
        case 0xFF: return static_cast<u8>(byte() | 0x01);  // the vertical blank wakes a HALT
        case 0x4A: return static_cast<u8>(pick(0, 150));
        case 0x4B: return static_cast<u8>(pick(0, 170));
        case 0x26: return chance(6) ? 0x00 : 0x80;
        case 0x14: case 0x19: case 0x1E: case 0x23: return static_cast<u8>(byte() | (chance(2) ? 0x80 : 0));
        case 0x00: return static_cast<u8>(byte() & 0x30);
        default: return byte();
        }
    }

    // One action; in a handler no waits, no LCD switch and no speed switch.
    void action(bool in_handler) {
        const int kind = pick(0, 99);
        if (kind < 30) {
            const writable_register& r = writable[pick(0, std::size(writable) - 1)];
            if (r.kind == reg_kind::color && !color) return;
            if (r.address == 0x40) {
                if (in_handler || chance(3)) {
                    write(0x40, static_cast<u8>(lcd_on ? 0x80 | byte() : byte() & 0x7F));
                } else {
                    lcd_switch(!lcd_on);
                }
                return;
            }
            write(r.address, value_for(r));
        } else if (kind < 45) {
            log_read(readable[pick(0, std::size(readable) - 1)]);
        } else if (kind < 55) {
            emit({0x06, byte(), 0x05, 0x20, 0xFD});  // LD B,n; DEC B; JR NZ,-3
        } else if (kind < 63) {
            if (in_handler || !lcd_on) return;
            emit({0xF0, 0x44, 0xFE, static_cast<u8>(pick(0, 152)), 0x20, 0xFA});  // wait for LY
        } else if (kind < 73) {
            if (in_handler || !lcd_on) return;
            emit({0xF0, 0x41, 0xE6, 0x03, 0xFE, static_cast<u8>(pick(0, 3)), 0x20, 0xF8});  // mode
        } else if (kind < 78) {
            if (in_handler || !lcd_on) return;
            // HALT, then a NOP: with IME off and a request pending, the byte after HALT is read
            // twice, and a second HALT there would hold the processor for ever.
            emit({0x76, 0x00});
        } else if (kind < 83) {
            emit({static_cast<u8>(chance(2) ? 0xFB : 0xF3)});  // EI or DI
        } else if (kind < 86) {
            write(0x46, 0xC1);  // sprite DMA
        } else if (kind < 89) {
            if (!color) return;
            // HDMA: from ROM to video RAM, all at once or a block a horizontal blank.
            write(0x51, static_cast<u8>(pick(0, 0x7F)));
            write(0x52, static_cast<u8>(byte() & 0xF0));
            write(0x53, static_cast<u8>(pick(0x80, 0x9F)));
            write(0x54, static_cast<u8>(byte() & 0xF0));
            write(0x55, static_cast<u8>((chance(2) ? 0x80 : 0x00) | pick(0, 15)));
        } else if (kind < 91) {
            if (!color || in_handler) return;
            write(0x4D, 0x01);
            emit({0x10, 0x00});  // STOP: the speed switch
        } else if (kind < 94) {
            // LD (nn),SP onto a pair of registers.
            static constexpr u8 pairs[] = {0x01, 0x04, 0x06, 0x0F, 0x10, 0x24, 0x42, 0x47, 0x4A, 0x68, 0xFE};
            emit({0x08, pairs[pick(0, std::size(pairs) - 1)], 0xFF});
        } else {
            emit({0xC5, 0xC1});  // PUSH BC; POP BC
        }
    }
};

// ---- running a program

struct outcome {
    std::vector<unsigned long long> frame_hashes;
    std::string serial;
    std::vector<std::string> messages;
    bool still_running = false;
    int rounds = 0;  // of the generated loop, modulo 256
    std::map<std::string, std::vector<u8>> files;  // sound, state and battery file, by name
};

unsigned long long picture_hash() {
    const headless_picture picture = headless_last_picture();
    unsigned long long hash = 0xCBF29CE484222325ULL;
    for (int i = 0; i < picture.width * picture.height; ++i) hash = (hash ^ picture.pixels[i]) * 0x100000001B3ULL;
    return hash ^ static_cast<unsigned long long>(picture.width) << 48;
}

outcome run_program(int system_type, const std::string& image_path, int frame_count, bool plain) {
    outcome result;
    char pattern[] = "/tmp/kivo-identity-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) {
        ADD_FAILURE() << "no temporary folder";
        return result;
    }
    plain_steps = plain;
    headless_set_message_echo(false);
    headless_sound_reset();  // nothing captured or scripted by the run before
    if (!headless_start(system_type, dir, true) || !headless_load(image_path.c_str())) {
        ADD_FAILURE() << "the program did not load";
    } else {
        headless_clear_messages();
        for (int frame = 0; frame < frame_count; ++frame) {
            const headless_run_result run = headless_run_frames(1);
            result.frame_hashes.push_back(picture_hash());
            if (run.halted || run.stalled) break;
        }
        result.rounds = GB1->memory[0xFF90];
        result.serial = headless_serial_output();
        result.messages = headless_messages();
        result.still_running = emulating != 0;
        headless_write_wav((fs::path(dir) / "sound.wav").c_str());
        headless_save_state(dir);
        headless_write_save();
    }
    headless_stop();
    plain_steps = false;
    for (const auto& entry : fs::directory_iterator(dir))
        result.files[entry.path().filename()] = kivo_test::read_file(entry.path());
    fs::remove_all(dir);
    return result;
}

int seeds_per_system() {
    const char* wanted = std::getenv("KIVO_IDENTITY_SEEDS");
    return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 40;
}

struct identity_case {
    int system_type;  // 1 Game Boy, 4 Color, 5 Super Game Boy
    bool color_game;
    bool super_game_boy_game;
};

class BatchIdentity : public ::testing::TestWithParam<identity_case> {};

TEST_P(BatchIdentity, GeneratedProgramsGiveThePlainStepsOutputs) {
    const identity_case c = GetParam();
    constexpr int frame_count = 60;
    int programs_that_looped = 0;
    for (int seed = 1; seed <= seeds_per_system(); ++seed) {
        program_generator generator(static_cast<unsigned>(seed * 7919 + c.system_type), c.color_game);
        std::vector<u8> image = generator.image();
        if (c.color_game) image[0x143] = 0x80;
        if (c.super_game_boy_game) {
            image[0x146] = 0x03;
            image[0x14B] = 0x33;
        }
        image[0x147] = 0x03;  // MBC1 with battery RAM, so that a battery file is written too
        image[0x149] = 0x02;
        kivo_test::fix_header_check(image);
        const std::string path = kivo_test::write_temporary_file(image, "/tmp/kivo-identity-image-XXXXXX");
        ASSERT_FALSE(path.empty());
        const outcome batch = run_program(c.system_type, path, frame_count, false);
        const outcome plain = run_program(c.system_type, path, frame_count, true);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", image kept as " + path);
        ASSERT_EQ(batch.frame_hashes.size(), plain.frame_hashes.size());
        for (size_t frame = 0; frame < batch.frame_hashes.size(); ++frame)
            ASSERT_EQ(batch.frame_hashes[frame], plain.frame_hashes[frame]) << "picture of frame " << frame;
        EXPECT_EQ(batch.serial, plain.serial);
        EXPECT_EQ(batch.messages, plain.messages);
        EXPECT_EQ(batch.still_running, plain.still_running);
        ASSERT_EQ(batch.files.size(), plain.files.size());
        for (const auto& [name, bytes] : batch.files) EXPECT_TRUE(plain.files.at(name) == bytes) << name;
        if (!HasFailure()) std::remove(path.c_str());
        if (batch.rounds > 0) ++programs_that_looped;
    }
    // Programs that wait for ever (a HALT with nothing enabled, say) compare little: most must
    // run their whole loop.
    EXPECT_GE(programs_that_looped, seeds_per_system() / 2);
}

std::string case_name(const ::testing::TestParamInfo<identity_case>& info) {
    static const char* const names[] = {"GameBoy", "Color", "ColorRunningAMonochromeGame", "SuperGameBoy"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Systems, BatchIdentity,
                         ::testing::Values(identity_case{1, false, false}, identity_case{4, true, false},
                                           identity_case{4, false, false}, identity_case{5, false, true}),
                         case_name);

}  // namespace
