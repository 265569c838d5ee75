// The commands of menu 501: loading and closing games in either machine, resets,
// system types, the pause, save-state slots, the external device, window sizes,
// colours, filters, frame skip, sound, controls and the about box.
#include "menu_commands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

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
#include "resources.h"
#include "sound.h"
#include "strings.h"
#include "window_state.h"

namespace {

constexpr menu_choice gb1_system_items[] = {
    {221, 0}, {219, 1}, {220, 2}, {212, 3}, {213, 4}, {215, 5}, {216, 6},
};
constexpr menu_choice gb2_system_items[] = {
    {1606, 0}, {1604, 1}, {1605, 2}, {1602, 3}, {1603, 4},
};
constexpr menu_choice border_option_items[] = {{217, 1}, {218, 2}};
constexpr menu_choice state_slot_items[] = {
    {224, 0}, {225, 1}, {226, 2}, {227, 3}, {228, 4}, {229, 5}, {230, 6}, {231, 7}, {232, 8}, {233, 9},
};
constexpr menu_choice device_items[] = {{1500, 0}, {1501, 1}};
constexpr menu_choice colour_scheme_items[] = {{244, 0}, {847, 1}, {245, 2}, {846, 3}};
constexpr menu_choice filter_items[] = {{946, 0}, {947, 1}, {948, 2}, {949, 3}, {1999, 4}};
constexpr menu_choice border_filter_items[] = {{970, 0}, {971, 1}, {972, 2}, {973, 3}, {1972, 4}};
// There is no item 255.
constexpr menu_choice frame_skip_items[] = {
    {248, 0}, {249, 1}, {250, 2}, {251, 3}, {252, 4}, {253, 5}, {254, 6}, {256, 7}, {257, 8}, {258, 9},
};
constexpr menu_choice lowpass_items[] = {{277, 0}, {275, 1}, {276, 2}};
constexpr menu_choice volume_items[] = {{279, 1}, {280, 2}, {281, 3}, {282, 4}};
constexpr menu_choice joystick_items[] = {{396, 0}, {397, 1}, {398, 2}, {399, 3}};

constexpr menu_toggle setting_toggle_items[] = {
    {234, &program_configuration::speedup_skip_9_frames},
    {235, &program_configuration::speedup_sound_off},
    {236, &program_configuration::halt_on_unknown_opcode},
    {265, &program_configuration::reduce_cpu_usage},
    {444, &program_configuration::video_auto_frameskip},
    {959, &program_configuration::video_filter_mmx},  // Scale2x reads it at each call: no rebuild
    {262, &program_configuration::video_mix_frames},
    {982, &program_configuration::video_gbc_real_colors},
    {263, &program_configuration::video_sprite_limit},
    {264, &program_configuration::video_lcd_off_clear},
    {267, &program_configuration::video_visual_rumble},
    {278, &program_configuration::sound_reverse_stereo},
    {266, &program_configuration::opposite_directions_allowed},
};

// The user's layer and channel switches: not settings, one bit each.
struct bit_toggle {
    int id;
    int* word;
    int bit;
};
const bit_toggle bit_toggles[] = {
    {259, &video_enable, 1}, {260, &video_enable, 2}, {261, &video_enable, 4},
    {271, &sound_enable, 1}, {272, &sound_enable, 2}, {273, &sound_enable, 4}, {274, &sound_enable, 8},
};

// ---- the steps of the commands

void load_rom_gb1() {
    load_game(GB1, game_origin::menu, [] {
        if (!DoFileOpen(hwnd, 1)) debug_print(str_table[STR_ERROR_LOADING_ROM]);
    });
}

void load_rom_gb2() {
    if (!has_game(GB1)) {
        debug_print("Load GB1 rom first.");
        return;
    }
    if (!start_link() || !GB2) return;
    load_game(GB2, game_origin::menu, [] {
        if (!DoFileOpen(hwnd, 2)) debug_print(str_table[STR_ERROR_LOADING_ROM]);
    });
}

void load_same_as_gb1() {
    if (!has_game(GB1)) return;
    if (!start_link() || !GB2) return;
    load_game(GB2, game_origin::same_as_first, [] { GB2->load_rom(gb1_loaded_file_name.c_str()); });
}

void choose_gb1_system(int type, int) {
    set_system_type(GB1, type);
    check_menu_group(menu_gb1_system, GB1->system_type);
}

void choose_gb2_system(int type, int) {
    if (!GB2) {
        if (!link_second_machine() || !GB2) return;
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
// and choosing the new filter again tries once more.
void choose_filter(int filter, int) {
    const int previous = options->video_filter;
    if (previous == filter) return;
    check_menu_group(menu_filter, filter);
    options->video_filter = filter;
    filter_width = filter_height = filter_factor(filter);
    if (change_filter()) return;
    options->video_filter = previous;
    check_menu_group(menu_filter, previous);
}

void choose_border_filter(int filter, int) {
    const int previous = options->video_border_filter;
    if (previous == filter) return;
    check_menu_group(menu_border_filter, filter);
    options->video_border_filter = filter;
    border_filter_width = border_filter_height = filter_factor(filter);
    if (change_filter()) return;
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
        plat_menu_check(menu, 270, true);
        options->sound_on = 1;
    } else {
        FSOUND_StopSound(channel_n);
        plat_menu_check(menu, 270, false);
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
        if (id == 262) install_presenter(value);
        // Real colours: switching on rebuilds the tables only where they show, for a
        // game in Color mode; switching off always goes back to the plain ones.
        if (id == 982 && (!value || (has_game(GB1) && GB1->gbc_mode))) mix_gbc_colors();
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
        plat_menu_check(menu, 211, true);
        menupause = paused = true;
    } else {
        plat_menu_check(menu, 211, false);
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
        case 200: load_rom_gb1(); return;
        case 202: close_game(GB1); return;
        case 201:
            if (has_game(GB1)) PrintROMinfo();
            return;
        case 1600: load_rom_gb2(); return;
        case 1607: load_same_as_gb1(); return;
        case 1611: close_game(GB2); return;
        case 612:
            if (GB2) soft_reset = 2;
            return;
        case 1601: hard_reset(GB2); return;
        case 204: plat_dialog_modal(res::DIALOG_DIRECTORIES, hwnd, FolderProc, 0); return;
        case 205: plat_dialog_modal(res::DIALOG_CHEATS, hwnd, ChtProc, 0); return;
        case 203: plat_window_close(hwnd); return;
        case 610: soft_reset = 1; return;
        case 210: hard_reset_gb1(); return;
        case 211: toggle_user_pause(); return;
        case 222:
            if (has_game(GB1)) GB1->load_state();
            return;
        case 223:
            if (has_game(GB1)) GB1->save_state();
            return;
        case 240: case 241: case 242: case 243: set_window_size(id - 239); return;
        case 270: toggle_sound(); return;
        case 291: open_key_dialog(res::DIALOG_CONTROLS, 0); return;
        case 292: case 293: case 294: open_key_dialog(res::DIALOG_MULTI_CONTROLS, id - 291); return;
        case 2222: open_key_dialog(res::DIALOG_JOYSTICK, -1); return;
        case 295: open_key_dialog(res::DIALOG_SENSOR, -1); return;
        case 400: show_about(); return;
        default: break;
    }
    if (!run_toggle(id)) run_radio(id);
}
