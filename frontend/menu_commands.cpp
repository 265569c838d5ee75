// The commands of menu 501: loading and closing games in either machine, resets,
// system types, the pause, save-state slots, the external device, window sizes,
// colours, filters, frame skip, sound, controls and the about box.
#include "menu_commands.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "GB.h"
#include "SGB.h"
#include "cartridge_report.h"
#include "colors.h"
#include "config.h"
#include "dialogs.h"
#include "directdraw.h"
#include "directinput.h"
#include "filters.h"
#include "game_session.h"
#include "host.h"
#include "key_dialogs.h"
#include "menu_ids.h"
#include "resources.h"
#include "safe_file.h"
#include "sound.h"
#include "strings.h"
#include "window_state.h"

namespace {

constexpr menu_choice gb1_system_items[] = {
    {IDM_SYSTEM_AUTOMATIC, 0}, {IDM_SYSTEM_ORIGINAL, 1}, {IDM_SYSTEM_POCKET, 2},       {IDM_SYSTEM_GBA, 3},
    {IDM_SYSTEM_COLOR, 4},     {IDM_SYSTEM_SUPER_GB, 5}, {IDM_SYSTEM_SUPER_GB_2, 6},
};
constexpr menu_choice gb2_system_items[] = {
    {IDM_GB2_SYSTEM_AUTOMATIC, 0}, {IDM_GB2_SYSTEM_ORIGINAL, 1}, {IDM_GB2_SYSTEM_POCKET, 2},
    {IDM_GB2_SYSTEM_GBA, 3},       {IDM_GB2_SYSTEM_COLOR, 4},
};
constexpr menu_choice border_option_items[] = {
    {IDM_GBC_WITH_SGB_BORDER, 1}, {IDM_GBC_WITH_INITIAL_SGB_BORDER, 2},
};
constexpr menu_choice state_slot_items[] = {
    {IDM_STATE_SLOT_0, 0},     {IDM_STATE_SLOT_0 + 1, 1}, {IDM_STATE_SLOT_0 + 2, 2}, {IDM_STATE_SLOT_0 + 3, 3},
    {IDM_STATE_SLOT_0 + 4, 4}, {IDM_STATE_SLOT_0 + 5, 5}, {IDM_STATE_SLOT_0 + 6, 6}, {IDM_STATE_SLOT_0 + 7, 7},
    {IDM_STATE_SLOT_0 + 8, 8}, {IDM_STATE_SLOT_9, 9},
};
constexpr menu_choice device_items[] = {{IDM_DEVICE_NONE, 0}, {IDM_DEVICE_BARCODE_BOY, 1}};
constexpr menu_choice colour_scheme_items[] = {
    {IDM_COLOR_BLACK_WHITE, 0}, {IDM_COLOR_GRAY, 1}, {IDM_COLOR_LCD_BROWN, 2}, {IDM_COLOR_LCD_GREEN, 3},
};
constexpr menu_choice filter_items[] = {
    {IDM_FILTER_NONE, 0}, {IDM_FILTER_SOFTWARE_2X, 1}, {IDM_FILTER_SCALE_2X, 2}, {IDM_FILTER_BLUR, 3},
    {IDM_FILTER_SCALE_3X, 4},
};
constexpr menu_choice border_filter_items[] = {
    {IDM_BORDER_FILTER_NONE, 0}, {IDM_BORDER_FILTER_SOFTWARE_2X, 1}, {IDM_BORDER_FILTER_SCALE_2X, 2},
    {IDM_BORDER_FILTER_BLUR, 3}, {IDM_BORDER_FILTER_SCALE_3X, 4},
};
// There is no item 255.
constexpr menu_choice frame_skip_items[] = {
    {IDM_FRAME_SKIP_0, 0}, {IDM_FRAME_SKIP_1, 1}, {IDM_FRAME_SKIP_2, 2}, {IDM_FRAME_SKIP_3, 3},
    {IDM_FRAME_SKIP_4, 4}, {IDM_FRAME_SKIP_5, 5}, {IDM_FRAME_SKIP_6, 6}, {IDM_FRAME_SKIP_7, 7},
    {IDM_FRAME_SKIP_8, 8}, {IDM_FRAME_SKIP_9, 9},
};
constexpr menu_choice lowpass_items[] = {{IDM_LOWPASS_NONE, 0}, {IDM_LOWPASS_LEVEL_1, 1}, {IDM_LOWPASS_LEVEL_2, 2}};
constexpr menu_choice volume_items[] = {
    {IDM_VOLUME_100, 1}, {IDM_VOLUME_200, 2}, {IDM_VOLUME_300, 3}, {IDM_VOLUME_400, 4},
};
constexpr menu_choice joystick_items[] = {
    {IDM_JOYSTICK_PLAYER_1, 0}, {IDM_JOYSTICK_PLAYER_2, 1}, {IDM_JOYSTICK_PLAYER_3, 2}, {IDM_JOYSTICK_PLAYER_4, 3},
};

constexpr menu_toggle setting_toggle_items[] = {
    {IDM_SPEEDUP_SKIP_9_FRAMES, &program_configuration::speedup_skip_9_frames},
    {IDM_SPEEDUP_SOUND_OFF, &program_configuration::speedup_sound_off},
    {IDM_HALT_ON_UNKNOWN_OPCODE, &program_configuration::halt_on_unknown_opcode},
    {IDM_REDUCE_CPU_USAGE, &program_configuration::reduce_cpu_usage},
    {IDM_AUTO_FRAMESKIP, &program_configuration::video_auto_frameskip},
    {IDM_FILTER_USE_MMX, &program_configuration::video_filter_mmx},  // Scale2x reads it at each call: no rebuild
    {IDM_MIX_FRAMES, &program_configuration::video_mix_frames},
    {IDM_GBC_REAL_COLORS, &program_configuration::video_gbc_real_colors},
    {IDM_SPRITE_LIMIT, &program_configuration::video_sprite_limit},
    {IDM_LCD_OFF_EMPTY_SCREEN, &program_configuration::video_lcd_off_clear},
    {IDM_VISUAL_RUMBLE, &program_configuration::video_visual_rumble},
    {IDM_REVERSE_STEREO, &program_configuration::sound_reverse_stereo},
    {IDM_ALLOW_OPPOSITE_DIRECTIONS, &program_configuration::opposite_directions_allowed},
};

// The user's layer and channel switches: not settings, one bit each.
struct bit_toggle {
    int id;
    int* word;
    int bit;
};
const bit_toggle bit_toggles[] = {
    {IDM_ENABLE_BG, &video_enable, 1}, {IDM_ENABLE_WIN, &video_enable, 2}, {IDM_ENABLE_SPRITES, &video_enable, 4},
    {IDM_CHANNEL_1, &sound_enable, 1}, {IDM_CHANNEL_2, &sound_enable, 2}, {IDM_CHANNEL_3, &sound_enable, 4},
    {IDM_CHANNEL_4, &sound_enable, 8},
};

// ---- the steps of the commands

void load_rom_gb1() {
    load_game(GB1, game_origin::menu, [] {
        if (!DoFileOpen(hwnd, 1)) debug_print(str_table[STR_ERROR_LOADING_ROM]);
    });
}

// The second machine takes its image before anything is linked: only once the game is in
// does the first machine leave Super Game Boy mode and the window double its width, so that
// a cancel or a failed load leaves the running game as it was.
void load_into_second_machine(game_origin origin, void (*read_image)()) {
    if (!prepare_gb2() || !GB2) return;
    load_game(GB2, origin, [read_image] {
        read_image();
        if (has_game(GB2) && !start_link()) GB2->rom_loaded = 0;
    });
}

void load_rom_gb2() {
    if (!has_game(GB1)) {
        debug_print("Load GB1 rom first.");
        return;
    }
    load_into_second_machine(game_origin::menu, [] {
        if (!DoFileOpen(hwnd, 2)) debug_print(str_table[STR_ERROR_LOADING_ROM]);
    });
}

// Whether the image "Load same as GB1" takes (the one last opened with File > Load
// rom..., not one dropped or named on the command line) can be opened. If not, the
// message names what could not be opened, and nothing is linked.
bool same_image_can_be_opened(const std::string& path) {
    // Opened as the loader opens it: a folder, pipe or device of that name is refused at once.
    const int fd = path.empty() ? -1 : open_regular_file(path.c_str());
    if (fd >= 0) {
        close(fd);
        return true;
    }
    const std::string what = path.empty() ? "No image has been opened with File > Load rom... yet." : path;
    debug_print((std::string(str_table[STR_CANNOT_OPEN_FILE]) + "\n" + what).c_str());
    return false;
}

void load_same_as_gb1() {
    if (!has_game(GB1)) return;
    if (!same_image_can_be_opened(gb1_loaded_file_name)) return;
    load_into_second_machine(game_origin::same_as_first, [] { GB2->load_rom(gb1_loaded_file_name.c_str()); });
}

void choose_gb1_system(int type, int) {
    set_system_type(GB1, type);
    check_menu_group(menu_gb1_system, GB1->system_type);
}

void choose_gb2_system(int type, int) {
    if (!GB2) {
        if (!init_gb2() || !GB2) return;
        multiple_gb = 0;  // the second machine exists, unlinked
    }
    set_system_type(GB2, type);
    check_menu_group(menu_gb2_system, GB2->system_type);
}

// Choosing the item of the current value clears the setting and unchecks it.
void toggling_radio(int& setting, int value, int none, const menu_group& group, int id) {
    if (setting == value) {
        setting = none;
        plat_menu_check(menu, id, false);
    } else {
        setting = value;
        check_menu_group(group, value);
    }
}

void choose_border_option(int value, int id) {
    // Takes effect at the machine's next reset that derives the mode.
    toggling_radio(options->gbc_sgb_border, value, 0, menu_border_option, id);
}

void choose_joystick_player(int value, int id) {
    toggling_radio(options->joystick_player, value, -1, menu_joystick, id);
}

void choose_slot(int slot, int) {
    state_slot = slot;
    check_menu_group(menu_state_slot, slot);
}

void choose_device(int device, int) {
    connected_device = device;
    reset_devices();
    check_menu_group(menu_device, device);
}

void choose_colour_scheme(int scheme, int) {
    options->video_gb_palette = scheme;
    check_menu_group(menu_colour_scheme, scheme);
    // A Color game in Color mode keeps its own palettes; any other picture takes
    // the scheme at once, with or without a game.
    if (!GB || (GB->gbc_mode && GB->rom_info && GB->rom_info->gbc_feature)) return;
    gb_scheme_rows rows;
    if (gb_scheme_colors(scheme, rows)) set_monochrome_colours(GB, rows);
}

// A filter change that cannot make its surfaces keeps the old filter on screen;
// the setting and the marks go back to it, so that the menu shows what is drawn
// and choosing the new filter again tries once more. While no frame runs (paused,
// or no game), the picture is drawn again at once through the new filter.
void show_new_filter() {
    if (!has_game(GB1) || paused) redraw_pictures();
}

void choose_filter(int filter, int) {
    const int previous = options->video_filter;
    if (previous == filter) return;
    check_menu_group(menu_filter, filter);
    options->video_filter = filter;
    filter_width = filter_height = filter_factor(filter);
    if (change_filter()) {
        show_new_filter();
        return;
    }
    options->video_filter = previous;
    check_menu_group(menu_filter, previous);
}

void choose_border_filter(int filter, int) {
    const int previous = options->video_border_filter;
    if (previous == filter) return;
    check_menu_group(menu_border_filter, filter);
    options->video_border_filter = filter;
    border_filter_width = border_filter_height = filter_factor(filter);
    if (change_filter()) {
        show_new_filter();
        return;
    }
    options->video_border_filter = previous;
    check_menu_group(menu_border_filter, previous);
}

void choose_frame_skip(int skip, int) {
    options->video_frame_skip = skip;
    check_menu_group(menu_frame_skip, skip);
}

void choose_lowpass(int level, int) {
    options->sound_lowpass = level;
    check_menu_group(menu_lowpass, level);
}

void choose_volume(int volume, int) {
    options->sound_volume = volume;
    check_menu_group(menu_volume, volume);
}

struct radio_command {
    const menu_group* group;
    void (*choose)(int value, int id);
};
const radio_command radio_commands[] = {
    {&menu_gb1_system, choose_gb1_system},
    {&menu_gb2_system, choose_gb2_system},
    {&menu_border_option, choose_border_option},
    {&menu_state_slot, choose_slot},
    {&menu_device, choose_device},
    {&menu_colour_scheme, choose_colour_scheme},
    {&menu_filter, choose_filter},
    {&menu_border_filter, choose_border_filter},
    {&menu_frame_skip, choose_frame_skip},
    {&menu_lowpass, choose_lowpass},
    {&menu_volume, choose_volume},
    {&menu_joystick, choose_joystick_player},
};

// The window size for n times the picture: the frame while a border is shown (only
// the initial-border option's counts here), then the linked size over it.
void set_window_size(int n) {
    options->video_size = n;
    if (sgb_mode || (options->gbc_sgb_border == 2 && border_uploaded)) {
        resize_window(256, 224);
        if (draw_border) draw_border();
    } else {
        resize_window(160, 144);
    }
    if (multiple_gb) resize_window(320, 144);
}

void toggle_sound() {
    if (options->sound_on == -1) return;  // unavailable: no sound library
    if (options->sound_on == 0) {
        channel_n = FSOUND_PlaySound(FSOUND_FREE, FSbuffer);
        plat_menu_check(menu, IDM_SOUND_ON, true);
        options->sound_on = 1;
    } else {
        FSOUND_StopSound(channel_n);
        plat_menu_check(menu, IDM_SOUND_ON, false);
        options->sound_on = 0;
    }
}

void show_about() {
    char text[512];
    std::snprintf(text, sizeof text, str_table[STR_ABOUT], prg_version);
    plat_message_box(emu_title, text);
}

bool run_toggle(int id) {
    for (const menu_toggle& t : menu_setting_toggles) {
        if (t.id != id) continue;
        bool& value = options->*t.field;
        value = !value;
        plat_menu_check(menu, id, value);
        if (id == IDM_MIX_FRAMES) install_presenter(value);
        // Real colours: switching on rebuilds the tables only where they show, for a
        // game in Color mode; switching off always goes back to the plain ones.
        if (id == IDM_GBC_REAL_COLORS && (!value || (has_game(GB1) && GB1->gbc_mode))) mix_gbc_colors();
        return true;
    }
    for (const bit_toggle& t : bit_toggles) {
        if (t.id != id) continue;
        *t.word ^= t.bit;
        plat_menu_check(menu, id, (*t.word & t.bit) != 0);
        return true;
    }
    return false;
}

bool run_radio(int id) {
    for (const radio_command& r : radio_commands) {
        for (const menu_choice& c : *r.group) {
            if (c.id != id) continue;
            r.choose(c.value, id);
            return true;
        }
    }
    return false;
}

}  // namespace

const menu_group menu_gb1_system{gb1_system_items};
const menu_group menu_gb2_system{gb2_system_items};
const menu_group menu_border_option{border_option_items};
const menu_group menu_state_slot{state_slot_items};
const menu_group menu_device{device_items};
const menu_group menu_colour_scheme{colour_scheme_items};
const menu_group menu_filter{filter_items};
const menu_group menu_border_filter{border_filter_items};
const menu_group menu_frame_skip{frame_skip_items};
const menu_group menu_lowpass{lowpass_items};
const menu_group menu_volume{volume_items};
const menu_group menu_joystick{joystick_items};
const std::span<const menu_toggle> menu_setting_toggles{setting_toggle_items};

void toggle_user_pause() {
    if (!menupause) {
        sound_mute(true);
        plat_menu_check(menu, IDM_PAUSE, true);
        menupause = paused = true;
    } else {
        plat_menu_check(menu, IDM_PAUSE, false);
        if (has_game(GB1)) sound_mute(false);
        menupause = paused = false;
    }
}

void set_monochrome_colours(gb_system* machine, const gb_scheme_rows& rows) {
    for (int i = 0; i < 4; ++i) {
        machine->bg_palette[i] = rows.bg[i];
        machine->obj_palette[i] = rows.obj0[i];
        machine->obj_palette[4 + i] = rows.obj1[i];
    }
}

void check_menu_group(const menu_group& group, int value, int fallback_id) {
    bool found = false;
    for (const menu_choice& c : group) found = found || c.value == value;
    for (const menu_choice& c : group)
        plat_menu_check(menu, c.id, found ? c.value == value : c.id == fallback_id);
}

void handle_menu_command(uint32_t command_param) {
    if (!options || !GB1 || !hwnd) return;
    // A notification code in the high half is no menu selection.
    if (command_param > 0xFFFF) return;
    const int id = static_cast<int>(command_param);
    switch (id) {
        case IDM_LOAD_ROM: load_rom_gb1(); return;
        case IDM_CLOSE_ROM: close_game(GB1); return;
        case IDM_ROM_INFO:
            if (has_game(GB1)) PrintROMinfo();
            return;
        case IDM_GB2_LOAD_ROM: load_rom_gb2(); return;
        case IDM_GB2_LOAD_SAME_AS_GB1: load_same_as_gb1(); return;
        case IDM_GB2_CLOSE_ROM: close_game(GB2); return;
        case IDM_GB2_SOFT_RESET:
            if (GB2) soft_reset = 2;
            return;
        case IDM_GB2_HARD_RESET: hard_reset(GB2); return;
        case IDM_DIRECTORIES: plat_dialog_modal(res::DIALOG_DIRECTORIES, hwnd, FolderProc, 0); return;
        case IDM_GAME_GENIE: plat_dialog_modal(res::DIALOG_CHEATS, hwnd, ChtProc, 0); return;
        case IDM_EXIT: plat_window_close(hwnd); return;
        case IDM_SOFT_RESET: soft_reset = 1; return;
        case IDM_HARD_RESET: hard_reset_gb1(); return;
        case IDM_PAUSE: toggle_user_pause(); return;
        case IDM_STATE_LOAD:
            if (has_game(GB1)) GB1->load_state();
            return;
        case IDM_STATE_SAVE:
            if (has_game(GB1)) GB1->save_state();
            return;
        case IDM_SIZE_1X: case IDM_SIZE_2X: case IDM_SIZE_3X: case IDM_SIZE_4X:
            set_window_size(id - IDM_SIZE_1X + 1);
            return;
        case IDM_SOUND_ON: toggle_sound(); return;
        case IDM_CONTROLS_1: open_key_dialog(res::DIALOG_CONTROLS, 0); return;
        case IDM_CONTROLS_2: case IDM_CONTROLS_3: case IDM_CONTROLS_4:
            open_key_dialog(res::DIALOG_MULTI_CONTROLS, id - IDM_CONTROLS_1);
            return;
        case IDM_JOYSTICK_BUTTONS: open_key_dialog(res::DIALOG_JOYSTICK, -1); return;
        case IDM_SENSOR: open_key_dialog(res::DIALOG_SENSOR, -1); return;
        case IDM_ABOUT: show_about(); return;
        default: break;
    }
    if (!run_toggle(id)) run_radio(id);
}
