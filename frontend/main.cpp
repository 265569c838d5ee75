// The program: start-up in order and the main loop with its frame pacer.
#include "main.h"

#include <algorithm>
#include <new>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "config_file.h"
#include "core_host.h"
#include "directdraw.h"
#include "directinput.h"
#include "host.h"
#include "settings_apply.h"
#include "strings.h"
#include "window_messages.h"

frame_pacer pacer;
void (*batch_runner)() = run_batch;

namespace {

// The millisecond timer wraps after about 49.7 days; the pacer's times are carried
// on across the wrap so that its comparisons stay plain 64-bit ones.
uint32_t last_ms = 0;
int64_t ms_wraps = 0;

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind(plat_path_separator);
    return slash == std::string::npos ? path : path.substr(0, slash);
}

void load_command_line(const char* command_line, const std::string& start_directory) {
    const std::string path = command_line_path(command_line, start_directory);
    if (path.empty()) return;
    load_game(GB1, game_origin::command_line, [&] { GB1->load_rom(path.c_str()); });
}

bool fail_startup() {
    program_running = false;
    cleanup();
    if (hwnd) plat_window_destroy(hwnd);
    hwnd = nullptr;
    menu = nullptr;
    clear_deferred_events();
    machine_busy = 0;
    return false;
}

// The save-state slot, the external device and the layer and channel switches are
// not settings: every run starts with their defaults, as the menu resource shows.
void reset_run_state() {
    state_slot = 0;
    connected_device = 0;
    reset_devices();
    video_enable = 7;
    sound_enable = 0x0F;
    soft_reset = 0;
    multiple_gb = 0;
    current_gb = 1;
}

// With Reduce CPU usage on, the rest of the period is one wait: for a message or
// until the frame time, whichever comes first, so that a message is still
// handled at once and the processor is woken once a period. The wait ends a
// little before its time, by as much as waking up takes (the platform learns
// it), and the pacer polls the last microseconds: a batch that starts late loses
// that time for good, as the pacer does not catch up.
void wait_for_message_or_frame_time(int64_t now) {
    const int64_t ticks_per_second = pacer.counter_available ? pacer.counter_frequency : 1000;
    const int64_t left_us = (pacer.next_frame_time - now) * 1000000 / ticks_per_second;
    if (left_us > 0) plat_wait_message(static_cast<unsigned>(left_us));
}

// A sound output slower than the machine's sound (a device takes 44100 frames a
// second, the machine makes some 44620 at full speed) paces the machine: the
// streaming then waits inside nearly every batch for the output to play past the
// block it writes next, a wake-up of its own beside the pacer's. The next batch
// starts once that wait would be over instead, so that the period stays one wait.
void wait_also_for_the_sound() {
    const int64_t sound_us = sound_block_wait_us();
    if (sound_us <= 0) return;
    const int64_t ticks_per_second = pacer.counter_available ? pacer.counter_frequency : 1000;
    pacer.next_frame_time = std::max(pacer.next_frame_time, pacer_now() + sound_us * ticks_per_second / 1000000);
}

}  // namespace

void pacer_init() {
    int64_t frequency = 0;
    last_ms = 0;
    ms_wraps = 0;
    if (plat_counter_frequency(&frequency) && frequency > 0) {
        pacer.counter_available = true;
        pacer.counter_frequency = frequency;
        pacer.frame_period = static_cast<uint32_t>(static_cast<double>(frequency) / kFramesPerSecond);
    } else {
        pacer.counter_available = false;
        pacer.counter_frequency = 0;
        pacer.frame_period = 33;
        last_ms = plat_time_ms();
    }
    pacer.next_frame_time = pacer_now();
    pacer.frame_start_time = pacer.next_frame_time;
}

int64_t pacer_now() {
    if (pacer.counter_available) return plat_counter();
    const uint32_t now = plat_time_ms();
    if (now < last_ms) ms_wraps += int64_t{1} << 32;
    last_ms = now;
    return ms_wraps + now;
}

// A linked second machine without a game is not stepped; the frame then ends with
// the first machine's own frame end. A frame is at most 70386 clocks, a step at least 2 on the
// LCD's scale: a batch that runs far more steps than that ends anyway, so that a machine that
// counts no frame end cannot hold the window.
constexpr long max_steps_per_batch = 4000000;
void run_batch() { run_frame_batch(max_steps_per_batch); }

bool main_loop_pass(int* quit_code) {
    int code = 0;
    switch (plat_pump_one(&code)) {
        case PLAT_PUMP_QUIT:
            if (quit_code) *quit_code = code;
            return false;
        case PLAT_PUMP_DISPATCHED:
            run_deferred_events();
            return true;
        case PLAT_PUMP_IDLE:
            break;
    }
    if (!emulating || !has_game(GB1) || paused || !options) {
        plat_sleep_ms(50);
        run_deferred_events();
        return true;
    }
    pacer.frame_start_time = pacer_now();
    if (!speedup && pacer.frame_start_time < pacer.next_frame_time) {
        if (options->reduce_cpu_usage) wait_for_message_or_frame_time(pacer.frame_start_time);
        return true;
    }

    ++machine_busy;
    batch_runner();
    --machine_busy;
    // No catching up: a late batch does not make the next ones earlier.
    pacer.next_frame_time = pacer.frame_start_time + static_cast<int64_t>(pacer.frame_period);
    wait_also_for_the_sound();

    if (options->video_auto_frameskip) {
        if (pacer_now() > pacer.next_frame_time) {
            if (options->video_frame_skip <= 8) ++options->video_frame_skip;
        } else if (options->video_frame_skip > 0) {
            --options->video_frame_skip;
        }
        set_window_title(true);
    }
    frames = 0;

    // The commands that waited for the batch first; one of them may have ended the program.
    run_deferred_events();
    if (options && options->reduce_cpu_usage && !speedup) wait_for_message_or_frame_time(pacer_now());
    return true;
}

std::string command_line_path(const char* command_line, const std::string& start_directory, size_t limit) {
    if (!command_line || limit == 0) return {};
    // Any path names a file, a short one such as "a.gb" too.
    const std::string line(command_line);
    std::string path;
    const size_t quote = line.find('"');
    if (quote != std::string::npos) path = line.substr(quote + 1, line.size() - 1 - (quote + 1));
    else path = line;
    if (path.empty()) return {};
    if (path[0] != plat_path_separator && !start_directory.empty()) {
        path = start_directory + plat_path_separator + path;
    }
    if (path.size() > limit - 1) path.resize(limit - 1);
    return path;
}

bool program_startup(void* instance, const char* command_line) {
    install_front_end_host();
    hinst = instance;
    const std::string start_directory = plat_current_directory();
    paused = menupause = false;
    control_pressed = 0;
    program_running = false;
    clear_deferred_events();
    reset_run_state();
    // Until the loop runs, window commands wait: the start-up's own message boxes
    // run nested loops while a machine is being made or loaded.
    machine_busy = 1;

    menu = plat_menu_load(501);
    hwnd = plat_window_create(emu_title, 150, 150, 320, 288, menu, WindowProcedure, 601);
    if (!hwnd) {
        debug_print("Creating the main window failed!");
        return fail_startup();
    }
    plat_rect client;
    if (plat_window_client_rect(hwnd, &client)) {
        sizen_w = 320 - (client.right - client.left);
        sizen_h = 288 - (client.bottom - client.top);
    }
    target_blt_rect = client;

    options = new (std::nothrow) program_configuration();
    GB1 = new (std::nothrow) gb_system();
    if (!options || !GB1 || !GB1->init() || !sgb_init()) {
        debug_print("Error: Not enough memory!");
        return fail_startup();
    }
    GB = GB1;
    if (!Init_DD()) {
        debug_print("DirectDraw Init failed! Quitting...");
        return fail_startup();
    }
    pacer_init();
    const std::string executable = plat_executable_path();
    options->program_directory = executable.empty() ? start_directory : directory_of(executable);
    if (!apply_settings_hook) apply_settings_hook = init_menu_options;
    read_config_file();

    plat_window_show(hwnd);
    if (!Init_DI()) {
        debug_print("DirectInput init failed");
        return fail_startup();
    }
    start_sound();
    plat_window_accept_drops(hwnd, true);
    load_command_line(command_line, start_directory);
    place_picture();

    machine_busy = 0;
    program_running = true;
    return true;
}

int WinMain(void* instance, void*, const char* command_line, int) {
    if (!program_startup(instance, command_line)) return 1;
    int code = 0;
    while (main_loop_pass(&code)) {
    }
    return code;
}
