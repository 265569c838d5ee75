// The front end's side of the core's registration point (core/host.h).
#pragma once

// Installs the program's functions as the core's hooks: the message box, the input
// polls, the window size, the colour tables' refill and the platform's sound ring.
// The start-up calls it first; calling it again changes nothing.
void install_front_end_host();
