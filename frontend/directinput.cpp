// Input: the keyboard and one joystick into the joypad lines of the machine being
// stepped, with autofire, soft reset, the tilt keys, speed-up and the view keys.
#include "directinput.h"

#include "GB.h"
#include "config.h"
#include "fsound.h"
#include "host.h"
#include "key_names.h"
#include "sound.h"
#include "window_state.h"

extern int sensor_dir[4];  // the held tilt keys: left, right, up, down

plat_keyboard* di_keyboard = nullptr;
plat_joystick* di_joystick = nullptr;
plat_joystick_info di_devices[PLAT_MAX_JOYSTICKS];
int num_devices = 0;
int joystick_device_index = -1;

int last_a[4] = {1, 1, 1, 1};
int last_b[4] = {1, 1, 1, 1};
int last_start[4] = {1, 1, 1, 1};
int last_select[4] = {1, 1, 1, 1};
int old_sound_on = 0;
int soft_reset = 0;

namespace {

// Set while the speed-up key holds the sound off, until the release half puts the
// saved setting back. Kept apart from `speedup`, which focus loss and every reset
// clear: a press after such a clear must not save the 0 it set itself.
bool speedup_sound_held = false;

// Only codes 1..255 can count as held, so an unset key (0 or negative) never does. A state byte
// marks its key held by its high bit.
inline bool held(const uint8_t* state, int code) {
    return code > 0 && code < 256 && (state[code] & 0x80) != 0;
}

// The line gets the autofire phase while its autofire key is held, and the phase
// flips; otherwise it follows the plain key.
inline void button(const uint8_t* state, int plain, int autofire, int& line, int& phase) {
    // Lines are active-low: 0 pressed, 1 released. While the autofire key is held, the line gets
    // the phase and the phase flips. With the phase starting at 1, successive polls write 1, 0, 1,
    // 0.
    if (held(state, autofire)) {
        line = phase;
        phase = phase == 0 ? 1 : 0;
    } else {
        line = held(state, plain) ? 0 : 1;
    }
}

// With the sound setting at -1 or no sound buffer, speed-up leaves the sound alone.
bool sound_usable() {
    return options->sound_on != -1 && FSbuffer != nullptr;
}

void speedup_step(const uint8_t* state) {
    if (held(state, options->key_speedup)) {
        // The setting is saved only on the poll that starts speed-up, and only if no saved setting
        // is pending. Later polls with the key still held must not save the 0 written here over
        // the real setting.
        if (!speedup && options->speedup_sound_off && !speedup_sound_held && sound_usable()) {
            old_sound_on = options->sound_on;
            options->sound_on = 0;
            speedup_sound_held = true;
            if (FSOUND_IsPlaying(channel_n)) FSOUND_StopSound(channel_n);
        }
        speedup = 1;
    } else {
        // This runs on every poll without the key. When nothing is held off, it only clears
        // speedup.
        speedup_release();
    }
}

void view_key_step(const uint8_t* state) {
    // View keys act only with a single machine, the first machine present and a main window.
    if (multiple_gb || !GB1 || !hwnd) return;
    int width = 0;
    if (held(state, options->key_l)) width = 240;
    else if (held(state, options->key_r)) width = 160;
    // key_l wins over key_r. The width is applied only to system type 3. For example, at window
    // scale 2, key_l gives a client area of 480 by 288 before sizen_w and sizen_h are added.
    if (width == 0 || GB1->system_type != 3) return;
    const int size = window_scale();
    plat_window_resize(hwnd, width * size + sizen_w, 144 * size + sizen_h);
}

bool read_keyboard(uint8_t* state) {
    if (!di_keyboard) return false;
    // A failed read reacquires the keyboard and skips this poll. The next poll tries again.
    if (plat_keyboard_read(di_keyboard, state)) return true;
    plat_keyboard_acquire(di_keyboard);
    return false;
}

}  // namespace

void speedup_release() {
    if (speedup_sound_held && options) {
        options->sound_on = old_sound_on;
        speedup_sound_held = false;
        // The channel restarts only when the restored setting is not 0 and the channel is not
        // already playing.
        if (options->sound_on != 0 && FSbuffer && !FSOUND_IsPlaying(channel_n))
            channel_n = FSOUND_PlaySound(FSOUND_FREE, FSbuffer);
    }
    speedup = 0;
}

bool EnumDeviceProc(const plat_joystick_info& info, void*) {
    // Once the table holds PLAT_MAX_JOYSTICKS entries, nothing more is stored and false is
    // returned.
    if (num_devices >= PLAT_MAX_JOYSTICKS) return false;
    di_devices[num_devices++] = info;
    return true;
}

plat_joystick* InitJoystickInput(const plat_joystick_info& info, plat_window* window) {
    plat_joystick* j = plat_joystick_open(info, window);
    if (!j) {
        debug_print("IDirectInput7::CreateDeviceEx FAILED\n");
        return nullptr;
    }
    // Any failing setup step closes the joystick and returns null. Only the dead-zone step prints
    // no message.
    if (!plat_joystick_set_range(j, PLAT_AXIS_X, -1000, 1000) ||
        !plat_joystick_set_range(j, PLAT_AXIS_Y, -1000, 1000)) {
        debug_print("IDirectInputDevice7::SetProperty(DIPH_RANGE) FAILED\n");
        plat_joystick_close(j);
        return nullptr;
    }
    if (!plat_joystick_set_deadzone(j, PLAT_AXIS_X, 2500) || !plat_joystick_set_deadzone(j, PLAT_AXIS_Y, 2500)) {
        plat_joystick_close(j);
        return nullptr;
    }
    plat_joystick_acquire(j);
    return j;
}

bool Init_DI() {
    // Releasing first keeps a repeated Init_DI from holding a second keyboard and joystick.
    Kill_DI();
    num_devices = 0;
    joystick_device_index = -1;
    di_keyboard = plat_keyboard_create(hwnd);
    if (!di_keyboard) {
        Kill_DI();
        return false;
    }
    plat_keyboard_acquire(di_keyboard);
    plat_joystick_enumerate(EnumDeviceProc, nullptr);
    // Only the first device whose type has the joystick low byte is tried. Its index is kept even
    // when opening it failed. Input setup still succeeds then, with di_joystick null.
    for (int i = 0; i < num_devices; ++i) {
        if ((di_devices[i].device_type & 0xFF) == PLAT_DEVICE_JOYSTICK) {
            di_joystick = InitJoystickInput(di_devices[i], hwnd);
            joystick_device_index = i;
            break;
        }
    }
    return true;
}

void Kill_DI() {
    if (di_keyboard) plat_keyboard_destroy(di_keyboard);
    di_keyboard = nullptr;
    if (di_joystick) plat_joystick_close(di_joystick);
    di_joystick = nullptr;
}

void poll_player_input(int player) {
    // The second machine always reads player 1's keys, whatever player is asked for.
    if (current_gb == 2) player = 1;
    if (player < 0 || player > 3 || !options || !GB) return;
    uint8_t state[256];
    if (!read_keyboard(state)) return;

    if (soft_reset) {
        // A request for a machine that does not exist is dropped. A request for the other machine
        // stays pending until that machine is polled. For the polled machine, this poll reports A,
        // B, Select and Start pressed and reads nothing else.
        gb_system* target = soft_reset == 1 ? GB1 : GB2;
        if (!target) {
            soft_reset = 0;
        } else if (target == GB) {
            target->button_a = target->button_b = target->button_select = target->button_start = 0;
            soft_reset = 0;
            return;
        }
    }

    const int* k = options->player_keys[player];
    gb_system& m = *GB;
    // When opposites are not allowed, a held direction forces its opposite released. Right and
    // down are checked last, so holding left and right leaves right pressed, and holding up and
    // down leaves down pressed.
    const bool opposites = options->opposite_directions_allowed;
    button(state, k[KEY_SLOT_A], k[KEY_SLOT_AUTOFIRE_A], m.button_a, last_a[player]);
    button(state, k[KEY_SLOT_B], k[KEY_SLOT_AUTOFIRE_B], m.button_b, last_b[player]);
    if (held(state, k[KEY_SLOT_LEFT])) {
        m.button_left = 0;
        if (!opposites) m.button_right = 1;
    } else {
        m.button_left = 1;
    }
    if (held(state, k[KEY_SLOT_RIGHT])) {
        m.button_right = 0;
        if (!opposites) m.button_left = 1;
    } else {
        m.button_right = 1;
    }
    if (held(state, k[KEY_SLOT_UP])) {
        m.button_up = 0;
        if (!opposites) m.button_down = 1;
    } else {
        m.button_up = 1;
    }
    if (held(state, k[KEY_SLOT_DOWN])) {
        m.button_down = 0;
        if (!opposites) m.button_up = 1;
    } else {
        m.button_down = 1;
    }
    button(state, k[KEY_SLOT_START], k[KEY_SLOT_AUTOFIRE_START], m.button_start, last_start[player]);
    button(state, k[KEY_SLOT_SELECT], k[KEY_SLOT_AUTOFIRE_SELECT], m.button_select, last_select[player]);

    // The tilt keys are shared, not per player. Every full poll rewrites them.
    sensor_dir[0] = held(state, options->key_sensor_left) ? 1 : 0;
    sensor_dir[1] = held(state, options->key_sensor_right) ? 1 : 0;
    sensor_dir[2] = held(state, options->key_sensor_up) ? 1 : 0;
    sensor_dir[3] = held(state, options->key_sensor_down) ? 1 : 0;

    // The joystick is read after the keyboard, so its presses add to the keyboard's. Its
    // directions override the keyboard's only when the axis is off centre.
    if (di_joystick && options->joystick_player == player) check_joystick_input(player);
    speedup_step(state);
    view_key_step(state);
}

void poll_system_keys() {
    if (!options) return;
    uint8_t state[256];
    if (!read_keyboard(state)) return;
    speedup_step(state);
    view_key_step(state);
}

void check_joystick_input(int player) {
    if (!di_joystick || !GB || player < 0 || player > 3) return;
    plat_joystick_poll(di_joystick);
    plat_joystick_state js;
    if (!plat_joystick_read(di_joystick, &js)) {
        plat_joystick_acquire(di_joystick);
        return;
    }
    gb_system& m = *GB;
    // An axis at 0 leaves the lines the keyboard set.
    if (js.x < 0) {
        m.button_left = 0;
        m.button_right = 1;
    } else if (js.x > 0) {
        m.button_right = 0;
        m.button_left = 1;
    }
    if (js.y < 0) {
        m.button_up = 0;
        m.button_down = 1;
    } else if (js.y > 0) {
        m.button_down = 0;
        m.button_up = 1;
    }
    auto pressed = [&](int i) {
        const int b = options->joy_buttons[i];
        // A mapping outside 0..31 counts as not pressed.
        return b >= 0 && b < 32 && (js.buttons[b] & 0x80) != 0;
    };
    if (pressed(0)) m.button_a = 0;
    if (pressed(1)) m.button_b = 0;
    if (pressed(2)) m.button_start = 0;
    if (pressed(3)) m.button_select = 0;
    // Joystick buttons 4 and 5 are autofire A and B. They use the same per-player phases as the
    // keyboard's autofire keys.
    if (pressed(4)) {
        m.button_a = last_a[player];
        last_a[player] = last_a[player] == 0 ? 1 : 0;
    }
    if (pressed(5)) {
        m.button_b = last_b[player];
        last_b[player] = last_b[player] == 0 ? 1 : 0;
    }
}
