// `korvex play`: plays an .xm or a module image through the sound output, or renders it through the
// replayer into a 16-bit stereo 44,100 Hz WAV file (or standard output) as fast as the machine allows.
// Either way it stops at the song's end (found beforehand by the replayer's ticks without mixing),
// after --repeat more passes, or after --seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "common/command_line.h"
#include "common/output.h"
#include "music/song_end.h"
#include "music/xm.h"
#include "platform/loadable.h"
#include "platform/system.h"
#include "sound/mixer.h"
#include "sound/output.h"
#include "sound/replayer.h"

namespace {

using namespace korvex::tool;

constexpr const char* Name = "play";
constexpr uint64_t InputLimit = uint64_t{512} << 20;   // as xm2mxm reads
constexpr uint32_t BytesPerFrame = 4;
constexpr uint32_t WavHeaderBytes = 44;
// RIFF sizes are 32 bits: the data chunk and the 36 header bytes counted with it must fit.
constexpr uint64_t WavMaxFrames = (UINT32_MAX - 36) / BytesPerFrame;
// How far the search for a song's end goes before the song counts as one that never ends.
constexpr uint64_t SearchLimitFrames = uint64_t{24} * 3600 * OutputRate;
// What the sound output has rendered ahead of what is heard: its ring of 16,384 frames.
constexpr double RingSeconds = 16384.0 / OutputRate;
constexpr double MaxSeconds = 86400;

const char* const Usage =
    "usage: korvex play FILE [--wav OUT.wav [--force]] [--seconds N] [--repeat N] [--order K] [--gain DB]\n"
    "                  [--compat tracker|native] [-q]\n"
    "\n"
    "Plays FILE, an Extended Module (.xm, converted in memory) or a module image ('-': standard input),\n"
    "from its first song position to the song's end: where it would start over (a jump back to a row\n"
    "already played, or the end of its order list).\n"
    "  --wav OUT.wav   render into a 16-bit stereo 44,100 Hz WAV file instead ('-': standard output);\n"
    "                  an existing file is replaced only with --force\n"
    "  --seconds N     play N seconds, going on past the song's end as the song does\n"
    "  --repeat N      play the song N more times from where it starts over (-1: for ever);\n"
    "                  with --seconds, whichever ends first\n"
    "  --order K       start at song position K (0 to the song's last)\n"
    "  --gain DB       scale the output by DB decibels (-60 to 24; live play only attenuates) for songs\n"
    "                  that clip\n"
    "  --compat MODE   for an .xm: tracker (the default) plays it as the trackers do, native by the\n"
    "                  replayer's own rules (as `korvex xm2mxm --compat native` converts it)\n"
    "  -q, --quiet     no status line, no closing note, and no lines on what plays differently from\n"
    "                  the trackers\n"
    "Live play shows time, song position and level on a terminal; keys: space pauses, q or Escape quits.\n";

struct Settings {
    std::string file;
    std::string wav;   // empty: play live
    std::optional<double> seconds;
    std::optional<int64_t> repeat;   // -1: for ever
    uint32_t order = 0;
    double gainDb = 0;
    bool quiet = false;
    bool force = false;
};

// Standard output, a device or a pipe takes the format as it comes; a file's name must say it (and
// the safe output refuses what is neither).
bool namesItsFormat(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(sys::toPath(path), error);
    return path != "-" && (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status));
}

std::string clock(double seconds)
{
    const auto whole = static_cast<uint64_t>(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%u:%02u:%02u", unsigned(whole / 3600), unsigned(whole / 60 % 60),
                      unsigned(whole % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", unsigned(whole / 60), unsigned(whole % 60));
    return text;
}

// "  1:02 / 3:45  order 5/17  row 12", the total left out when the song plays for ever.
std::string statusLine(double seconds, std::optional<double> total, const PlayerState& player)
{
    const uint16_t position = player.position.load(std::memory_order_relaxed);
    char text[96];
    std::snprintf(text, sizeof text, "  %s%s%s  order %u/%u  row %u", clock(seconds).c_str(), total ? " / " : "",
                  total ? clock(*total).c_str() : "", unsigned(position >> 8), unsigned(player.header.songLength),
                  unsigned(position & 0xFF));
    return text;
}

// The status line cut to the terminal's width as it is now, one column short of it, so that it
// never wraps (a wrapped line would scroll a new one at every refresh).
std::string fitted(std::string line)
{
    const int columns = sys::terminalColumns(sys::StandardError);
    if (columns <= 0)
        return line;
    size_t shown = 0;
    for (size_t i = 0; i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && ++shown == static_cast<size_t>(columns)) {
            line.resize(i);
            break;
        }
    return line;
}

void putLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void wavHeader(uint8_t (&h)[WavHeaderBytes], uint64_t frames)
{
    const auto dataBytes = static_cast<uint32_t>(frames * BytesPerFrame);
    std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
    putLe(h + 4, 36 + dataBytes, 4);
    putLe(h + 16, 16, 4);
    putLe(h + 20, 1, 2);   // PCM
    putLe(h + 22, 2, 2);   // stereo
    putLe(h + 24, OutputRate, 4);
    putLe(h + 28, OutputRate * BytesPerFrame, 4);
    putLe(h + 32, BytesPerFrame, 2);
    putLe(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    putLe(h + 40, dataBytes, 4);
}

// The gain as a 16.16 factor on the mix's sums, before they are clipped.
int64_t gainFactor(double db) { return std::llround(std::pow(10.0, db / 20) * 65536); }

// Writes blocks of the WAV file on a thread of its own while the next ones are mixed: the main
// thread fills a free block, hands it over and takes the next free one.
class BlockWriter {
public:
    BlockWriter(OutputFile& out, size_t blockBytes) : out_(out)
    {
        for (auto& block : blocks_)
            block.resize(blockBytes / sizeof(int16_t));
        thread_ = std::thread([this] { run(); });
    }
    ~BlockWriter() { finish(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A block to fill; waits while every block is being written or waits to be.
    int16_t* freeBlock()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queued_ < Blocks; });
        return blocks_[(next_ + queued_) % Blocks].data();
    }
    // Hands over the block freeBlock gave, filled with bytes; false once a write has failed.
    bool submit(size_t bytes)
    {
        std::lock_guard lock(mutex_);
        sizes_[(next_ + queued_) % Blocks] = bytes;
        ++queued_;
        changed_.notify_all();
        return !failed_;
    }
    // Writes what was handed over and ends the thread; false when a write failed.
    bool finish()
    {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                done_ = true;
                changed_.notify_all();
            }
            thread_.join();
        }
        return !failed_;
    }

private:
    static constexpr size_t Blocks = 3;

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return queued_ > 0 || done_; });
            if (queued_ == 0)
                return;
            const size_t index = next_;
            lock.unlock();
            const bool ok = !failed_ && out_.write(blocks_[index].data(), sizes_[index]);
            lock.lock();
            if (!ok)
                failed_ = true;
            next_ = (next_ + 1) % Blocks;
            --queued_;
            changed_.notify_all();
        }
    }

    OutputFile& out_;
    std::vector<int16_t> blocks_[Blocks];
    size_t sizes_[Blocks] = {};
    size_t next_ = 0;     // the oldest block handed over
    size_t queued_ = 0;   // blocks handed over and not yet written
    bool done_ = false;
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

int renderWav(PlayerState& player, const Settings& s, uint64_t frames, std::optional<double> total, Outputs& outputs)
{
    std::string error;
    OutputFile out;
    if (!out.open(s.wav, outputs, error))
        return fail(Name, error);
    uint8_t header[WavHeaderBytes];
    wavHeader(header, frames);
    out.write(header, sizeof header);

    // Rendered in runs that stay in the cache, written in large blocks on the writer's thread: a
    // file of minutes is a few hundred writes, made while the next blocks are mixed.
    constexpr uint32_t Run = 4096;
    constexpr uint32_t BlockFrames = 64 * Run;
    std::vector<int32_t> sums(2 * Run);
    const int64_t gain = gainFactor(s.gainDb);
    const bool status = !s.quiet && sys::isTerminal(sys::StandardError);
    auto nextStatus = std::chrono::steady_clock::now();
    uint64_t done = 0;
    uint32_t filled = 0;
    bool ok = true;
    {
        BlockWriter writer(out, std::size_t{BlockFrames} * BytesPerFrame);
        int16_t* block = writer.freeBlock();
        while (ok && done < frames) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(Run, frames - done));
            renderMusic(n, sums.data());
            if (gain != 65536)
                for (uint32_t i = 0; i < 2 * n; ++i)
                    sums[i] = static_cast<int32_t>(std::clamp<int64_t>(sums[i] * gain >> 16, INT32_MIN, INT32_MAX));
            clipMixToPcm16(sums.data(), block + 2 * std::size_t{filled}, n * BytesPerFrame);
            filled += n;
            done += n;
            if (filled == BlockFrames || done == frames) {
                ok = writer.submit(std::size_t{filled} * BytesPerFrame);
                filled = 0;
                if (ok && done < frames)
                    block = writer.freeBlock();
            }
            if (status && std::chrono::steady_clock::now() >= nextStatus) {
                std::fprintf(stderr, "\r%s\033[K",
                             fitted(statusLine(double(done) / OutputRate, total, player)).c_str());
                std::fflush(stderr);   // standard error is buffered on a Windows console
                nextStatus = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            }
        }
        writer.finish();
    }
    if (status) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    if (!out.commit(error))
        return fail(Name, error);
    if (!s.quiet && s.wav != "-")
        note(Name, s.wav + ": " + clock(double(frames) / OutputRate) + " (" + std::to_string(frames) + " frames)");
    return 0;
}

// ---- Live play ----

// The terminal while playing live: keys arrive one at a time without echo (Ctrl-C still interrupts),
// and every way out, a signal's too, puts the terminal back.
volatile sig_atomic_t endingSignal = 0;

extern "C" void onEndingSignal(int sig)
{
    sys::endRawKeys();
    endingSignal = sig;
}

class LiveTerminal {
public:
    LiveTerminal()
    {
        sys::catchQuitSignals(onEndingSignal);
        sys::beginRawKeys();
    }
    ~LiveTerminal() { sys::endRawKeys(); }
    LiveTerminal(const LiveTerminal&) = delete;
    LiveTerminal& operator=(const LiveTerminal&) = delete;

    enum Key { None, Quit, Pause };
    Key key()
    {
        char keys[16];
        const int n = sys::readKeys(keys, sizeof keys);
        for (int i = 0; i < n; ++i) {
            if (keys[i] == 'q' || keys[i] == 'Q')
                return Quit;
            if (keys[i] == ' ')
                return Pause;
            // Escape on its own, not the start of an arrow key's sequence.
            if (keys[i] == 0x1B && (i + 1 == n || (keys[i + 1] != '[' && keys[i + 1] != 'O')))
                return Quit;
        }
        return None;
    }
};

// A level meter of the output's peak: 0 to -48 dB over 24 steps.
std::string levelMeter(uint16_t peak)
{
    constexpr int Steps = 24;
    int filled = 0;
    if (peak > 0) {
        const double db = 20 * std::log10(peak / 32500.0);
        filled = std::clamp(static_cast<int>((db + 48) / 2 + 0.5), 0, Steps);
    }
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(Steps - filled), '.') +
           "]";
}

// Shows the status and reads the keys until the song has been heard to its end, a key or a signal.
void liveLoop(Platform& device, PlayerState& player, const Settings& s, std::optional<double> seconds)
{
    LiveTerminal terminal;
    const bool status = !s.quiet && sys::isTerminal(sys::StandardError);
    if (status && device.audioIsSilent())
        note(Name, "no sound device; playing into the silent output");
    // What is heard runs one ring behind what is rendered; a pause holds both.
    using Clock = std::chrono::steady_clock;
    Clock::duration playing{};
    auto last = Clock::now();
    bool paused = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        if (!paused)
            playing += now - last;
        last = now;
        const double heard = std::max(0.0, std::chrono::duration<double>(playing).count() - RingSeconds);
        if (endingSignal || (seconds && heard >= *seconds))
            break;
        const LiveTerminal::Key key = terminal.key();
        if (key == LiveTerminal::Quit)
            break;
        if (key == LiveTerminal::Pause) {
            paused = !paused;
            // Stopping freezes the song where it stands; setting the flag again goes on from there
            // (musicStart would begin the order afresh).
            if (paused)
                musicStop();
            else
                player.playing.store(1, std::memory_order_release);
        }
        if (status)
            std::fprintf(stderr, "\r%s\033[K",
                         fitted(statusLine(heard, seconds, player) + "  " + levelMeter(soundLevel()) +
                                (paused ? "  paused" : ""))
                             .c_str());
        if (status)
            std::fflush(stderr);   // standard error is buffered on a Windows console
    }
    if (status) {
        std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }
}

// The platform module (loadable.h), loaded once for live play: beside the toolbox in the build
// folder, or in lib/korvex/ beside bin/ when installed. Null when it is in neither place.
Platform* loadDevice()
{
#ifdef KORVEX_PLATFORM_LINKED
    // Linked in (Windows): the running backend, as the intro picks it.
    return &platform();
#else
    const std::filesystem::path exe = sys::executablePath();
    if (exe.empty())
        return nullptr;
    for (const std::filesystem::path& place : {exe.parent_path(), exe.parent_path().parent_path() / "lib" / "korvex"}) {
        void* module = sys::openLibrary((place / PlatformModuleFile).c_str());
        if (void* entry = sys::librarySymbol(module, PlatformModuleEntryName))
            return reinterpret_cast<PlatformModuleEntry>(entry)();
    }
    return nullptr;
#endif
}

// Live play through the sound output, which loads its own player and streams on its own thread.
// `seconds` is how long to play; none: until a key or a signal ends it.
int playLive(std::vector<uint8_t>& image, const Settings& s, std::optional<double> seconds)
{
    Platform* device = loadDevice();
    if (!device || detail::soundInitOn(*device, nullptr, image.data()) == 0) {
        soundClose();
        return fail(Name, "no sound output could be opened");
    }
    // The master volume attenuates in steps of 1/64 (the replayer's volume arithmetic is 8 bits wide).
    musicSetMasterVolume(
        static_cast<uint8_t>(std::clamp<long>(std::lround(64 * std::pow(10.0, s.gainDb / 20)), 0, 64)));
    PlayerState& player = *musicPlayer();
    musicStart(s.order);
    liveLoop(*device, player, s, seconds);
    musicStop();
    soundClose();
    if (const int sig = endingSignal) {
        // Ended by a signal (the terminal is restored by now): end as that signal does.
        sys::resetAndRaise(sig);
    }
    return 0;
}

int runPlay(int argc, char** argv)
{
    const CommandSpec spec{
        Name, Usage, {"--wav", "--seconds", "--repeat", "--order", "--gain", "--compat"}, {"--force", "-q", "--quiet"}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    if (args.operands().empty())
        return args.usageError("no FILE given");
    if (args.operands().size() > 1)
        return args.usageError("more than one FILE given");
    Settings s;
    s.file = args.operands()[0];
    s.wav = args.value("--wav");
    s.quiet = args.has("-q") || args.has("--quiet");
    music::XmOptions options;
    if (const std::string compat = args.value("--compat", "tracker"); compat == "native")
        options.trackerPlayback = false;
    else if (compat != "tracker")
        return args.usageError("--compat takes tracker or native, not '" + compat + "'");
    s.force = args.has("--force");
    if (args.has("--wav") && s.wav.empty())
        return args.usageError("--wav needs a file name ('-' for standard output)");
    if (args.has("--seconds")) {
        double v = 0;
        if (!parseReal(args.value("--seconds"), 0, MaxSeconds, v) || v <= 0)
            return args.usageError("--seconds '" + args.value("--seconds") +
                                   "' is not a length from 0 to 86400 seconds");
        s.seconds = v;
    }
    if (args.has("--repeat")) {
        int64_t v = 0;
        if (!parseInteger(args.value("--repeat"), -1, 1000000, v))
            return args.usageError("--repeat '" + args.value("--repeat") +
                                   "' is not a count of repeats (-1: for ever)");
        s.repeat = v;
    }
    int64_t order = 0;
    if (args.has("--order") && !parseInteger(args.value("--order"), 0, 255, order))
        return args.usageError("--order '" + args.value("--order") + "' is not a song position");
    s.order = static_cast<uint32_t>(order);
    if (args.has("--gain") && !parseReal(args.value("--gain"), -60, 24, s.gainDb))
        return args.usageError("--gain '" + args.value("--gain") + "' is not a gain from -60 to 24 dB");
    const bool live = !args.has("--wav");
    if (live && s.gainDb > 0)
        return args.usageError("--gain above 0 dB works with --wav only (live play can only attenuate)");
    const bool forever = s.repeat == -1;
    if (!live && forever && !s.seconds)
        return args.usageError("--repeat -1 plays for ever; give --seconds to render it");

    Outputs outputs(s.force);
    outputs.addInput(s.file);
    if (!live) {
        std::string error;
        if (namesItsFormat(s.wav) && outputFormat(s.wav, {".wav"}, "", error).empty())
            return args.usageError(error);
        if (std::string why = outputs.check(s.wav); !why.empty())
            return fail(Name, why);
    }

    std::vector<uint8_t> bytes, image;
    std::string error;
    std::vector<std::string> differences;
    const std::string shown = s.file == "-" ? "standard input" : s.file;
    bool xm = false;
    // The magic first, so that anything else is refused after a few bytes, and a size limit.
    const InputCheck song{17, [](const uint8_t* head, size_t size) {
                              if (music::looksLikeXm(head, size) || (size >= 4 && std::memcmp(head, "MXM", 4) == 0))
                                  return std::string();
                              return std::string("neither an Extended Module (.xm) nor a module image");
                          }};
    if (!readInput(s.file, bytes, error, InputLimit, &song) ||
        ((xm = music::looksLikeXm(bytes.data(), bytes.size())), false) ||
        !music::loadSong(std::move(bytes), shown, image, error, nullptr, options, &differences))
        return fail(Name, error);

    // The length: to the song's end and its repeats, found without mixing on a player of our own.
    auto player = std::make_unique<PlayerState>();
    std::vector<uint8_t> copy = image;   // loading decodes the samples in place
    loadModule(live ? copy.data() : image.data(), player.get());
    const uint32_t songLength = player->header.songLength;
    if (s.order >= songLength)
        return args.usageError(
            "--order " + std::to_string(s.order) + " is beyond the song's " + std::to_string(songLength) +
            (songLength == 1 ? " position (0)" : " positions (0 to " + std::to_string(songLength - 1) + ")"));
    std::optional<uint64_t> frames;   // none: for ever
    if (s.seconds)
        frames = static_cast<uint64_t>(*s.seconds * OutputRate);
    if (!s.seconds || (s.repeat && !forever)) {
        const uint64_t passes = 1 + static_cast<uint64_t>(std::max<int64_t>(s.repeat.value_or(0), 0));
        if (!forever) {
            music::SongLength length = music::measureSong(*player, s.order, passes, frames.value_or(SearchLimitFrames));
            if (length.ended)
                frames = std::min(length.frames, frames.value_or(UINT64_MAX));
            else if (!frames && !live)
                return fail(Name, s.file + ": the song does not end within " +
                                      clock(double(SearchLimitFrames) / OutputRate) + "; give --seconds");
        }
    }
    if (!s.quiet) {
        // What an .xm still plays differently from the trackers (for a native image also the tick
        // timing, measured over the song's first pass).
        if (xm && !(player->header.flags & ModuleTrackerPlayback)) {
            const music::SongLength pass = music::measureSong(*player, s.order, 1, SearchLimitFrames);
            if (std::string drift = music::tickDriftLine(pass); !drift.empty())
                differences.insert(differences.begin(), drift);
        }
        for (const std::string& line : differences)
            note(Name, shown + ": plays differently: " + line);
    }
    std::optional<double> total;
    if (frames)
        total = double(*frames) / OutputRate;

    if (live)
        return playLive(image, s, total);
    if (*frames > WavMaxFrames) {
        char size[32];
        std::snprintf(size, sizeof size, "%.2f GB", double(*frames * BytesPerFrame + WavHeaderBytes) / 1e9);
        return fail(Name, s.wav + ": " + clock(*total) + " of 16-bit stereo at 44,100 Hz is " + size +
                              ", more than a WAV file holds (4 GiB, " + clock(double(WavMaxFrames) / OutputRate) + ")");
    }
    musicStart(s.order);
    return renderWav(*player, s, *frames, total, outputs);
}

}   // namespace

KORVEX_COMMAND(play, "play an .xm or module image, or render it to a WAV file", runPlay);
