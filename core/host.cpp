// The registration point of the core's host, the hook calls that go through it,
// and the tables the core reads.
#include "host.h"

#include "config.h"

namespace {

host_functions host;

}  // namespace

void install_host(const host_functions& functions) { host = functions; }
const host_functions& installed_host() { return host; }

void debug_print(const char* text) {
    if (host.debug_print) host.debug_print(text);
}

void Check_KBInput(int player) {
    if (host.Check_KBInput) host.Check_KBInput(player);
}

void check_system_keys() {
    if (host.check_system_keys) host.check_system_keys();
}

void resize_window(int width, int height) {
    if (host.resize_window) host.resize_window(width, height);
}

void mix_gbc_colors() {
    if (host.mix_gbc_colors) host.mix_gbc_colors();
}

void (*draw_screen)() = nullptr;
void (*draw_border)() = nullptr;

u16* gfx_pal16 = nullptr;
u32* gfx_pal32 = nullptr;

program_configuration* options = nullptr;

const int ramsize[9] = {0, 2, 8, 32, 128, 64, 64, 64, 8};

char dx_message[60] = {};
int message_time = 0;
