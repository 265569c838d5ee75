// Whole pictures drawn by kivo-headless --png, compared in layout with reference screenshots.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // 4 bytes a pixel
    int luminance(int x, int y) const {
        const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100;
    }
};

bool read_png(const fs::path& path, Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGBA;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

fs::path scratch_dir(const char* name) {
    const fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

bool run_headless(const std::string& arguments) {
    const std::string command = std::string("\"") + KIVO_HEADLESS + "\" " + arguments + " > /dev/null";
    return std::system(command.c_str()) == 0;
}

// How well the dark pixels (outlines and text) of our picture and of a screenshot scaled 2x
// coincide: shared dark pixels over dark pixels in either, with our picture placed at (ox, oy)
// in the screenshot, whose window frame surrounds the game's picture.
double dark_overlap(const Image& ours, const Image& shot, int ox, int oy, int dark_below) {
    int both = 0, either = 0;
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x) {
            const bool a = ours.luminance(x, y) < dark_below;
            const bool b = shot.luminance(ox + 2 * x + 1, oy + 2 * y + 1) < dark_below;
            both += a && b;
            either += a || b;
        }
    return either ? static_cast<double>(both) / either : 0;
}

TEST(Picture, TitleScreenOf2048MatchesItsScreenshotInLayout) {
    const fs::path folder = fs::path(KIVO_TESTROMS) / "homebrew/2048";
    if (!fs::exists(folder / "2048.gb")) GTEST_SKIP() << "skipped: " << folder << " not found";
    const fs::path dir = scratch_dir("kivo_picture");
    const fs::path png = dir / "2048.png";
    ASSERT_TRUE(run_headless("--frames 120 --save-dir \"" + dir.string() + "\" --png \"" + png.string() +
                             "\" \"" + (folder / "2048.gb").string() + "\""));
    Image ours, shot;
    ASSERT_TRUE(read_png(png, ours));
    ASSERT_TRUE(read_png(folder / "screenshot00.png", shot));
    ASSERT_EQ(ours.width, 160);
    ASSERT_EQ(ours.height, 144);
    // The palettes differ, the layout must not: find where the game's picture sits in the
    // screenshot, then compare the dark pixels there.
    double overlap = 0;
    int best_x = 0, best_y = 0;
    for (int oy = 0; oy + 2 * ours.height <= shot.height; ++oy)
        for (int ox = 0; ox + 2 * ours.width <= shot.width; ++ox) {
            const double o = dark_overlap(ours, shot, ox, oy, 60);
            if (o > overlap) overlap = o, best_x = ox, best_y = oy;
        }
    EXPECT_GT(overlap, 0.65);
    // The measure tells layouts apart: the same picture one tile row lower scores far less there.
    Image lowered = ours;
    const size_t row_bytes = static_cast<size_t>(ours.width) * 4;
    std::fill(lowered.rgba.begin(), lowered.rgba.end(), 0xFF);
    std::copy(ours.rgba.begin(), ours.rgba.end() - 8 * row_bytes, lowered.rgba.begin() + 8 * row_bytes);
    EXPECT_LT(dark_overlap(lowered, shot, best_x, best_y, 60), overlap / 2);
    fs::remove_all(dir);
}

TEST(Picture, CpuInstrsShowsItsResultText) {
    const fs::path rom = fs::path(KIVO_TESTROMS) / "blargg/cpu_instrs/cpu_instrs.gb";
    if (!fs::exists(rom)) GTEST_SKIP() << "skipped: " << rom << " not found";
    const fs::path dir = scratch_dir("kivo_picture_cpu");
    const fs::path png = dir / "cpu_instrs.png";
    ASSERT_TRUE(run_headless("--system 1 --frames 4000 --until-serial \"Passed all\" --save-dir \"" +
                             dir.string() + "\" --png \"" + png.string() + "\" \"" + rom.string() + "\""));
    Image ours;
    ASSERT_TRUE(read_png(png, ours));
    // The text rows hold dark glyph pixels; a blank or undrawn frame has none.
    int dark = 0, dark_rows = 0;
    for (int y = 0; y < ours.height; ++y) {
        int in_row = 0;
        for (int x = 0; x < ours.width; ++x) in_row += ours.luminance(x, y) < 100;
        dark += in_row;
        dark_rows += in_row > 0;
    }
    EXPECT_GT(dark, 500);
    EXPECT_GT(dark_rows, 30);
    fs::remove_all(dir);
}

}  // namespace
