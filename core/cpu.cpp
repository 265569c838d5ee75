// Save states and the second machine. (stub: to be built)
#include "GB.h"

bool gb_system::save_state() { return false; }
bool gb_system::load_state() { return false; }
