// The sound output interface: a looping 16-bit signed stereo sample played by the
// sound layer. The core streams its blocks through the four calls marked "core"
// (reaching them through its host table, core/host_sound.h); the front end opens,
// plays and closes it. The platform layer implements every call; the headless host
// has its own in-memory implementation.
#pragma once

struct FSOUND_SAMPLE;  // opaque: the looping ring sample

constexpr int FSOUND_FREE = -1;
constexpr int FSOUND_ALL = -3;
constexpr unsigned FSOUND_LOOP_NORMAL = 0x2;
constexpr unsigned FSOUND_16BITS = 0x10;
constexpr unsigned FSOUND_STEREO = 0x40;
constexpr unsigned FSOUND_SIGNED = 0x100;

// front end
bool FSOUND_SetHWND(void* window);
bool FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned flags);
FSOUND_SAMPLE* FSOUND_Sample_Alloc(int index, int length, unsigned mode, int deffreq, int defvol,
                                   int defpan, int defpri);
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
bool FSOUND_StopSound(int channel);
bool FSOUND_SetMute(int channel, bool mute);
void FSOUND_Close();

// core
bool FSOUND_IsPlaying(int channel);
unsigned FSOUND_GetCurrentPosition(int channel);  // play position in frames
bool FSOUND_Sample_Lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1, void** ptr2,
                        unsigned* len1, unsigned* len2);
bool FSOUND_Sample_Unlock(FSOUND_SAMPLE* sample, void* ptr1, void* ptr2, unsigned len1,
                          unsigned len2);
