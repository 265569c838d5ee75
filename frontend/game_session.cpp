// The game session: loading, closing, resetting and switching a machine's game,
// with its battery file, title, window size and the sound's resume.
#include "game_session.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "directdraw.h"
#include "directinput.h"
#include "host.h"
#include "sound.h"
#include "strings.h"
#include "window_state.h"

namespace {

// Titles longer than the buffer (two long base names) are cut.
__attribute__((format(printf, 1, 2))) void compose_title(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(title_text, sizeof title_text, format, args);
    va_end(args);
}

// Writes the battery file of the game that a command is about to reset, replace or close.
// Without it the reset or the next load would bring the old file back over the RAM and lose
// the progress since: then the message shows, the command stops, and the game keeps running
// with its RAM. True when the command may go ahead (also when the machine holds no game).
bool battery_saved_before_leaving(gb_system* machine) {
    return !has_game(machine) || save_battery(machine);
}

// The window for the first machine's game: the Super Game Boy frame or the plain picture.
void size_window_for_game(bool redraw_border) {
    if (sgb_mode) {
        resize_window(256, 224);
        if (redraw_border && draw_border) draw_border();
    } else {
        resize_window(160, 144);
    }
}

// Frees a machine's image. Pages that showed it read the flat image's own ROM area
// instead, as a reset without an image maps them, so no page points at freed memory.
void release_image(gb_system* machine) {
    if (machine->rom) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(machine->rom);
        const uintptr_t end = start + static_cast<uintptr_t>(machine->rom_buffer_size);
        for (int page = 0; page < 16; ++page) {
            const uintptr_t p = reinterpret_cast<uintptr_t>(machine->mem_map[page]);
            if (p < start || p >= end) continue;
            u8* own = machine->memory + (page & 7) * 0x1000;
            std::memset(own, 0xFF, 0x1000);
            machine->mem_map.set(page, own);
        }
    }
    delete[] machine->rom;
    machine->rom = nullptr;
    machine->rom_buffer_size = 0;
    machine->rom_loaded = 0;
}

void close_first_game() {
    if (!battery_saved_before_leaving(GB1)) return;
    sound_mute(true);
    set_plain_title();
    release_image(GB1);
    const size_t bytes = 160 * 144 * (gb_system::gfx_bit_count == 16 ? 2 : 4);
    if (GB1->current_frame) std::memset(GB1->current_frame, 0, bytes);
    if (GB1->previous_frame) std::memset(GB1->previous_frame, 0, bytes);
    if (draw_screen) draw_screen();
}

void close_second_game() {
    if (!GB2 || !battery_saved_before_leaving(GB2)) return;
    // Between batches the first machine is the current one; the batch ends so.
    if (current_gb == 2) switch_gb();
    if (!has_game(GB1)) {
        sound_mute(true);
        set_plain_title();
    }
    resize_window(160, 144);
    release_image(GB2);
    multiple_gb = 0;
    plat_rect r;
    if (plat_window_client_rect(hwnd, &r)) target_blt_rect = r;
}

// The second machine's reset leaves the Super Game Boy set to the first machine: otherwise
// the reset of an unlinked second machine (its header kept from a closed game) would switch
// the first machine's game into or out of Super Game Boy mode.
void reset_machine(gb_system* machine) {
    if (machine == GB2 && machine != GB1) reset_second_machine();
    else machine->reset(true);
}

// The reset after the battery file's write, with the file read back.
void reset_reading_battery(gb_system* machine) {
    reset_machine(machine);
    if (has_game(machine)) read_battery(machine);
}

}  // namespace

bool has_game(const gb_system* machine) { return machine && machine->rom_loaded; }

bool save_battery(gb_system* machine) {
    if (machine->write_save()) return true;
    debug_print(str_table[STR_WRITING_SAVE_FAILED]);
    return false;
}

void read_battery(gb_system* machine) {
    if (!machine->load_save()) debug_print(str_table[STR_READING_SAVE_FAILED]);
}

void unmute_if_running() {
    if (has_game(GB1) && !paused) sound_mute(false);
}

bool load_game(gb_system* machine, game_origin origin, const std::function<void()>& read_image) {
    const bool had_game = has_game(machine);
    if (!battery_saved_before_leaving(machine)) return false;
    read_image();
    const bool resumes_sound = origin != game_origin::command_line;
    if (has_game(machine)) {
        if (origin == game_origin::drop) speedup_release();
        reset_machine(machine);
        if (machine == GB1 && !multiple_gb) size_window_for_game(origin == game_origin::menu);
        read_battery(machine);
        set_window_title();
        if (resumes_sound && !paused) sound_mute(false);
        return true;
    }
    // A cancel or a failed load: the earlier game goes on.
    if (had_game && machine->rom && origin != game_origin::same_as_first) {
        machine->rom_loaded = 1;
        if (origin == game_origin::menu && !paused) sound_mute(false);
    }
    // A second machine left without a game is not linked: one picture in a window of
    // the single width, not a black right half.
    if (machine == GB2 && machine != GB1 && multiple_gb && !has_game(machine)) {
        close_second_game();
        set_window_title();
    }
    return false;
}

void close_game(gb_system* machine) {
    if (machine == GB1) close_first_game();
    else if (machine && machine == GB2) close_second_game();
}

void hard_reset(gb_system* machine) {
    if (!machine || !battery_saved_before_leaving(machine)) return;
    if (machine == GB1) speedup_release();
    reset_reading_battery(machine);
}

void hard_reset_gb1() { hard_reset(GB1); }

void set_system_type(gb_system* machine, int type) {
    if (type < 0 || type > 6 || machine->system_type == type) return;
    if (!battery_saved_before_leaving(machine)) return;
    machine->system_type = type;
    // The reset derives Color and Super Game Boy mode and sizes the window when
    // Super Game Boy mode switches.
    reset_reading_battery(machine);
}

// ---- the second machine

bool start_link() {
    if (!init_gb2() || !GB2) return false;
    resize_window(320, 144);
    plat_rect r;
    if (plat_window_client_rect(hwnd, &r)) {
        r.right -= 160 * window_scale();
        target_blt_rect = r;
    }
    return true;
}

void redraw_pictures() {
    if (!draw_screen) return;
    draw_screen();
    if (!multiple_gb || !has_game(GB2) || !GB2->rom || current_gb != 1) return;
    const current_machine_scope as_second(GB2);
    draw_screen();
}

// ---- titles

void set_plain_title() {
    if (!hwnd) return;
    compose_title("%s", emu_title);
    plat_window_set_title(hwnd, title_text);
}

void set_window_title(bool with_frame_skip) {
    if (!hwnd) return;
    if (!has_game(GB1) && !with_frame_skip) {
        compose_title("%s", emu_title);
    } else {
        const char* first = GB1 ? GB1->rom_name : "";
        const int skip = options ? options->video_frame_skip : 0;
        // A linked second machine without a game (a cancelled or failed load) has no
        // name to show.
        if (multiple_gb && has_game(GB2)) {
            if (with_frame_skip)
                compose_title("%s - %.256s --- %.256s, frameskip: %i", emu_title,
                              first, GB2->rom_name, skip);
            else
                compose_title("%s - %.256s --- %.256s", emu_title, first,
                              GB2->rom_name);
        } else if (with_frame_skip) {
            compose_title("%s - %.256s, frameskip: %i", emu_title, first, skip);
        } else {
            compose_title("%s - %.256s", emu_title, first);
        }
    }
    plat_window_set_title(hwnd, title_text);
}
