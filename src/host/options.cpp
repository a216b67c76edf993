// The program's command line (parsing with one-line usage errors, the usage text, hasOption), its
// name, and the paths formed from the executable's: its directory and the log.
#include "host/options.h"
#include "host/host.h"
#include "host/internal.h"
#include "platform/system.h"

#include "korvex/version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <strings.h>

// Turns the command line into settings in two independent ways, and forms names and paths from the
// executable's. readPlatformOptions walks argv once, checks each value with the small readers
// above it, and stops at the first word it refuses; captureSettingsFor then copies the accepted
// options into a capture request. hasOption works on a stored text line instead, so setCommandLine
// has to run before it can find a word. The stored line is the only state the functions share, and
// a mutex guards it.
static std::mutex commandLineMutex;
// Replaced whole by setCommandLine and copied whole by hasOption, each under the mutex. While it
// is empty, hasOption finds nothing.
static std::string commandLine;

void detail::setCommandLine(std::string line)
{
    std::lock_guard lock(commandLineMutex);
    commandLine = std::move(line);
}

void detail::setCommandLine(int argc, char** argv) { setCommandLine(sys::commandLine(argc, argv)); }

static char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns 1 when some token is '-' or '/' followed by the name, ASCII case ignored, else 0. The
// name is given without its prefix: with "demo -LOG x" stored, "log" matches the second token. A
// null name counts as an empty one, which only a lone "-" or "/" matches.
int hasOption(const char* name)
{
    const std::string_view wanted = name ? name : "";
    std::string line;
    {
        std::lock_guard lock(commandLineMutex);
        // A private copy lets the search run without the lock, and the string views below point
        // into it, so a setCommandLine on another thread cannot pull the text from under them.
        line = commandLine;
    }
    // Tokens are split at every single space (quotes mean nothing); one longer than 1,023
    // characters never matches.
    std::string_view rest = line;
    for (;;) {
        const size_t space = rest.find(' ');
        const std::string_view token = rest.substr(0, space);
        // The size test comes before token[0] is read: it demands at least one character, so the
        // empty tokens that double spaces leave are skipped.
        if (token.size() <= 1023 && token.size() == wanted.size() + 1 && (token[0] == '-' || token[0] == '/')) {
            bool same = true;
            for (size_t i = 0; i < wanted.size() && same; ++i)
                same = lowerAscii(token[i + 1]) == lowerAscii(wanted[i]);
            if (same)
                return 1;
        }
        // Tested after the comparison, because the last token has no space behind it and must
        // still be looked at.
        if (space == std::string_view::npos)
            return 0;
        rest.remove_prefix(space + 1);
    }
}

std::string detail::directoryOf(const std::string& exePath)
{
    if (exePath.empty())
        return {};
    const size_t slash = exePath.rfind(PathSeparator);
    if (slash == std::string::npos)
        return std::string(1, PathSeparator);
    return exePath.substr(0, slash + 1);
}

std::string detail::logPathFor(const std::string& exePath)
{
    if (exePath.empty() || exePath.back() == PathSeparator)
        return {};
    const size_t slash = exePath.rfind(PathSeparator);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot is searched in the whole path, so it may lie in a directory: in "/opt/v1.2/intro" it
    // is at 7 and the name starts at 10, which gives "/opt/v1.2/intro.log". "/opt/intro.exe" gives
    // "/opt/intro.log".
    const size_t dot = exePath.rfind('.');
    // A dot that starts the name (".hidden") is not an extension.
    if (dot != std::string::npos && dot > nameStart)
        return exePath.substr(0, dot) + ".log";
    return exePath + ".log";
}

// Only the last extension goes: "/opt/demo.v2.bin" becomes "demo.v2". Windows accepts both
// separators here, unlike directoryOf and logPathFor, which split at PathSeparator alone.
std::string programNameOf(const std::string& path)
{
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.rfind('/');
#endif
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot that starts the name (".hidden") is not an extension.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::string programName(int argc, char** argv)
{
    std::string name = argc > 0 && argv && argv[0] ? programNameOf(argv[0]) : std::string();
    if (name.empty())
        name = programNameOf(sys::executablePath());
    return name.empty() ? "intro" : name;
}

namespace {

// A whole number from lowest to highest, nothing else in the text.
bool readNumber(const char* text, uint32_t lowest, uint32_t highest, uint32_t& value)
{
    // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // number, so the first character must already be a digit.
    if (!text || !*text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an older error would otherwise look
    // like a failure here.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // The range is checked at full width, before the cast: 4294967297 is refused instead of being
    // cut down to 1. The end test refuses trailing text such as "60s", and value is left as it was
    // on every failure.
    if (errno != 0 || *end != '\0' || v < lowest || v > highest)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Seconds from 0 to 86400 with at most three decimals ("12", "12.5", "0.25"), in milliseconds.
bool readSeconds(const char* text, uint64_t& ms)
{
    if (!text)
        return false;
    uint64_t whole = 0;
    const char* c = text;
    if (*c < '0' || *c > '9')
        return false;
    for (; *c >= '0' && *c <= '9'; ++c) {
        whole = whole * 10 + static_cast<uint64_t>(*c - '0');
        // Checked after each digit, so a text of any length is refused long before whole could
        // overflow.
        if (whole > 86400)
            return false;
    }
    uint64_t fraction = 0;
    if (*c == '.') {
        ++c;
        int digits = 0;
        for (; *c >= '0' && *c <= '9'; ++c, ++digits) {
            // A fourth decimal is refused even when it is a zero, so nothing is ever rounded.
            if (digits == 3)
                return false;
            fraction = fraction * 10 + static_cast<uint64_t>(*c - '0');
        }
        if (digits == 0)
            return false;
        // Scales the decimals up to thousandths: "12.5" has read 5 with one digit, two more rounds
        // make it 500, and the result is 12500 ms.
        for (; digits < 3; ++digits)
            fraction *= 10;
    }
    // The sum needs its own check: "86400.001" passes the test on whole seconds but comes to
    // 86400001 ms.
    if (*c != '\0' || whole * 1000 + fraction > 86400000)
        return false;
    ms = whole * 1000 + fraction;
    return true;
}

// WIDTHxHEIGHT, each from 2 to 8192.
bool readSize(const std::string& text, int& width, int& height)
{
    // Splits at the first lower-case 'x'. In "2x3x4" the height text is "3x4", which readNumber
    // refuses. The outputs are written only when both numbers are good.
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    uint32_t w = 0, h = 0;
    if (!readNumber(text.substr(0, x).c_str(), 2, 8192, w) || !readNumber(text.substr(x + 1).c_str(), 2, 8192, h))
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// The words the host reads itself when it reads its command line: -log, -debug, /LOG, ...
bool isHostWord(const char* arg)
{
    // An empty argument stops here, before arg + 1 would point past its end.
    if (arg[0] != '-' && arg[0] != '/')
        return false;
    return strcasecmp(arg + 1, "log") == 0 || strcasecmp(arg + 1, "debug") == 0;
}

}   // namespace

bool readPlatformOptions(int argc, char** argv, bool hostWords, PlatformOptions& options, std::string& error)
{
    options = PlatformOptions{};
    const std::string program = programName(argc, argv);
    const std::string seeHelp = " (see '" + program + " --help')";
    // A word is shown with its control characters escaped: a refusal is one line, and a word
    // cannot set the terminal's title or colours.
    auto refuse = [&](const std::string& text) {
        error.clear();
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                error += hex;
            } else {
                error += c;
            }
        }
        error += seeHelp;
        return false;
    };
    // Judged only after the loop, so "--fps 30 --capture out" is as good as the other order.
    // --force is recorded here too. It points at string literals, since name lasts for one pass
    // only.
    const char* lengthGiven = nullptr;   // the first of --seconds, --fps, --scale, --size, for "needs --capture"
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Skipped without being recorded; hasOption looks for them in the stored line. Without
        // hostWords, "-log" falls through to the unknown option refusal.
        if (hostWords && isHostWord(arg))
            continue;
        if (std::strcmp(arg, "-h") == 0) {
            options.help = true;
            continue;
        }
        if (std::strncmp(arg, "--", 2) != 0 || arg[2] == '\0') {
            if (arg[0] == '-' && arg[1] != '\0')
                return refuse(std::string("unknown option ") + arg);
            return refuse(program + " takes no word \"" + arg + "\", only options");
        }
        // --name value or --name=value
        std::string name = arg;
        const char* value = nullptr;
        // Only the first '=' splits, so "--capture=a=b" has the value "a=b". value points into
        // argv and survives the resize of name. "--fps=" gives an empty value, not a missing one,
        // so the next word is not taken for it.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = arg + eq + 1;
            name.resize(eq);
        }
        if (name == "--help" || name == "--version") {
            if (value)
                return refuse(name + " takes no value");
            (name == "--help" ? options.help : options.version) = true;
            continue;
        }
        if (name == "--force") {
            if (value)
                return refuse("--force takes no value");
            options.force = true;
            if (!lengthGiven)
                lengthGiven = "--force";
            continue;
        }
        const bool known = name == "--capture" || name == "--seconds" || name == "--fps" || name == "--scale" ||
                           name == "--size" || name == "--start";
        // Comes before the value is fetched, so an unknown option at the end of the line is
        // reported as unknown, not as lacking a value.
        if (!known)
            return refuse("unknown option " + name);
        if (!value) {
            if (i + 1 >= argc)
                return refuse(name + " needs a value");
            // Moves i past the value, so that the loop does not read it as an option of its own.
            value = argv[++i];
        }
        if (name == "--capture") {
            // An empty capture means none was asked for, so "--capture=" would otherwise start a
            // live run without a word.
            if (!*value)
                return refuse("--capture needs a file or a folder");
            options.capture = value;
            continue;
        }
        // Leaves lengthGiven alone, because --start also works without --capture.
        if (name == "--start") {
            if (!readSeconds(value, options.startMs))
                return refuse(
                    std::string("--start takes seconds from 0 to 86400, at most three decimals (such as 12.5), "
                                "not \"") +
                    value + "\"");
            continue;
        }
        if (!lengthGiven)
            lengthGiven = name == "--seconds" ? "--seconds"
                          : name == "--fps"   ? "--fps"
                          : name == "--scale" ? "--scale"
                                              : "--size";
        if (name == "--seconds") {
            if (!readNumber(value, 1, 86400, options.seconds))
                return refuse(std::string("--seconds takes a whole number of seconds from 1 to 86400, not \"") + value +
                              "\"");
        } else if (name == "--fps") {
            if (!readNumber(value, 1, 1000, options.fps))
                return refuse(std::string("--fps takes a whole number from 1 to 1000, not \"") + value + "\"");
        } else if (name == "--scale") {
            if (!readNumber(value, 1, 16, options.scale))
                return refuse(std::string("--scale takes a whole number from 1 to 16, not \"") + value + "\"");
        } else if (!readSize(value, options.width, options.height)) {
            return refuse(std::string("--size takes WIDTHxHEIGHT, each from 2 to 8192, not \"") + value + "\"");
        }
    }
    // Help and version skip the checks between options, so "--fps 30 --help" succeeds; a malformed
    // word anywhere on the line is still refused.
    if (options.help || options.version)
        return true;
    if (lengthGiven && options.capture.empty())
        return refuse(std::string(lengthGiven) + " needs --capture");
    // Zero can stand for "not given" because the readers accept no scale below 1 and no width
    // below 2.
    if (options.scale != 0 && options.width != 0)
        return refuse("--scale and --size each set the picture's size: give one of them");
    return true;
}

// The defaults and ranges are written out by hand, so a change to PlatformOptions or to the limits
// in readPlatformOptions has to be repeated in this text.
std::string platformUsage(const std::string& program, bool hostWords)
{
    std::string text =
        "usage: " + program +
        " [--start SECONDS] [--capture OUT [--seconds N] [--fps N] [--scale N | --size WxH] [--force]]\n"
        "       " +
        program +
        " --help | --version\n"
        "\n"
        "Without options the intro plays in a window (full screen after a second) until Escape.\n"
        "\n"
        "  --capture OUT   run without a window on a clock the capture drives, and record what a viewer\n"
        "                  sees and hears: OUT.mkv (or .mp4) is encoded by ffmpeg (H.264; sound FLAC in\n"
        "                  .mkv, AAC in .mp4); an OUT without an extension (or an existing folder) is a\n"
        "                  folder: OUT/000000.png, 000001.png, ... and OUT/audio.wav\n"
        "  --seconds N     length of the capture in seconds (default 60)\n"
        "  --fps N         frames per second of the capture (default 60)\n"
        "  --scale N       pictures of N*320 x N*240 square pixels, each pixel a hard-edged block\n"
        "                  (without it, 320x200 pictures shown at 4:3)\n"
        "  --size WxH      pictures of W x H square pixels: the 4:3 picture enlarged by whole pixels,\n"
        "                  filtered to fit and centred on black (1440x1080 for a 1080p upload)\n"
        "  --start SECONDS go straight to that moment of the intro (such as 12.5): the picture and\n"
        "                  the sound a whole capture has there, reached by running the intro unseen\n"
        "                  and the song unheard; with --capture the recording starts there and lasts\n"
        "                  --seconds, its frame k the frame SECONDS*fps + k of a capture from the start\n"
        "  --force         write over an existing OUT.mkv, or a folder holding an earlier capture (the\n"
        "                  new files are renamed into place at the end; no other file is touched)\n"
        "  --help          this text\n"
        "  --version       the version\n";
    if (hostWords)
        text += "  -log            write a log beside the executable\n"
                "  -debug          once a second, the frames drawn and shown, the longest frame and\n"
                "                  the time a present took (standard error, and the log with -log)\n";
    text += "\n"
            "Two captures of the same length are identical frame for frame and sample for sample.\n"
            "Escape ends the intro; Alt+Enter switches between window and full screen; P pauses, and N\n"
            "moves one frame on while paused.\n"
            "KORVEX_BACKEND=sdl|headless picks the display backend.\n";
    return text;
}

std::string platformVersion(const std::string& program) { return program + " " + korvex::versionString; }

CaptureSettings captureSettingsFor(const PlatformOptions& options, int frameWidth, int frameHeight)
{
    CaptureSettings settings;
    settings.output = options.capture;
    settings.seconds = options.seconds;
    settings.fps = options.fps;
    settings.startMs = options.startMs;
    // The intro's own frame size goes here; the --size request, options.width and options.height,
    // goes into sizeWidth and sizeHeight, where 0 still means not given.
    settings.width = frameWidth;
    settings.height = frameHeight;
    settings.scale = options.scale;
    settings.sizeWidth = options.width;
    settings.sizeHeight = options.height;
    settings.force = options.force;
    return settings;
}
