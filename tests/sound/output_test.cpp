// The sound output against a scripted audio ring (cursor steps, the wrap into two regions, lost
// rings, failed set-ups, the bounded close), the clip to 16 bits, and streaming into the headless
// backend's silent ring and SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/headless/headless.h"
#include "support/module_builder.h"
#include "support/system.h"
#include "sound/output.h"

namespace {

using namespace std::chrono_literals;

// A ring the test drives: the cursor is set by hand, results can be scripted, calls are counted.
class ScriptedRing final : public Platform {
public:
    std::vector<uint8_t> data = std::vector<uint8_t>(AudioRingBytes, 0xAA);
    std::atomic<uint32_t> cursor{0};
    AudioResult openResult = AudioResult::Ok;
    AudioResult playResult = AudioResult::Ok;
    AudioResult restoreResult = AudioResult::Ok;
    std::deque<AudioResult> cursorResults;   // consumed one per call; Ok when empty
    std::deque<AudioResult> lockResults;
    std::atomic<bool> holdCursor{false};   // the cursor call blocks while set
    std::atomic<bool> held{false};         // a cursor call is blocked now
    std::atomic<int> opens{0}, closes{0}, plays{0}, cursorCalls{0}, locks{0}, unlocks{0}, restores{0};
    std::atomic<uint32_t> closeWaitedMs{0};   // the close's wait, on this ring's clock
    std::mutex mutex;
    std::vector<std::thread::id> cursorCallers;   // the thread of each cursor call, in order

    AudioResult audioOpen() override
    {
        ++opens;
        return openResult;
    }
    bool audioIsSilent() const override { return false; }
    AudioResult audioPlay() override
    {
        ++plays;
        return playResult;
    }
    AudioResult audioPlayCursor(uint32_t& c) override
    {
        while (holdCursor.load()) {
            held = true;
            std::this_thread::sleep_for(1ms);
        }
        held = false;
        {
            std::lock_guard lock(mutex);
            cursorCallers.push_back(std::this_thread::get_id());
        }
        ++cursorCalls;
        c = cursor.load();
        return next(cursorResults);
    }
    AudioResult audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans) override
    {
        ++locks;
        spans = AudioSpans{};
        AudioResult r = next(lockResults);
        if (r != AudioResult::Ok || bytes == 0)
            return r;
        spans.first = data.data() + offset;
        spans.firstBytes = std::min(bytes, AudioRingBytes - offset);
        if (spans.firstBytes < bytes) {
            spans.second = data.data();
            spans.secondBytes = bytes - spans.firstBytes;
        }
        return r;
    }
    AudioResult audioUnlock(const AudioSpans&) override
    {
        ++unlocks;
        return AudioResult::Ok;
    }
    AudioResult audioRestore() override
    {
        ++restores;
        return restoreResult;
    }
    void audioClose() override { ++closes; }
    void audioCloseWait(uint32_t ms) override
    {
        closeWaitedMs += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // The threads that read the cursor from call `from` on.
    std::set<std::thread::id> callersFrom(size_t from)
    {
        std::lock_guard lock(mutex);
        return {cursorCallers.begin() + static_cast<std::ptrdiff_t>(std::min(from, cursorCallers.size())),
                cursorCallers.end()};
    }
    size_t callCount()
    {
        std::lock_guard lock(mutex);
        return cursorCallers.size();
    }

    int16_t sample(uint32_t byteOffset) const
    {
        int16_t v;
        std::memcpy(&v, data.data() + byteOffset, 2);
        return v;
    }

    // The rest of the platform is not used by the sound output.
    const char* name() const override { return "scripted"; }
    bool createWindow(const std::string&, int, int, int, int) override { return false; }
    void* windowHandle() const override { return nullptr; }
    void setSentMessageHandler(SentMessageHandler) override {}
    void placeWindow(int, int, int, int) override {}
    void showCursor(bool) override {}
    void destroyWindow() override {}
    void pumpEvents() override {}
    void postMessage(const Message&) override {}
    bool peekMessage(Message&) override { return false; }
    void presentWindowed(const uint32_t*, int, int, int, int) override {}
    std::vector<DisplayModeInfo> displayModes() override { return {}; }
    bool enterFullscreen(int, int, int) override { return false; }
    void leaveFullscreen() override {}
    void restoreSurface() override {}
    bool lockSurface(SurfaceLock&) override { return false; }
    void unlockSurface() override {}
    void flip() override {}
    uint32_t milliseconds() override { return 0; }
    void sleep(uint32_t) override {}
    void wait(uint32_t) override {}
    void wake() override {}
    void messageBox(const std::string&, const std::string&) override {}
    std::string exePath() override { return ""; }

private:
    AudioResult next(std::deque<AudioResult>& results)
    {
        std::lock_guard lock(mutex);
        if (results.empty())
            return AudioResult::Ok;
        AudioResult r = results.front();
        results.pop_front();
        return r;
    }
};

// A render that numbers its sums from -10,000 up, so each ring sample tells which sum it came from.
uint32_t renderedFrames = 0;
int renderCalls = 0;
void numberedRender(PlayerState&, uint32_t frames, int32_t* out)
{
    ++renderCalls;
    renderedFrames += frames;
    for (uint32_t i = 0; i < 2 * frames; ++i)
        out[i] = static_cast<int32_t>(i) - 10000;
}

struct RefillFixture : testing::Test {
    ScriptedRing ring;
    std::unique_ptr<detail::SoundOutput> output = std::make_unique<detail::SoundOutput>();
    void SetUp() override
    {
        output->ring = &ring;
        renderedFrames = 0;
        renderCalls = 0;
    }
    bool refill() { return detail::refillRing(*output, numberedRender); }
};

// ---- One refill ---------------------------------------------------------------------------------

struct RefillCase {
    const char* name;
    uint32_t writePosition;
    uint32_t cursor;
    uint32_t lockedBytes;   // 0: nothing locked, rendered or written
};
void PrintTo(const RefillCase& c, std::ostream* os) { *os << c.name; }

class Refill : public RefillFixture, public testing::WithParamInterface<RefillCase> {};

TEST_P(Refill, WritesTheFreedSpan)
{
    const RefillCase& c = GetParam();
    output->writePosition = c.writePosition;
    ring.cursor = c.cursor;
    ASSERT_TRUE(refill());
    uint32_t target = c.cursor & ~31u;
    EXPECT_EQ(output->writePosition, c.lockedBytes ? target : c.writePosition);
    EXPECT_EQ(renderedFrames, c.lockedBytes / 4);
    if (c.lockedBytes == 0) {
        EXPECT_EQ(ring.locks, 0);
        EXPECT_TRUE(std::all_of(ring.data.begin(), ring.data.end(), [](uint8_t b) { return b == 0xAA; }));
        return;
    }
    EXPECT_EQ(ring.unlocks, 1);
    // Region 1 from the old write position, region 2 from 0 with the sums that follow region 1's.
    for (uint32_t i = 0; i < c.lockedBytes / 2; ++i) {
        uint32_t at = (c.writePosition + 2 * i) % AudioRingBytes;
        ASSERT_EQ(ring.sample(at), static_cast<int>(i) - 10000) << "byte " << at;
    }
    uint32_t end = (c.writePosition + c.lockedBytes) % AudioRingBytes;
    EXPECT_EQ(ring.data[end], 0xAA);   // nothing beyond the span
}

INSTANTIATE_TEST_SUITE_P(Output, Refill,
                         testing::Values(RefillCase{"CursorMovedUnder32Bytes", 1024, 1024 + 31, 0},
                                         RefillCase{"CursorAlignedDownTo32Bytes", 0, 4407, 4384},
                                         RefillCase{"WrapsIntoTwoRegions", 60000, 1000, 992 + 65536 - 60000},
                                         RefillCase{"EndsExactlyAtTheRingEnd", 64000, 0, 1536}),
                         [](const testing::TestParamInfo<RefillCase>& p) { return std::string(p.param.name); });

TEST(Output, ClipsMixToPlusMinus32500)
{
    const int32_t sums[] = {40000, -40000, 32500, -32500, 32501, -32501, 0, -1, 123, INT32_MIN};
    const int16_t want[] = {32500, -32500, 32500, -32500, 32500, -32500, 0, -1, 123, -32500};
    int16_t out[std::size(sums) + 1];
    std::fill(std::begin(out), std::end(out), int16_t{7});
    clipMixToPcm16(sums, out, sizeof want);
    EXPECT_TRUE(std::equal(std::begin(want), std::end(want), out));
    EXPECT_EQ(out[std::size(sums)], 7);
    int16_t one = 7;
    clipMixToPcm16(sums, &one, 1);   // a region under 2 bytes is left alone
    EXPECT_EQ(one, 7);
}

// ---- Lost rings ---------------------------------------------------------------------------------

TEST_F(RefillFixture, LostCursorIsRestoredAndReadAgain)
{
    ring.cursorResults = {AudioResult::BufferLost};
    ring.cursor = 256;
    EXPECT_TRUE(refill());
    EXPECT_EQ(ring.restores, 1);
    EXPECT_EQ(ring.cursorCalls, 2);
    EXPECT_EQ(renderedFrames, 64u);
}

TEST_F(RefillFixture, LostLockSkipsTheSpanUnrendered)
{
    ring.lockResults = {AudioResult::BufferLost};
    ring.cursor = 4096;
    EXPECT_TRUE(refill());
    EXPECT_EQ(ring.restores, 1);
    EXPECT_EQ(ring.cursorCalls, 2);   // read again after the restore: nothing new to write
    EXPECT_EQ(renderCalls, 0);
    EXPECT_EQ(output->writePosition, 4096u);
}

TEST_F(RefillFixture, FailedRestoreGivesUpUntilTheNextRefill)
{
    ring.cursorResults = {AudioResult::BufferLost, AudioResult::BufferLost};
    ring.restoreResult = AudioResult::Failed;
    EXPECT_FALSE(refill());
    EXPECT_EQ(ring.restores, 1);
    EXPECT_EQ(ring.cursorCalls, 1);
}

TEST_F(RefillFixture, FailedLockStillRendersTheSpan)
{
    ring.lockResults = {AudioResult::Failed};
    ring.cursor = 4096;
    EXPECT_TRUE(refill());
    EXPECT_EQ(renderedFrames, 1024u);   // the song keeps its time
    EXPECT_EQ(ring.unlocks, 0);
    EXPECT_EQ(ring.data[0], 0xAA);
}

// ---- What is heard -------------------------------------------------------------------------------

// The ring holds 16 refills of 1,024 frames: the row heard is the one mixed 16 refills before the
// newest (its sound is what the play cursor reaches), the song's start until then; the cursor
// wraps round the ring three times on the way. Before each refill the player is marked as the
// song would leave it: one row further, channel 1 playing note 40 + that row at volume 2 * row.
TEST_F(RefillFixture, HeardMusicIsWhatWasMixedOneRingBeforeTheCursor)
{
    static uint8_t image = 0;
    PlayerState& player = output->player;
    player.image = &image;   // a song of four channels is loaded and plays
    player.header.channelCount = 4;
    player.playing.store(1);
    for (uint32_t k = 1; k <= 48; ++k) {
        player.position.store(static_cast<uint16_t>(k));
        player.channels[1].active = 1;
        player.channels[1].delayedNote = static_cast<uint8_t>(40 + k);
        player.channels[1].finalVolume = static_cast<uint16_t>(2 * k);
        ring.cursor = (k * 4096) % AudioRingBytes;
        ASSERT_TRUE(refill());
        HeardMusic heard;
        {
            std::lock_guard lock(output->heardLock);
            heard = output->heard;
        }
        const uint32_t row = k <= 16 ? 1 : k - 15;
        ASSERT_EQ(heard.position, row) << "after refill " << k;
        EXPECT_EQ(heard.channelCount, 4);
        EXPECT_EQ(heard.channels[1].note, 40 + row);
        EXPECT_EQ(heard.channels[1].volume, 2 * row);
        EXPECT_EQ(heard.channels[1].active, 1);
        EXPECT_EQ(heard.channels[2].active, 0);
        EXPECT_EQ(heard.channels[2].volume, 0);
        EXPECT_EQ(heard.level, 10000);   // the numbered sums' peak, -10,000
    }
    player.playing.store(0);
    player.image = nullptr;
}

// ---- Set-up and close ---------------------------------------------------------------------------

struct SetupCase {
    const char* name;
    AudioResult open;
    AudioResult lock;
    AudioResult play;
    int32_t result;
    int closes;   // after the set-up and after two more closes
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class Setup : public testing::TestWithParam<SetupCase> {};

TEST_P(Setup, ClosesOnce)
{
    const SetupCase& c = GetParam();
    ScriptedRing ring;
    ring.openResult = c.open;
    ring.lockResults = {c.lock};
    ring.playResult = c.play;
    EXPECT_EQ(detail::soundInitOn(ring, nullptr, nullptr), c.result);
    if (c.result) {
        EXPECT_TRUE(std::all_of(ring.data.begin(), ring.data.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(ring.plays, 1);
    }
    soundClose();
    soundClose();
    EXPECT_EQ(ring.closes, c.closes);
    EXPECT_FALSE(detail::soundOutput().thread.joinable());
}

INSTANTIATE_TEST_SUITE_P(
    Output, Setup,
    testing::Values(SetupCase{"Streams", AudioResult::Ok, AudioResult::Ok, AudioResult::Ok, -1, 1},
                    SetupCase{"OpenFails", AudioResult::Failed, AudioResult::Ok, AudioResult::Ok, 0, 0},
                    SetupCase{"LockFails", AudioResult::Ok, AudioResult::BufferLost, AudioResult::Ok, 0, 1},
                    SetupCase{"PlayFails", AudioResult::Ok, AudioResult::Ok, AudioResult::Failed, 0, 1}),
    [](const testing::TestParamInfo<SetupCase>& p) { return std::string(p.param.name); });

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Output, ThreadStreamsUntilClosedWhileItSleeps)
{
    ScriptedRing ring;
    ASSERT_EQ(detail::soundInitOn(ring, nullptr, nullptr), -1);
    ring.cursor = 8192;
    ASSERT_TRUE(waitFor([&] { return ring.unlocks >= 2; }));   // the set-up's and one refill's
    EXPECT_EQ(ring.sample(0), 0);                              // an empty player streams silence
    soundClose();                                              // the thread is most likely asleep
    EXPECT_LT(ring.closeWaitedMs, detail::SoundCloseWaitMs);
    EXPECT_FALSE(detail::soundOutput().threadKept);
    EXPECT_FALSE(detail::soundOutput().thread.joinable());
    EXPECT_EQ(ring.closes, 1);
}

TEST(Output, StuckThreadKeepsTheRingAlive)
{
    ScriptedRing ring;
    ASSERT_EQ(detail::soundInitOn(ring, nullptr, nullptr), -1);
    ring.holdCursor = true;
    ASSERT_TRUE(waitFor([&] { return ring.held.load(); }));    // the thread is inside a refill
    soundClose();                                              // gives up after its bounded wait
    EXPECT_EQ(ring.closeWaitedMs, detail::SoundCloseWaitMs);   // measured on the ring's clock
    EXPECT_TRUE(detail::soundOutput().threadKept);
    EXPECT_EQ(ring.closes, 0);
    ring.holdCursor = false;
    ASSERT_TRUE(waitFor([] { return detail::soundOutput().threadEnded.wait_for(0s) == std::future_status::ready; }));
    soundClose();   // the thread has ended: the ring is released now, once
    soundClose();
    EXPECT_FALSE(detail::soundOutput().threadKept);
    EXPECT_EQ(ring.closes, 1);
}

// ---- Real rings ---------------------------------------------------------------------------------

// One row per tick (speed 1) at tempo 250: a tick is 441 frames, so 100 rows a second.
std::vector<uint8_t> hundredRowsPerSecond()
{
    testmodule::OneSampleSong song;
    song.speed = 1;
    song.tempo = 250;
    song.patterns = {{testmodule::RowEvent{0, 0, 49, 1, -1, -1, 0}}, {}};
    song.orders = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return testmodule::buildImage(song);
}

uint32_t rowsPlayed(uint16_t position) { return (position >> 8) * 64u + (position & 0xFF); }

// Another song for a second soundInit: a row every two ticks, on another note.
std::vector<uint8_t> fiftyRowsPerSecond()
{
    testmodule::OneSampleSong song;
    song.speed = 2;
    song.tempo = 250;
    song.patterns = {{testmodule::RowEvent{0, 1, 61, 1, -1, -1, 0}}, {}};
    song.orders = {0, 1, 1, 1, 1, 1, 1, 1};
    return testmodule::buildImage(song);
}

// A second soundInit while the first song streams: the first thread is stopped and joined before the
// second starts (every cursor read after the second soundInit is one thread's),
// the ring is closed and opened again, and the player holds the new song.
TEST(Output, SecondInitReplacesTheSongOnOneThread)
{
    ScriptedRing ring;
    std::vector<uint8_t> first = hundredRowsPerSecond(), second = fiftyRowsPerSecond();
    ASSERT_EQ(detail::soundInitOn(ring, nullptr, first.data()), -1);
    musicStart(0);
    ASSERT_TRUE(waitFor([&] { return ring.callCount() >= 3; }));
    const std::set<std::thread::id> firstThread = ring.callersFrom(0);
    ASSERT_EQ(firstThread.size(), 1u);

    ASSERT_EQ(detail::soundInitOn(ring, nullptr, second.data()), -1);
    const size_t mark = ring.callCount();
    EXPECT_EQ(ring.opens, 2);
    EXPECT_EQ(ring.closes, 1);
    EXPECT_FALSE(detail::soundOutput().threadKept);
    EXPECT_EQ(musicPlayer()->image, second.data());
    EXPECT_EQ(musicPlayer()->playing.load(), 0);   // the new song waits for its musicStart
    ASSERT_TRUE(waitFor([&] { return ring.callCount() >= mark + 3; }));
    // Two threads at once would show two ids (a joined thread's id may come back for the next one).
    EXPECT_EQ(ring.callersFrom(mark).size(), 1u);
    soundClose();
    EXPECT_EQ(ring.closes, 2);
    EXPECT_FALSE(detail::soundOutput().thread.joinable());
}

// A second soundInit whose close of the first thread times out: that thread still runs on the
// record, so nothing of it is touched (its player keeps its song, its ring stays open) and no
// second thread starts; once it has ended, a soundInit works again.
TEST(Output, SecondInitBesideAStuckThreadLeavesTheSoundOff)
{
    ScriptedRing ring;
    std::vector<uint8_t> first = hundredRowsPerSecond(), second = fiftyRowsPerSecond();
    ASSERT_EQ(detail::soundInitOn(ring, nullptr, first.data()), -1);
    ring.holdCursor = true;
    ASSERT_TRUE(waitFor([&] { return ring.held.load(); }));   // the thread is inside a refill
    EXPECT_EQ(detail::soundInitOn(ring, nullptr, second.data()), 0);
    EXPECT_TRUE(detail::soundOutput().threadKept);
    EXPECT_EQ(musicPlayer()->image, first.data());
    EXPECT_EQ(ring.opens, 1);
    EXPECT_EQ(ring.closes, 0);

    ring.holdCursor = false;
    ASSERT_TRUE(waitFor([] { return detail::soundOutput().threadEnded.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(ring.callersFrom(0).size(), 1u);   // one thread read the cursor all along
    ASSERT_EQ(detail::soundInitOn(ring, nullptr, second.data()), -1);
    EXPECT_EQ(musicPlayer()->image, second.data());
    soundClose();
    EXPECT_EQ(ring.closes, 2);
}

// The silent ring consumes in real time, so the song advances at the rate its ticks say: measured
// at the moments the position changes (a refill), from the earliest-seen change near each end.
TEST(Output, SilentRingAdvancesTheSongInRealTime)
{
    HeadlessPlatform& headless = useHeadlessPlatform();
    std::vector<uint8_t> image = hundredRowsPerSecond();
    ASSERT_EQ(soundInit(nullptr, image.data()), -1);
    musicStart(0);
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    struct Sample {
        double seconds;
        uint32_t rows;
    };
    std::vector<Sample> changes;
    uint16_t last = musicPosition();
    while (Clock::now() - start < 4s) {
        uint16_t now = musicPosition();
        if (now != last) {
            changes.push_back({std::chrono::duration<double>(Clock::now() - start).count(), rowsPlayed(now)});
            last = now;
        }
        std::this_thread::sleep_for(500us);
    }
    // Losing the ring on the way: the thread restores it and the song goes on.
    headless.loseAudio();
    uint16_t before = musicPosition();
    EXPECT_TRUE(waitFor([&] { return musicPosition() != before; }, 2000ms));
    soundClose();
    platformShutdown();

    ASSERT_GT(changes.size(), 20u);
    // Poll latency only ever makes a change look later: take the least-late change in each window.
    auto leastLate = [&](double from, double to) {
        const Sample* best = nullptr;
        for (const Sample& s : changes)
            if (s.seconds >= from && s.seconds < to &&
                (!best || s.seconds - s.rows / 100.0 < best->seconds - best->rows / 100.0))
                best = &s;
        return best;
    };
    const Sample* a = leastLate(0.2, 1.0);
    const Sample* b = leastLate(3.2, 4.0);
    ASSERT_TRUE(a && b);
    double rate = (b->rows - a->rows) / (b->seconds - a->seconds);
    RecordProperty("rowsPerSecond", std::to_string(rate));
    EXPECT_NEAR(rate, 100.0, 1.0) << "rows per second";
}

// A second soundInit on the rings that play in real time: the silent ring of the headless backend
// and SDL's dummy driver. The first song is heard going, then the second from its start.
struct RealRingCase {
    const char* backend;
};
void PrintTo(const RealRingCase& c, std::ostream* os) { *os << c.backend; }

class RealRing : public testing::TestWithParam<RealRingCase> {};

TEST_P(RealRing, SecondInitReplacesTheSong)
{
    testsystem::setEnvironment("SDL_AUDIODRIVER", "dummy");
    testsystem::setEnvironment("SDL_VIDEODRIVER", "dummy");
    Platform& p = platformSelect(GetParam().backend);
    if (std::string(p.name()) != GetParam().backend) {
        platformShutdown();
        GTEST_SKIP() << "the " << GetParam().backend << " backend does not start here";
    }
    std::vector<uint8_t> first = hundredRowsPerSecond(), second = fiftyRowsPerSecond();
    ASSERT_EQ(soundInit(nullptr, first.data()), -1);
    musicStart(0);
    EXPECT_TRUE(waitFor([] { return rowsPlayed(musicPosition()) >= 30; }));
    ASSERT_EQ(soundInit(nullptr, second.data()), -1);
    EXPECT_EQ(musicPosition(), 0);   // a new player, not started yet
    musicStart(0);
    EXPECT_TRUE(waitFor([] { return rowsPlayed(musicPosition()) >= 15; }));
    EXPECT_EQ(musicPlayer()->image, second.data());
    soundClose();
    EXPECT_FALSE(detail::soundOutput().threadKept);
    EXPECT_FALSE(detail::soundOutput().thread.joinable());
    platformShutdown();
}

const RealRingCase realRings[] = {
    {"headless"},
#ifndef _WIN32   // SDL is the Linux build's device layer
    {"sdl"},
#endif
};
INSTANTIATE_TEST_SUITE_P(Output, RealRing, testing::ValuesIn(realRings),
                         [](const testing::TestParamInfo<RealRingCase>& p) { return std::string(p.param.backend); });

#ifndef _WIN32   // SDL is the Linux build's device layer
TEST(Output, StreamsThroughSdlDummyAudio)
{
    testsystem::setEnvironment("SDL_AUDIODRIVER", "dummy");
    testsystem::setEnvironment("SDL_VIDEODRIVER", "dummy");
    Platform& sdl = platformSelect("sdl");
    if (std::string(sdl.name()) != "sdl") {
        platformShutdown();
        GTEST_SKIP() << "the SDL backend does not start here";
    }
    std::vector<uint8_t> image = hundredRowsPerSecond();
    ASSERT_EQ(soundInit(nullptr, image.data()), -1);
    EXPECT_FALSE(sdl.audioIsSilent());   // the dummy driver is a device
    musicStart(0);
    EXPECT_TRUE(waitFor([] { return rowsPlayed(musicPosition()) >= 30; }));
    soundClose();
    platformShutdown();
}
#endif

}   // namespace
