// The emulated machine: one gb_system per handheld.
//
// Methods are spread over the core's source files by concern; the member groups
// below follow the same order (GB, mainloop, GB_ioregs, GB_mem, GB_MBC, GB_gfx,
// GB_sound, ...). The members that the shared parts of a reset set (cpu_reset for the
// processor, the step-state reset in GB.cpp for the joypad lines, LCD, timer, serial and
// DMA, bank_and_shade_reset for the banks and shades, sound_channels_reset for the sound
// channels, cartridge_extras_reset for the multicart, camera, TAMA5 and HuC3 access state)
// have no initialiser: the constructor runs the same code. Every other member is
// initialised here, to zero where no value is given, so runs are deterministic.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "page_table.h"
#include "types.h"

// Cartridge header record, refilled by every load (rom.cpp).
struct rom_info {
    char title[16] = {};
    u16 new_licensee = 0;
    u8 licensee = 0;
    u8 cart_type = 0;
    int rom_size_code = 0;
    u8 rom_size_byte = 0;  // the header's own ROM-size code, kept for the cartridge report
    int ram_size_code = 0;
    int mapper_kind = 0;  // a mapper_kind_value, below
    u8 country = 0;
    u8 version = 0;
    u8 complement_check = 0;
    u8 complement_ok = 0;
    u16 checksum = 0;
    u8 has_rtc = 0;
    u8 has_rumble = 0;
    int gbc_feature = 0;  // 0 none, 1 Color supported, 2 Color only
    int gbc_feature_raised = 0;  // 1 when gbc_feature is 1 only because a monochrome game wrote BCPS
    int sgb_feature = 0;
};

// Mapper identity. Three numberings, each stored as a plain int where the loader puts it: save
// states, battery files and the cartridge report rely on the numbers. core/mapper_table.h holds the
// one row per mapper family that the dispatch, the window rebuild, the loader, the memory reset,
// the battery files and the save states read.

// rom_info::mapper_kind: the cartridge family the header names.
enum mapper_kind_value : int {
    KIND_ROM_ONLY = 0,
    KIND_MBC1 = 1,
    KIND_MBC2 = 2,
    KIND_MMM01 = 3,
    KIND_MBC3 = 4,
    KIND_MBC4 = 5,
    KIND_MBC5 = 6,
    KIND_MBC7 = 7,
    KIND_CAMERA = 8,
    KIND_TAMA5 = 9,
    KIND_HUC3 = 10,
    KIND_HUC1 = 11,
    KIND_UNIDENTIFIED = 12,
    KIND_COUNT = 13,
};

// gb_system::write_mapper: the mapper family, whose write handler takes the cartridge writes. A
// value outside 0-14 acts as 0.
enum write_mapper_value : int {
    MAPPER_PLAIN = 0,  // writememory_default: ROM only, MBC4, unknown types, several title fixes
    MAPPER_MBC1 = 1,   // also HuC1
    MAPPER_MBC2 = 2,
    MAPPER_MBC3 = 3,
    MAPPER_MBC5 = 4,
    MAPPER_CAMERA = 5,
    MAPPER_HUC3 = 6,
    MAPPER_MBC7 = 7,
    MAPPER_TAMA5 = 8,
    MAPPER_ROCKMAN8 = 9,
    MAPPER_BC = 10,
    MAPPER_8IN1 = 11,
    MAPPER_MMM01 = 12,
    MAPPER_MK12 = 13,
    MAPPER_POKE = 14,
    MAPPER_COUNT = 15,
};

// gb_system::read_mapper: the family whose read handler decides 0xA000-0xBFFF, by its
// write_mapper number; any other value reads plainly.
enum read_mapper_value : int {
    READ_PLAIN = 0,
    READ_MBC3 = MAPPER_MBC3,
    READ_CAMERA = MAPPER_CAMERA,
    READ_HUC3 = MAPPER_HUC3,
    READ_MBC7 = MAPPER_MBC7,
    READ_TAMA5 = MAPPER_TAMA5,
};

// Cartridge clock record: seven 32-bit ints, stored in this order in battery files.
struct rtc_state {
    int32_t seconds = 0;
    int32_t minutes = 0;
    int32_t hours = 0;
    int32_t days = 0;
    int32_t control = 0;            // MBC3 register 12: bit 0 day bit 8, bit 6 halt, bit 7 carry
    int32_t selected_register = 0;  // MBC3 register last selected through 0x4000-0x5FFF
    int32_t last_time = 0;          // host time (seconds) of the last update
};

// The values of gb_system::halt_state (stored as one byte in save states).
enum halt_state_value : int {
    HALT_RUNNING = 0,
    // HALT with IME off, an interrupt enabled but none requested: the step idles until
    // IE & IF is nonzero, then clears it and goes on after the HALT without serving
    // the interrupt.
    HALT_WAITING = 1,
    // Halted until the interrupt service ends it.
    HALT_HALTED = 2,
    // HALT with IME off and an interrupt pending: the processor does not halt, and the
    // next opcode byte is read twice.
    HALT_REPEAT_ARMED = 3,
};

// Square-channel duty patterns (GB_sound.cpp); the members below start on pattern 2.
extern const s8 sound_wave_pattern[4][32];

struct cpu_registers;  // the registers as the batch holds them (mainloop_instructions.h)

class gb_system {
public:
    gb_system();
    ~gb_system();
    gb_system(const gb_system&) = delete;
    gb_system& operator=(const gb_system&) = delete;

    static int gfx_bit_count;  // 16 or 32: bits per native pixel of every frame buffer

    // ---- GB: lifecycle, processor reset, interrupts, HDMA ----
    bool init();
    bool init_gfx();
    bool fully_allocated() const;  // every buffer of init and init_gfx is there
    void cpu_reset();
    // Whom a reset is for. The Super Game Boy set (mode, border, mask, multiplayer, the pending
    // switch to Color) is one for both machines, and only the first machine may run as one.
    enum class reset_role {
        first,          // Super Game Boy mode as the header and settings choose, unless linked
        first_linking,  // the first machine of a pair about to be linked: never a Super Game Boy
        second,         // the second machine: never one, and the shared set is left as it is
    };
    void reset(bool change_mode, reset_role role = reset_role::first);

    // ---- mainloop: per-step timing (mainloop.cpp) and the instruction phase
    //      (mainloop_instructions.h, included by mainloop.cpp only) ----
    void mainloop();
    // The batch of one machine: steps as mainloop() does until `frames` exceeds frame_limit
    // (one step at least) or max_steps steps have run, and returns the steps run. Linked
    // machines alternate one mainloop() each instead.
    long run_until_frame_end(int frame_limit, long max_steps = 0x7FFFFFFF);
    // How run_instructions runs: the batch of one machine; plain steps, one at a time with the
    // link's test at each, every unit charged every step (cheats entered, machines linked, or
    // plain_steps set: none changes during a batch); or one instruction alone, the units left as
    // they are (the processor tests).
    enum class run_mode { batch, plain_steps, one_instruction };
    // The steps of a batch as mainloop() runs them, until `frames` exceeds frame_limit at a step
    // that charges the units (see quiet_clocks) or max_steps steps have run (one at least);
    // returns the steps run (the clocks of the instruction, in one_instruction mode).
    template <bool cheats, run_mode mode> long run_instructions(int frame_limit, long max_steps);
    // The start of a step after one that charged the units: the link's test, then whether the
    // machine idles through this step (halted or stalled): how many steps idle from it on, fewer
    // than most_steps after the first.
    template <run_mode mode> [[gnu::always_inline]] inline long step_idles(cpu_registers& r, long most_steps);
    // The last acts of a step, after its units: the interrupt test, then EI's effect (true when
    // it took effect).
    [[gnu::always_inline]] inline bool interrupt_test_then_ei(cpu_registers& r);
    // The end of a plain step: every unit takes its clocks, then the interrupt test.
    void plain_step_end(cpu_registers& r, int real_cycle);
    // The end of a step that brings a unit due: the units, their events and the interrupt test.
    [[gnu::always_inline]] inline void charge_step(cpu_registers& r, int real_cycle);
    void handle_interrupt();
    // Charges the clocks the batch has not yet charged to the units (see quiet_clocks), brings
    // the divider up to date (it may owe ticks, see mainloop.cpp) and makes the step run the
    // units. Called before anything but the step reads or changes a countdown, what decides
    // whether a unit counts, IE and IF, or DIV.
    void settle_clocks();
    // One instruction on the machine's registers, the units left as they are; its clocks.
    template <bool cheats> int execute_instruction() {
        return static_cast<int>(run_instructions<cheats, run_mode::one_instruction>(0, 1));
    }

    // ---- GB_ioregs: I/O registers and DMA ----
    int io_reg_write(u16 address, u8 value);
    // A memory write of 0xFF00-0xFFFF: io_reg_write, and the byte stored through the page table
    // where it leaves it.
    void io_reg_store(u16 address, u8 value);
    u8 io_reg_read(u16 address);
    void do_hdma();

    // ---- GB_mem: memory map, memory reset and access dispatch ----
    u8 readmemory(u16 address);
    void writememory(u16 address, u8 value);
    void mem_reset();
    // The bank registers and the monochrome shades as a reset leaves them; also run by the
    // constructor, which then clears bank_low.
    void bank_and_shade_reset();
    void set_scheme_palettes();  // the user's Game Boy colour scheme, for monochrome mode
    void memory_variables_reset();
    // The multicart, camera, clock-latch, TAMA5 and HuC3 access state as memory_variables_reset
    // leaves it; also run by the constructor. The clock registers and huc3_out are not in it: a
    // new machine's clock is zero and its huc3_out 0, where a reset sets them.
    void cartridge_extras_reset();
    // The replacement byte of the first cheat that matches a read of `stored` at
    // address, or -1 for none; only called while number_of_cheats > 0.
    static int cheat_lookup(u16 address, u8 stored);

    // ---- GB_battery: battery files ----
    // A battery file that exists but whose last load failed: the next write_save moves it aside
    // (and says where) before writing. Empty when there is none.
    bool load_save();
    bool write_save();
    std::string unread_battery_file;

    // ---- GB_MBC: mappers and clocks (write_mapper 0-14, read_mapper 3, 5, 6, 7, 8); the
    //      multicarts, MBC7 and TAMA5 in GB_multicart, GB_MBC7 and GB_TAMA5; the family table
    //      in mapper_table ----
    // Points write_handler and read_handler at the handlers write_mapper and read_mapper select.
    // Called when the loader has chosen the selectors, at every memory reset and after a save-state
    // load; whoever sets the selectors by hand calls it too.
    void fit_mapper_handlers();
    void writememory_default(u16 address, u8 value);
    void writememory_MBC1(u16 address, u8 value);
    void writememory_MBC2(u16 address, u8 value);
    void writememory_MBC3(u16 address, u8 value);
    void writememory_MBC5(u16 address, u8 value);
    void writememory_Camera(u16 address, u8 value);
    void writememory_HuC3(u16 address, u8 value);
    void writememory_MBC7(u16 address, u8 value);
    void writememory_TAMA5(u16 address, u8 value);
    void writememory_Rockman8(u16 address, u8 value);
    void writememory_BC(u16 address, u8 value);
    void writememory_8in1(u16 address, u8 value);
    void writememory_MMM01(u16 address, u8 value);
    void writememory_MK12(u16 address, u8 value);
    void writememory_poke(u16 address, u8 value);
    u8 readmemory_MBC3(u16 address);
    u8 readmemory_Camera(u16 address);
    u8 readmemory_HuC3(u16 address);
    u8 readmemory_MBC7(u16 address);
    u8 readmemory_TAMA5(u16 address);
    void rtc_update();
    void update_HuC3time();
    void update_tama_RTC();
    // Page mapping shared by the handlers (and the save-state restore): each keeps the page
    // inside the image buffer or the cartridge RAM, whatever the offset or bank.
    void map_rom_bank(uint64_t offset);  // pages 4-7: a 16 KB bank at this image offset
    void map_rom_game(uint64_t offset);  // pages 0-7: a 32 KB game at this image offset
    void map_ram_bank(int bank);         // pages 10-11 and ram_bank
    // Re-points pages 0-7 from the bank state (rom_bank, bank_high, and bank_low, which tells a
    // multicart's select) by the fitted family's window rule: masked where the mapper masks, from
    // the game's base on a multicart. The handlers store their bank registers and call it; so does
    // the save-state restore.
    void remap_rom_window();
    void select_multicart_game(int base_bank);  // the 32 KB view from a base in 16 KB units
    void eeprom_port_write(u8 value);           // MBC7: one write to the port at 0xA080
    void eeprom_data_bit();                     // MBC7: a bit shifted in during a command's data
    void tama_register5_write(u8 value);
    u8 tama_clock_read();                       // TAMA5: register 0x0C, by register 4

    // ---- GB_gfx: scan-line renderer ----
    void draw_line_tile_GBC();
    void draw_line_tile_DMG();
    void draw_sprites();
    void draw_sprite_tile(int tile, int x, int line, int row, int attributes, int tall, int index);

    // ---- GB_sound: synthesis and streaming ----
    void sound_register(unsigned short address, unsigned char value);
    void channel1();
    void channel2();
    void channel3();
    void channel4();
    void sound_mix();
    void sound_reset();
    // The master switch, the block positions and the channel state as a reset leaves them,
    // before its register writes; also run by the constructor.
    void sound_channels_reset();
    void sound_event();            // one sample
    void sound_events(long long count);  // count samples (at least 1), in order
    int sound_pairs_to_block_end() const;  // pairs until the block is streamed, at least 1
    void sound_derive_routing();   // from NR50 and NR51, at their writes
    void sound_restore_derived();  // duty patterns and routing, after a state load

    // ---- rom: image loading and header analysis ----
    bool load_rom(const char* path);
    bool loadrom_zip(const char* path);
    int process_rom_info(u8* header);
    void crdtype(u8 type, u8 rom_size, u8 ram_size);
    void commit_image(u8* image, int buffer_size, int image_bytes);  // replaces rom, keeps no page dangling

    // ---- cpu: save states and the second machine ----
    bool save_state();
    bool load_state();

    // ===================== data members, in declaration order =====================

    // image identity
    char rom_name[257] = {};
    u8 rom_loaded = 0;

    // processor: set by cpu_reset
    u8 reg_a;
    u8 reg_f;  // flag byte image
    union { u16 reg_bc; struct { u8 reg_c, reg_b; }; };
    union { u16 reg_de; struct { u8 reg_e, reg_d; }; };
    union { u16 reg_hl; struct { u8 reg_l, reg_h; }; };
    u16 reg_sp;
    u16 reg_pc;
    int flag_c, flag_h, flag_z, flag_n;

    // hardware choice: 0 Automatic, 1 Game Boy, 2 Pocket, 3 Advance, 4 Color, 5 SGB, 6 SGB2
    int system_type = 0;

    // joypad lines: 1 released, 0 pressed; set by the step-state reset
    int button_up, button_down, button_left, button_right;
    int button_a, button_b, button_select, button_start;

    // banking: set by bank_and_shade_reset, except ram_enabled, which a reset keeps
    int mbc_mode;
    int ram_enabled = 0;
    int rom_bank;
    int ram_bank;
    int wram_bank;
    int vram_bank;
    u16 bank_high;
    u16 bank_low;
    int rtc_mapped;

    // LCD, timers, interrupts, serial, DMA (all in processor clocks unless noted); those without
    // an initialiser are set by cpu_reset or the step-state reset. A reset leaves frame_counter,
    // mode3_length, pending_wy and timer_period as they are.
    int lcd_skip_frames = 0;
    int lcd_off_counter;
    int serial_bits;
    int vblank_first;
    int stat_delay;
    int line_render_delay;
    int frame_counter = 0;
    int mode3_length = 0;
    int pending_wy = -1;
    int ime;
    int halt_state;  // HALT_RUNNING ... HALT_REPEAT_ARMED, declared above the class
    int double_speed;
    int last_stat_line;
    int timer_period = 1024;
    int gbc_mode = 0;
    int div_counter;
    int timer_counter;
    int lcd_counter;
    int serial_bit_period;
    int serial_counter;
    int sound_counter = 0;
    int ei_pending;
    int timer_enabled;
    int lcd_enabled;
    int hdma_source;
    int hdma_dest;
    int hdma_length;
    int hdma_active;
    int gdma_stall;

    // ---- the batch's own state (see mainloop.cpp) ----
    // Meaningful only within a batch, which sets it as it starts: none of it is saved, and a reset
    // or a state load clears the clocks gathered and the short charge. Whatever a step reads or
    // changes that a unit keeps settles the gathered clocks first (settle_clocks).
    //
    // Within a batch, steps that leave every unit short of its event only gather their clocks,
    // and the next step that brings one due charges them all at once: the countdowns then hold
    // what a charge per step would have left, and the units act on the same step. quiet_clocks
    // is how many may gather before one is due, quiet_clocks_left how many of them have not
    // (quiet_clocks - quiet_clocks_left have gathered); whatever may change a countdown, what
    // counts, or the interrupt test (IME, IE, IF) sets quiet_clocks to the clocks gathered, or
    // settles them, so that its step runs the units and the test. Between batches none have
    // gathered (not saved). During one the batch loop holds quiet_clocks_left in a local
    // (cpu_registers::budget) and hands it over only around the calls that may settle.
    int quiet_clocks_left;
    int quiet_clocks;
    // F, packed as the batch holds it, while the batch calls out of its instruction phase
    // (see cpu_registers::hand_over); not saved.
    int batch_f = 0;
    // Whether the next charge may be the short one (see short_charge in mainloop.cpp): the LCD on,
    // one machine, no screen mask, the seldom units idle, the LCD's next event one that calls no
    // host. Worked out at the end of every other charge and only ever cleared in between: a settle
    // clears it, since whatever may change what it depends on settles first, and so do the start
    // of a batch, a reset and a state load. Not saved.
    bool short_charge_ready = false;
    // Inside a batch the sound, which nothing else reads, is caught up only where something may
    // see or change what it plays (a settle, a host call) and at the charge that ends its block:
    // a charge catches it up once sound_counter is at or below sound_catch_up_at, which is 0
    // (every charge) outside a batch. Not saved: between batches the sound is caught up.
    int sound_catch_up_at = 0;
    bool sound_catch_up_deferred = false;
    // The batch's opcode handlers (see run_instructions), copied in at the start of each batch:
    // addressed from the machine's own pointer, the dispatch needs no base address of its own.
    void* opcode_handlers[256];

    // video state
    int bg_map_offset = 0;
    int win_map_offset = 0;
    int tile_data_offset = 0;
    u8 bgp_shade[4];   // set by bank_and_shade_reset
    u8 obp0_shade[4];  // set by bank_and_shade_reset
    u8 obp1_shade[4];  // set by bank_and_shade_reset
    int sprites_on_line;  // set by the step-state reset
    u16 bg_palette[32] = {};   // colour words
    u16 obj_palette[32] = {};  // colour words
    int window_line;      // set by the step-state reset

    // memory dispatch
    int read_mapper = READ_PLAIN;
    int write_mapper = MAPPER_PLAIN;
    // The handlers the selectors choose (fit_mapper_handlers): the cartridge writes, and the reads
    // of 0xA000-0xBFFF (io_reg_read for plain reads).
    void (gb_system::*write_handler)(u16, u8) = &gb_system::writememory_default;
    u8 (gb_system::*read_handler)(u16) = &gb_system::io_reg_read;
    u8* memory = nullptr;     // flat 64 KB image of the address space
    u8* cart_ram = nullptr;   // 16 banks of 8 KB
    u8* vram_buf = nullptr;   // two 8 KB video RAM banks
    u8* wram_buf = nullptr;   // eight 4 KB work RAM banks
    page_table mem_map;
    u8* rom = nullptr;        // the image buffer (get_size of the image size)
    struct rom_info* rom_info = nullptr;
    int rom_buffer_size = 0;  // bytes in rom; every bank offset is bounded by it
    int rom_image_bytes = 0;  // bytes of the image in rom; banks past them mirror the image

    // cartridge extras
    rtc_state rtc;
    rtc_state rtc_latched;
    int rtc_latch_toggle;  // set by cartridge_extras_reset, as are those below with no initialiser
    int camera_mapped;
    int huc3_out = 0;
    int huc3_mode = 0;
    time_t huc3_last_time;  // the host time at construction
    int huc3_access;
    int huc3_clock = 0;
    int huc3_shift = 0;
    int mbc7_cs = 0, mbc7_clk = 0, mbc7_state = 0, mbc7_buffer = 0, mbc7_idle = 0;
    int mbc7_count = 0, mbc7_code = 0, mbc7_address = 0, mbc7_write_enable = 0, mbc7_value = 0;
    int multicart_counter;
    int tama_register;
    u8 tama_last_seconds;
    int tama_reg4, tama_reg5;
    u8 tama_reg6, tama_reg7;  // RAM address parts: bytes, so the RAM stays in its window
    int tama_write_count;
    int tama_month;
    int tama_time_flags;
    int rumble_counter = 0;

    // sound (flags hold the masked register bit, not 0/1)
    s8 channel_samples[4][735] = {};
    s16 sound_buffer[1470] = {};
    s16 lowpass_history_first[5] = {};
    s16 lowpass_history_second[5] = {};
    // Those without an initialiser are set by sound_channels_reset.
    int sound_master_on;
    int sound_sample_index;
    int sound_buffer_pos;
    int sound_nr51 = 0;
    int so1_volume = 0;
    int so2_volume = 0;
    int sound_silent = 0;
    int ch1_on, ch1_length, ch1_step, ch1_length_enable, ch1_sweep_counter, ch1_sweep_period,
        ch1_sweep_decrease, ch1_sweep_shift, ch1_volume, ch1_env_counter, ch1_env_period,
        ch1_env_up, ch1_phase;
    const s8* ch1_duty;
    int ch2_on, ch2_length, ch2_step, ch2_length_enable, ch2_volume, ch2_env_counter,
        ch2_env_period, ch2_env_up, ch2_phase;
    const s8* ch2_duty;
    // A reset keeps ch3_last_sample, ch4_step_b and ch4_phase_b.
    int ch3_on, ch3_length_enable, ch3_length, ch3_step, ch3_phase, ch3_last_sample = 0,
        ch3_level;
    int ch4_on, ch4_clock_shift, ch4_length, ch4_step_a, ch4_phase_a, ch4_lfsr, ch4_step_b = 0,
        ch4_phase_b = 0, ch4_lfsr_7bit, ch4_spare, ch4_length_enable, ch4_volume, ch4_env_counter,
        ch4_env_up, ch4_env_period;
    // Derived from sound_nr51, so1_volume and so2_volume (not saved): the channel bits routed to
    // the first and the second value of a pair, and their master volume factors.
    unsigned sound_route_first = 0, sound_route_second = 0;
    u32 sound_gain_first = 0, sound_gain_second = 0;
    // Derived from the master switch, the channels' on flags and the wave channel's held value
    // (not saved): whether the pairs to come are silent while no register is written (GB_sound).
    int sound_rest = 0;

    // frame buffers (native pixels, 160x144, row-major)
    void* gfx_buffer1 = nullptr;
    void* gfx_buffer2 = nullptr;
    void* previous_frame = nullptr;
    void* current_frame = nullptr;
};

// ---- GB_mem: the echo of work RAM ----

// 0xC000-0xDDFF shows again at 0xE000-0xFDFF: a store to either half of the pair is copied to
// the other here (any other address from 0xC000 on is left alone); the caller stores at the
// address itself.
[[gnu::always_inline]] inline void mirror_work_ram_store(gb_system& g, u16 address, u8 value) {
    if (address < 0xDE00)
        g.memory[address + 0x2000] = value;
    else if (address >= 0xE000 && address < 0xFE00)
        g.mem_map[(address - 0x2000) >> 12][address & 0xFFF] = value;
}

// ---- machine globals (GB.cpp) ----
extern gb_system* GB;          // the machine stepped or addressed now
extern gb_system* GB1;
extern gb_system* GB2;
extern int current_gb;         // 1 or 2
extern int multiple_gb;        // 1 while two machines are linked
extern u8* memory_another;     // the partner machine's memory image
extern int frames;             // frame ends signalled to the main loop
// Every batch runs plain steps, each charging every unit its clocks: the reference that the
// usual batch must give the same output as (kivo-headless --plain-steps, the tests).
extern bool plain_steps;
extern int emulating;          // 1 while the machines may run
extern int sgb_mode;
extern int state_slot;
extern int speedup;

// ---- cpu: the second machine ----
// Makes the second machine ready and links the pair (multiple_gb = 1). A first machine running
// as a Super Game Boy restarts without it first, its battery file written before and read after;
// when that write fails the message is shown and nothing changes. The second machine is created
// on first use (its frame buffers cleared) and reused unchanged afterwards. False when it cannot
// be made ready ("Error: Not enough memory!", shown) or the restart was refused.
bool init_gb2();
// The second machine's part of init_gb2 alone: created on first use (or made anew when it lacks
// a buffer), neither linked nor touching the first machine. False after "Error: Not enough
// memory!".
bool prepare_gb2();
// Exchanges the current machine (GB, current_gb, memory_another) while the second machine holds
// an image; otherwise does nothing.
void switch_gb();
// The second machine's reset (its mode chosen anew), the same in every host: it never runs as a
// Super Game Boy and leaves the Super Game Boy set as the first machine has it.
void reset_second_machine();

// Makes a machine the current one: GB, current_gb (2 for the second machine, 1 otherwise) and
// memory_another (the other machine's image, null while there is none).
inline void make_current_machine(gb_system* machine) {
    const bool second = machine && machine == GB2;
    gb_system* const other = second ? GB1 : GB2;
    GB = machine;
    current_gb = second ? 2 : 1;
    memory_another = other ? other->memory : nullptr;
}

// Makes a machine the current one while the scope lasts, and the one before it again after.
class current_machine_scope {
public:
    explicit current_machine_scope(gb_system* machine)
        : saved_gb_(GB), saved_current_(current_gb), saved_another_(memory_another) {
        make_current_machine(machine);
    }
    ~current_machine_scope() {
        GB = saved_gb_;
        current_gb = saved_current_;
        memory_another = saved_another_;
    }
    current_machine_scope(const current_machine_scope&) = delete;
    current_machine_scope& operator=(const current_machine_scope&) = delete;

private:
    gb_system* saved_gb_;
    int saved_current_;
    u8* saved_another_;
};

// ---- mainloop: the main loop's batch ----
// Whether the batch steps the second machine: linked, fully allocated and holding a game.
bool second_machine_runs();
// One step of the linked pair: the first machine with GB = GB1, current_gb = 1 and memory_another
// = the second's image, then the second with GB = GB2, current_gb = 2 and memory_another = the
// first's image; it ends with GB, current_gb and memory_another on the first machine again.
void step_linked_pair();
// One frame's batch of the main loop: the first machine alone until its frame end, or, while
// second_machine_runs(), the pair step by step until two frame ends (counted together). Stops
// also after max_steps steps (of the pair when linked); returns the steps run.
long run_frame_batch(long max_steps = 0x7FFFFFFF);

// ---- GB_MBC: clock time base and tilt sensor ----
extern time_t (*clock_time_source)();  // host time of the cartridge clocks: time(nullptr); tests replace it
extern int sensorX, sensorY;           // tilt readings, 2047 level
extern int sensor_dir[4];              // held tilt directions
void check_sensor();                   // MBC7: moves the readings toward the held directions, once a frame
bool has_tilt_sensor(const struct rom_info& info);  // the cartridge's family carries the sensor (mapper_table)
extern int bank0_change;               // poke multicart: the game select at 0xA100 is armed

// ---- GB_sound: sound globals ----
struct FSOUND_SAMPLE;
extern int CYCLES_SOUND;                   // processor clocks per output sample
extern int sound_enable;                   // user's channel switches, bit n-1 for channel n
extern FSOUND_SAMPLE* FSbuffer;            // the looping ring sample, null without sound
extern int channel_n;                      // the channel that plays FSbuffer
extern const int sound_buffer_total_len;   // ring bytes: ten blocks of 2940
extern int sound_next_position;            // ring byte offset of the next block
// The streaming's wait before it writes the block at sound_next_position: the microseconds
// until a play cursor at `cursor_bytes` has played past the block's end; 0 when the cursor is
// outside the block (a cursor of 0 is no position), and then nothing waits.
int64_t sound_block_wait_for_cursor(unsigned long long cursor_bytes);

// ---- mainloop: step globals, shared by both machines ----
extern int last_button_pressed[8];  // joypad lines at the previous joypad test: Up, Down, Left,
                                    // Right, A, B, Select, Start (1 released, 0 pressed)

// ---- GB_ioregs: register addresses ----
enum io_register : u16 {
    REG_P1 = 0xFF00,     // joypad: select bits 4-5, lines 0-3
    REG_SB = 0xFF01,     // serial data
    REG_SC = 0xFF02,     // serial control: bit 7 transfer, bit 1 fast clock, bit 0 internal clock
    REG_DIV = 0xFF04,    // divider, +1 every 256 clocks
    REG_TIMA = 0xFF05,   // timer counter
    REG_TMA = 0xFF06,    // timer reload
    REG_TAC = 0xFF07,    // timer control: bit 2 run, bits 0-1 period
    REG_IF = 0xFF0F,     // interrupt requests: 0 VBlank, 1 LCD status, 2 timer, 3 serial, 4 joypad
    REG_NR10 = 0xFF10,   // sound channel 1: sweep
    REG_NR11 = 0xFF11,   // channel 1: duty bits 6-7, length
    REG_NR12 = 0xFF12,   // channel 1: envelope
    REG_NR13 = 0xFF13,   // channel 1: frequency low
    REG_NR14 = 0xFF14,   // channel 1: trigger, length enable, frequency high
    REG_NR21 = 0xFF16,   // channel 2: duty bits 6-7, length
    REG_NR22 = 0xFF17,   // channel 2: envelope
    REG_NR23 = 0xFF18,   // channel 2: frequency low
    REG_NR24 = 0xFF19,   // channel 2: trigger, length enable, frequency high
    REG_NR30 = 0xFF1A,   // channel 3: on
    REG_NR31 = 0xFF1B,   // channel 3: length
    REG_NR32 = 0xFF1C,   // channel 3: output level
    REG_NR33 = 0xFF1D,   // channel 3: frequency low
    REG_NR34 = 0xFF1E,   // channel 3: trigger, length enable, frequency high
    REG_NR41 = 0xFF20,   // channel 4: length
    REG_NR42 = 0xFF21,   // channel 4: envelope
    REG_NR43 = 0xFF22,   // channel 4: polynomial counter
    REG_NR44 = 0xFF23,   // channel 4: trigger, length enable
    REG_NR50 = 0xFF24,   // master volume
    REG_NR51 = 0xFF25,   // channel panning
    REG_NR52 = 0xFF26,   // sound on, channel status
    REG_LCDC = 0xFF40,   // LCD control: 0 background (Color game: sprite master priority), 1 sprites,
                         // 2 tall sprites, 3 background map, 4 tile data, 5 window, 6 window map
    REG_STAT = 0xFF41,   // mode bits 0-1, coincidence bit 2, interrupt selects bits 3-6
    REG_SCY = 0xFF42,
    REG_SCX = 0xFF43,
    REG_LY = 0xFF44,     // current line
    REG_LYC = 0xFF45,    // line compare
    REG_DMA = 0xFF46,    // OAM DMA source page
    REG_BGP = 0xFF47,
    REG_OBP0 = 0xFF48,
    REG_OBP1 = 0xFF49,
    REG_WY = 0xFF4A,
    REG_WX = 0xFF4B,     // window column + 7
    REG_KEY1 = 0xFF4D,   // Color: speed switch, bit 7 current speed, bit 0 armed
    REG_VBK = 0xFF4F,    // Color: video RAM bank
    REG_HDMA1 = 0xFF51,  // Color: DMA source high
    REG_HDMA2 = 0xFF52,  // Color: DMA source low
    REG_HDMA3 = 0xFF53,  // Color: DMA destination high (video RAM offset)
    REG_HDMA4 = 0xFF54,  // Color: DMA destination low
    REG_HDMA5 = 0xFF55,  // Color: DMA length, mode and status
    REG_RP = 0xFF56,     // Color: infrared port
    REG_BCPS = 0xFF68,   // Color: background palette index
    REG_BCPD = 0xFF69,   // Color: background palette data
    REG_OCPS = 0xFF6A,   // Color: sprite palette index
    REG_OCPD = 0xFF6B,   // Color: sprite palette data
    REG_SVBK = 0xFF70,   // Color: work RAM bank
    REG_IE = 0xFFFF,     // interrupt enable
};

// ---- GB_ioregs: P1 ----

// Only the two select bits are written.
[[gnu::always_inline]] inline void joypad_select(gb_system& g, u8 value) {
    g.memory[REG_P1] = static_cast<u8>((value & 0x30) | (g.memory[REG_P1] & 0xCF));
}

// P1 as read: the selected key groups, a bit 0 for each held key (the keys as last polled).
// `none_selected` is what reads with neither group selected.
[[gnu::always_inline]] inline u8 joypad_value(const gb_system& g, u8 none_selected) {
    // Each case reads only the keys it shows: games poll P1 thousands of times a second.
    const auto directions = [&g] {
        return (g.button_right & 1) | (g.button_left & 1) << 1 | (g.button_up & 1) << 2 |
               (g.button_down & 1) << 3;
    };
    const auto buttons = [&g] {
        return (g.button_a & 1) | (g.button_b & 1) << 1 | (g.button_select & 1) << 2 |
               (g.button_start & 1) << 3;
    };
    switch (g.memory[REG_P1] & 0x30) {
    case 0x20: return static_cast<u8>(0xE0 | directions());  // directions selected
    case 0x10: return static_cast<u8>(0xD0 | buttons());     // buttons selected
    case 0x00:  // both: a bit reads 0 only while both of its keys are held
        return static_cast<u8>(0xC0 | (directions() | buttons()));
    default: return none_selected;
    }
}

// ---- devices: serial-port devices ----
extern int connected_device;             // 0 none, 1 Barcode Boy
extern int (*serial_function)(int direction);  // the active device; returns the byte it sends
extern int external_clock;               // 1: the device clocks bytes into a machine on the external clock
extern int data_trans;                   // 1: a byte waits for the linked machine on the external clock
extern u8 data_sent;                     // that byte
extern int barcode_index;                // Barcode Boy: position in barcode of the last byte sent
extern int barcode_state;                // 0 idle, 1 sending the code, 2 handshake answered, 3 after a 0x55
extern u8 barcode[18];                   // the code: two copies of nine digits (values 0-9)
extern int (*barcode_random)();          // draws the new code's digits: std::rand; tests replace it
void reset_devices();                    // after a reset or a change of connected_device
int serial_device_none(int direction);   // an empty port: 0xFF either way
int serial_device_barcode(int direction);  // the Barcode Boy reader
void random_code();                      // five new digits in both copies of barcode

// ---- GB_gfx: renderer globals ----
extern int video_enable;                // user layer switches: bit 0 background, 1 window, 2 sprites
extern u16 line_buffer[160];            // per-pixel tags of the line being drawn
// Counts the fills of gfx_pal16/gfx_pal32 (portable/colors.cpp): the renderer keeps native
// colours from line to line only while it stays the same.
extern unsigned color_table_fills;
extern const u8 invert_table[256];      // bit order reversed
extern const u8 tile_signed_trans[256]; // t ^ 0x80: signed tile number to index from 0x800

// ---- render: pixel fill and copy helpers ----
void fill_gfx_buffers(u32 value);
// The fill value of a colour word's native pixel: the 32-bit pixel, or the 16-bit one in both halves.
u32 native_fill_value(u16 colour);
void fill_line16(u16* dest, u32 value, int n);
void fill_line32(u32* dest, u32 value, int n);
void copy_line16(u16* dest, const u16* src, int n);
void copy_line32(u32* dest, const u32* src, int n);

// ---- rom: image buffer size ----
int get_size(int n);  // next power of two above n, 64 KB to 8 MB
