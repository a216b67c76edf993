// The platform layer's command-line options: parsing with one-line errors, and their usage text.
#include "platform/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A whole number from lowest to highest, nothing else in the text.
bool readNumber(const char* text, uint32_t lowest, uint32_t highest, uint32_t& value)
{
    // strtoull accepts a sign itself and would turn "-1" into a huge number, so a leading sign is
    // refused first. Empty text is refused too, as it would otherwise read as 0.
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Overflow shows only in errno, which is why it is cleared before the call. Trailing text
    // shows in end: "60s" stops at the "s". The range is checked on the wide value, so the cast
    // below cannot cut anything off.
    if (errno != 0 || *end != '\0' || v < lowest || v > highest)
        return false;
    // Written only on success, so a refused number leaves the caller's default in place.
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool readPlatformOptions(int argc, char** argv, PlatformOptions& options, std::string& error)
{
    options = PlatformOptions{};
    // The values alone cannot tell an explicit "--seconds 60" from the default of 60, so these
    // flags remember what was given.
    bool secondsGiven = false, fpsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            // Parsing goes on after --help, so a bad option later in the line still makes the call
            // fail.
            options.help = true;
            continue;
        }
        const bool capture = std::strcmp(arg, "--capture") == 0;
        const bool seconds = std::strcmp(arg, "--seconds") == 0;
        const bool fps = std::strcmp(arg, "--fps") == 0;
        if (!capture && !seconds && !fps) {
            // Only a double dash marks an argument as one this parser must know. "-log" or a bare
            // word passes through, while "--log" is an error.
            if (std::strncmp(arg, "--", 2) == 0) {
                error = std::string("unknown option ") + arg + " (see --help)";
                return false;
            }
            continue;   // the program's own (-log, -debug)
        }
        if (i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return false;
        }
        // The next argument is taken as the value whatever it looks like, and the increment keeps
        // the loop from reading it again as an option. When an option is repeated, the last value
        // wins.
        const char* value = argv[++i];
        if (capture) {
            if (!*value) {
                error = "--capture needs a file or a folder";
                return false;
            }
            options.capture = value;
        } else if (seconds) {
            if (!readNumber(value, 1, 86400, options.seconds)) {
                error = std::string("--seconds takes a whole number of seconds from 1 to 86400, not \"") + value + "\"";
                return false;
            }
            secondsGiven = true;
        } else {
            if (!readNumber(value, 1, 1000, options.fps)) {
                error = std::string("--fps takes a whole number from 1 to 1000, not \"") + value + "\"";
                return false;
            }
            fpsGiven = true;
        }
    }
    // Checked after the loop so that the order does not matter: "--fps 30 --capture out" is fine.
    // With --help a missing --capture is forgiven. When both numbers were given, the error names
    // --seconds.
    if ((secondsGiven || fpsGiven) && options.capture.empty() && !options.help) {
        error = std::string(secondsGiven ? "--seconds" : "--fps") + " needs --capture";
        return false;
    }
    return true;
}

std::string platformUsage(const std::string& program)
{
    // The defaults of 60 are written out here by hand and must be kept equal to those in
    // PlatformOptions.
    return "usage: " + program + " [--capture OUT [--seconds N] [--fps N]] [--help]\n"
           "\n"
           "  --capture OUT   run without a window on a clock the capture drives, and record what a viewer\n"
           "                  sees and hears: OUT.mkv (or .mp4) is encoded by ffmpeg (H.264, 4:3 display\n"
           "                  aspect; sound FLAC in .mkv, AAC in .mp4); an OUT without an extension (or an\n"
           "                  existing folder) is a folder: OUT/000000.png, 000001.png, ... and OUT/audio.wav\n"
           "  --seconds N     length of the capture in seconds (default 60)\n"
           "  --fps N         frames per second of the capture (default 60)\n"
           "  --help          this text\n"
           "\n"
           "Two captures of the same length are identical frame for frame and sample for sample.\n"
           "KORVEX_BACKEND=sdl|headless picks the display backend (without a display: headless).\n";
}
