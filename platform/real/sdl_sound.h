// The SDL2 sound output: a device whose callback plays the ring from its cursor
// and moves the cursor on. The real backend plays its sound through it; the
// headless backend can too (platform_use_headless_with_real_sound), so that the
// real output is tested without a display.
#pragma once

#include <memory>

#include "internal.h"

std::unique_ptr<plat_sound_device> sdl_make_sound_device();

// The format the open device was given by SDL (an SDL AUDIO_* value in format).
struct sdl_sound_format {
    int freq = 0;
    int channels = 0;
    unsigned format = 0;
    int samples = 0;  // frames per callback
};
// False while no SDL sound device is open.
bool sdl_sound_obtained(sdl_sound_format* format);
