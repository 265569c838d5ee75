// Machine lifecycle: construction, allocation, processor reset and machine reset.
#include "GB.h"

#include <cstring>
#include <new>

gb_system* GB = nullptr;
gb_system* GB1 = nullptr;
gb_system* GB2 = nullptr;
int current_gb = 1;
int multiple_gb = 0;
u8* memory_another = nullptr;
int frames = 0;
int emulating = 0;
int sgb_mode = 0;
int state_slot = 0;
int speedup = 0;

int gb_system::gfx_bit_count = 16;

gb_system::gb_system() {
    huc3_last_time = time(nullptr);
}

gb_system::~gb_system() {
    delete[] memory;
    memory = nullptr;
    delete[] cart_ram;
    cart_ram = nullptr;
    delete[] vram_buf;
    vram_buf = nullptr;
    delete[] wram_buf;
    wram_buf = nullptr;
    delete[] static_cast<u8*>(gfx_buffer1);
    gfx_buffer1 = nullptr;
    delete[] static_cast<u8*>(gfx_buffer2);
    gfx_buffer2 = nullptr;
    delete[] rom;
    rom = nullptr;
    delete rom_info;
    rom_info = nullptr;
}

bool gb_system::init() {
    memory = new (std::nothrow) u8[0x10000]();
    if (!memory) return false;
    cart_ram = new (std::nothrow) u8[0x20000];
    if (!cart_ram) return false;
    std::memset(cart_ram, 0xFF, 0x20000);
    vram_buf = new (std::nothrow) u8[0x4000]();
    if (!vram_buf) return false;
    wram_buf = new (std::nothrow) u8[0x8000]();
    if (!wram_buf) return false;
    rom_info = new (std::nothrow) struct rom_info();
    return rom_info != nullptr;
}

bool gb_system::init_gfx() {
    const size_t bytes = gfx_bit_count == 16 ? 0xB400 : 0x16800;
    gfx_buffer1 = new (std::nothrow) u8[bytes];
    gfx_buffer2 = new (std::nothrow) u8[bytes];
    if (!gfx_buffer1 || !gfx_buffer2) return false;
    current_frame = gfx_buffer1;
    previous_frame = gfx_buffer2;
    return true;
}
