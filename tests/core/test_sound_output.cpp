// The sound of whole runs, written by kivo-headless --wav and measured from the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Header fields as read from the file, and every 16-bit sample in file order, so a stereo file
// alternates left and right values.
struct Wave {
    int rate = 0, channels = 0, bits = 0;
    std::vector<short> samples;
};

// A minimal reader for the canonical 44-byte-header PCM files the headless host writes.
bool read_wave(const fs::path& path, Wave& w) {
    // A missing or unreadable file leaves the vector empty, which the size check below turns into
    // false.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Shorter than the 44-byte header or no RIFF mark means the file is refused; no other header
    // field is checked.
    if (bytes.size() < 44 || std::string(bytes.data(), 4) != "RIFF") return false;
    // Little-endian 16-bit read: bytes 0x44, 0xAC give 0xAC44 = 44100.
    auto u16 = [&](size_t at) { return static_cast<int>(static_cast<unsigned char>(bytes[at]) |
                                                        static_cast<unsigned char>(bytes[at + 1]) << 8); };
    w.channels = u16(22);
    // The rate is 32 bits wide, so it is put together from the two 16-bit halves at 24 and 26.
    w.rate = u16(24) | u16(26) << 16;
    w.bits = u16(34);
    // Everything after the header is taken as 16-bit samples; an odd last byte is dropped by the
    // division.
    const size_t count = (bytes.size() - 44) / 2;
    w.samples.resize(count);
    for (size_t i = 0; i < count; ++i) w.samples[i] = static_cast<short>(u16(44 + 2 * i));
    return true;
}

TEST(SoundOutput, TheBeepsAtTheEndOfCpuInstrsAreAudible) {
    const fs::path rom = fs::path(KIVO_TESTROMS) / "blargg/cpu_instrs/cpu_instrs.gb";
    if (!fs::exists(rom)) GTEST_SKIP() << "skipped: " << rom << " not found";
    // The process id keeps the folders of concurrent runs apart.
    const fs::path dir = fs::temp_directory_path() / ("kivo_sound_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path wav = dir / "cpu_instrs.wav";
    const std::string command = std::string("\"") + KIVO_HEADLESS + "\" --system 1 --frames 3500 --save-dir \"" +
                                dir.string() + "\" --wav \"" + wav.string() + "\" \"" + rom.string() +
                                "\" > /dev/null";
    // std::system gives 0 only when the shell ran the host and it ended with status 0; its console
    // output is thrown away.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Wave w;
    ASSERT_TRUE(read_wave(wav, w));
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 16);
    // The test plays its result tones once it has printed "Passed all tests", about 54 s in.
    int early_peak = 0, late_peak = 0;
    // 44100 samples per second, times two channels, times 50 seconds: the first 4,410,000 values
    // come before the tones begin.
    const size_t split = static_cast<size_t>(44100) * 2 * 50;
    for (size_t i = 0; i < w.samples.size(); ++i) {
        // Widening before std::abs keeps -32768 from overflowing: it gives level 32768.
        const int level = std::abs(static_cast<int>(w.samples[i]));
        (i < split ? early_peak : late_peak) = std::max(i < split ? early_peak : late_peak, level);
    }
    EXPECT_GT(late_peak, 2000);
    // Exactly zero: any sound at all in the first 50 seconds fails the test.
    EXPECT_EQ(early_peak, 0);
    fs::remove_all(dir);
}

}  // namespace
