// The sound output: set-up of the player and the audio ring, the sound thread that refills the
// span the play cursor has freed, the bounded close, and the clip of the mix to 16-bit samples.
#include "sound/output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "cpu/cpu.h"
#include "platform/system.h"
#include "sound/module.h"

#if CPU_X86
#include <emmintrin.h>
#endif

namespace {

// A lost ring that comes back and is lost again at once is tried this often per refill, then the
// thread sleeps before it tries again: it never spins.
constexpr int RestoreAttempts = 4;

// Releases the ring once; the record forgets it afterwards.
void closeRing(detail::SoundOutput& s)
{
    if (s.ring != nullptr) {
        s.ring->audioClose();
        s.ring = nullptr;
    }
}

uint16_t peakOf(const int16_t* samples, uint32_t count, uint16_t peak)
{
    for (uint32_t i = 0; i < count; ++i) {
        int v = samples[i] < 0 ? -samples[i] : samples[i];
        if (v > peak)
            peak = static_cast<uint16_t>(v);
    }
    return peak;
}

// A live seek holds the player for the seeking thread: the sound thread renders silence then.
// The lock makes the hand-over exact: the sound thread holds it for a refill that may touch the
// player, and a seek's skip takes it, so a refill begun before the hold ends before the skip.
std::atomic<bool> seekHold{false};
std::mutex seekPlayerLock;

void renderSilence(PlayerState&, uint32_t frames, int32_t* out)
{
    std::memset(out, 0, std::size_t{frames} * 2 * sizeof(int32_t));
}

// Notes the refill just rendered and publishes the one the play cursor is in: the ring's frames
// after the cursor were rendered one ring ago. `playerRead`: the refill rendered the player, so
// its channels are this thread's to read (not while a seek holds them).
void noteHeard(detail::SoundOutput& s, uint32_t frames, uint16_t peak, bool playerRead)
{
    s.framesRendered += frames;
    detail::SoundOutput::HeardRefill& refill = s.heardRefills[s.heardNext++ % detail::SoundOutput::HeardRefills];
    refill.endFrame = s.framesRendered;
    HeardMusic& m = refill.music;
    const PlayerState& p = s.player;
    m.position = p.position.load(std::memory_order_relaxed);
    m.level = peak;
    // The channels are the sound thread's only while the song plays: musicStart (main thread)
    // writes them before it publishes the playing flag.
    const bool playing = playerRead && p.playing.load(std::memory_order_acquire) != 0;
    m.channelCount =
        playing && p.image != nullptr ? static_cast<uint8_t>(std::min(p.header.channelCount, PlayerChannels)) : 0;
    for (uint32_t i = 0; i < PlayerChannels; ++i) {
        if (!playing) {
            m.channels[i] = {};
            continue;
        }
        const ChannelState& c = p.channels[i];
        const bool sounding = i < m.channelCount && c.active != 0;
        m.channels[i] = {static_cast<uint8_t>(c.delayedNote <= 96 ? c.delayedNote : 0),
                         static_cast<uint8_t>(sounding ? std::min<uint16_t>(c.finalVolume, 128) : 0),
                         static_cast<uint8_t>(sounding ? 1 : 0)};
    }
    const uint64_t ring = AudioRingBytes / AudioFrameBytes;
    const uint64_t cursorFrame = s.framesRendered > ring ? s.framesRendered - ring : 0;
    // The earliest refill that ends past the cursor's frame (the newest always does).
    const detail::SoundOutput::HeardRefill* best = &refill;
    for (const auto& r : s.heardRefills)
        if (r.endFrame > cursorFrame && r.endFrame < best->endFrame)
            best = &r;
    std::lock_guard lock(s.heardLock);
    s.heard = best->music;
}

}   // namespace

namespace detail {

SoundOutput& soundOutput()
{
    // Never destroyed: a thread kept alive by a timed-out close may still use it at exit.
    static SoundOutput& output = *new SoundOutput;
    return output;
}

bool refillRing(SoundOutput& s, RenderFunction render)
{
    for (int attempt = 0; attempt < RestoreAttempts; ++attempt) {
        s.regions = AudioSpans{};
        uint32_t cursor = 0;
        AudioResult result = s.ring->audioPlayCursor(cursor);
        if (result == AudioResult::BufferLost) {
            if (s.ring->audioRestore() != AudioResult::Ok)
                return false;
            continue;
        }
        if (result != AudioResult::Ok)
            return false;
        s.playCursor = cursor;
        // A close asked for while the thread waited for the cursor (a capture's turn): the thread
        // ends from here, and in a capture the clock stands still until it has.
        if (s.stopRequested.load(std::memory_order_acquire) != 0)
            return true;

        uint32_t target = (cursor % AudioRingBytes) & ~(SoundCursorAlign - 1);
        uint32_t bytes = (target + AudioRingBytes - s.writePosition) % AudioRingBytes;
        // A cursor that moved less than 8 frames frees nothing: nothing is rendered or written.
        if (bytes == 0)
            return true;

        AudioSpans spans;
        result = s.ring->audioLock(s.writePosition, bytes, spans);
        s.writePosition = target;
        if (result == AudioResult::BufferLost) {
            // The span just skipped is never rendered.
            if (s.ring->audioRestore() != AudioResult::Ok)
                return false;
            continue;
        }
        bool locked = result == AudioResult::Ok;
        if (locked)
            s.regions = spans;

        // A failed lock still renders the span, so the song keeps its time, and discards it.
        render(s.player, bytes / AudioFrameBytes, s.mix.sums);

        uint16_t peak = 0;
        uint32_t firstBytes = s.regions.first != nullptr ? std::min(s.regions.firstBytes, bytes) : 0;
        uint32_t secondBytes = s.regions.second != nullptr ? std::min(s.regions.secondBytes, bytes - firstBytes) : 0;
        if (firstBytes != 0) {
            auto* out = reinterpret_cast<int16_t*>(s.regions.first);
            clipMixToPcm16(s.mix.sums, out, firstBytes);
            peak = peakOf(out, firstBytes / 2, peak);
        }
        if (secondBytes != 0) {
            auto* out = reinterpret_cast<int16_t*>(s.regions.second);
            clipMixToPcm16(s.mix.sums + firstBytes / 2, out, secondBytes);
            peak = peakOf(out, secondBytes / 2, peak);
        }
        s.level.store(peak, std::memory_order_relaxed);
        noteHeard(s, bytes / AudioFrameBytes, peak, render != renderSilence);
        if (locked)
            s.ring->audioUnlock(spans);
        return true;
    }
    return false;
}

int32_t soundInitOn(Platform& ring, void* window, uint8_t* module)
{
    (void)window;
    SoundOutput& s = soundOutput();
    // A thread kept alive by a timed-out close still uses the record: leave it until it has ended.
    if (s.threadKept) {
        if (s.threadEnded.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return 0;
        s.threadKept = false;
        closeRing(s);
    }
    if (s.thread.joinable() || s.ring != nullptr) {
        // A second soundInit replaces the song: the running thread is stopped and joined before
        // anything it uses is touched. A thread the close gave up on still runs on the record and
        // its ring: no second thread beside it, and no player loaded under it.
        soundClose();
        if (s.threadKept)
            return 0;
    }

    // A cleared record.
    s.stopRequested.store(0);
    s.threadLeft.store(false);
    s.regions = AudioSpans{};
    s.playCursor = 0;
    s.writePosition = 0;
    s.level.store(0);
    std::memset(&s.mix, 0, sizeof s.mix);
    std::fill(std::begin(s.heardRefills), std::end(s.heardRefills), SoundOutput::HeardRefill{});
    s.heardNext = 0;
    s.framesRendered = 0;
    {
        std::lock_guard lock(s.heardLock);
        s.heard = HeardMusic{};
    }

    // A module without the magic leaves an empty player: the stream is silence.
    loadModule(module, &s.player);

    if (ring.audioOpen() != AudioResult::Ok) {
        soundClose();
        return 0;
    }
    s.ring = &ring;

    // The ring starts silent.
    AudioSpans all;
    if (ring.audioLock(0, AudioRingBytes, all) != AudioResult::Ok) {
        soundClose();
        return 0;
    }
    if (all.first != nullptr)
        std::memset(all.first, 0, all.firstBytes);
    if (all.second != nullptr)
        std::memset(all.second, 0, all.secondBytes);
    if (ring.audioUnlock(all) != AudioResult::Ok || ring.audioPlay() != AudioResult::Ok) {
        soundClose();
        return 0;
    }

    std::promise<void> ended;
    s.threadEnded = ended.get_future();
    try {
        s.thread = std::thread([&ring, done = std::move(ended)]() mutable {
            // The thread sleeps 25 ms between refills, so the highest priority starves nothing.
            sys::raiseThreadPriority();
            soundThreadMain();
            soundOutput().threadLeft.store(true, std::memory_order_release);
            ring.audioRefillEnd();
            done.set_value();
        });
    } catch (const std::system_error& error) {
        // No thread to refill the ring: the sound stays off and the intro runs without it.
        std::fprintf(stderr, "sound: the sound thread does not start (%s); no sound\n", error.what());
        soundClose();
        return 0;
    }
    return -1;
}

}   // namespace detail

namespace {

// The song as the ring will play it: silence while a live seek holds the player; ticks without
// the mix while what is written now is heard before a capture's start (asked at the previous
// refill's end, a refill's period early, which the platform's margin covers); else the mix.
detail::RenderFunction renderForRefill(Platform& ring)
{
    if (seekHold.load(std::memory_order_acquire))
        return renderSilence;
    if (ring.audioUnheard())
        return skipMusic;
    return renderMusic;
}

}   // namespace

void soundHoldForSeek(bool held) { seekHold.store(held, std::memory_order_release); }

void soundSkip(uint32_t frames)
{
    std::lock_guard lock(seekPlayerLock);
    skipMusic(detail::soundOutput().player, frames, nullptr);
}

uint32_t soundThreadMain()
{
    detail::SoundOutput& s = detail::soundOutput();
    for (;;) {
        if (s.stopRequested.load(std::memory_order_acquire) != 0)
            return 0;
        // The ring's pause, not the platform's sleep: a test that drives the clock by hand moves the
        // silent ring's cursor, and the thread follows it in real time instead of racing the clock
        // ahead; a capture paces the thread itself.
        s.ring->audioRefillPause(detail::SoundSleepMs);
        std::unique_lock lock(seekPlayerLock);
        const detail::RenderFunction render = renderForRefill(*s.ring);
        if (render == renderSilence)
            lock.unlock();
        detail::refillRing(s, render);
    }
}

namespace {

// Waits up to SoundCloseWaitMs on the clock the sound thread runs on (the ring's: a capture's is
// virtual and moves only while this thread waits on it) for the thread to leave its loop. True
// when it has; it is then joined.
bool threadLeavesInTime(detail::SoundOutput& s)
{
    for (uint32_t waited = 0;; waited += detail::SoundCloseStepMs) {
        if (s.threadLeft.load(std::memory_order_acquire))
            return true;
        if (waited >= detail::SoundCloseWaitMs)
            return false;
        s.ring->audioCloseWait(detail::SoundCloseStepMs);
    }
}

}   // namespace

void soundClose()
{
    detail::SoundOutput& s = detail::soundOutput();
    s.stopRequested.fetch_add(1, std::memory_order_acq_rel);
    if (s.thread.joinable()) {
        if (threadLeavesInTime(s)) {
            s.thread.join();
        } else {
            // The thread is stuck inside a refill: keep it and the ring it uses alive.
            s.thread.detach();
            s.threadKept = true;
        }
    }
    if (s.threadKept) {
        if (s.threadEnded.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        s.threadKept = false;
    }
    closeRing(s);
}

namespace {

// The bound is +-32,500, a little inside the 16-bit range.
constexpr int16_t ClipBound = 32500;

struct ClipKernels {
    const char* name;
    void (*clip)(const int32_t* sums, int16_t* out, uint32_t count);
};

void clipPortable(const int32_t* sums, int16_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(sums[i], -ClipBound, ClipBound));
}

}   // namespace

#if CPU_X86

CPU_TARGET_SSE2_BEGIN

namespace {

// Saturating to 16 bits first changes nothing: every value beyond 16 bits is beyond the bound.
void clipSse2(const int32_t* sums, int16_t* out, uint32_t count)
{
    const __m128i high = _mm_set1_epi16(ClipBound);
    const __m128i low = _mm_set1_epi16(-ClipBound);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 4));
        __m128i v = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(a, b), high), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    clipPortable(sums + i, out + i, count - i);
}

}   // namespace

CPU_TARGET_SSE2_END

#endif

namespace {

constexpr ClipKernels portableClip = {.name = "portable", .clip = clipPortable};
#if CPU_X86
constexpr ClipKernels sse2Clip = {.name = "sse2", .clip = clipSse2};
#endif

// SSE2's clip serves AVX2 too.
constexpr KernelSets<ClipKernels> clipKernelSets = {
    &portableClip,
#if CPU_X86
    &sse2Clip,
#else
    nullptr,
#endif
    nullptr,
};

}   // namespace

void clipMixToPcm16(const int32_t* sums, int16_t* out, uint32_t bytes)
{
    static const ClipKernels& kernels = pickKernels(clipKernelSets);
    kernels.clip(sums, out, bytes / 2);
}

uint16_t soundLevel() { return detail::soundOutput().level.load(std::memory_order_relaxed); }

HeardMusic heardMusic()
{
    detail::SoundOutput& s = detail::soundOutput();
    std::lock_guard lock(s.heardLock);
    return s.heard;
}
