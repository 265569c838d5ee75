// The FSOUND calls on the headless backend: the ring sample, its play cursor,
// locks in two parts at the wrap, mute, and output that stops.
#include <gtest/gtest.h>

#include <cstring>

#include "fsound.h"
#include "headless/headless.h"
#include "platform.h"

namespace {

constexpr unsigned ring_mode = FSOUND_LOOP_NORMAL | FSOUND_16BITS | FSOUND_STEREO | FSOUND_SIGNED;

class Sound : public ::testing::Test {
protected:
    FSOUND_SAMPLE* ring = nullptr;
    int channel = -1;
    void SetUp() override {
        platform_use_headless();
        ASSERT_TRUE(FSOUND_SetHWND(nullptr));
        ASSERT_TRUE(FSOUND_Init(44100, 2, 0));
        ring = FSOUND_Sample_Alloc(FSOUND_FREE, 7350, ring_mode, 44100, 200, -1, 1);
        ASSERT_NE(ring, nullptr);
        ASSERT_EQ(ring_mode, 0x152u);
    }
    void TearDown() override { FSOUND_Close(); }
};

TEST_F(Sound, PlaysLoopsAndStops) {
    EXPECT_FALSE(FSOUND_IsPlaying(0));
    channel = FSOUND_PlaySound(FSOUND_FREE, ring);
    ASSERT_GE(channel, 0);
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    headless::set_play_cursor_step(0);
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), 0u);
    headless::advance_play_cursor(7000);
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), 7000u);
    headless::advance_play_cursor(400);  // loops
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), 50u);
    EXPECT_TRUE(FSOUND_StopSound(channel));
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    const headless::sound_record& s = headless::sound();
    EXPECT_EQ(s.mixrate, 44100);
    EXPECT_EQ(s.sample_frames, 7350);
    EXPECT_EQ(s.sample_mode, 0x152u);
    EXPECT_EQ(s.play_calls, 1);
    EXPECT_EQ(s.stop_calls, 1);
    EXPECT_FALSE(s.playing);
}

TEST_F(Sound, EveryWaitOnTheCursorEnds) {
    channel = FSOUND_PlaySound(FSOUND_FREE, ring);
    // The streaming wait: poll while the cursor is inside the block about to be written.
    const unsigned next = 2940;
    int polls = 0;
    for (;;) {
        const unsigned c = FSOUND_GetCurrentPosition(channel) * 4;
        if (c == 0 || c < next || c > next + 2940) break;
        ASSERT_LT(++polls, 100000);
    }
    // Stalled output: not playing, and no position to wait on.
    headless::set_sound_stalled(true);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), 0u);
}

TEST_F(Sound, MuteSilencesButKeepsTheChannelRunning) {
    channel = FSOUND_PlaySound(FSOUND_FREE, ring);
    headless::set_play_cursor_step(100);
    EXPECT_TRUE(FSOUND_SetMute(FSOUND_ALL, true));
    EXPECT_TRUE(headless::sound().muted);
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    const unsigned a = FSOUND_GetCurrentPosition(channel);
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), a + 100);
    EXPECT_TRUE(FSOUND_SetMute(FSOUND_ALL, false));
    EXPECT_FALSE(headless::sound().muted);
}

TEST_F(Sound, BlocksAreWrittenThroughLocksThatSplitAtTheWrap) {
    void *p1, *p2;
    unsigned l1, l2;
    // The last block of the ring ends exactly at its end: one part.
    ASSERT_TRUE(FSOUND_Sample_Lock(ring, 26460, 2940, &p1, &p2, &l1, &l2));
    EXPECT_EQ(l1, 2940u);
    EXPECT_EQ(p2, nullptr);
    std::memset(p1, 0x11, l1);
    ASSERT_TRUE(FSOUND_Sample_Unlock(ring, p1, p2, l1, l2));
    EXPECT_EQ(headless::ring()[7349 * 2 + 1], 0x1111);
    // A block that straddles the end comes in two parts.
    ASSERT_TRUE(FSOUND_Sample_Lock(ring, 28000, 2940, &p1, &p2, &l1, &l2));
    EXPECT_EQ(l1, 1400u);
    EXPECT_EQ(l2, 1540u);
    EXPECT_EQ(p2, static_cast<const void*>(headless::ring()));
    EXPECT_FALSE(FSOUND_Sample_Lock(ring, 29400, 2940, &p1, &p2, &l1, &l2));
    EXPECT_FALSE(FSOUND_Sample_Lock(nullptr, 0, 2940, &p1, &p2, &l1, &l2));
    EXPECT_EQ(headless::sound().last_lock_offset, 0);
    EXPECT_EQ(headless::sound().lock_calls, 4);
}

TEST(SoundUnavailable, NothingPlaysWithoutADevice) {
    platform_use_headless();
    headless::set_sound_init_fails(true);
    EXPECT_FALSE(FSOUND_Init(44100, 2, 0));
    EXPECT_EQ(FSOUND_Sample_Alloc(FSOUND_FREE, 7350, ring_mode, 44100, 200, -1, 1), nullptr);
    // Asking to play a ring that was never allocated is refused, not a crash.
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, nullptr), -1);
    EXPECT_FALSE(FSOUND_IsPlaying(0));
    EXPECT_EQ(FSOUND_GetCurrentPosition(0), 0u);
    void *p1, *p2;
    unsigned l1, l2;
    EXPECT_FALSE(FSOUND_Sample_Lock(nullptr, 0, 2940, &p1, &p2, &l1, &l2));
    FSOUND_Close();
}

TEST(SoundUnavailable, HandlesOfNoRingAreRefused) {
    platform_use_headless();
    ASSERT_TRUE(FSOUND_Init(44100, 2, 0));
    // Initialised, but nothing allocated: a made-up handle names no ring.
    FSOUND_SAMPLE* made_up = reinterpret_cast<FSOUND_SAMPLE*>(&made_up);
    void *p1 = &p1, *p2 = &p2;
    unsigned l1 = 7, l2 = 7;
    EXPECT_FALSE(FSOUND_Sample_Lock(made_up, 0, 2940, &p1, &p2, &l1, &l2));
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(l1 + l2, 0u);
    EXPECT_FALSE(FSOUND_Sample_Unlock(made_up, p1, p2, l1, l2));
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, made_up), -1);
    EXPECT_FALSE(FSOUND_IsPlaying(0));

    // The ring's handle is refused once the sound is closed, and after a new
    // start-up until the ring is allocated again.
    FSOUND_SAMPLE* ring = FSOUND_Sample_Alloc(FSOUND_FREE, 7350, ring_mode, 44100, 200, -1, 1);
    ASSERT_NE(ring, nullptr);
    ASSERT_GE(FSOUND_PlaySound(FSOUND_FREE, ring), 0);
    FSOUND_Close();
    EXPECT_FALSE(FSOUND_IsPlaying(0));
    EXPECT_FALSE(FSOUND_Sample_Lock(ring, 0, 2940, &p1, &p2, &l1, &l2));
    ASSERT_TRUE(FSOUND_Init(44100, 2, 0));
    EXPECT_FALSE(FSOUND_Sample_Lock(ring, 0, 2940, &p1, &p2, &l1, &l2));
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, ring), -1);
    FSOUND_Close();
}

TEST(SoundModes, OnlySixteenBitStereoRings) {
    platform_use_headless();
    ASSERT_TRUE(FSOUND_Init(44100, 2, 0));
    EXPECT_EQ(FSOUND_Sample_Alloc(FSOUND_FREE, 7350, FSOUND_16BITS, 44100, 200, -1, 1), nullptr);
    EXPECT_EQ(FSOUND_Sample_Alloc(FSOUND_FREE, 0, ring_mode, 44100, 200, -1, 1), nullptr);
    EXPECT_EQ(FSOUND_Sample_Alloc(FSOUND_FREE, -7, ring_mode, 44100, 200, -1, 1), nullptr);
    FSOUND_Close();
    EXPECT_TRUE(headless::sound().closed);
}

}  // namespace
