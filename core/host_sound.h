// The core's four sound calls, by the names of the host's sound layer: each goes
// through the installed host table (host.h). Only the core's sound unit includes
// this header; the hosts implement the calls in their FSOUND_* layer.
#pragma once

#include "host.h"

// Internal linkage: these are the core's own calls, apart from the host's functions
// of the same names that they reach.
static inline bool FSOUND_IsPlaying(int channel) {
    const host_functions& h = installed_host();
    return h.FSOUND_IsPlaying && h.FSOUND_IsPlaying(channel);
}

static inline unsigned FSOUND_GetCurrentPosition(int channel) {
    const host_functions& h = installed_host();
    return h.FSOUND_GetCurrentPosition ? h.FSOUND_GetCurrentPosition(channel) : 0;
}

static inline bool FSOUND_Sample_Lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1, void** ptr2,
                                      unsigned* len1, unsigned* len2) {
    const host_functions& h = installed_host();
    return h.FSOUND_Sample_Lock && h.FSOUND_Sample_Lock(sample, offset, length, ptr1, ptr2, len1, len2);
}

static inline bool FSOUND_Sample_Unlock(FSOUND_SAMPLE* sample, void* ptr1, void* ptr2, unsigned len1,
                                        unsigned len2) {
    const host_functions& h = installed_host();
    return h.FSOUND_Sample_Unlock && h.FSOUND_Sample_Unlock(sample, ptr1, ptr2, len1, len2);
}
