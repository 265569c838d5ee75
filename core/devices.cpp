// Serial-port devices: what answers a machine's transfer when no second machine takes it.
#include <cstdlib>
#include <ctime>

#include "GB.h"

int connected_device = 0;
int (*serial_function)(int direction) = serial_device_none;
int external_clock = 0;
int data_trans = 0;
u8 data_sent = 0;

int barcode_index = 0;
int barcode_state = 1;
u8 barcode[18] = {1, 7, 0, 2, 1, 4, 9, 4, 0, 1, 7, 0, 2, 1, 4, 9, 4, 0};
int (*barcode_random)() = std::rand;

namespace {

// Barcode Boy states.
constexpr int BARCODE_IDLE = 0;
constexpr int BARCODE_SENDING = 1;
constexpr int BARCODE_HANDSHAKE = 2;
constexpr int BARCODE_AFTER_55 = 3;

constexpr int BARCODE_LAST_INDEX = 17;

}  // namespace

// An empty port: the data line floats high, so every byte comes in as 0xFF.
int serial_device_none(int) { return 0xFF; }

void reset_devices() {
    barcode_index = 0;
    barcode_state = BARCODE_SENDING;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    external_clock = 0;
    if (connected_device == 0)
        serial_function = serial_device_none;
    else if (connected_device == 1)
        serial_function = serial_device_barcode;
}

// Direction 0: the machine has clocked out its SB and the reader answers; direction 1: the reader
// clocks the next byte of its code into a machine that waits on the external clock.
int serial_device_barcode(int direction) {
    if (direction == 0) {
        barcode_index = 0;
        switch (GB->memory[REG_SB]) {
        case 0x10:  // handshake: echoed, and from now on the reader drives the clock
            barcode_state = BARCODE_HANDSHAKE;
            external_clock = 1;
            return 0x10;
        case 0x55:
            barcode_state = BARCODE_AFTER_55;
            return 0xFF;
        case 0x07:  // start: the code follows
            barcode_state = BARCODE_SENDING;
            return 0xFF;
        default:
            barcode_state = BARCODE_IDLE;
            return 0xFF;
        }
    }
    switch (barcode_state) {
    case BARCODE_HANDSHAKE:
        return 7;
    case BARCODE_SENDING:
        if (++barcode_index <= BARCODE_LAST_INDEX) return barcode[barcode_index];
        // The whole code has gone: the next card is a new one.
        barcode_index = 0;
        random_code();
        barcode_state = BARCODE_IDLE;
        return barcode[0];
    default:
        return 0xFF;
    }
}

// Five new digits after the fixed prefix 1, 7, 0, 2, in both copies of the code.
void random_code() {
    for (int i = 0; i < 5; ++i) {
        const u8 digit = static_cast<u8>(static_cast<unsigned>(barcode_random()) % 10u);
        barcode[4 + i] = digit;
        barcode[13 + i] = digit;
    }
}
