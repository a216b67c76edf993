// The capture as the driver of the headless backend's time: its pacer is the clock, its screen is
// what the backend last showed, and each refresh and each run of sound goes to the sink.
#include "capture/capture.h"

#include "capture/pacer.h"
#include "platform/headless/headless.h"
#include "platform/system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using detail::Pacer;

namespace {

// Stands between the backend and the pacer. The backend's questions about time, sleeping, sound
// and threads are passed to the pacer, which calls back through Client when a refresh or a run of
// sound is due. Client is a private base, so those callbacks are reached through the pacer and not
// by users of Capture.
class Capture final : public HeadlessDriver, Pacer::Client {
public:
    Capture(HeadlessPlatform& backend, const CaptureSettings& settings, std::unique_ptr<CaptureSink> sink)
        : backend_(backend),
          settings_(settings),
          sink_(std::move(sink)),
          screen_(static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height), 0),
          screenCopy_(screen_),
          pcm_(4096 * AudioFrameBytes, 0),
          pacer_(*this, settings.fps, settings.seconds, settings.refillMs, settings.startMs)
    {}

    bool finish(std::string& message);

    // ---- HeadlessDriver ---------------------------------------------------------------------
    bool driving() const override { return !pacer_.done(); }
    uint64_t nanoseconds() const override { return pacer_.nanoseconds(); }
    void sleep(uint64_t ns) override { pacer_.sleep(ns); }
    void wait(uint64_t ns) override { pacer_.wait(ns); }
    void wake() override { pacer_.wake(); }
    void waitForRefresh() override { pacer_.waitForRefresh(); }
    void show(const uint8_t* pixels, int width, int height, int pitch, int bits, bool bottomUp) override;
    void blank() override
    {
        std::lock_guard lock(screenMutex_);
        std::fill(screen_.begin(), screen_.end(), 0u);
    }
    void soundStart() override { pacer_.soundStart(); }
    void soundArrive() override { pacer_.soundArrive(); }
    void soundDone() override { pacer_.soundDone(); }
    void soundStop() override { pacer_.soundStop(); }
    void addThread() override { pacer_.addThread(); }
    void removeThread() override { pacer_.removeThread(); }
    void abandon() override { pacer_.abandon(); }
    bool presentUnseen() const override { return pacer_.presentUnseen(); }
    bool audioUnheard() const override { return pacer_.audioUnheard(); }

private:
    // ---- Pacer::Client: the screen at each refresh, the ring's output as it plays ------------
    bool playAudio(uint64_t frames, bool heard) override
    {
        // Long runs are cut to the size of pcm_: 10000 frames go as 4096, 4096 and 1808.
        while (frames > 0) {
            const uint64_t run = std::min<uint64_t>(frames, pcm_.size() / AudioFrameBytes);
            const auto bytes = static_cast<uint32_t>(run * AudioFrameBytes);
            // The ring is played even when the sound is unheard, so that its output is consumed
            // all the same; `heard` decides only whether the sink gets it.
            backend_.playRing(pcm_.data(), bytes);
            if (heard && !sink_->writeAudio(pcm_.data(), bytes))
                return fail();
            frames -= run;
        }
        return true;
    }

    bool recordFrame(uint64_t) override
    {
        {
            // The lock covers only the copy. Writing a frame can be slow, and a thread presenting
            // meanwhile should not wait for the sink.
            std::lock_guard lock(screenMutex_);
            screenCopy_ = screen_;
        }
        return sink_->writeFrame(screenCopy_.data()) || fail();
    }

    // The second argument is one refresh in whole milliseconds, rounded up: 1000 / 60 + 1 = 17 at
    // 60 fps. The division relies on captureProgram having refused a rate of 0.
    void finished(bool) override { backend_.driverEnded(pacer_.nanoseconds(), 1000 / settings_.fps + 1); }

    // Keeps the first error, since later ones are likely to be its consequences, and returns false
    // so that a callback can return it directly.
    bool fail()
    {
        if (error_.empty())
            error_ = sink_->error();
        return false;
    }

    HeadlessPlatform& backend_;
    const CaptureSettings settings_;
    std::unique_ptr<CaptureSink> sink_;
    // The screen as a viewer sees it: the frame-sized picture of the last present, black after a
    // change of mode.
    std::mutex screenMutex_;
    // Guarded by screenMutex_, with pixels as 0x00RRGGBB, top row first and no padding between
    // rows.
    std::vector<uint32_t> screen_;
    // Belongs to recordFrame, so the sink can read it without the lock. It is initialised from
    // screen_ and must stay declared after it.
    std::vector<uint32_t> screenCopy_;
    std::vector<uint8_t> pcm_;
    std::string error_;
    // Declared last: it is built once everything its callbacks use exists, and destroyed before
    // any of that goes.
    Pacer pacer_;
};

void Capture::show(const uint8_t* pixels, int width, int height, int pitch, int bits, bool bottomUp)
{
    // The frame-sized part of what was shown: all of a frame, the centre of a larger surface.
    std::lock_guard lock(screenMutex_);
    const int w = settings_.width, h = settings_.height;
    // Offsets of the frame within the surface. A 640x480 frame takes an 800x600 surface from (80,
    // 60); on a 320x200 one the offsets are -160 and -140, and the checks below turn the points
    // outside it black.
    const int left = (width - w) / 2, top = (height - h) / 2;
    for (int y = 0; y < h; ++y) {
        uint32_t* out = screen_.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        const int sy = top + y;
        if (sy < 0 || sy >= height) {
            std::fill(out, out + w, 0u);
            continue;
        }
        // In a bottom-up surface the first row in memory is the lowest, so row 0 of the picture is
        // read from row height - 1. The pitch is in bytes and may exceed the visible width.
        const uint8_t* row = pixels + static_cast<size_t>(bottomUp ? height - 1 - sy : sy) * static_cast<size_t>(pitch);
        for (int x = 0; x < w; ++x) {
            const int sx = left + x;
            if (sx < 0 || sx >= width) {
                out[x] = 0;
            } else if (bits == 16) {
                uint16_t v = 0;
                // Copied with memcpy because a row need not be aligned for wider reads.
                std::memcpy(&v, row + static_cast<size_t>(sx) * 2, 2);
                const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                // Expands 5-6-5 colour to 8 bits a channel by repeating the top bits at the
                // bottom, so that full intensity stays full: red 31 becomes 255, where a plain
                // shift would give 248, and 16 becomes 132.
                out[x] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
            } else {
                uint32_t v = 0;
                std::memcpy(&v, row + static_cast<size_t>(sx) * 4, 4);
                // Every depth other than 16 is read as four bytes a pixel; the unused top byte is
                // cleared.
                out[x] = v & 0x00FFFFFFu;
            }
        }
    }
}

// Ends the pacer, closes the sink and reports one outcome. An error met while recording comes
// first, then one from closing the files, then a capture that ended short.
bool Capture::finish(std::string& message)
{
    pacer_.abandon();
    const uint64_t frames = pacer_.framesRecorded();
    const uint64_t samples = pacer_.audioFramesPlayed();
    // Widened before multiplying, so a long capture at a high rate can't wrap.
    const uint64_t wanted = uint64_t{settings_.seconds} * settings_.fps;
    std::string error;
    const bool written = sink_->finish(error);
    const std::string note = written ? sink_->note() : std::string();
    // The note has been taken by now, as the sink is gone after this. The Capture itself lives on
    // in the backend, so nothing may record through it any more.
    sink_.reset();
    if (!error_.empty()) {
        message = error_;
        return false;
    }
    if (!written) {
        message = error;
        return false;
    }
    char summary[256];
    std::snprintf(summary, sizeof summary, "%llu frames at %u fps and %llu sound frames (%.3f s)",
                  static_cast<unsigned long long>(frames), settings_.fps, static_cast<unsigned long long>(samples),
                  static_cast<double>(samples) / AudioSampleRate);
    // Files that closed properly still count as a failure when frames are lacking: 10 s at 60 fps
    // needs exactly 600.
    if (!pacer_.complete() || frames != wanted) {
        message = std::string("the program ended before its capture did: ") + summary + " in " + settings_.output;
        return false;
    }
    message = std::string(summary) + " in " + settings_.output + (note.empty() ? "" : "; " + note);
    return true;
}

}   // namespace

int captureProgram(const CaptureSettings& settings, const std::string& program, int (*run)())
{
    HeadlessPlatform& backend = useHeadlessPlatform();
    // A write past a file size limit fails (and the capture removes what it wrote) instead of
    // ending the program with its files half written.
    sys::ignoreFileSizeSignal();
    std::string error;
    Capture* capture = nullptr;
    // Checked before a Capture is built, because its buffers are sized from the width and height
    // and its refresh time is a division by the rate.
    if (settings.width <= 0 || settings.height <= 0 || settings.fps == 0 || settings.seconds == 0) {
        error = "a capture needs a frame size, a rate and a length";
    } else if (std::unique_ptr<CaptureSink> sink = openCaptureSink(settings, error)) {
        auto owned = std::make_unique<Capture>(backend, settings, std::move(sink));
        // Taken before ownership moves to the backend, because finish is called through it after
        // the run.
        capture = owned.get();
        // The backend owns its driver, so that the clock it reads lives as long as it does.
        if (!backend.drive(std::move(owned))) {
            // A refused driver may already be destroyed, so the pointer must not be used again.
            capture = nullptr;
            error = "a capture has already run";
        }
    }
    if (!capture) {
        std::fprintf(stderr, "%s: --capture: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    // The program's own result is dropped; the exit status speaks for the capture alone.
    run();
    std::string message;
    const bool written = capture->finish(message);
    std::fprintf(written ? stdout : stderr, "%s: capture: %s\n", program.c_str(), message.c_str());
    return written ? 0 : 1;
}
