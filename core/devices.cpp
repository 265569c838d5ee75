// Serial-port devices. (stub)
#include "GB.h"

void reset_devices() {}
int serial_device_none(int) { return 0xFF; }
