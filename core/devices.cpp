// Serial-port devices: what answers a machine's transfer when no second machine takes it.
#include <cstdlib>
#include <ctime>

#include "GB.h"

int connected_device = 0;
int (*serial_function)(int direction) = serial_device_none;
int external_clock = 0;
int data_trans = 0;
u8 data_sent = 0;

// An empty port: the data line floats high, so every byte comes in as 0xFF.
int serial_device_none(int) { return 0xFF; }

void reset_devices() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    external_clock = 0;
    if (connected_device == 0) serial_function = serial_device_none;
}
