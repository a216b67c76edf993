// The audio ring: span locking, the device's read across the end, the silent ring's real-time
// cursor on the headless clock, loss and restore; and the backend table.
#include "platform/audio_ring.h"
#include "platform/headless/headless.h"
#include "support/headless_probe.h"
#include "platform/platform.h"
#include "support/system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using detail::AudioRing;

TEST(AudioRing, LockGivesOneOrTwoSpans)
{
    auto ring = std::make_unique<AudioRing>();
    ring->reset();
    // A request that runs past the end of the 65536-byte ring is split: from 65000 only 536 bytes
    // are left, so the other 464 of the 1000 come from the start. An offset equal to the ring size
    // is refused, not wrapped to 0, and so is a length above the ring size.
    struct Case {
        uint32_t offset, bytes;
        AudioResult result;
        uint32_t firstBytes, secondBytes;
    } cases[] = {
        {0, 0, AudioResult::Ok, 0, 0},          {0, 65536, AudioResult::Ok, 65536, 0},
        {4096, 4400, AudioResult::Ok, 4400, 0}, {65000, 1000, AudioResult::Ok, 536, 464},
        {65535, 1, AudioResult::Ok, 1, 0},      {65535, 65536, AudioResult::Ok, 1, 65535},
        {65536, 1, AudioResult::Failed, 0, 0},  {0, 65537, AudioResult::Failed, 0, 0},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a refused lock has to leave both pointers null and both lengths
        // 0.
        AudioSpans spans;
        EXPECT_EQ(ring->lock(c.offset, c.bytes, spans), c.result) << c.offset << "+" << c.bytes;
        EXPECT_EQ(spans.firstBytes, c.firstBytes) << c.offset << "+" << c.bytes;
        EXPECT_EQ(spans.secondBytes, c.secondBytes) << c.offset << "+" << c.bytes;
        EXPECT_EQ(spans.first != nullptr, c.firstBytes != 0);
        EXPECT_EQ(spans.second != nullptr, c.secondBytes != 0);
        ring->unlock();
    }
}

TEST(AudioRing, DeviceReadsFromTheCursorAcrossTheEnd)
{
    auto ring = std::make_unique<AudioRing>();
    ring->reset();
    AudioSpans spans;
    ASSERT_EQ(ring->lock(0, AudioRingBytes, spans), AudioResult::Ok);
    // A lock from offset 0 puts the whole ring in the first span. Since 7 is odd, the pattern
    // repeats only every 256 bytes, so a read shifted by a few bytes shows up.
    for (uint32_t i = 0; i < AudioRingBytes; ++i)
        spans.first[i] = static_cast<uint8_t>(i * 7);
    ring->unlock();

    // Filled with a non-zero value, so that a 0 afterwards proves the read wrote silence.
    std::vector<uint8_t> out(1000, 0xEE);
    ring->deviceRead(out.data(), 1000);   // stopped: silence, the cursor stays
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(ring->cursor(0), 0u);

    ring->play(0);
    std::vector<uint8_t> skip(65000);
    ring->deviceRead(skip.data(), 65000);
    EXPECT_EQ(ring->cursor(0), 65000u);
    ring->deviceRead(out.data(), 1000);
    // 65000 + 1000 = 66000, less 65536 leaves 464.
    EXPECT_EQ(ring->cursor(0), 464u);
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], static_cast<uint8_t>(((65000 + i) % AudioRingBytes) * 7)) << i;
}

class HeadlessAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        p = &useHeadlessPlatform();
        // Time now moves only through advanceClock, which lets the tests expect exact cursors.
        p->setManualClock(true);
    }
    void TearDown() override { platformShutdown(); }
    HeadlessPlatform* p = nullptr;
};

TEST_F(HeadlessAudio, SilentRingPlaysInRealTime)
{
    uint32_t cursor = 1;
    EXPECT_EQ(p->audioPlayCursor(cursor), AudioResult::Failed);   // not open yet
    ASSERT_EQ(p->audioOpen(), AudioResult::Ok);
    EXPECT_TRUE(p->audioIsSilent());
    // Time that passes before audioPlay must not count towards the cursor.
    p->advanceClock(500);
    ASSERT_EQ(p->audioPlayCursor(cursor), AudioResult::Ok);
    EXPECT_EQ(cursor, 0u);   // not playing yet
    ASSERT_EQ(p->audioPlay(), AudioResult::Ok);
    // The steps add up. Rounding each one down by itself would give 1102 + 42997 = 44099 frames
    // after a second, one short, so the position has to come from the whole time played. The last
    // step reaches an hour, where milliseconds times 44100 no longer fits in 32 bits.
    struct Step {
        uint32_t advanceMs, cursor;
    } steps[] = {
        {0, 0},
        {25, 1102 * 4},                        // 25 ms = 1,102.5 frames, whole frames only
        {975, (44100 * 4) % AudioRingBytes},   // one second in all
        {3600u * 1000u - 1000u, static_cast<uint32_t>((3600ull * 44100 * 4) % AudioRingBytes)},
    };
    for (const Step& s : steps) {
        p->advanceClock(s.advanceMs);
        ASSERT_EQ(p->audioPlayCursor(cursor), AudioResult::Ok);
        EXPECT_EQ(cursor, s.cursor) << "after +" << s.advanceMs << " ms";
    }
}

TEST_F(HeadlessAudio, LostRingReportsUntilRestored)
{
    ASSERT_EQ(p->audioOpen(), AudioResult::Ok);
    ASSERT_EQ(p->audioPlay(), AudioResult::Ok);
    p->advanceClock(100);
    uint32_t before = 0;
    ASSERT_EQ(p->audioPlayCursor(before), AudioResult::Ok);
    p->loseAudio();
    uint32_t cursor = 0;
    AudioSpans spans;
    EXPECT_EQ(p->audioPlayCursor(cursor), AudioResult::BufferLost);
    EXPECT_EQ(p->audioLock(0, 32, spans), AudioResult::BufferLost);
    EXPECT_EQ(spans.first, nullptr);
    EXPECT_EQ(p->audioRestore(), AudioResult::Ok);
    EXPECT_EQ(p->audioLock(0, 32, spans), AudioResult::Ok);
    EXPECT_EQ(p->audioUnlock(spans), AudioResult::Ok);
    p->advanceClock(100);
    ASSERT_EQ(p->audioPlayCursor(cursor), AudioResult::Ok);
    // The first reading is 17640 (100 ms is 4410 frames of 4 bytes). A ring that stood still
    // there, or started again from 0 at the restore, would give 17640 again.
    EXPECT_NE(cursor, before);
    p->audioClose();
    // A closed ring answers Failed, not BufferLost, so a caller can tell it from one that
    // audioRestore brings back.
    EXPECT_EQ(p->audioLock(0, 32, spans), AudioResult::Failed);
}

TEST(Backends, TableOrderAndSelection)
{
    const auto table = platformBackends();
    ASSERT_EQ(table.size(), 2u);
#ifdef _WIN32
    EXPECT_STREQ(table[0].name, "win32");
#else
    EXPECT_STREQ(table[0].name, "sdl");
#endif
    EXPECT_STREQ(table[1].name, "headless");
    EXPECT_TRUE(table[1].probe());

    EXPECT_STREQ(platformSelect("headless").name(), "headless");
    // An unknown name falls back to headless.
    EXPECT_STREQ(platformSelect("no-such-backend").name(), "headless");
    platformShutdown();
    EXPECT_EQ(platformIfRunning(), nullptr);

    testsystem::setEnvironment("KORVEX_BACKEND", "headless");
    EXPECT_STREQ(platform().name(), "headless");
    // The environment belongs to the whole process, so the variable must not reach later tests.
    testsystem::unsetEnvironment("KORVEX_BACKEND");
    platformShutdown();
}

TEST(Backends, HeadlessKeepsRecentFramesAndCountsAll)
{
    HeadlessPlatform& p = useHeadlessPlatform();
    HeadlessProbe& probe = HeadlessProbe::of(p);
    probe.setKeptFrames(2);
    ASSERT_TRUE(p.createWindow("t", 0, 0, 2, 2));
    for (uint32_t i = 1; i <= 5; ++i) {
        // Each value carries its frame number and its row, so a wrong frame or a missing flip
        // changes the pixels read below.
        const uint32_t rows[4] = {i, i, i + 100, i + 100};   // bottom row first
        p.presentWindowed(rows, 2, 2, 2, 2);
    }
    EXPECT_EQ(probe.frameCount(), 5u);
    ASSERT_EQ(probe.keptFrames().size(), 2u);
    EXPECT_EQ(probe.lastFrame().pixel(0, 0), 105u);   // the top row
    EXPECT_EQ(probe.lastFrame().pixel(1, 1), 5u);

    // Written out as a picture: a PPM header, then red, green, blue per pixel, top row first.
    const std::string path = ::testing::TempDir() + "headless-frame.ppm";
    ASSERT_TRUE(probe.lastFrame().writePpm(path));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Larger than the 23 bytes expected, so surplus output would show in the count.
    char bytes[32] = {};
    const size_t n = std::fread(bytes, 1, sizeof bytes, f);
    // Closed and removed before the checks, because a failing ASSERT leaves the test at once.
    std::fclose(f);
    std::remove(path.c_str());
    // 11 bytes of header, then 4 pixels of 3 bytes.
    ASSERT_EQ(n, 11u + 12u);
    EXPECT_EQ(std::string(bytes, 11), "P6\n2 2\n255\n");
    EXPECT_EQ(static_cast<uint8_t>(bytes[11 + 2]), 105);   // blue of the first pixel
    platformShutdown();
}
