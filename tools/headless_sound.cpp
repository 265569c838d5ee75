// The headless host's sound output: an in-memory ring in place of the sound device. (stub)
#include "fsound.h"

bool FSOUND_IsPlaying(int) { return false; }
unsigned FSOUND_GetCurrentPosition(int) { return 0; }
bool FSOUND_Sample_Lock(FSOUND_SAMPLE*, int, int, void**, void**, unsigned*, unsigned*) { return false; }
bool FSOUND_Sample_Unlock(FSOUND_SAMPLE*, void*, void*, unsigned, unsigned) { return true; }
