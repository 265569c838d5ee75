// The settings' application at start-up: the menu's check marks, the filters and
// their factors, the presenter and the window size.
#include "settings_apply.h"

#include "config.h"
#include "config_file.h"
#include "directdraw.h"
#include "filters.h"
#include "menu_commands.h"
#include "menu_ids.h"
#include "window_state.h"

namespace {

// The filters and the window size are corrected here: their values size surfaces
// and the window, and a damaged file must not choose either.
int filter_setting(int value) { return value >= 0 && value <= 4 ? value : 0; }

}  // namespace

void init_menu_options() {
    if (!options) return;
    program_configuration& c = *options;

    for (const menu_toggle& t : menu_setting_toggles) plat_menu_check(menu, t.id, c.*t.field);
    check_menu_group(menu_border_option, c.gbc_sgb_border);
    check_menu_group(menu_volume, c.sound_volume, IDM_VOLUME_100);
    // Level 3 or any other value leaves no low-pass item checked.
    check_menu_group(menu_lowpass, c.sound_lowpass);
    check_menu_group(menu_joystick, c.joystick_player);
    check_menu_group(menu_frame_skip, c.video_frame_skip);
    check_menu_group(menu_colour_scheme, c.video_gb_palette, IDM_COLOR_BLACK_WHITE);
    // -1 (no sound library last time) leaves the item checked.
    plat_menu_check(menu, IDM_SOUND_ON, c.sound_on != 0);

    c.video_border_filter = filter_setting(c.video_border_filter);
    check_menu_group(menu_border_filter, c.video_border_filter);
    border_filter_width = border_filter_height = filter_factor(c.video_border_filter);
    c.video_filter = filter_setting(c.video_filter);
    check_menu_group(menu_filter, c.video_filter);
    filter_width = filter_height = filter_factor(c.video_filter);
    change_filter();

    install_presenter(c.video_mix_frames);

    c.video_size = valid_video_size(c.video_size);
    resize_window(160, 144);
}
