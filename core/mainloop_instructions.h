// The instruction phase of a step: one processor instruction. Included by mainloop.cpp only. (stub)
#pragma once
#include "GB.h"

inline int gb_system::execute_instruction() { return 4; }
