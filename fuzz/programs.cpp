// The readers behind the programs' fuzz targets (programs.h).
#include "programs.h"

#include "capture/sink.h"
#include "common/command_line.h"
#include "host/options.h"
#include "platform/headless/input_lines.h"
#include "platform/system.h"

#ifdef KORVEX_FUZZ_PAGE_TEXT
#include "effects/text.h"
#include "script/script.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzzreaders {
namespace {

// Prints the detail after a colon only when there is one. The abort runs no destructors and
// returns to no caller, so a capture check that fails here leaves its folder on disk as it was.
[[noreturn]] void broken(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

// Goes byte by byte through unsigned char, since a plain char may be signed and bytes from 0x80 up
// would then compare as below 0x20. Those high bytes pass; newline, tab, escape and 0x7F do not.
// An empty text passes too, so callers that need a message must test for it themselves.
bool printableLine(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Words split at NUL bytes, after argv[0].
std::vector<std::string> wordsOf(const uint8_t* data, std::size_t size, const char* program)
{
    std::vector<std::string> words{program};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        // Two NULs in a row give an empty word: the bytes a, NUL, NUL, b become the program's
        // name, "a", "" and "b".
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // Bytes after the last NUL still count as a word, but a NUL at the very end adds no empty one
    // after it.
    if (!word.empty())
        words.push_back(word);
    // The limit of 64 includes the program's name, so at most 63 words come from the input.
    if (words.size() > 64)
        words.resize(64);
    return words;
}

// The pointers lead into the strings' own buffers. The vector of words must therefore outlive the
// result and must not be resized or changed while it is in use.
std::vector<char*> argvOf(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // The closing null follows the convention for argv and is not counted: callers pass
    // words.size() as the argument count, not the size of this vector.
    argv.push_back(nullptr);
    return argv;
}

// Standard output and error to /dev/null while a reader prints its usage and its errors.
class Quiet {
public:
    Quiet()
    {
        // Text already buffered belongs to the real streams, so it has to leave before descriptors
        // 1 and 2 are swapped.
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        out_ = dup(1);
        err_ = dup(2);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet()
    {
        // Flushed while 1 and 2 still lead to /dev/null; if the descriptors were restored first,
        // the buffered usage text would come out on the real streams.
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }
    // A copy would restore and close the same saved descriptors a second time.
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    // Duplicates of the original descriptors 1 and 2, owned by this object and closed when it
    // ends.
    int out_ = -1, err_ = -1;
};

}   // namespace

// Runs the same bytes through the reader in pieces and through a simple loop over whole lines,
// then compares messages, counts and the report. A difference means that the reader's result
// depends on where the pieces were cut or that it judged a line differently.
int readHeadlessInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Pieces are 1 to 97 bytes long: a first byte of 0 gives 1, 96 gives 97, and 97 gives 1 again.
    // Small pieces cut words in two, large ones can hold several lines.
    const std::size_t piece = 1 + data[0] % 97;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    detail::InputLines lines;
    std::vector<Message> messages;
    std::string firstReport;
    for (std::size_t at = 0; at < length; at += piece) {
        lines.feed(text + at, std::min(piece, length - at), messages);
        // Asked for after each piece, so a report that comes up twice is noticed even when the bad
        // lines lie far apart.
        std::string report = lines.takeReport();
        if (!report.empty()) {
            if (!firstReport.empty())
                broken("a second bad line was reported");
            firstReport = std::move(report);
        }
    }

    // The plain reading: whole lines, at most 64 bytes, one of three words or a lowercase letter.
    std::vector<uint32_t> expected;
    // A line longer than 64 bytes needs no case of its own here: it matches no word and counts as
    // one bad line. Empty lines count as nothing, and bytes after the last newline are left out
    // because their line never ended.
    uint64_t bad = 0;
    std::string line;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        if (line == "escape")
            expected.push_back(WM_KEYDOWN);
        else if (line == "alt+enter")
            expected.push_back(WM_SYSKEYDOWN);
        else if (line == "close")
            expected.push_back(WM_CLOSE);
        else if (line.size() == 1 && line[0] >= 'a' && line[0] <= 'z')
            expected.push_back(WM_KEYDOWN);   // a letter key
        else if (!line.empty())
            ++bad;
        line.clear();
    }
    if (messages.size() != expected.size())
        broken("the messages differ from the lines");
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].message != expected[i])
            broken("a message differs from its line");
    // The first bad line is reported and the later ones are only counted as ignored: three bad
    // lines give bad 3 and ignored 2, none gives 0 and 0. The case for zero keeps the unsigned
    // subtraction from wrapping.
    if (lines.bad() != bad || lines.ignored() != (bad > 0 ? bad - 1 : 0))
        broken("the bad lines were miscounted");
    if ((bad > 0) != !firstReport.empty())
        broken("the first bad line was not reported");
    if (!printableLine(firstReport) || firstReport.size() > 600)
        broken("the report is not one short printable line", firstReport);
    return 0;
}

int readIntroOptions(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::vector<std::string> words = wordsOf(data + 1, size - 1, "valdomira");
    std::vector<char*> argv = argvOf(words);
    PlatformOptions options;
    std::string error;
    const bool ok =
        readPlatformOptions(static_cast<int>(words.size()), argv.data(), (data[0] & 1) != 0, options, error);
    if (!ok) {
        // The length is tested first because the subtraction would wrap for an error shorter than
        // the tail. An error equal to the tail is refused as well, since it would say nothing
        // about what went wrong.
        const std::string tail = " (see 'valdomira --help')";
        if (error.size() <= tail.size() || error.compare(error.size() - tail.size(), tail.size(), tail) != 0)
            broken("a refusal does not point at --help", error);
        if (!printableLine(error))
            broken("a refusal is not one printable line", error);
        return 0;
    }
    // With help or version asked for, the remaining options are not held to the bounds below.
    if (options.help || options.version)
        return 0;
    if (options.seconds < 1 || options.seconds > 86400 || options.fps < 1 || options.fps > 1000 || options.scale > 16)
        broken("a number out of its range was accepted");
    // A width of 0 stands for no size given, and the height is then not looked at.
    if (options.width != 0 &&
        (options.width < 2 || options.width > 8192 || options.height < 2 || options.height > 8192))
        broken("a size out of its range was accepted");
    if (options.scale != 0 && options.width != 0)
        broken("both --scale and --size were accepted");
    const CaptureSettings s = captureSettingsFor(options, 320, 200);
    if (s.output != options.capture || s.force != options.force)
        broken("the capture's settings differ from the options");
    return 0;
}

int readToolCommandLine(const uint8_t* data, std::size_t size)
{
    using namespace korvex::tool;
    std::vector<std::string> words = wordsOf(data, size, "pack");
    std::vector<char*> argv = argvOf(words);
    static const CommandSpec spec{
        "pack", "usage: korvex pack ARCHIVE FILE...\n", {"--key", "-C"}, {"--force", "--verbose"}};
    int status = 0;
    bool handled = false;
    std::vector<std::string> operands;
    {
        Quiet quiet;
        CommandLine args(static_cast<int>(words.size()), argv.data(), spec);
        handled = args.handled();
        status = args.status();
        // Copied out because args ends with this block, while the operands are compared with the
        // words further down.
        operands = args.operands();
        for (const char* option : {"--key", "-C", "--force", "--verbose"})
            if (!args.has(option) && !args.value(option).empty())
                broken("a value for an option not given");
    }
    if (handled && status != 0 && status != ExitUsage)
        broken("a handled command line gave neither 0 nor 2");
    // The search starts after the program's name, so an operand "pack" passes only if the input
    // held that word too. Words hold no NUL, so reading them back as C strings loses nothing.
    for (const std::string& operand : operands)
        if (std::find(words.begin() + 1, words.end(), operand) == words.end())
            broken("an operand that is no word given", operand);
    for (const std::string& w : words) {
        const std::string shown = escapeControls(w);
        if (!printableLine(shown))
            broken("escaped text holds a control character", shown);
    }
    return 0;
}

int readPageText(const uint8_t* data, std::size_t size)
{
#ifdef KORVEX_FUZZ_PAGE_TEXT
    static TrueTypeFont font{};
    // Runs once per process, and the font stays open for later calls. The font is opened only if
    // the engine started.
    static const bool opened = initFontEngine() == 0 && openFont(KORVEX_FUZZ_PAGE_FONT, &font) == 0;
    if (!opened)
        broken("the page text's font does not open", KORVEX_FUZZ_PAGE_FONT);
    if (size > 4096)
        size = 4096;
    // The text in a block of its own size, so that a read past its end shows under the sanitizer.
    std::vector<uint8_t> text(data, data + size);
    // Exactly one frame of pixels, so that a write past the layer leaves the block and shows under
    // the sanitizer.
    std::vector<uint32_t> layer(IntroFramePixels);
    IntroAssets a{};
    a.font = font;
    a.pageText = text.data();
    a.pageTextSize = static_cast<int32_t>(size);
    a.pageLayer = layer.data();
    TimelineState s;
    int64_t now = 0;
    for (std::size_t typed = 0; typed < 2 * size + 2; ++typed) {
        // Moves the clock past the next character's due time, and forward by at least 1 even when
        // that time has already gone by, so no step is spent waiting.
        now = std::max(now, s.nextCharTime) + 1;
        detail::typePageByte(a, s, now);
        // The index may stand one past the size, but no further: a text of 10 bytes allows 0 to
        // 11.
        if (s.pageIndex < 0 || s.pageIndex > static_cast<int>(size) + 1)
            broken("the page's index left its text");
    }
#else
    (void)data;
    (void)size;
#endif
    return 0;
}

namespace {

// What a folder entry is, for the comparison before and after.
std::string describe(const fs::path& path)
{
    // The status is taken without following links, so a link is described by its target's name and
    // a link to nothing still counts as present. A file's whole content goes into the text, which
    // makes a change of a single byte visible.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st))
        return "-";
    if (fs::is_symlink(st))
        return "link " + fs::read_symlink(path, ec).string();
    if (fs::is_directory(st))
        return "folder";
    std::ifstream in(path, std::ios::binary);
    return "file " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Maps each path relative to the root to its description. The walk does not enter linked folders,
// so when "c" links to "real" the files appear once, under "real", and "c" shows only as a link.
std::map<std::string, std::string> listing(const fs::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out[it->path().lexically_relative(root).string()] = describe(it->path());
    return out;
}

// Tells whether a finished capture of this many frames may have written the name. With 3 frames,
// 000000.png to 000002.png pass and 000003.png does not; audio.wav passes for any number, even 0.
bool isWrittenName(const std::string& name, uint64_t frames)
{
    if (name == "audio.wav")
        return true;
    if (name.size() != 10 || name.compare(6, 4, ".png") != 0)
        return false;
    for (int i = 0; i < 6; ++i)
        if (name[static_cast<std::size_t>(i)] < '0' || name[static_cast<std::size_t>(i)] > '9')
            return false;
    // The digits were checked above, so the conversion cannot throw, and six of them cannot
    // overflow.
    return std::stoull(name.substr(0, 6)) < frames;
}

}   // namespace

// Builds a folder from the input, lists the whole root, runs one capture and lists the root again.
// The two listings are then compared in both directions: what was there before must remain unless
// the capture may write it, and what is new must be something it may write.
int readCaptureFolder(const uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The process number keeps fuzzers running side by side out of each other's folders. The path
    // is the same for each call in one process, hence the removal before and after.
    static const fs::path root = [] {
        std::error_code ec;
        fs::path base = fs::exists("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
        return base / ("korvex-fuzz-capture-" + std::to_string(getpid()));
    }();
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "elsewhere", ec);
    // Lies beside the capture folder as the target of the links made below. It is part of both
    // listings, so a capture that wrote through such a link would be caught.
    std::ofstream(root / "outside") << "outside";

    // Byte 0: the folder (0 missing, 1 a folder, 2 a link to one, 3 a link to nothing), --force,
    // and whether the capture finishes; byte 1: the frames written (0-7); then pairs of bytes, each
    // an entry: its kind and the number in its name.
    const int folderKind = data[0] & 3;
    const bool force = (data[0] & 4) != 0;
    const bool finishes = (data[0] & 8) != 0;
    const uint64_t frames = data[1] % 8;
    const fs::path out = root / "c";
    if (folderKind == 1)
        fs::create_directory(out, ec);
    if (folderKind == 2) {
        fs::create_directory(root / "real", ec);
        fs::create_directory_symlink("real", out, ec);
    }
    if (folderKind == 3)
        fs::create_symlink("nowhere", out, ec);
    const fs::path inside = folderKind == 2 ? root / "real" : out;
    if (folderKind == 1 || folderKind == 2) {
        // Takes at most 12 pairs; a last byte without a partner is left unused.
        for (std::size_t i = 2; i + 1 < size && i < 2 + 2 * 12; i += 2) {
            const int kind = data[i] % 7;
            char number[16];
            // A second byte of 17 gives 000007.png. At most 7 frames are written, numbered 0 to 6,
            // so names from 7 up must survive even a finished capture.
            std::snprintf(number, sizeof number, "%06u.png", data[i + 1] % 10);
            const std::string name = kind == 5 ? "audio.wav" : kind == 6 ? ".korvex-capture.lock" : number;
            const fs::path p = inside / name;
            // The first entry of a name wins. The link itself is examined, because a link to
            // nothing would otherwise look like a free name and the stream below would write
            // through it.
            if (fs::symlink_status(p, ec).type() != fs::file_type::not_found)
                continue;
            switch (kind) {
            case 0: std::ofstream(p) << "earlier " << name; break;
            case 1: fs::create_symlink("../outside", p, ec); break;
            case 2: fs::create_symlink("nowhere", p, ec); break;
            case 3: fs::create_directory(p, ec); break;
            case 4: std::ofstream(inside / ("notes" + std::to_string(data[i + 1] % 10))) << "notes"; break;
            default: std::ofstream(p) << "earlier " << name; break;
            }
        }
    }
    const std::map<std::string, std::string> before = listing(root);

    CaptureSettings settings;
    settings.output = out.string();
    settings.seconds = 1;
    settings.fps = 8;
    settings.width = 4;
    settings.height = 2;
    settings.force = force;
    settings.progress = false;
    std::string error;
    bool finished = false;
    {
        std::unique_ptr<CaptureSink> sink = openCaptureSink(settings, error);
        if (sink) {
            // Eight pixels, to match the 4 by 2 size set above.
            const std::vector<uint32_t> frame(8, 0x102030);
            const uint8_t pcm[64] = {};
            bool ok = true;
            for (uint64_t f = 0; f < frames && ok; ++f)
                ok = sink->writeFrame(frame.data()) && sink->writeAudio(pcm, sizeof pcm);
            // Finished stays false if the sink did not open, a write failed, the input asked for
            // no finish or the finish itself failed. The checks below treat all four alike:
            // nothing may have changed.
            if (ok && finishes)
                finished = sink->finish(error);
        }
    }   // a sink dropped without its finish is a failed capture
    const std::map<std::string, std::string> after = listing(root);
    const std::string prefix = (folderKind == 2 ? "real" : "c");
    for (const auto& [name, what] : before) {
        const auto it = after.find(name);
        // A name that has gone reads as "-", which no listed entry is described as, so a removal
        // counts as a change.
        const std::string now = it == after.end() ? "-" : it->second;
        const std::string base = fs::path(name).filename().string();
        // Only a finished capture may replace an earlier entry, and only directly inside the real
        // folder under a name within its frames. An earlier lock file or a notes file never
        // qualifies.
        const bool written = finished && fs::path(name).parent_path() == prefix && isWrittenName(base, frames);
        if (!written && now != what)
            broken("a file the capture did not write changed", name + ": " + what + " -> " + now);
    }
    for (const auto& [name, what] : after) {
        if (before.count(name))
            continue;
        const std::string base = fs::path(name).filename().string();
        // The only new entry allowed outside the capture's own names. If the folder was missing
        // and the capture failed, "c" itself must be gone again.
        if (name == "c" && folderKind == 0 && finished && what == "folder")
            continue;   // the folder it made
        if (!finished)
            broken("a failed capture left a file", name);
        // This also catches a lock file left behind, and a folder "nowhere" made by following the
        // link to nothing.
        if (fs::path(name).parent_path() != prefix || !isWrittenName(base, frames))
            broken("a capture left a file it should not write", name);
    }
    // An earlier link or folder under a written name must have given way to a plain file. The
    // earlier loop excuses any change to such names, so what they became is checked here.
    if (finished)
        for (const auto& [name, what] : after)
            if (fs::path(name).parent_path() == prefix && isWrittenName(fs::path(name).filename().string(), frames) &&
                what.rfind("file ", 0) != 0)
                broken("a written name is not a file", name + ": " + what);
    fs::remove_all(root, ec);
    return 0;
}

}   // namespace fuzzreaders
