// Emulated frames per second: whole games run through the headless host, every
// frame drawn and the sound synthesised into a ring that never waits.
//
//   kivo_bench [--benchmark_filter=...]
//
// Each game also runs with one cost taken away, so that a change which slows a part is
// seen at once: frames_no_sound (sound off: no synthesis, no block writes), frames_skip9
// (frame skip 9: one frame in ten drawn and presented) and frames_cpu_only (both: what
// is left is the processor, the timing units and the memory map). The target is 10,000
// frames/s for frames/ on one core.
//
// Each ROM that is absent is reported as skipped and not registered.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.h"
#include "headless_host.h"

namespace {

constexpr int frames_per_run = 3600;

// An empty folder of our own for the battery files: a missing folder would send them to the
// current directory, where a user's file of the same name could be read.
char save_directory[] = "/tmp/kivo-bench-XXXXXX";

struct bench_rom {
    const char* name;
    std::string path;
    int system_type;
};

bool exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// What a run leaves out.
struct bench_variant {
    const char* name;
    bool sound;
    int frame_skip;
};

constexpr bench_variant variants[] = {
    {"frames", true, 0},
    {"frames_no_sound", false, 0},
    {"frames_skip9", true, 9},
    {"frames_cpu_only", false, 9},
};

void run_rom(benchmark::State& state, const bench_rom& rom, const bench_variant& variant) {
    long frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        headless_set_message_echo(false);
        const bool ready = headless_start(rom.system_type, save_directory) &&
                           headless_load(rom.path.c_str());
        if (ready) {
            if (!variant.sound) options->sound_on = 0;
            options->video_frame_skip = variant.frame_skip;
        }
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("the image could not be loaded");
            break;
        }
        const headless_run_result run = headless_run_frames(frames_per_run);
        frames += run.frames;
        state.PauseTiming();
        headless_stop();
        headless_set_message_echo(true);
        state.ResumeTiming();
        if (run.frames != frames_per_run) {
            state.SkipWithError("the machine stopped before the last frame");
            break;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    if (!mkdtemp(save_directory)) {
        std::perror("kivo_bench: no folder for the battery files");
        return 1;
    }
    // The runs read no battery file of the user's and write none.
    static const bench_rom roms[] = {
        {"cpu_instrs", std::string(KIVO_TESTROMS) + "/blargg/cpu_instrs/cpu_instrs.gb", 1},
        {"2048", std::string(KIVO_TESTROMS) + "/homebrew/2048/2048.gb", 0},
    };
    for (const bench_rom& rom : roms) {
        if (!exists(rom.path)) {
            std::printf("SKIPPED: %s not found (%s)\n", rom.name, rom.path.c_str());
            continue;
        }
        for (const bench_variant& variant : variants)
            benchmark::RegisterBenchmark((std::string(variant.name) + "/" + rom.name).c_str(),
                                         [&rom, &variant](benchmark::State& s) { run_rom(s, rom, variant); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(save_directory);
    return 0;
}
