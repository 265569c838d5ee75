// The main window's procedure: activation and the pause, the menu and move/size
// loops, the picture's place, dropped files, the hot keys, the commands that wait
// for a machine call, and the shutdown.
#include "window_messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "GB.h"
#include "SGB.h"
#include "config.h"
#include "config_file.h"
#include "directdraw.h"
#include "directinput.h"
#include "game_session.h"
#include "host.h"
#include "key_names.h"
#include "menu_commands.h"
#include "menu_ids.h"
#include "sound.h"
#include "strings.h"
#include "window_state.h"

int machine_busy = 0;
bool program_running = false;

namespace {

struct deferred_event {
    plat_event event;
    std::vector<std::string> files;
};
std::vector<deferred_event> deferred;
constexpr size_t kMaxDeferred = 64;

// The layer switches of F5 to F7: the bit of video_enable, the menu item, the name
// on the message line.
struct layer_key {
    int vk;
    int bit;
    int item;
    const char* name;
};
constexpr layer_key layer_keys[] = {
    {VK_F5, 1, IDM_ENABLE_BG, "BG"},
    {VK_F6, 2, IDM_ENABLE_WIN, "WIN"},
    {VK_F7, 4, IDM_ENABLE_SPRITES, "Sprites"},
};

// Colour-preset rows of the keys 1 to 9, 0, backslash and equals.
int preset_row(int vk) {
    if (vk >= VK_1 && vk <= VK_9) return vk - VK_1;
    switch (vk) {
        case VK_0: return 9;
        case VK_OEM_5: return 10;
        case VK_OEM_PLUS: return 11;
        default: return -1;
    }
}

// A key the key dialogs assigned to a player (or as a special key) is a game key:
// it does not also quit.
bool is_game_key(int scan) {
    if (!options || scan <= 0) return false;
    for (const auto& keys : options->player_keys)
        for (int key : keys)
            if (key == scan) return true;
    for (int key : {options->key_l, options->key_r, options->key_speedup, options->key_sensor_left,
                    options->key_sensor_right, options->key_sensor_up, options->key_sensor_down})
        if (key == scan) return true;
    return false;
}

void activate(const plat_event& e) {
    const bool game = has_game(GB1);
    if (game && border_condition() && draw_border) draw_border();
    if (!game || paused) redraw_pictures();
    control_pressed = 0;
    // An activation that arrives while the window is minimised is a deactivation.
    const bool activated = (e.active == 1 || e.active == 2) && !e.minimized;
    if (activated) {
        if (menupause) return;
        paused = false;
        if (game) sound_mute(false);
    } else {
        paused = true;
        speedup_release();
        sound_mute(true);
    }
}

bool is_image_path(const std::string& path) {
    // Case-sensitive substring tests anywhere in the path, folders included: ".gbc"
    // matches through ".gb", a mixed-case ".Gb" matches nothing.
    static const char* const extensions[] = {".zip", ".ZIP", ".sgb", ".SGB", ".GB", ".gb"};
    for (const char* ext : extensions)
        if (path.find(ext) != std::string::npos) return true;
    return false;
}

void drop_files(const plat_event& e) {
    if (e.file_count >= 1 && e.files && e.files[0]) {
        const std::string path(e.files[0], strnlen(e.files[0], 499));
        load_game(GB1, game_origin::drop, [&] {
            if (is_image_path(path)) {
                GB1->load_rom(path.c_str());
            } else {
                debug_print(str_table[STR_NOT_A_GB_ROM]);
                GB1->rom_loaded = 0;
            }
        });
    } else if (has_game(GB1)) {
        save_battery(GB1);
    }
    plat_window_to_front(hwnd);
}

void next_state_slot() {
    if (state_slot >= 0 && state_slot <= 9) plat_menu_check(menu, IDM_STATE_SLOT_0 + state_slot, false);
    state_slot = state_slot >= 0 && state_slot < 9 ? state_slot + 1 : 0;
    std::snprintf(dx_message, sizeof dx_message, "%s %d.", str_table[STR_CURRENT_SLOT], state_slot);
    message_time = 40;
    plat_menu_check(menu, IDM_STATE_SLOT_0 + state_slot, true);
}

void toggle_layer(const layer_key& layer) {
    const bool on = (video_enable & layer.bit) == 0;
    plat_menu_check(menu, layer.item, on);
    if (on) video_enable |= layer.bit;
    else video_enable &= ~layer.bit;
    std::snprintf(dx_message, sizeof dx_message, "%s %s.", layer.name, on ? "on" : "off");
    message_time = 30;
}

// Only a monochrome cartridge in Color mode takes the presets: a Color game keeps
// its own palettes, and monochrome mode has no palette RAM to recolour.
void colour_preset(int row) {
    if (!GB || !GB->gbc_mode || (GB->rom_info && GB->rom_info->gbc_feature)) return;
    gb_scheme_rows rows;
    if (gbc_dmg_preset_colors(row, rows)) set_monochrome_colours(GB, rows);
}

void shutdown_program() {
    if (has_game(GB1)) save_battery(GB1);
    if (has_game(GB2)) save_battery(GB2);
    // A sound setting that a held speed-up key keeps off is stored as the user set it.
    speedup_release();
    write_config_file();
    cleanup();
    program_running = false;
    plat_post_quit(0);
}

}  // namespace

void defer_event(const plat_event& e) {
    if (deferred.size() >= kMaxDeferred) return;
    deferred_event d{e, {}};
    if (e.type == PLAT_EV_DROP_FILES) {
        for (int i = 0; i < e.file_count && e.files; ++i) d.files.emplace_back(e.files[i] ? e.files[i] : "");
    }
    d.event.files = nullptr;
    d.event.file_count = static_cast<int>(d.files.size());
    deferred.push_back(std::move(d));
}

void run_deferred_events() {
    static bool replaying = false;
    if (replaying || machine_busy || deferred.empty()) return;
    replaying = true;
    while (!deferred.empty() && !machine_busy && hwnd) {
        deferred_event d = std::move(deferred.front());
        deferred.erase(deferred.begin());
        std::vector<const char*> files;
        for (const std::string& f : d.files) files.push_back(f.c_str());
        d.event.files = files.empty() ? nullptr : files.data();
        d.event.file_count = static_cast<int>(files.size());
        if (d.event.type == PLAT_EV_CLOSE) plat_window_close(hwnd);
        else WindowProcedure(hwnd, d.event);
    }
    if (!hwnd) deferred.clear();
    replaying = false;
}

void clear_deferred_events() { deferred.clear(); }

void cleanup() {
    delete GB1;
    GB1 = nullptr;
    delete GB2;
    GB2 = nullptr;
    GB = nullptr;
    // Nothing is linked once the machines are gone.
    multiple_gb = 0;
    current_gb = 1;
    memory_another = nullptr;
    delete options;
    options = nullptr;
    sgb_end();
    Kill_DD();
    Kill_DI();
    FSOUND_Close();
    FSbuffer = nullptr;
}

void place_picture() {
    plat_rect r;
    if (!hwnd || !plat_window_client_rect(hwnd, &r)) return;
    if (multiple_gb) r.right = r.left + (r.right - r.left) / 2;
    if (border_condition()) {
        // The game's place inside the 256x224 frame: (48, 40) to (208, 184).
        const double w = (r.right - r.left) / 256.0;
        const double h = (r.bottom - r.top) / 224.0;
        r.left += static_cast<int>(std::lround(48 * w));
        r.right = r.left + static_cast<int>(std::lround(160 * w));
        r.top += static_cast<int>(std::lround(40 * h));
        r.bottom = r.top + static_cast<int>(std::lround(144 * h));
        target_blt_rect = r;
        if (draw_border) draw_border();
        if (sgb_mask == 1 && draw_screen) draw_screen();
    }
    target_blt_rect = r;
    if (!has_game(GB1) || paused) redraw_pictures();
}

bool handle_hot_key(const plat_event& e) {
    switch (e.vk) {
        case VK_CONTROL:
            control_pressed = 1;
            return true;
        case VK_ESCAPE:
            if (!is_game_key(e.scan)) plat_window_close(hwnd);
            return true;
        case VK_F:  // Ctrl+F
            if (control_pressed) soft_reset = 1;
            return true;
        case VK_P:  // Ctrl+P
            if (control_pressed) toggle_user_pause();
            return true;
        case VK_R:  // Ctrl+R
            if (control_pressed) hard_reset_gb1();
            return true;
        case VK_F2:
            if (has_game(GB1)) GB1->save_state();
            return true;
        case VK_F3:
            next_state_slot();
            return true;
        case VK_F4:
            if (has_game(GB1)) GB1->load_state();
            return true;
        default:
            break;
    }
    for (const layer_key& layer : layer_keys) {
        if (layer.vk != e.vk) continue;
        toggle_layer(layer);
        return true;
    }
    const int row = preset_row(e.vk);
    if (row < 0) return false;
    colour_preset(row);
    return true;
}

bool WindowProcedure(plat_window*, const plat_event& e) {
    switch (e.type) {
        case PLAT_EV_CLOSE:
        case PLAT_EV_DROP_FILES:
        case PLAT_EV_COMMAND:
        case PLAT_EV_KEY_DOWN:
        case PLAT_EV_KEY_UP:
            // A message box shown from inside a machine call runs a nested loop: a
            // command that deletes, resets or replaces a machine waits for the call.
            if (machine_busy) {
                defer_event(e);
                return true;
            }
            break;
        default:
            break;
    }
    if (e.type == PLAT_EV_DESTROY) {
        if (program_running) shutdown_program();
        hwnd = nullptr;
        menu = nullptr;
        return true;
    }
    // Before the settings and the first machine exist (and after the shutdown)
    // everything gets the default handling.
    if (!options || !GB1) return false;
    switch (e.type) {
        case PLAT_EV_ACTIVATE:
            activate(e);
            return true;
        case PLAT_EV_SIZE:
            place_picture();
            return true;
        case PLAT_EV_ENTER_SIZEMOVE:
        case PLAT_EV_INIT_MENU:
            sound_mute(true);
            return true;
        case PLAT_EV_EXIT_SIZEMOVE:
            unmute_if_running();
            place_picture();
            return true;
        case PLAT_EV_EXIT_MENU:
            unmute_if_running();
            if (border_condition() && draw_border) draw_border();
            return true;
        case PLAT_EV_KEY_DOWN: {
            ++machine_busy;
            const bool handled = handle_hot_key(e);
            --machine_busy;
            return handled;
        }
        case PLAT_EV_KEY_UP:
            if (e.vk == VK_CONTROL) control_pressed = 0;
            return true;
        case PLAT_EV_DROP_FILES:
            ++machine_busy;
            drop_files(e);
            --machine_busy;
            return true;
        case PLAT_EV_COMMAND:
            ++machine_busy;
            handle_menu_command(plat_command_param(e));
            --machine_busy;
            return true;
        default:
            return false;
    }
}
