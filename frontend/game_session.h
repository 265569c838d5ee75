// The game session: a game in a machine, from its load to its close. Loading
// (from the command line, a drop, the menu, or the first machine's image for the
// second), closing, resetting and switching the hardware of a game are written
// here once, with the battery file, the window title and size and the sound's
// resume that go with them. The menu commands and the window messages call it;
// it calls the display, input, sound and the platform layer only.
#pragma once

#include <functional>

class gb_system;

bool has_game(const gb_system* machine);

// Battery files: a failure shows its message. A failed write returns false: the commands
// that reset, replace or close a game then stop, and the game keeps running with its RAM.
bool save_battery(gb_system* machine);
void read_battery(gb_system* machine);

// Unmutes when GB1 holds a game and the emulation is not paused.
void unmute_if_running();

// Where a game comes from; the steps around the load differ a little by origin.
enum class game_origin {
    command_line,   // at start-up: no sound to resume
    drop,           // a file dropped on the window: a held speed-up ends first
    menu,           // File > Load rom...: the border is redrawn, a cancel resumes the sound
    same_as_first,  // the second machine takes the first machine's image
};

// Loads a game into `machine`: the battery file of the game it held is written (when
// that fails nothing else happens and the game goes on), `read_image` reads the new image into it (leaving rom_loaded clear on failure),
// and on success the machine is reset, the first machine's window sized for the
// game (not while linked), the battery file read, the title set and the sound
// resumed. After a failure an earlier game goes on (except for same_as_first); a
// second machine then left without a game is unlinked and the window made single
// again. True when the new game is loaded.
bool load_game(gb_system* machine, game_origin origin, const std::function<void()>& read_image);

// Closes a machine's game: battery file written, image freed, title and picture
// cleared (first machine), or the link ended and the window made single again
// (second machine). A battery file that cannot be written keeps the game running.
void close_game(gb_system* machine);

// Battery file saved, reset(true) (also without a game), battery file read; a
// held speed-up of the first machine ends first. Nothing is reset when the battery
// file cannot be written.
void hard_reset(gb_system* machine);
void hard_reset_gb1();

// A machine's hardware choice (0 Automatic ... 6 Super Game Boy 2), applied with a
// reset between the battery file's write and read. The same choice again changes
// nothing, and so does any choice while the battery file cannot be written.
void set_system_type(gb_system* machine, int type);

// ---- the second machine

// Makes the second machine ready and links it (init_gb2), doubles the window's
// width and gives the first machine the left half. False when init_gb2 failed
// (after its message): nothing is linked then.
bool start_link();
// Shows the last pictures again: the first machine's, and while the pair is linked
// the second machine's in the right half.
void redraw_pictures();

// ---- titles

// "KIVO", "KIVO - game", "KIVO - game --- game2", with ", frameskip: n" when
// `with_frame_skip`.
void set_window_title(bool with_frame_skip = false);
// The title "KIVO" alone, whatever the machines hold.
void set_plain_title();
