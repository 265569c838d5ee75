// Per-step timing: divider, timer, LCD modes, serial port, sound cadence, interrupts. (stub)
#include "GB.h"
#include "mainloop_instructions.h"

void gb_system::mainloop() { execute_instruction(); }
void gb_system::handle_interrupt() {}
