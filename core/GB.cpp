// Machine lifecycle: construction, allocation, processor reset and machine reset.
#include "GB.h"

#include <cstring>
#include <new>

#include "SGB.h"
#include "config.h"
#include "host.h"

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

// The joypad, LCD, timer, serial and DMA state a machine starts from, set by the constructor and
// by every reset. The processor's state is cpu_reset's; the registers, banks and sound channels
// are set by the memory and sound resets.
static void reset_step_state(gb_system& g) {
    g.button_up = g.button_down = g.button_left = g.button_right = 1;  // released
    g.button_a = g.button_b = g.button_select = g.button_start = 1;
    g.vblank_first = 0;
    g.stat_delay = 0;
    g.line_render_delay = 0;
    g.sprites_on_line = 0;
    g.lcd_off_counter = 0;
    g.serial_bits = 0;
    g.timer_enabled = 0;
    g.lcd_enabled = 1;
    g.window_line = -1;
    g.hdma_active = 0;
    g.hdma_source = 0;
    g.hdma_length = 0;
    g.gdma_stall = 0;
    g.hdma_dest = 0x8000;
}

// A new machine holds what a reset leaves in the processor, the step state, the bank registers,
// the shades and the cartridge extras, and what the sound reset sets before its register writes.
// Its N flag is set (the flag byte's image, 0xB0, has it clear), its bank_low and huc3_out are 0
// and its clock registers zero; its first reset sets them as every reset does.
gb_system::gb_system() {
    cpu_reset();  // sees system_type and gbc_mode 0: the monochrome boot's registers
    flag_n = 1;
    reset_step_state(*this);
    bank_and_shade_reset();
    bank_low = 0;
    sound_channels_reset();
    cartridge_extras_reset();
    huc3_last_time = clock_time_source();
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

bool gb_system::fully_allocated() const {
    return memory && cart_ram && vram_buf && wram_buf && rom_info && gfx_buffer1 && gfx_buffer2;
}

void gb_system::cpu_reset() {
    reg_a = 0x01;
    reg_f = 0xB0;
    flag_c = 1;
    flag_h = 1;
    flag_z = 1;
    flag_n = 0;
    reg_bc = 0x0013;
    reg_de = 0x00D8;
    reg_hl = 0x014D;
    reg_sp = 0xFFFE;
    reg_pc = 0x0100;

    halt_state = HALT_RUNNING;
    ime = 0;
    ei_pending = 0;
    last_stat_line = -1;
    div_counter = 256;
    timer_counter = 1024;
    lcd_counter = 82;
    serial_counter = 0;
    double_speed = 0;
    serial_bit_period = 512;
    quiet_clocks_left = 0;
    quiet_clocks = 0;
    short_charge_ready = false;

    // Games tell the hardware apart by what the boot leaves in A (and B on an Advance); the
    // values are pinned by Machine.CpuResetRegistersByHardware.
    if (system_type == 2 || system_type == 6) reg_a = 0xFF;
    if (system_type == 3) reg_bc = 0x0113;
    if (gbc_mode) reg_a = 0x11;
}

void gb_system::reset(bool change_mode, reset_role role) {
    const bool second = role == reset_role::second;
    // The second machine starts and ends outside Super Game Boy mode, whatever the first runs as.
    const int sgb_on_entry = second ? 0 : sgb_mode;
    int sgb = sgb_on_entry;  // the mode this reset leaves
    const int gbc_on_entry = gbc_mode;
    emulating = 1;

    const bool color_game = rom_info && rom_info->gbc_feature != 0;
    const bool sgb_game = rom_info && rom_info->sgb_feature != 0;

    if (change_mode) {
        const int border = options ? options->gbc_sgb_border : 0;  // 0 off, 1 border, 2 initial border
        switch (system_type) {
        case 1:
        case 2:
            gbc_mode = 0;
            sgb = 0;
            break;
        case 3:
        case 4:
            gbc_mode = (border == 2 && sgb_game) ? 0 : 1;
            sgb = (sgb_game && (border == 1 || border == 2)) ? 1 : 0;
            break;
        case 5:
        case 6:
            gbc_mode = (color_game && border == 1) ? 1 : 0;
            sgb = 1;
            break;
        default:
            if (border != 0 && color_game && sgb_game) {
                gbc_mode = border == 1 ? 1 : 0;
                sgb = 1;
            } else {
                gbc_mode = color_game ? 1 : 0;
                sgb = (sgb_game && !gbc_mode) ? 1 : 0;
            }
            break;
        }
        if (!second) border_uploaded = 0;
    }

    // Only the first of two linked machines could be a Super Game Boy, and a linked pair never is.
    if ((multiple_gb == 1 || role != reset_role::first) && sgb == 1) {
        sgb = 0;
        if (color_game) gbc_mode = 1;
    }
    if (!second) sgb_mode = sgb;

    // This machine's picture (not GB's): clear both buffers to one native pixel.
    const u32 fill = sgb ? 0 : native_fill_value(gbc_mode ? 0x7FFF : bg_palette[0]);
    const int words = gfx_bit_count == 16 ? 11520 : 23040;
    if (gfx_buffer1) fill_line32(static_cast<u32*>(gfx_buffer1), fill, words);
    if (gfx_buffer2) fill_line32(static_cast<u32*>(gfx_buffer2), fill, words);

    if (options && options->video_gbc_real_colors &&
        (gbc_mode != gbc_on_entry || system_type == 0 || system_type == 3 || system_type == 4))
        mix_gbc_colors();

    if (sgb_on_entry && !sgb) resize_window(160, 144);
    if (!sgb_on_entry && sgb) resize_window(256, 224);

    reset_step_state(*this);
    for (int& held : sensor_dir) held = 0;
    frames = 0;

    mem_reset();
    cpu_reset();
    sound_reset();
    memory_variables_reset();
    reset_devices();

    speedup = 0;
    if (second) return;
    sgb_mask = 0;
    sgb_multiplayer = 0;
    sgb_color_switch_pending = 0;  // a switch asked for by the game before this reset is void

    if (sgb_mode) {
        sgb_reset();
        if (sgb_mode && draw_border) draw_border();
    }
}
