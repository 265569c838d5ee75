// The text format of "kivo.cfg": 87 entries, each a comment line, a value line and
// an empty line, read back by position alone.
#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>

#include "config_format.h"

namespace {

const char* const player_button_suffix[12] = {
    " A button:",         " B button:",          " START button:",          " SELECT button:",
    " Autofire A button:", " Autofire B button:", " Autofire START button:", " Autofire SELECT button:",
    " UP button:",        " DOWN button:",       " LEFT button:",           " RIGHT button:",
};

const char* const special_key_comment[7] = {
    "#L button:",           "#R button:",          "#Speedup button:",   "#Sensor LEFT button:",
    "#Sensor RIGHT button:", "#Sensor UP button:", "#Sensor DOWN button:",
};

const char* const joy_button_comment[6] = {
    "#Joystick A button:",      "#Joystick B button:",          "#Joystick START button:",
    "#Joystick SELECT button:", "#Joystick Autofire A button:", "#Joystick Autofire B button:",
};

int* special_keys(program_configuration& c) {
    static_assert(offsetof(program_configuration, key_sensor_down) -
                      offsetof(program_configuration, key_l) == 6 * sizeof(int),
                  "the seven special keys are consecutive ints");
    return &c.key_l;
}

// A whole line. In a file with CR LF line ends (its first line tells) the CR of the line end goes
// too, and only that one: a directory that itself ends in a CR keeps it.
void read_line(std::istream& in, std::string& line, bool crlf_file) {
    std::getline(in, line);
    if (crlf_file && !line.empty() && line.back() == '\r') line.pop_back();
}

void drop_lines(std::istream& in, int count) {
    std::string ignored;
    for (int i = 0; i < count; ++i) std::getline(in, ignored);
}

// Takes what remains of a value line (its line end, CR LF counting as one) and the
// following empty and comment lines. Any other character after the number makes the
// skip end a line short, so that the next entry fails: the value must stand alone.
void read_comment_line(std::istream& in) {
    if (in.get() == '\r' && in.peek() == '\n') in.get();
    drop_lines(in, 2);
}

// Reads a number into `field` only when it lies in [low, high]; otherwise the field
// keeps its value. A failed extraction leaves the stream failed for every later entry.
void read_int(std::istream& in, int& field, int low, int high) {
    int value = field;
    in >> value;
    if (in && value >= low && value <= high) field = value;
}

// The five enumerations share one integer that a failed read leaves unchanged, so a
// damaged file hands each later enumeration the last value read.
void read_enum(std::istream& in, int& shared, int& field, int low, int high) {
    const int last = shared;
    if (!(in >> shared)) shared = last;
    if (shared >= low && shared <= high) field = shared;
}

// The file is read by position, one value a line: a folder whose name held a line feed (a file
// chosen in such a folder, say) would move every later entry down a line. Such a folder is
// written as its default, which the next start takes as if the file had none; the rest of the
// settings stay as they are.
std::string folder_line(const std::string& folder, const std::string& default_folder) {
    if (folder.find('\n') == std::string::npos) return folder;
    return default_folder.find('\n') == std::string::npos ? default_folder : std::string();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const program_configuration& c) {
    auto entry = [&out](const std::string& comment, const auto& value) {
        out << comment << '\n' << value << "\n\n";
    };
    auto flag = [](bool b) { return b ? 1 : 0; };
    entry("#Rom Directory:", folder_line(c.rom_directory, c.program_directory));
    entry("#Save Directory:", folder_line(c.save_directory, c.program_directory + "/save"));
    entry("#Save State Directory:", folder_line(c.state_directory, c.program_directory + "/state"));
    entry("#Halt on unknown opcode:", flag(c.halt_on_unknown_opcode));
    entry("#Reduce cpu usage:", flag(c.reduce_cpu_usage));
    entry("#On speedup skip 9 frames:", flag(c.speedup_skip_9_frames));
    entry("#On speedup sound off:", flag(c.speedup_sound_off));
    entry("#GBC SGB border:", c.gbc_sgb_border);
    entry("#Video size:", c.video_size);
    entry("#Video mix frames:", flag(c.video_mix_frames));
    entry("#Video GB color palette:", c.video_gb_palette);
    entry("#Video GBC/GBA real colors:", flag(c.video_gbc_real_colors));
    entry("#Video auto frameskip:", flag(c.video_auto_frameskip));
    entry("#Video frame skip:", c.video_frame_skip);
    entry("#Video sprite limit:", flag(c.video_sprite_limit));
    entry("#Video LCD off clear screen:", flag(c.video_lcd_off_clear));
    entry("#Video filter:", c.video_filter);
    entry("#Video SGB border filter:", c.video_border_filter);
    entry("#Video filter use MMX:", flag(c.video_filter_mmx));
    entry("#Video visual rumble:", flag(c.video_visual_rumble));
    entry("#Sound on:", c.sound_on);
    entry("#Sound reverse stereo:", flag(c.sound_reverse_stereo));
    entry("#Sound lowpass filter:", c.sound_lowpass);
    entry("#Sound volume:", c.sound_volume);
    entry("#Controls opposite directions allowed:", flag(c.opposite_directions_allowed));
    entry("#Controls use joystick input for:", c.joystick_player);
    for (int player = 0; player < 4; ++player)
        for (int button = 0; button < 12; ++button)
            entry("#Player " + std::to_string(player + 1) + player_button_suffix[button],
                  c.player_keys[player][button]);
    const int* keys = &c.key_l;
    for (int i = 0; i < 7; ++i) entry(special_key_comment[i], keys[i]);
    for (int i = 0; i < 6; ++i) entry(joy_button_comment[i], c.joy_buttons[i]);
    return out;
}

// Reads the 87 entries by position. Values that later serve as divisors, indexes,
// shifts or sizes are range-checked here: one outside its range keeps the value the
// record had (its default at start-up).
void read_stored_configuration(std::istream& in, program_configuration& c) {
    std::string line;
    std::getline(in, line);
    const bool crlf_file = !line.empty() && line.back() == '\r';
    if (crlf_file) line.pop_back();
    if (line == "#Rom directory:") {
        std::cout << "Old config file format, using defaults." << std::flush;
        return;
    }
    read_line(in, c.rom_directory, crlf_file);
    drop_lines(in, 2);
    read_line(in, c.save_directory, crlf_file);
    drop_lines(in, 2);
    read_line(in, c.state_directory, crlf_file);
    drop_lines(in, 2);

    int shared_enum = 0;
    auto boolean = [&in](bool& field) { in >> field; };
    boolean(c.halt_on_unknown_opcode);
    read_comment_line(in);
    boolean(c.reduce_cpu_usage);
    read_comment_line(in);
    boolean(c.speedup_skip_9_frames);
    read_comment_line(in);
    boolean(c.speedup_sound_off);
    read_comment_line(in);
    read_enum(in, shared_enum, c.gbc_sgb_border, 0, 2);
    read_comment_line(in);
    read_int(in, c.video_size, 1, 4);
    read_comment_line(in);
    boolean(c.video_mix_frames);
    read_comment_line(in);
    read_enum(in, shared_enum, c.video_gb_palette, 0, 3);
    read_comment_line(in);
    boolean(c.video_gbc_real_colors);
    read_comment_line(in);
    boolean(c.video_auto_frameskip);
    read_comment_line(in);
    read_int(in, c.video_frame_skip, 0, 9);
    read_comment_line(in);
    boolean(c.video_sprite_limit);
    read_comment_line(in);
    boolean(c.video_lcd_off_clear);
    read_comment_line(in);
    read_enum(in, shared_enum, c.video_filter, 0, 4);
    read_comment_line(in);
    read_enum(in, shared_enum, c.video_border_filter, 0, 4);
    read_comment_line(in);
    boolean(c.video_filter_mmx);
    read_comment_line(in);
    boolean(c.video_visual_rumble);
    read_comment_line(in);
    read_int(in, c.sound_on, -1, 1);
    read_comment_line(in);
    boolean(c.sound_reverse_stereo);
    read_comment_line(in);
    read_int(in, c.sound_lowpass, 0, 2);
    read_comment_line(in);
    read_enum(in, shared_enum, c.sound_volume, 1, 4);
    read_comment_line(in);
    boolean(c.opposite_directions_allowed);
    read_comment_line(in);
    read_int(in, c.joystick_player, -1, 3);
    for (int player = 0; player < 4; ++player)
        for (int button = 0; button < 12; ++button) {
            read_comment_line(in);
            read_int(in, c.player_keys[player][button], 0, 255);
        }
    int* keys = special_keys(c);
    for (int i = 0; i < 7; ++i) {
        read_comment_line(in);
        read_int(in, keys[i], 0, 255);
    }
    for (int i = 0; i < 6; ++i) {
        read_comment_line(in);
        read_int(in, c.joy_buttons[i], 0, 31);
    }
}
