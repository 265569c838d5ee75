// The picture's way to the window, per frame: the chosen filter from the 160 x 144
// frame into the game surface, then the stretch of that surface into a picture of
// the window's size, at window sizes 1x to 4x, 32-bit pixels as the real display
// has them. The real backend leaves that enlargement to the window system where
// its scaling can be made to pick the same pixels (every size here); the stretch
// is its way for the other sizes, so this is the most a frame costs the program.
//
//   kivo_bench --benchmark_filter=picture
//
// picture/filter:F/size:S is one frame with filter setting F (0 none, 1 Software 2x,
// 2 Scale2x, 3 Blur, 4 Scale3x) in a window of S times 160 x 144. picture_filter/filter:F
// is the filter alone, which is all a frame costs where the window system enlarges.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "filters.h"
#include "internal.h"

namespace {

constexpr int frame_width = 160;
constexpr int frame_height = 144;

// Tiles of a few colours, as a game's picture has them (Scale2x's work depends on
// how often neighbours match).
std::vector<u32> game_frame() {
    static const u32 shades[4] = {0xF8F8F8, 0xA8A8A8, 0x505050, 0x000000};
    std::vector<u32> frame(frame_width * frame_height);
    for (int y = 0; y < frame_height; y++)
        for (int x = 0; x < frame_width; x++) {
            const int tile = (x / 8) * 7 + (y / 8) * 13;
            frame[y * frame_width + x] = shades[(tile + ((x ^ y) & (tile & 3))) & 3];
        }
    return frame;
}

void filter_frame(benchmark::State& state) {
    const int setting = static_cast<int>(state.range(0));
    const int factor = filter_factor(setting);
    const filter32_fn filter = filter_for_setting_32(setting);
    filter_width = filter_height = factor;
    const std::vector<u32> frame = game_frame();
    const int surface_w = frame_width * factor;
    std::vector<u32> surface(static_cast<size_t>(surface_w) * frame_height * factor);
    for (auto _ : state) {
        filter(surface.data(), frame.data(), frame_width, frame_height, surface_w);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    filter_width = filter_height = 1;
}

BENCHMARK(filter_frame)
    ->Name("picture_filter")
    ->ArgNames({"filter"})
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMicrosecond);

void present_frame(benchmark::State& state) {
    const int setting = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const int factor = filter_factor(setting);
    const filter32_fn filter = filter_for_setting_32(setting);
    filter_width = filter_height = factor;
    const std::vector<u32> frame = game_frame();
    const int surface_w = frame_width * factor, surface_h = frame_height * factor;
    std::vector<u32> surface(static_cast<size_t>(surface_w) * surface_h);
    const int window_w = frame_width * size, window_h = frame_height * size;
    std::vector<u32> window(static_cast<size_t>(window_w) * window_h);
    const plat_rect client{0, 0, window_w, window_h};
    for (auto _ : state) {
        filter(surface.data(), frame.data(), frame_width, frame_height, surface_w);
        plat_detail::stretch(reinterpret_cast<const uint8_t*>(surface.data()), surface_w, surface_h,
                             surface_w * 4, reinterpret_cast<uint8_t*>(window.data()), window_w, window_h,
                             window_w * 4, client, 4);
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    }
    filter_width = filter_height = 1;
}

BENCHMARK(present_frame)
    ->Name("picture")
    ->ArgNames({"filter", "size"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
