// Sound synthesis and streaming. (stub)
#include "GB.h"
#include "fsound.h"

FSOUND_SAMPLE* FSbuffer = nullptr;
int channel_n = 0;
int sound_enable = 0x0F;

void gb_system::sound_register(unsigned short address, unsigned char value) { memory[address] = value; }
void gb_system::channel1() {}
void gb_system::channel2() {}
void gb_system::channel3() {}
void gb_system::channel4() {}
void gb_system::sound_mix() {}
void gb_system::sound_reset() {}
void gb_system::sound_event() {}
