// The headless host: the hooks the core calls (messages, presenters, input, window
// size, message line) and the driver of one machine, without a window.
#include "headless_host.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "GB.h"
#include "SGB.h"
#include "colors.h"
#include "config.h"
#include "headless_sound.h"
#include "host.h"
#include "strings.h"

namespace {

constexpr int gb_width = 160, gb_height = 144;
constexpr int sgb_width = 256, sgb_height = 224;
constexpr int sgb_game_x = 48, sgb_game_y = 40;  // the game's place inside the border
constexpr int pair_width = 2 * gb_width;          // two linked machines side by side

// A frame is at most 70386 clocks and a step at least 2 on the LCD's scale (4 at
// double speed); far more steps than that without a frame end means the machine
// is not counting frames at all.
constexpr long max_steps_per_batch = 4000000;

std::vector<std::string> messages;
bool message_echo = true;

unsigned buttons_pressed[4] = {};
int input_polls = 0;

u32 game_picture[gb_width * gb_height] = {};   // last frame of the first machine, once taken
u32 second_picture[gb_width * gb_height] = {}; // last frame of the linked second machine, once taken
// The frame buffer of the first machine that holds its last shown frame, until that frame is
// taken into game_picture: a present costs no copy. It is taken before any batch that may draw
// into the buffer without showing the result (LCD off, LCD frames skipped after switching it
// on, Super Game Boy mask) and whenever the picture is asked for. Not covered: a batch that
// switches the LCD off or meets an unknown opcode after drawing lines of a new frame leaves
// those lines in the picture taken afterwards.
const void* shown_frame = nullptr;
const void* second_shown_frame = nullptr;  // the same for the second machine
u32 border_picture[sgb_width * sgb_height] = {};
u32 shown_picture[sgb_width * sgb_height] = {};  // also holds the pair's 320x144
int frames_presented = 0;
int borders_presented = 0;
headless_resize last_resize;

std::string serial_output;
bool own_options = false;

// Serial capture: the port's device is wrapped for the run, so the bytes cost nothing
// per step. A byte is seen when its transfer completes (the device is asked for its
// answer while SB still holds the byte sent), not when it starts; a transfer on the
// external clock that nothing ever completes is not seen.
struct serial_run {
    headless_run_result* result;
    const char* until_serial;  // null: nothing awaited
    headless_serial_sink sink;
    int (*device)(int direction);  // the device on the port, which answers
};
serial_run* active_serial_run = nullptr;

void record_serial_byte(u8 byte) {
    serial_run& run = *active_serial_run;
    serial_output.push_back(static_cast<char>(byte));
    if (run.sink) run.sink(byte);
    if (run.until_serial && !run.result->serial_found &&
        serial_output.find(run.until_serial) != std::string::npos)
        run.result->serial_found = true;
}

int capture_serial(int direction) {
    record_serial_byte(GB1->memory[REG_SB]);
    return active_serial_run->device(direction);
}

void present_screen() {
    ++frames_presented;
    if (!GB || !GB->current_frame) return;
    if (GB == GB1)
        shown_frame = GB->current_frame;
    else if (GB == GB2)
        second_shown_frame = GB->current_frame;
}

// Only a buffer the machine still owns: it may have been replaced since.
void take_frame(const void*& shown, const gb_system* g, u32* picture) {
    if (shown && g && (shown == g->gfx_buffer1 || shown == g->gfx_buffer2))
        std::memcpy(picture, shown, sizeof game_picture);
    shown = nullptr;
}

void take_shown_frame() {
    take_frame(shown_frame, GB1, game_picture);
    take_frame(second_shown_frame, GB2, second_picture);
}

// Whether the coming batch may draw lines that are not shown at its end.
bool may_draw_unshown(const gb_system* g) { return !g->lcd_enabled || g->lcd_skip_frames != 0 || sgb_mask; }

bool pair_shown() { return multiple_gb && GB2; }

// The pair's batch as the main loop runs it, watching the first machine's transfers: one that
// ends in a step of the pair sent the SB it held before that step.
long run_linked_batch(long max_steps) {
    long steps = 0;
    do {
        const u8 sc = GB1->memory[REG_SC];
        const u8 sb = GB1->memory[REG_SB];
        step_linked_pair();
        if ((sc & 0x80) && !(GB1->memory[REG_SC] & 0x80)) record_serial_byte(sb);
        ++steps;
    } while (frames <= multiple_gb && steps < max_steps);
    return steps;
}

// The border picture is converted once per redraw, as the program's presenter does.
void present_border() {
    ++borders_presented;
    if (!gfx_pal32) return;
    for (int i = 0; i < sgb_width * sgb_height; ++i) border_picture[i] = gfx_pal32[sgb_border_buffer[i]];
}

// The window shows the border around the game while the machine is a Super Game Boy, and
// around a Color game that switched over once its border was complete.
bool border_shown() {
    return sgb_mode || (options && options->gbc_sgb_border != 0 && border_uploaded);
}

u32 expand_channel(u32 top5) { return top5 | top5 >> 5; }

// ---- the hooks (core/host.h) ----

void record_message(const char* text) {
    messages.emplace_back(text ? text : "");
    if (message_echo) {
        std::fprintf(stderr, "%s\n", text ? text : "");
        std::fflush(stderr);
    }
}

void set_buttons_of_machine(int player) {
    ++input_polls;
    if (!GB) return;
    const unsigned held = buttons_pressed[player & 3];
    GB->button_a = held & HEADLESS_A ? 0 : 1;
    GB->button_b = held & HEADLESS_B ? 0 : 1;
    GB->button_select = held & HEADLESS_SELECT ? 0 : 1;
    GB->button_start = held & HEADLESS_START ? 0 : 1;
    GB->button_right = held & HEADLESS_RIGHT ? 0 : 1;
    GB->button_left = held & HEADLESS_LEFT ? 0 : 1;
    GB->button_up = held & HEADLESS_UP ? 0 : 1;
    GB->button_down = held & HEADLESS_DOWN ? 0 : 1;
}

// No speed-up or view keys without a keyboard.
void count_system_keys_poll() { ++input_polls; }

void record_resize(int width, int height) {
    last_resize.width = width;
    last_resize.height = height;
    ++last_resize.count;
}

// Installed as the program starts, before any test or tool makes a machine.
const bool headless_host_installed = (install_headless_host(), true);

}  // namespace

void install_headless_host() {
    host_functions h;
    h.debug_print = record_message;
    h.Check_KBInput = set_buttons_of_machine;
    h.check_system_keys = count_system_keys_poll;
    h.resize_window = record_resize;
    h.mix_gbc_colors = refill_color_tables;
    h.FSOUND_IsPlaying = headless_ring_is_playing;
    h.FSOUND_GetCurrentPosition = headless_ring_play_position;
    h.FSOUND_Sample_Lock = headless_ring_lock;
    h.FSOUND_Sample_Unlock = headless_ring_unlock;
    install_host(h);
    draw_screen = present_screen;
    draw_border = present_border;
}

// ---- the hooks' record ----

const std::vector<std::string>& headless_messages() { return messages; }
void headless_clear_messages() { messages.clear(); }
void headless_set_message_echo(bool on) { message_echo = on; }

void headless_set_buttons(int player, unsigned pressed) { buttons_pressed[player & 3] = pressed; }
int headless_input_polls() { return input_polls; }

headless_picture headless_last_picture() {
    take_shown_frame();
    headless_picture picture;
    if (pair_shown()) {
        for (int y = 0; y < gb_height; ++y) {
            std::memcpy(&shown_picture[y * pair_width], &game_picture[y * gb_width], gb_width * sizeof(u32));
            std::memcpy(&shown_picture[y * pair_width + gb_width], &second_picture[y * gb_width],
                        gb_width * sizeof(u32));
        }
        picture.width = pair_width;
        picture.height = gb_height;
        picture.pixels = shown_picture;
        return picture;
    }
    if (!(border_shown() && GB1 && GB1->rom_loaded)) {
        picture.width = gb_width;
        picture.height = gb_height;
        picture.pixels = game_picture;
        return picture;
    }
    std::memcpy(shown_picture, border_picture, sizeof shown_picture);
    for (int y = 0; y < gb_height; ++y)
        std::memcpy(&shown_picture[(sgb_game_y + y) * sgb_width + sgb_game_x],
                    &game_picture[y * gb_width], gb_width * sizeof(u32));
    picture.width = sgb_width;
    picture.height = sgb_height;
    picture.pixels = shown_picture;
    return picture;
}

int headless_frames_presented() { return frames_presented; }
int headless_borders_presented() { return borders_presented; }
headless_resize headless_last_resize() { return last_resize; }

// ---- driving one machine ----

bool headless_start(int system_type, const char* save_directory, bool sound_capture) {
    headless_stop();
    if (!options) {
        options = new (std::nothrow) program_configuration();
        own_options = options != nullptr;
    }
    GB1 = new (std::nothrow) gb_system();
    GB = GB1;
    current_gb = 1;
    multiple_gb = 0;
    if (!options || !GB1 || !GB1->init() || !sgb_init()) {
        debug_print(str_table[STR_NOT_ENOUGH_MEMORY]);
        headless_stop();
        return false;
    }
    if (save_directory) options->save_directory = save_directory;
    GB1->system_type = system_type;

    // An 8-8-8 display with red on top, as a 32-bit desktop has.
    if (!build_color_tables(32, 0xFF0000, 0x00FF00, 0x0000FF, true) || !GB1->init_gfx()) {
        debug_print(str_table[STR_NOT_ENOUGH_MEMORY]);
        headless_stop();
        return false;
    }
    fill_gfx_buffers(0);
    install_headless_host();

    // Sound output is no failure of the run: without it the machine runs silent.
    if (!headless_sound_open(sound_capture)) options->sound_on = -1;

    std::memset(game_picture, 0, sizeof game_picture);
    std::memset(second_picture, 0, sizeof second_picture);
    shown_frame = nullptr;
    second_shown_frame = nullptr;
    std::memset(border_picture, 0, sizeof border_picture);
    frames_presented = 0;
    borders_presented = 0;
    input_polls = 0;
    last_resize = {};
    serial_output.clear();
    frames = 0;
    emulating = 0;
    return true;
}

void headless_stop() {
    shown_frame = nullptr;
    second_shown_frame = nullptr;
    delete GB1;
    GB1 = nullptr;
    delete GB2;
    GB2 = nullptr;
    GB = nullptr;
    current_gb = 1;
    multiple_gb = 0;
    memory_another = nullptr;
    data_trans = 0;
    sgb_end();
    free_color_tables();
    headless_sound_close();
    if (own_options) {
        delete options;
        options = nullptr;
        own_options = false;
    }
    emulating = 0;
    sgb_mode = 0;
    frames = 0;
}

bool headless_load(const char* path) {
    if (!GB1 || !GB1->load_rom(path)) return false;
    GB = GB1;
    GB1->reset(true);
    if (!GB1->load_save()) debug_print(str_table[STR_READING_SAVE_FAILED]);
    serial_output.clear();
    return true;
}

bool headless_link(const char* path, bool* save_not_written) {
    if (save_not_written) *save_not_written = false;
    if (!GB1) return false;
    if (!init_gb2()) {
        // The Super Game Boy is left only once its battery file is written: a machine still
        // running as one could not write it.
        if (save_not_written) *save_not_written = sgb_mode != 0;
        return false;
    }
    GB2->system_type = GB1->system_type;
    // The second machine is the current one while its game is loaded, as its battery file is
    // the second machine's.
    const current_machine_scope as_second(GB2);
    if (!GB2->load_rom(path)) return false;
    reset_second_machine();
    if (!GB2->load_save()) debug_print(str_table[STR_READING_SAVE_FAILED]);
    return true;
}

bool headless_write_save() {
    bool written = true;
    for (gb_system* g : {GB1, GB2}) {
        if (!g || !g->rom_loaded || g->write_save()) continue;
        debug_print(str_table[STR_WRITING_SAVE_FAILED]);
        written = false;
    }
    return written;
}

// The slot's result goes to standard error as the message line would show it.
static bool report_state_result(bool ok) {
    std::fprintf(stderr, "%s\n", dx_message);
    std::fflush(stderr);
    return ok;
}

bool headless_save_state(const char* state_directory) {
    if (!GB1 || !GB1->rom_loaded) return false;
    options->state_directory = state_directory;
    state_slot = 0;
    return report_state_result(GB1->save_state());
}

bool headless_load_state(const char* state_directory) {
    if (!GB1 || !GB1->rom_loaded) return false;
    options->state_directory = state_directory;
    state_slot = 0;
    return report_state_result(GB1->load_state());
}

const std::string& headless_serial_output() { return serial_output; }

headless_run_result headless_run_frames(int frame_count, const char* until_serial,
                                        headless_serial_sink sink) {
    headless_run_result result;
    if (!GB1 || !GB1->rom_loaded) return result;
    GB = GB1;
    serial_run run{&result, until_serial && *until_serial ? until_serial : nullptr, sink,
                   serial_function};
    active_serial_run = &run;
    // reset_devices() puts the default device back, so the capture goes in for each run. A linked
    // pair is watched step by step instead: a byte sent over the cable asks no device.
    const bool linked = second_machine_runs();
    if (!linked) serial_function = capture_serial;

    for (int f = 0; f < frame_count; ++f) {
        if (!emulating) {
            result.halted = true;
            break;
        }
        if ((shown_frame && may_draw_unshown(GB1)) || (second_shown_frame && may_draw_unshown(GB2)))
            take_shown_frame();
        const long limit = max_steps_per_batch + 1;
        if ((linked ? run_linked_batch(limit) : run_frame_batch(limit)) > max_steps_per_batch) {
            result.stalled = true;
            break;
        }
        frames = 0;
        ++result.frames;
        if (result.serial_found) break;
    }
    if (serial_function == capture_serial) serial_function = run.device;
    active_serial_run = nullptr;
    if (!result.stalled && !emulating) result.halted = true;
    return result;
}

bool headless_write_wav(const char* path) { return write_wav(path); }

bool headless_write_png(const char* path) {
    const headless_picture picture = headless_last_picture();
    std::vector<png_byte> rgb(static_cast<size_t>(picture.width) * picture.height * 3);
    for (int i = 0; i < picture.width * picture.height; ++i) {
        const u32 p = picture.pixels[i];
        rgb[i * 3 + 0] = static_cast<png_byte>(expand_channel(p >> 16 & 0xF8));
        rgb[i * 3 + 1] = static_cast<png_byte>(expand_channel(p >> 8 & 0xF8));
        rgb[i * 3 + 2] = static_cast<png_byte>(expand_channel(p & 0xF8));
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}
