// Per-step timing: divider, timer, LCD modes, serial port, line drawing, sound cadence, interrupts.
//
// Every unit is a countdown that the step decreases by the step's clocks and that fires at most
// once per step when it reaches 0 or below, adding its period to the overshoot. The common path
// of a step is therefore a subtraction and a test per unit; the rare work (a mode change, a frame
// end, a transfer, a sample) lives in the out-of-line functions below.
//
// The divider and the sound affect nothing else, so neither need act on the step it is due. The
// divider is brought up to date (every tick it owes) at every settle and at every charge but the
// short ones (the entry into the vertical blank takes a full one every frame); the sound
// (every sample it owes) at every settle (its registers' reads and writes among them) and at the
// end of a batch, and within a batch also before a charge that may call the host (which may
// change the options it reads) and at the charge whose samples end its block, which is then
// streamed at the charge it would be with a catch-up at every charge. Neither decides when the
// batch must charge the units.
//
// The loop's words:
//   step       one instruction, or 4 idle clocks while halted or stalled, and the units after it.
//   unit       a countdown the steps decrease: the Super Game Boy's packet timeout, the divider,
//              the timer, the LCD (or its LCD-off line), the serial port, the deferred line, the
//              status delay and the sound. Each fires its event at 0 or below, at most once a step.
//   plain step every unit takes the step's clocks at the step's end (charge_every_unit): the model,
//              which the batch must give the same results as, byte for byte.
//   batch      the steps run_until_frame_end runs back to back, on the batch's own registers.
//   quiet      a step that brings no unit due and changes nothing a unit or the interrupt test reads.
//   gather     a quiet step's clocks are not charged but wait for the next step that brings a unit
//              due (quiet_clocks, quiet_clocks_left).
//   budget     the clocks that may still gather, held by the batch in a local (cpu_registers).
//   charge     the step that spends the budget gives the gathered clocks and its own to the units,
//              which then hold what plain steps would have left; its interrupt test follows.
//   short      the charge taken while the seldom units are idle and no unit's next event calls the
//              host: only the units that are not seldom count.
//   seldom     the units that mostly stand still: the packet timeout, the LCD-off line, the serial
//              port, the status delay (see the table of units).
//   settle     within a step, charge what has gathered before anything reads or changes what a
//              unit keeps, IE or IF: every register write, the reads of DIV, of the sound and of
//              P1 in Super Game Boy mode, and the instructions that act on the units (STOP's speed
//              switch, LD (nn),SP on the I/O page). Units' events raise their interrupts without
//              one: they run within a charge or a settle.
//   catch up   bring the divider or the sound, which nothing else reads, up to the ticks or
//              samples they owe.
//   hand over  put the batch's budget (and flags) in the machine around a call that may settle,
//              and take it back after.
//   idle skip  a halted machine's quiet idle steps run at once (skip_quiet_idle_steps).
#include <algorithm>
#include <type_traits>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "host.h"
#include "mainloop_instructions.h"

void check_sensor();

int last_button_pressed[8] = {1, 1, 1, 1, 1, 1, 1, 1};

namespace {

// Visible line: 82 clocks OAM search, 172 transfer, 203 HBlank (457, one more than the usual 456).
constexpr int MODE2_CLOCKS = 82;
constexpr int MODE3_CLOCKS = 172;
constexpr int LINE_MODE3_AND_0_CLOCKS = 375;
constexpr int LCD_OFF_LINE_CLOCKS = 456;
constexpr int SGB_PACKET_TIMEOUT_CLOCKS = 66666;

// A sound period that was never set (0 or below) would fire every step; 94 clocks stands in.
constexpr int DEFAULT_SOUND_PERIOD = 94;

// The most clocks a batch lets gather before it charges them (about a sixth of a frame).
constexpr int MOST_QUIET_CLOCKS = 0x3000;
// A program counter run on in sequence past 0xFFFF is masked only once the stretch is charged:
// a byte every 4 clocks at most, and the last instruction's, stay within the page table's repeat.
static_assert(MOST_QUIET_CLOCKS / 4 + 3 <= static_cast<int>(page_table::overrun_bytes));

// The most idle steps a halted machine runs at once; far from overflow in clocks.
constexpr int MOST_SKIPPED_STEPS = 1 << 20;

// The furthest below 0 the sound's countdown waits for a catch-up (a block is some 69,000 clocks).
constexpr long long MOST_DEFERRED_SOUND_CLOCKS = -(1 << 24);

inline u8& io(gb_system* g, u16 address) { return g->memory[address]; }

// A unit's event raises its interrupt straight in IF: the units run within a charge or a settle,
// whose clocks are already taken, so there is nothing to settle. Out of line: inlined into the
// charges, it costs the batch's loop registers (about 2 % of its instructions).
[[gnu::noinline]] void raise_interrupt(gb_system* g, u8 bits) { g->memory[REG_IF] |= bits; }

// At most one LCD status interrupt per line.
inline void stat_interrupt(gb_system* g) {
    const int ly = g->memory[REG_LY];
    if (g->last_stat_line != ly) {
        g->last_stat_line = ly;
        raise_interrupt(g, 0x02);
    }
}

inline void update_coincidence(gb_system* g) {
    u8& stat = io(g, REG_STAT);
    if (g->memory[REG_LYC] == g->memory[REG_LY])
        stat |= 0x04;
    else
        stat &= 0xFB;
}

inline void lyc_status_test(gb_system* g) {
    if ((g->memory[REG_STAT] & 0x44) == 0x44) stat_interrupt(g);
}

inline void set_mode(gb_system* g, int mode) {
    u8& stat = io(g, REG_STAT);
    stat = static_cast<u8>((stat & 0xFC) | mode);
}

inline long long sound_period() { return CYCLES_SOUND > 0 ? CYCLES_SOUND : DEFAULT_SOUND_PERIOD; }

// Inside a batch, the countdown at which the sound owes the pairs that end its block; 0 outside.
// Bounded, so that the countdown stays far from overflow whatever the period.
inline int sound_catch_up_limit(const gb_system* g) {
    if (!g->sound_catch_up_deferred) return 0;
    const long long at = -(g->sound_pairs_to_block_end() - 1) * sound_period();
    return static_cast<int>(std::max(at, MOST_DEFERRED_SOUND_CLOCKS));
}

// The samples owed since the sound's countdown reached 0 (sound_counter <= 0), in order, in one
// call: the sound unit then pays its per-call work once for them all.
[[gnu::noinline]] void catch_up_owed_sound(gb_system* g) {
    const long long period = sound_period();
    const long long owed = -static_cast<long long>(g->sound_counter) / period + 1;
    g->sound_counter = static_cast<int>(g->sound_counter + owed * period);
    g->sound_events(owed);
    g->sound_catch_up_at = sound_catch_up_limit(g);
}

inline void catch_up_sound(gb_system* g) {
    if (g->sound_counter <= 0) catch_up_owed_sound(g);
}

// After a charge: only once the owed samples reach the block's end (outside a batch, any).
inline void catch_up_sound_when_due(gb_system* g) {
    if (g->sound_counter <= g->sound_catch_up_at) catch_up_owed_sound(g);
}

// The divider's ticks owed since its countdown reached 0 (div_counter <= 0), all at once.
inline void catch_up_divider(gb_system* g) {
    const unsigned ticks = (256u - static_cast<unsigned>(g->div_counter)) >> 8;
    g->memory[REG_DIV] = static_cast<u8>(g->memory[REG_DIV] + ticks);
    g->div_counter = static_cast<int>(static_cast<unsigned>(g->div_counter) + (ticks << 8));
}

// A frame is drawn when its count is a multiple of the frame skip plus one. A skip outside 0-9
// (a damaged settings file) is clamped, so the modulo never divides by zero.
bool frame_is_drawn(const gb_system* g) {
    int skip = (speedup && options->speedup_skip_9_frames) ? 9 : options->video_frame_skip;
    if (skip <= 0) return true;  // the usual setting: no division on every line
    if (skip > 9) skip = 9;
    return static_cast<unsigned>(g->frame_counter) % static_cast<unsigned>(skip + 1) == 0;
}

void present_frame() {
    if (draw_screen) draw_screen();
}

// Buttons are tested when P1 bit 4 is set, directions when bit 5 is set, both when neither is.
// The test is on levels: a held key raises the interrupt at every vertical blank, and once more
// after its release through the lines remembered from the previous test.
void joypad_interrupt_test(gb_system* g) {
    const u8 p1 = g->memory[REG_P1];
    const bool none = (p1 & 0x30) == 0;
    bool pressed = false;
    if ((p1 & 0x10) || none) {
        pressed |= !(g->button_a & g->button_b & g->button_select & g->button_start & 1);
        pressed |= !(last_button_pressed[4] & last_button_pressed[5] & last_button_pressed[6] &
                     last_button_pressed[7] & 1);
    }
    if ((p1 & 0x20) || none) {
        pressed |= !(g->button_up & g->button_down & g->button_left & g->button_right & 1);
        pressed |= !(last_button_pressed[0] & last_button_pressed[1] & last_button_pressed[2] &
                     last_button_pressed[3] & 1);
    }
    if (pressed) raise_interrupt(g, 0x10);
}

void vblank_entry(gb_system* g) {
    set_mode(g, 1);
    if (g->lcd_skip_frames == 0 && sgb_mask == 0 && frame_is_drawn(g)) present_frame();
    if (g->pending_wy != -1) {
        g->memory[REG_WY] = static_cast<u8>(g->pending_wy);
        g->pending_wy = -1;
    }
    if (g->lcd_skip_frames) --g->lcd_skip_frames;
    g->frame_counter = static_cast<int>(static_cast<unsigned>(g->frame_counter) + 1u);
    ++frames;
    g->window_line = -1;
    g->vblank_first = 1;
}

// The vertical-blank interrupt comes 28 clocks (Color: 22) after mode 1 starts at LY 144.
void vblank_first_event(gb_system* g) {
    g->last_stat_line = -1;
    g->lcd_counter += g->gbc_mode ? 434 : 428;
    raise_interrupt(g, 0x01);
    if (g->memory[REG_STAT] & 0x10) stat_interrupt(g);
    lyc_status_test(g);
    if (!sgb_multiplayer) Check_KBInput(0);
    joypad_interrupt_test(g);
    last_button_pressed[0] = g->button_up;
    last_button_pressed[1] = g->button_down;
    last_button_pressed[2] = g->button_left;
    last_button_pressed[3] = g->button_right;
    last_button_pressed[4] = g->button_a;
    last_button_pressed[5] = g->button_b;
    last_button_pressed[6] = g->button_select;
    last_button_pressed[7] = g->button_start;
    g->vblank_first = 0;
    if (g->rom_info && has_tilt_sensor(*g->rom_info)) check_sensor();
}

inline void catch_up_units_without_event(gb_system* g);

// A block from the I/O page copies DIV and the sound's registers, which its samples change.
[[gnu::noinline]] void hblank_dma_block(gb_system* g) {
    if (g->hdma_source >= 0xFF00) catch_up_units_without_event(g);
    g->do_hdma();
}

// Whether the LCD's next event calls the host: the entry into the vertical blank (the picture),
// the end of the last visible line's mode 0, or the vertical blank's first event (the keys).
inline bool hblank_end_calls_host(const gb_system* g) { return g->memory[REG_LY] >= 143; }
inline bool lcd_next_event_calls_host(const gb_system* g) {
    switch (g->memory[REG_STAT] & 3) {
    case 0: return hblank_end_calls_host(g);
    case 1: return g->vblank_first != 0;
    default: return false;
    }
}

// One transition of the LCD mode machine; lcd_counter holds the (zero or negative) overshoot.
// Inlined into the step, its only caller: three or four of them come every line.
[[gnu::always_inline]] inline void lcd_event(gb_system* g) {
    u8* const m = g->memory;
    switch (m[REG_STAT] & 3) {
    case 2: {
        // A line whose window starts low on the screen while LY = LYC is drawn late, after
        // mode 0 has begun, so that raster effects of the status interrupt reach it.
        const int wy = m[REG_WY];
        if (m[REG_LYC] == m[REG_LY] && wy > 130 && wy <= 143)
            g->line_render_delay = 180 - g->lcd_counter;
        else
            g->line_render_delay = 65;
        g->mode3_length = MODE3_CLOCKS;
        g->lcd_counter += MODE3_CLOCKS;
        set_mode(g, 3);
        break;
    }
    case 3:
        if (m[REG_STAT] & 0x08) stat_interrupt(g);
        if (g->hdma_active) hblank_dma_block(g);
        g->lcd_counter += LINE_MODE3_AND_0_CLOCKS - g->mode3_length;
        set_mode(g, 0);
        // The short charges end before an event that calls the host (see short_charge).
        if (hblank_end_calls_host(g)) g->short_charge_ready = false;
        break;
    case 0:
        ++m[REG_LY];
        update_coincidence(g);
        if (m[REG_LY] <= 143) {
            // The LYC interrupt is raised 36 clocks into mode 2, after a mode-2 interrupt.
            if ((m[REG_STAT] & 0x44) == 0x44) g->stat_delay = 36;
            if ((m[REG_STAT] & 0x60) == 0x20) stat_interrupt(g);
            g->lcd_counter += MODE2_CLOCKS;
            set_mode(g, 2);
        } else {
            vblank_entry(g);
            g->lcd_counter += g->gbc_mode ? 22 : 28;
        }
        break;
    default:  // mode 1
        if (g->vblank_first) {
            vblank_first_event(g);
        } else if (m[REG_LY] == 0) {
            // LY 153 lasts 24 clocks; LY 0 then stays in mode 1 for 450 more.
            g->lcd_counter += MODE2_CLOCKS;
            set_mode(g, 2);
        } else if (m[REG_LY] == 153) {
            m[REG_LY] = 0;
            update_coincidence(g);
            lyc_status_test(g);
            g->lcd_counter += 450;
        } else if (m[REG_LY] == 152) {
            m[REG_LY] = 153;
            update_coincidence(g);
            // Color hardware raises a late status interrupt here when only HBlank is selected.
            if (g->gbc_mode && (m[REG_STAT] & 0x48) == 0x08) g->stat_delay = 317;
            lyc_status_test(g);
            g->lcd_counter += 24;
        } else {
            ++m[REG_LY];
            update_coincidence(g);
            lyc_status_test(g);
            g->lcd_counter += LCD_OFF_LINE_CLOCKS;
        }
        break;
    }
}

// With the LCD off, LY still counts 0 to 150 every 456 clocks, so a frame period is 68856 clocks.
void lcd_off_line(gb_system* g) {
    u8* const m = g->memory;
    ++m[REG_LY];
    g->lcd_off_counter += LCD_OFF_LINE_CLOCKS;
    set_mode(g, m[REG_LY] <= 77 ? 0 : 2);
    // Clearing once as line 3 begins gives the same picture as clearing at every step of it.
    if (m[REG_LY] == 3 && options->video_lcd_off_clear && g->gbc_mode)
        fill_gfx_buffers(native_fill_value(0x7FFF));
    if (m[REG_LY] > 150) {
        m[REG_LY] = 0;
        ++frames;
        if (sgb_multiplayer)
            check_system_keys();
        else
            Check_KBInput(0);
        if (!sgb_mask) {
            if (options->video_lcd_off_clear) {
                if (sgb_mode)
                    fill_gfx_buffers(0);
                else if (g->gbc_mode)
                    fill_gfx_buffers(native_fill_value(0x7FFF));
                else
                    fill_gfx_buffers(native_fill_value(g->bg_palette[0]));
            }
            present_frame();
        }
    }
}

void end_transfer(gb_system* g, int incoming) {
    u8* const m = g->memory;
    m[REG_SB] = static_cast<u8>(incoming);
    g->serial_counter = 0;
    m[REG_SC] &= 0x7F;
    raise_interrupt(g, 0x08);
    g->serial_bits = 0;
}

// The internally clocked transfer is due: the byte comes from a linked machine waiting on its
// external clock, else from the device on the port.
void serial_internal_done(gb_system* g) {
    if (multiple_gb == 1 && memory_another && (memory_another[REG_SC] & 0x80)) {
        if (!(memory_another[REG_SC] & 0x01)) {
            data_sent = g->memory[REG_SB];
            data_trans = 1;
            end_transfer(g, memory_another[REG_SB]);
            return;
        }
    }
    end_transfer(g, serial_function(0) & 0xFF);
}

void link_receive(gb_system* g) {
    if ((g->memory[REG_SC] & 0x81) == 0x80) {
        end_transfer(g, data_sent);
        data_trans = 0;
    }
}

void draw_deferred_line(gb_system* g) {
    if (g->memory[REG_LY] > 143 || !frame_is_drawn(g)) return;
    if (g->gbc_mode)
        g->draw_line_tile_GBC();
    else
        g->draw_line_tile_DMG();
    g->sprites_on_line = 0;
    if ((g->memory[REG_LCDC] & 0x02) && (video_enable & 0x04)) g->draw_sprites();
}

// ---- the step's units, a row each ----
//
// A row says of its unit: the countdown, the clock it counts (the processor's, or the LCD's: half
// as many at double speed), whether it counts now, what fires at its mark, whether its next event
// may call the host, and what lets the batch leave it out. The table's order is the step's. Every
// way of charging the units walks the table: the plain step's (charge_every_unit), the full and
// the short charges, a quiet stretch's (charge_quiet_stretch, for the settle and the idle skip),
// the clocks until the next unit is due and whether the next charge may be short. A new unit is a
// new row, which no path can leave out.

enum class unit_clock { processor, lcd };

// What a row says when it says nothing.
template <typename Unit>
struct unit_row {
    // Waits for its event: the batch charges it on the step it is due. A unit without (the
    // divider, the sound: nothing else reads them) is caught up where something may see it, and
    // its fire catches up all it owes, however far below its mark the countdown is.
    static constexpr bool has_event = true;
    // Mostly stands still: the short charge is taken only while every such unit is idle.
    static constexpr bool seldom = false;
    // A seldom unit that an LCD event may start: the short charge then ends as the full one.
    static constexpr bool started_by_lcd_event = false;
    // While it counts, no clocks gather: every step charges the units.
    static constexpr bool stops_gathering = false;
    // The short charge leaves its event to the next settle or full charge.
    static constexpr bool waits_for_full_charge = false;
    // Whether it counts while the short charge's conditions hold (see short_charge_allowed).
    [[gnu::always_inline]] static bool counting_in_short_charge(const gb_system* g) { return Unit::counting(g); }
    // The countdown fires at or below its mark.
    [[gnu::always_inline]] static int mark(const gb_system*) { return 0; }
    // What a step that leaves it above its mark does besides counting.
    [[gnu::always_inline]] static void still(gb_system*) {}
    // Whether its events may call the host, and whether the next one may.
    static constexpr bool event_may_call_host = false;
    [[gnu::always_inline]] static bool next_event_may_call_host(const gb_system*) { return false; }
};

struct packet_timeout_unit : unit_row<packet_timeout_unit> {
    static constexpr unit_clock clock = unit_clock::lcd;
    static constexpr bool seldom = true;
    [[gnu::always_inline]] static bool counting(const gb_system*) { return sgb_mode && cycles_SGB; }
    [[gnu::always_inline]] static int& countdown(gb_system*) { return cycles_SGB; }
    [[gnu::always_inline]] static void fire(gb_system*) {
        cycles_SGB = 0;
        sgb_reset_state();
        cycles_SGB += SGB_PACKET_TIMEOUT_CLOCKS;
    }
};

struct divider_unit : unit_row<divider_unit> {
    static constexpr unit_clock clock = unit_clock::processor;
    static constexpr bool has_event = false;
    // Nothing in a short charge reads DIV but a block of HBlank DMA from the I/O page, which
    // catches it up first.
    static constexpr bool waits_for_full_charge = true;
    [[gnu::always_inline]] static bool counting(const gb_system*) { return true; }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->div_counter; }
    [[gnu::always_inline]] static void fire(gb_system* g) { catch_up_divider(g); }
};

struct timer_unit : unit_row<timer_unit> {
    static constexpr unit_clock clock = unit_clock::processor;
    [[gnu::always_inline]] static bool counting(const gb_system* g) { return g->timer_enabled; }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->timer_counter; }
    [[gnu::always_inline]] static void fire(gb_system* g) {
        if (++g->memory[REG_TIMA] == 0) {
            g->memory[REG_TIMA] = g->memory[REG_TMA];
            raise_interrupt(g, 0x04);
        }
        g->timer_counter += g->timer_period;
    }
};

struct lcd_unit : unit_row<lcd_unit> {
    static constexpr unit_clock clock = unit_clock::lcd;
    [[gnu::always_inline]] static bool counting(const gb_system* g) { return g->lcd_enabled; }
    [[gnu::always_inline]] static bool counting_in_short_charge(const gb_system*) { return true; }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->lcd_counter; }
    [[gnu::always_inline]] static void fire(gb_system* g) { lcd_event(g); }
    static constexpr bool event_may_call_host = true;
    [[gnu::always_inline]] static bool next_event_may_call_host(const gb_system* g) { return lcd_next_event_calls_host(g); }
};

// Its mode bits follow LY on every step.
struct lcd_off_unit : unit_row<lcd_off_unit> {
    static constexpr unit_clock clock = unit_clock::lcd;
    static constexpr bool seldom = true;
    static constexpr bool stops_gathering = true;
    [[gnu::always_inline]] static bool counting(const gb_system* g) { return !g->lcd_enabled; }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->lcd_off_counter; }
    [[gnu::always_inline]] static void fire(gb_system* g) { lcd_off_line(g); }
    [[gnu::always_inline]] static void still(gb_system* g) { set_mode(g, g->memory[REG_LY] <= 77 ? 0 : 2); }
    // The frame's end (the keys, the picture).
    static constexpr bool event_may_call_host = true;
    [[gnu::always_inline]] static bool next_event_may_call_host(const gb_system* g) { return g->memory[REG_LY] >= 150; }
};

// The device on the port, or a linked machine, gives the byte.
struct serial_unit : unit_row<serial_unit> {
    static constexpr unit_clock clock = unit_clock::processor;
    static constexpr bool seldom = true;
    [[gnu::always_inline]] static bool counting(const gb_system* g) {
        const u8 sc = g->memory[REG_SC];
        return (sc & 0x80) && ((sc & 0x01) || (connected_device && external_clock == 1));
    }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->serial_counter; }
    [[gnu::always_inline]] static void fire(gb_system* g) {
        if (g->memory[REG_SC] & 0x01)
            serial_internal_done(g);
        else
            end_transfer(g, serial_function(1) & 0xFF);
    }
    static constexpr bool event_may_call_host = true;
    [[gnu::always_inline]] static bool next_event_may_call_host(const gb_system*) { return true; }
};

// Stopped by the Super Game Boy's screen mask, which the short charge never runs under.
struct line_drawing_unit : unit_row<line_drawing_unit> {
    static constexpr unit_clock clock = unit_clock::lcd;
    [[gnu::always_inline]] static bool counting(const gb_system* g) { return g->line_render_delay && !sgb_mask; }
    [[gnu::always_inline]] static bool counting_in_short_charge(const gb_system* g) { return g->line_render_delay; }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->line_render_delay; }
    [[gnu::always_inline]] static void fire(gb_system* g) {
        g->line_render_delay = 0;
        draw_deferred_line(g);
    }
};

// A status interrupt raised late: the LCD arms it at the start of some lines.
struct status_delay_unit : unit_row<status_delay_unit> {
    static constexpr unit_clock clock = unit_clock::lcd;
    static constexpr bool seldom = true;
    static constexpr bool started_by_lcd_event = true;
    [[gnu::always_inline]] static bool counting(const gb_system* g) { return g->stat_delay; }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->stat_delay; }
    [[gnu::always_inline]] static void fire(gb_system* g) {
        g->stat_delay = 0;
        stat_interrupt(g);
    }
};

// Within a batch its samples wait until they end its block (sound_catch_up_at).
struct sound_unit : unit_row<sound_unit> {
    static constexpr unit_clock clock = unit_clock::lcd;
    static constexpr bool has_event = false;
    [[gnu::always_inline]] static bool counting(const gb_system*) { return true; }
    [[gnu::always_inline]] static int& countdown(gb_system* g) { return g->sound_counter; }
    [[gnu::always_inline]] static int mark(const gb_system* g) { return g->sound_catch_up_at; }
    [[gnu::always_inline]] static void fire(gb_system* g) { catch_up_owed_sound(g); }
};

template <typename... Units>
struct unit_table {};

// The units up to the LCD's take a charge's gathered clocks at their turn: what comes before them
// in the step arms or resets none of them.
using units_to_lcd = unit_table<packet_timeout_unit, divider_unit, timer_unit, lcd_unit, lcd_off_unit>;
// The later ones take the earlier steps' clocks first and the step's own at their turn, since
// the LCD's events start the deferred line and the status delay, and call the host.
using units_after_lcd = unit_table<serial_unit, line_drawing_unit, status_delay_unit, sound_unit>;

// The short charge knows of no host call but the LCD's (see short_charge).
template <typename... Units>
constexpr bool only_the_lcd_calls_the_host_unless_seldom(unit_table<Units...>) {
    return ((Units::seldom || !Units::event_may_call_host || std::is_same_v<Units, lcd_unit>) && ...);
}
static_assert(only_the_lcd_calls_the_host_unless_seldom(units_to_lcd{}) &&
              only_the_lcd_calls_the_host_unless_seldom(units_after_lcd{}));

template <typename... Units, typename Visit>
[[gnu::always_inline]] inline void for_each_unit(unit_table<Units...>, Visit&& visit) {
    (visit(Units{}), ...);
}
template <typename Visit>
[[gnu::always_inline]] inline void for_each_unit(Visit&& visit) {
    for_each_unit(units_to_lcd{}, visit);
    for_each_unit(units_after_lcd{}, visit);
}
template <typename... Units, typename Test>
[[gnu::always_inline]] inline bool any_unit(unit_table<Units...>, Test&& test) {
    return (test(Units{}) || ...);
}
template <typename Test>
[[gnu::always_inline]] inline bool any_unit(Test&& test) {
    return any_unit(units_to_lcd{}, test) || any_unit(units_after_lcd{}, test);
}

template <typename Unit>
[[gnu::always_inline]] inline int clocks_for(int processor_clocks, int lcd_clocks) {
    return Unit::clock == unit_clock::processor ? processor_clocks : lcd_clocks;
}

// A unit takes clocks as a step's: its event fires if they bring it to its mark. Returns whether
// it fired.
template <typename Unit>
[[gnu::always_inline]] inline bool charge_unit(gb_system* g, int clocks) {
    int& countdown = Unit::countdown(g);
    countdown -= clocks;
    if (countdown <= Unit::mark(g)) {
        Unit::fire(g);
        return true;
    }
    Unit::still(g);
    return false;
}

// Gathered clocks charged to the counting units of a table as the step charges a step's: fewer
// than quiet_clocks have gathered, so no countdown reaches an event. Every step's clocks are
// even, so halving their sum at double speed halves each of them.
template <typename Table>
[[gnu::always_inline]] inline void charge_quiet_stretch(gb_system* g, Table table, int real_clocks, int cur_clocks) {
    for_each_unit(table, [=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (U::counting(g)) U::countdown(g) -= clocks_for<U>(real_clocks, cur_clocks);
    });
}
[[gnu::always_inline]] inline void charge_quiet_stretch(gb_system* g, int real_clocks, int cur_clocks) {
    charge_quiet_stretch(g, units_to_lcd{}, real_clocks, cur_clocks);
    charge_quiet_stretch(g, units_after_lcd{}, real_clocks, cur_clocks);
}

// The units without an event catch up all they owe.
[[gnu::always_inline]] inline void catch_up_units_without_event(gb_system* g) {
    for_each_unit([=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (!U::has_event && U::counting(g) && U::countdown(g) <= 0) U::fire(g);
    });
}

// A charge may call the host when the next event of a unit that counts may.
inline bool charge_may_call_host(const gb_system* g) {
    return any_unit([=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        return U::counting(g) && U::next_event_may_call_host(g);
    });
}

// Whether the next charge may be short_charge (see gb_system::short_charge_ready): the seldom
// units idle, no unit that counts about to call the host, and no Super Game Boy screen mask (the
// deferred line then counts whenever its countdown is not 0). The seldom units include the
// LCD-off line, so the LCD is on.
inline bool short_charge_allowed(const gb_system* g) {
    return !sgb_mask && !any_unit([=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        return U::counting(g) && (U::seldom || U::next_event_may_call_host(g));
    });
}

// How many clocks may gather before the first unit is due, from the countdowns as they stand
// after a step; the LCD-rate ones count half the clocks at double speed. 0 (every step charges
// the units) while a unit that stops gathering counts. Capped so that the clocks gathered stay
// far from overflow whatever a save state held. The batch runs one machine alone.
template <bool in_short_charge>
[[gnu::always_inline]] inline int clocks_until_due(gb_system* g, int64_t lcd_rate) {
    const auto counts = [=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if constexpr (in_short_charge)
            return !U::seldom && U::counting_in_short_charge(g);
        else
            return U::counting(g);
    };
    if constexpr (!in_short_charge) {
        if (any_unit([=](auto unit) __attribute__((always_inline)) {
                return decltype(unit)::stops_gathering && counts(unit);
            }))
            return 0;
    }
    int64_t due = MOST_QUIET_CLOCKS;
    for_each_unit([&](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (!U::has_event || U::stops_gathering || !counts(unit)) return;
        const int64_t countdown = U::countdown(g);
        const int64_t clocks = U::clock == unit_clock::processor ? countdown : countdown * lcd_rate;
        if (clocks < due) due = clocks;
    });
    return static_cast<int>(due);
}

// The units after the LCD's take the step's own clocks; then the next unit due is found, and
// whether the next charge may be short.
[[gnu::always_inline]] inline int charge_units_after_lcd_then_due(gb_system* g, int real_cycle, int cur_cycle) {
    for_each_unit(units_after_lcd{}, [=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (U::counting(g)) charge_unit<U>(g, clocks_for<U>(real_cycle, cur_cycle));
    });
    const int due = clocks_until_due<false>(g, 1 + (g->double_speed & 1));
    g->short_charge_ready = short_charge_allowed(g);
    return due;
}

// A short charge whose LCD event started a seldom unit ends as the full one. Every step's clocks
// are even, so the processor's are the LCD's doubled at double speed.
[[gnu::noinline]] int end_short_charge_as_full(gb_system* g, int cur_cycle) {
    return charge_units_after_lcd_then_due(g, cur_cycle << (g->double_speed & 1), cur_cycle);
}

// Most charges come with the seldom units idle and the next events of the units calling no host
// (see short_charge_allowed), so only the other units count, and those need not be asked again.
// An LCD event may start the status delay (at the start of a line, or of line 153 in Color mode),
// and the charge then ends as the full one; it may lead to an event that calls the host (the
// last line's end into mode 0), and lcd_event then makes the next charge full: of the units
// that are not seldom, only the LCD has events that call the host. Returns the clocks until the
// next unit is due, as the full charge would.
[[gnu::always_inline]] inline int short_charge(gb_system* g, int gathered, int real_cycle) {
    const int speed_shift = g->double_speed & 1;
    const int earlier = gathered - real_cycle;
    const auto counts = [=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        return !U::seldom && U::counting_in_short_charge(g);
    };
    for_each_unit(units_after_lcd{}, [=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (counts(unit)) U::countdown(g) -= clocks_for<U>(earlier, earlier >> speed_shift);
    });
    const int cur_cycle = real_cycle >> speed_shift;
    bool lcd_fired = false;
    for_each_unit(units_to_lcd{}, [&](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (!counts(unit)) return;
        const int clocks = clocks_for<U>(gathered, gathered >> speed_shift);
        if (U::waits_for_full_charge)
            U::countdown(g) -= clocks;
        else if (charge_unit<U>(g, clocks) && std::is_same_v<U, lcd_unit>)
            lcd_fired = true;
    });
    if (lcd_fired && any_unit([=](auto unit) __attribute__((always_inline)) {
            using U = decltype(unit);
            return U::started_by_lcd_event && U::counting(g);
        }))
        return end_short_charge_as_full(g, cur_cycle);
    for_each_unit(units_after_lcd{}, [=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (counts(unit)) charge_unit<U>(g, clocks_for<U>(real_cycle, cur_cycle));
    });
    return clocks_until_due<true>(g, 1 + speed_shift);
}

// Any other charge walks every unit that counts, then finds the next one due, and works out
// whether the next may be short. Out of line: it is the rarer charge, and inlined it would crowd
// the batch's registers.
[[gnu::noinline]] int charge_all_units(gb_system* g, int gathered, int real_cycle) {
    // double_speed is 0 or 1; the mask keeps a damaged state from shifting out of range.
    const int speed_shift = g->double_speed & 1;
    const int earlier = gathered - real_cycle;
    if (earlier) charge_quiet_stretch(g, units_after_lcd{}, earlier, earlier >> speed_shift);
    // The host finds the samples of the steps before this one made, as single steps leave them.
    if (charge_may_call_host(g)) catch_up_sound(g);
    const int gathered_cur = gathered >> speed_shift;
    for_each_unit(units_to_lcd{}, [=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (U::counting(g)) charge_unit<U>(g, clocks_for<U>(gathered, gathered_cur));
    });
    return charge_units_after_lcd_then_due(g, real_cycle, real_cycle >> speed_shift);
}

// A halted machine's idle steps change nothing but the countdowns until one of them expires, so
// the steps before that are run at once: the countdowns are what they would have been, and no
// unit misses an event. Returns how many it ran, fewer than most_steps.
long skip_quiet_idle_steps(gb_system* g, long most_steps) {
    g->settle_clocks();
    if (g->ei_pending || (static_cast<unsigned>(g->double_speed) > 1)) return 0;
    if (g->ime && (g->memory[REG_IE] & g->memory[REG_IF])) return 0;
    const int cur_shift = 2 - g->double_speed;  // an idle step is 4 >> double_speed LCD clocks
    // Steps that leave every countdown above 0: (counter - 1) / clocks per step.
    int64_t steps = std::min<int64_t>(MOST_SKIPPED_STEPS, most_steps - 1);
    for_each_unit([&](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (!U::has_event || !U::counting(g)) return;
        const int64_t n = (static_cast<int64_t>(U::countdown(g)) - 1) >> (U::clock == unit_clock::processor ? 2 : cur_shift);
        if (n < steps) steps = n;
    });
    if (steps <= 0) return 0;
    const int real_clocks = static_cast<int>(steps) << 2;
    const int cur_clocks = static_cast<int>(steps) << cur_shift;
    for_each_unit([=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (!U::counting(g)) return;
        if (U::has_event) {
            U::countdown(g) -= clocks_for<U>(real_clocks, cur_clocks);
            U::still(g);
        } else {
            charge_unit<U>(g, clocks_for<U>(real_clocks, cur_clocks));
        }
    });
    return static_cast<long>(steps);
}

// How many steps idle from this one on: 0 (the instruction runs), 1, or, in a batch, also the
// quiet idle steps after it, run at once (fewer than most_steps). Out of line: inlined, its
// registers would be saved and restored on every step, not only on idle ones.
template <bool skip_quiet_steps>
[[gnu::noinline]] long idle_steps(gb_system* g, long most_steps) {
    if (g->gdma_stall) {
        g->gdma_stall -= 4 >> (g->double_speed & 1);
        if (g->gdma_stall < 0) g->gdma_stall = 0;
        return 1;
    }
    if (g->halt_state == HALT_WAITING) {
        if (g->memory[REG_IE] & g->memory[REG_IF] & 0x1F) {
            g->halt_state = HALT_RUNNING;
            return 0;
        }
    } else if (g->halt_state != HALT_HALTED) {
        return 0;  // HALT repeat armed: the instruction runs
    }
    if constexpr (skip_quiet_steps) return 1 + skip_quiet_idle_steps(g, most_steps);
    return 1;
}

// ---- the plain step ----

// Every unit takes this one step's clocks, in the step's order, and fires at most once: the model
// that the batch's charges must give the same results as.
void charge_every_unit(gb_system* g, int real_cycle) {
    const int cur_cycle = real_cycle >> (g->double_speed & 1);
    for_each_unit([=](auto unit) __attribute__((always_inline)) {
        using U = decltype(unit);
        if (U::counting(g)) charge_unit<U>(g, clocks_for<U>(real_cycle, cur_cycle));
    });
}

}  // namespace

bool plain_steps = false;

[[gnu::always_inline]] inline bool gb_system::interrupt_test_then_ei(cpu_registers& r) {
    if (ime && (memory[REG_IE] & memory[REG_IF])) {
        r.store_stack(*this);
        handle_interrupt();
        r.load_stack(*this);
    }
    if (!ei_pending) return false;
    ime = 1;
    ei_pending = 0;
    return true;
}

void gb_system::plain_step_end(cpu_registers& r, int real_cycle) {
    r.hand_over(*this);  // the units' events make calls
    quiet_clocks = quiet_clocks_left = 0;
    charge_every_unit(this, real_cycle);
    interrupt_test_then_ei(r);
    r.take_back(*this);
    r.set_budget(0);
}

void gb_system::settle_clocks() {
    const int gathered = quiet_clocks - quiet_clocks_left;
    quiet_clocks = quiet_clocks_left = 0;
    short_charge_ready = false;  // what comes next may change what it depends on
    if (gathered != 0) {
        const int cur = gathered >> (double_speed & 1);
        charge_quiet_stretch(this, gathered, cur);
    }
    // Also without clocks gathered: a short charge may have left the divider's ticks owed, and
    // during a step's events the sound may still owe the samples of the steps before it, which a
    // settle there (a register read) must see.
    catch_up_units_without_event(this);
}

template <gb_system::run_mode mode>
[[gnu::always_inline]] inline long gb_system::step_idles(cpu_registers& r, long most_steps) {
    if (mode == run_mode::plain_steps && multiple_gb == 1 && data_trans == 1) {
        r.hand_over(*this);  // the serial interrupt settles them
        link_receive(this);
        r.take_back(*this);
    }
    // The usual step runs one instruction; a halted or stalled one idles for 4 clocks instead.
    if ((halt_state | gdma_stall) == 0) return 0;
    r.hand_over(*this);  // the idle steps run at once are settled
    const long idle = idle_steps<mode == run_mode::batch>(this, most_steps);
    r.take_back(*this);
    return idle;
}

// Most steps bring no unit due and change nothing the interrupt test reads: their clocks wait
// (see GB.h) for a step that brings a unit due or changes IME, IE or IF, which runs the units
// and the test. The units up to the LCD's take the earlier steps' clocks with this step's own:
// what comes before them in the step arms or resets none of them. The later ones take the
// earlier clocks first, since the LCD's events arm the deferred line and the status delay,
// and call the host. The units and their events work on the members alone: of the registers,
// which the batch holds (see cpu_registers), only the interrupt service reads any.
[[gnu::always_inline]] inline void gb_system::charge_step(cpu_registers& r, int real_cycle) {
    r.hand_over(*this);  // the units' events make calls
    const int gathered = quiet_clocks - r.budget();
    quiet_clocks = quiet_clocks_left = 0;  // a settle during the events charges nothing
    if (short_charge_ready) {
        quiet_clocks = short_charge(this, gathered, real_cycle);
    } else {
        quiet_clocks = charge_all_units(this, gathered, real_cycle);
    }
    quiet_clocks_left = quiet_clocks;  // none gathered yet: a settle in the service charges nothing
    if (interrupt_test_then_ei(r)) quiet_clocks = 0;  // the next step tests for an interrupt
    quiet_clocks_left = quiet_clocks;
    r.take_back(*this);
}

// A Super Game Boy border that switches the game to Color mode asks for it during a step; the
// switch resets the machine and so runs only once that step is over (it also ends the batch).
void gb_system::mainloop() {
    quiet_clocks = quiet_clocks_left = 0;
    short_charge_ready = false;
    if (number_of_cheats > 0)
        run_instructions<true, run_mode::plain_steps>(0, 1);
    else
        run_instructions<false, run_mode::plain_steps>(0, 1);
    if (sgb_color_switch_pending) sgb_finish_color_switch();
}

// The usual batch, one machine with no cheat and no link, runs its instructions back to back;
// any other runs plain steps, as does every batch while plain_steps is set.
long gb_system::run_until_frame_end(int frame_limit, long max_steps) {
    quiet_clocks = quiet_clocks_left = 0;  // the first step finds out when the first unit is due
    short_charge_ready = false;            // and the first charge what may have changed since
    const bool batch = !plain_steps && number_of_cheats <= 0 && multiple_gb != 1;
    // Plain steps keep the sound caught up at every charge. Between batches it is up to date.
    sound_catch_up_deferred = batch;
    sound_catch_up_at = sound_catch_up_limit(this);
    long steps;
    if (batch)
        steps = run_instructions<false, run_mode::batch>(frame_limit, max_steps);
    else if (number_of_cheats > 0)
        steps = run_instructions<true, run_mode::plain_steps>(frame_limit, max_steps);
    else
        steps = run_instructions<false, run_mode::plain_steps>(frame_limit, max_steps);
    settle_clocks();
    sound_catch_up_deferred = false;
    sound_catch_up_at = 0;
    if (sgb_color_switch_pending) sgb_finish_color_switch();
    return steps;
}

void gb_system::handle_interrupt() {
    ei_pending = 0;
    ime = 0;
    halt_state = HALT_RUNNING;
    --reg_sp;
    writememory(reg_sp, static_cast<u8>(reg_pc >> 8));
    --reg_sp;
    writememory(reg_sp, static_cast<u8>(reg_pc & 0xFF));
    // Read only after the push: a push that lands on IF or IE counts.
    const u8 pending = memory[REG_IF] & memory[REG_IE] & 0x1F;
    if (!pending) return;
    const int bit = __builtin_ctz(pending);
    memory[REG_IF] &= static_cast<u8>(~(1u << bit));
    reg_pc = static_cast<u16>(0x40 + bit * 8);
}

// ---- the main loop's batch ----

bool second_machine_runs() {
    return multiple_gb == 1 && GB1 && GB2 && GB2->rom_loaded && GB2->rom && GB2->fully_allocated();
}

// The two machines alternate instruction by instruction, the first always first, whatever their
// clocks per instruction; each reads the other's registers through memory_another.
void step_linked_pair() {
    make_current_machine(GB1);
    GB1->mainloop();
    const current_machine_scope as_second(GB2);
    GB2->mainloop();
}

long run_frame_batch(long max_steps) {
    GB = GB1;
    current_gb = 1;
    if (!second_machine_runs()) return GB1->run_until_frame_end(0, max_steps);
    long steps = 0;
    do {
        step_linked_pair();
        ++steps;
    } while (frames <= multiple_gb && steps < max_steps);
    return steps;
}
