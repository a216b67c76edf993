// A capture's progress line on a terminal, rewritten with a carriage return at most five times a
// second, as ffmpeg shows its own.
#include "capture/progress.h"
#include "platform/system.h"

#include <cstdio>

namespace {

// H:MM:SS.ss of a number of hundredths.
std::string clockText(uint64_t hundredths)
{
    char text[48];
    // Hours are not wrapped, the other fields are: 75 frames at 60 fps arrive as 125 hundredths
    // and read 0:00:01.25.
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 360000),
                  static_cast<unsigned long long>(hundredths / 6000 % 60),
                  static_cast<unsigned long long>(hundredths / 100 % 60),
                  static_cast<unsigned long long>(hundredths % 100));
    return text;
}

}   // namespace

// A zero fps becomes 1, since show() divides by it. Real time for the speed counts from here, not
// from the first frame.
CaptureProgress::CaptureProgress(uint64_t frames, uint32_t fps, int fd)
    : frames_(frames),
      fps_(fps == 0 ? 1 : fps),
      fd_(fd),
      shown_(sys::isTerminal(fd)),
      startNs_(sys::monotonicNanoseconds())
{}

// Ends the line if the owner did not; after an explicit end() this does nothing.
CaptureProgress::~CaptureProgress() { end(); }

void CaptureProgress::frame(uint64_t done)
{
    // Kept even when nothing is drawn, so end() can show frames the time limit skipped.
    done_ = done;
    if (!shown_)
        return;
    const uint64_t now = sys::monotonicNanoseconds();
    // The last frame passes regardless of the interval.
    if (now - lastShowNs_ < 200000000u && done != frames_)
        return;
    lastShowNs_ = now;
    show(done);
}

void CaptureProgress::end()
{
    if (!shown_ || ended_)
        return;
    ended_ = true;
    show(done_);
    (void)!sys::writeSome(fd_, "\n", 1);
}

void CaptureProgress::show(uint64_t done)
{
    const double real = static_cast<double>(sys::monotonicNanoseconds() - startNs_) / 1e9;
    const double captured = static_cast<double>(done) / fps_;
    char speed[32] = "-";
    // Too short a time gives no useful ratio, and zero would divide by zero, so "-" stays. 120
    // frames at 60 fps in 0.5 s give 4.00x.
    if (real > 0.05)
        std::snprintf(speed, sizeof speed, "%.2fx", captured / real);
    std::string line = "\rcapture: frame " + std::to_string(done) + "/" + std::to_string(frames_) + "  time " +
                       clockText(done * 100 / fps_) + "/" + clockText(frames_ * 100 / fps_) + "  speed " + speed;
    // Blanks over what a longer line before left.
    const size_t length = line.size();
    if (length < lastLength_)
        line.append(lastLength_ - length, ' ');
    // The length without the blanks, which need no erasing next time.
    lastLength_ = length;
    (void)!sys::writeSome(fd_, line.data(), line.size());
}
