// Battery files. (stub)
#include "GB.h"

bool gb_system::load_save() { return true; }
bool gb_system::write_save() { return true; }
