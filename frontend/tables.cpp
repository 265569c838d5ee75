// The shell's tables: RAM sizes by header code.
#include "host.h"

const int ramsize[9] = {0, 2, 8, 32, 128, 64, 64, 64, 8};
