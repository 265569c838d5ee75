// kivo-headless: runs a cartridge image without a window, for tests and timing.
//
//   kivo-headless [--system N] [--frames N] [--until-serial TEXT] [--png FILE]
//                 [--wav FILE] [--save-dir DIR] [--state-dir DIR] [--save-state-at FRAME]
//                 [--load-state-at FRAME] [--link IMAGE2] [--frame-hashes FILE] [--plain-steps]
//                 [--bench] IMAGE
//
// Exit status: 0 when the run ended as asked, 1 when the awaited serial text never
// came (or the machine stopped counting frames), 2 when an image or the state to
// load could not be loaded or the command line is wrong, 3 when an output (the
// battery file, --png, --wav, the state to save) could not be written, or when, with
// no text awaited, the machine stopped on an unknown opcode. A failed write takes 3
// before any other status.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GB.h"
#include "headless_host.h"

namespace {

// Printed to stdout for --help and to stderr after every command-line error.
const char usage_text[] =
    "usage: kivo-headless [--system N] [--frames N] [--until-serial TEXT] [--png FILE]\n"
    "                     [--wav FILE] [--save-dir DIR] [--state-dir DIR] [--save-state-at FRAME]\n"
    "                     [--load-state-at FRAME] [--link IMAGE2] [--frame-hashes FILE] [--plain-steps]\n"
    "                     [--bench] IMAGE\n"
    "  --system N          hardware: 0 Automatic (default), 1 Game Boy, 2 Pocket, 3 Advance,\n"
    "                      4 Color, 5 Super Game Boy, 6 Super Game Boy 2\n"
    "  --frames N          emulated frames to run (default 600)\n"
    "  --until-serial TEXT stop once TEXT has appeared on the serial port; exit 1 if it never does\n"
    "  --png FILE          write the last shown frame as a PNG picture\n"
    "  --wav FILE          write the sound as a 44100 Hz stereo 16-bit WAV file\n"
    "  --save-dir DIR      folder of the battery file (default: the program's folder + /save)\n"
    "  --state-dir DIR     folder of the save states (default: the program's folder + /state)\n"
    "  --save-state-at N   save the state to slot 0 once N frames have run\n"
    "  --load-state-at N   load the state of slot 0 once N frames have run (0: before the first)\n"
    "  --link IMAGE2       run IMAGE2 in a second machine linked to the first by the cable;\n"
    "                      --png then shows both pictures side by side (320x144)\n"
    "  --frame-hashes FILE write a line for every frame run: its number and a hash of the picture\n"
    "                      shown then\n"
    "  --plain-steps       charge every unit at every step, with no batching (slow; the reference\n"
    "                      that the usual run must give the same output as)\n"
    "  --bench             print \"frames/s: X\" (emulated frames per second of wall time) last\n"
    "Serial bytes of the first machine go to standard output as the game sends them; messages\n"
    "to standard error.\n"
    "Exit status: 0 the run ended as asked; 1 the awaited text never came, or no frame end;\n"
    "2 an image or the state to load could not be loaded, or a wrong command line; 3 an output\n"
    "(battery file, --png, --wav, the state to save) could not be written, or the machine stopped\n"
    "on an unknown opcode with no text awaited.\n";

// Returns 2, the exit status for a wrong command line, after naming the problem when one is given.
int fail_usage(const char* problem) {
    if (problem) std::fprintf(stderr, "kivo-headless: %s\n", problem);
    std::fputs(usage_text, stderr);
    return 2;
}

// Accepts only a whole decimal number in [low, high]: empty text fails on !*text and "12x" fails
// because end stops at 'x'; the range is checked on the long before narrowing to int.
bool parse_int(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// The folder of this program, as the front end takes its own for the defaults.
std::string program_directory() {
    // readlink does not add a terminator, hence the byte kept free and path[n] = 0; the folder is
    // everything before the last '/', and "." stands in when the link cannot be read or holds no
    // slash.
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    const char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    return std::string(path, static_cast<size_t>(slash - path));
}

// FNV-1a of the last picture shown.
unsigned long long picture_hash() {
    // One FNV-1a step per whole 32-bit pixel rather than per byte; with no picture shown yet the
    // loop does nothing and the result is the starting value.
    const headless_picture picture = headless_last_picture();
    unsigned long long hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < picture.width * picture.height; ++i) {
        hash = (hash ^ picture.pixels[i]) * 0x100000001b3ull;
    }
    return hash;
}

// Flushes after every byte so serial text reaches a pipe as the game sends it, not when the buffer
// fills.
void print_serial(u8 byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int system_type = 0;
    int frame_budget = 600;
    const char* until_serial = nullptr;
    const char* png_path = nullptr;
    const char* wav_path = nullptr;
    const char* image_path = nullptr;
    const char* link_path = nullptr;
    const char* frame_hashes_path = nullptr;
    std::string save_directory = program_directory() + "/save";
    std::string state_directory = program_directory() + "/state";
    int save_state_at = -1, load_state_at = -1;
    bool bench = false;

    // Options that take a value match only when one follows; otherwise they fall through to the
    // "--" branch and fail as incomplete. Anything not starting with "--" other than -h is taken
    // as the image.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(arg, "--plain-steps")) {
            plain_steps = true;
        } else if (!std::strcmp(arg, "--bench")) {
            bench = true;
        } else if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (!std::strcmp(arg, "--system") && has_value) {
            if (!parse_int(argv[++i], 0, 6, system_type)) return fail_usage("--system takes 0 to 6");
        } else if (!std::strcmp(arg, "--frames") && has_value) {
            if (!parse_int(argv[++i], 0, INT_MAX, frame_budget))
                return fail_usage("--frames takes a count of 0 or more");
        } else if (!std::strcmp(arg, "--until-serial") && has_value) {
            until_serial = argv[++i];
        } else if (!std::strcmp(arg, "--png") && has_value) {
            png_path = argv[++i];
        } else if (!std::strcmp(arg, "--link") && has_value) {
            link_path = argv[++i];
        } else if (!std::strcmp(arg, "--frame-hashes") && has_value) {
            frame_hashes_path = argv[++i];
        } else if (!std::strcmp(arg, "--wav") && has_value) {
            wav_path = argv[++i];
        } else if (!std::strcmp(arg, "--save-dir") && has_value) {
            save_directory = argv[++i];
        } else if (!std::strcmp(arg, "--state-dir") && has_value) {
            state_directory = argv[++i];
        } else if (!std::strcmp(arg, "--save-state-at") && has_value) {
            if (!parse_int(argv[++i], 0, INT_MAX, save_state_at))
                return fail_usage("--save-state-at takes a frame count of 0 or more");
        } else if (!std::strcmp(arg, "--load-state-at") && has_value) {
            if (!parse_int(argv[++i], 0, INT_MAX, load_state_at))
                return fail_usage("--load-state-at takes a frame count of 0 or more");
        } else if (arg[0] == '-' && arg[1] == '-') {
            return fail_usage((std::string("unknown or incomplete option ") + arg).c_str());
        } else if (!image_path) {
            image_path = arg;
        } else {
            return fail_usage("only one image can be run");
        }
    }
    if (!image_path) return fail_usage("no image given");

    // Sound is captured only when a WAV file is asked for; a failed start has already shown its
    // message.
    if (!headless_start(system_type, save_directory.c_str(), wav_path != nullptr)) return 2;
    bool save_not_written = false;
    // The second image is linked only after the first has loaded; save_not_written is set only by
    // headless_link, and turns the failure into status 3 instead of 2.
    if (!headless_load(image_path) || (link_path && !headless_link(link_path, &save_not_written))) {
        headless_stop();
        return save_not_written ? 3 : 2;
    }

    FILE* frame_hashes = nullptr;
    // The hash file is opened before the run, so an unwritable path fails with 3 before any frame
    // is spent.
    if (frame_hashes_path && !(frame_hashes = std::fopen(frame_hashes_path, "w"))) {
        std::fprintf(stderr, "kivo-headless: cannot write %s\n", frame_hashes_path);
        headless_stop();
        return 3;
    }

    // Timing covers the run loop only: loading the images before and writing outputs after are
    // left out of frames/s.
    const auto start = std::chrono::steady_clock::now();
    // The run goes in stretches between the frame counts at which a state is loaded or saved.
    headless_run_result run;
    // Both start true, so only a requested load or save that fails changes the exit status; -1,
    // the default, never equals a frame count.
    bool state_saved = true, state_loaded = true;
    for (;;) {
        // Load comes before save at the same count: with both at 100, slot 0 is loaded and then
        // saved again. A count of 0 acts before the first frame.
        if (run.frames == load_state_at) state_loaded = headless_load_state(state_directory.c_str());
        if (run.frames == save_state_at) state_saved = headless_save_state(state_directory.c_str());
        if (run.frames >= frame_budget || !state_loaded) break;
        // The next stretch ends at the nearest load or save count still ahead, else at the budget:
        // budget 600, save at 100, 0 frames run gives 100 wanted.
        int stop = frame_budget;
        for (int at : {load_state_at, save_state_at})
            if (at > run.frames && at < stop) stop = at;
        const int wanted = frame_hashes ? 1 : stop - run.frames;  // a hash after every frame
        const headless_run_result part = headless_run_frames(wanted, until_serial, print_serial);
        run.frames += part.frames;
        run.halted = run.halted || part.halted;
        run.stalled = run.stalled || part.stalled;
        run.serial_found = run.serial_found || part.serial_found;
        if (frame_hashes) std::fprintf(frame_hashes, "%d %016llx\n", run.frames, picture_hash());
        // A short stretch, a halt, a stall or the awaited text ends the whole run, not just the
        // stretch.
        if (part.frames < wanted || part.halted || part.stalled || part.serial_found) break;
    }
    bool outputs_written = true;
    // fclose is checked because buffered hash lines may only fail to reach the file there.
    if (frame_hashes && std::fclose(frame_hashes) != 0) {
        std::fprintf(stderr, "kivo-headless: cannot write %s\n", frame_hashes_path);
        outputs_written = false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The battery file is written after every run, whatever ended it, and before headless_stop
    // deletes the machine.
    if (!headless_write_save()) outputs_written = false;
    if (png_path && !headless_write_png(png_path)) {
        std::fprintf(stderr, "kivo-headless: cannot write %s\n", png_path);
        outputs_written = false;
    }
    if (wav_path && !headless_write_wav(wav_path)) {
        std::fprintf(stderr, "kivo-headless: cannot write %s\n", wav_path);
        outputs_written = false;
    }
    headless_stop();

    // Ends standard output with a newline unless the serial text already ended with one.
    if (!headless_serial_output().empty() && headless_serial_output().back() != '\n')
        std::fputc('\n', stdout);
    if (run.stalled) std::fprintf(stderr, "kivo-headless: the machine reached no frame end\n");
    // A zero elapsed time prints 0.0 instead of dividing by zero.
    if (bench) std::printf("frames/s: %.1f\n", seconds > 0 ? run.frames / seconds : 0.0);
    std::fflush(stdout);

    // Order gives the documented precedence: a failed write (3) beats a failed load (2), which
    // beats the serial and halt outcomes.
    if (!outputs_written || !state_saved) return 3;
    if (!state_loaded) return 2;
    // A non-empty awaited text decides alone: found gives 0, not found gives 1, even when the
    // machine halted.
    if (until_serial && *until_serial) return run.serial_found ? 0 : 1;
    if (run.stalled) return 1;
    // With no text awaited, a halt on an unknown opcode gives 3; otherwise the run ended as asked.
    return run.halted ? 3 : 0;
}
