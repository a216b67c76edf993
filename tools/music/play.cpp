// `korvex play`: renders an .xm or a module image through the replayer into a 16-bit stereo
// 44,100 Hz WAV file as fast as the machine allows, or plays it live through the sound output
// (order, row and a level meter on one line, until Ctrl-C or Escape).
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "music/xm.h"
#include "platform/platform.h"
#include "sound/mixer.h"
#include "sound/output.h"
#include "sound/replayer.h"

namespace {

constexpr double DefaultMaxSeconds = 600;   // a song that never ends is cut here unless --seconds says
constexpr uint32_t Chunk = 256;             // frames per render call: shorter than any row

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: korvex play FILE [--wav OUT.wav] [--seconds N] [--order K]\n"
                 "\n"
                 "Plays FILE, an Extended Module (.xm, converted in memory) or a module image.\n"
                 "  --wav OUT.wav   render into a 16-bit stereo 44,100 Hz WAV file instead of playing it\n"
                 "  --seconds N     length; without it a rendering stops where the song starts over\n"
                 "                  (at most %.0f s) and live playback runs until Ctrl-C or Escape\n"
                 "  --order K       start at song position K (default 0)\n",
                 DefaultMaxSeconds);
}

void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

std::vector<uint8_t> wavHeader(uint32_t frames)
{
    const uint32_t dataBytes = frames * 4;
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put32(h, 36 + dataBytes);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(h, 16);
    put16(h, 1);              // PCM
    put16(h, 2);              // stereo
    put32(h, OutputRate);
    put32(h, OutputRate * 4);
    put16(h, 4);              // block alignment
    put16(h, 16);             // bits per sample
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, dataBytes);
    return h;
}

// Watches the song position between render calls: the song has started over when a row already
// heard is entered again, unless a pattern loop (a channel's loop counter running) took it there.
class SongEnd {
public:
    bool reached(const PlayerState& player)
    {
        uint16_t position = player.position.load(std::memory_order_relaxed);
        if (position == last_)
            return false;
        last_ = position;
        bool seen = visited_[position];
        visited_[position] = true;
        if (!seen)
            return false;
        for (const ChannelState& c : player.channels)
            if (c.loopCounter != 0)
                return false;
        return true;
    }

private:
    std::vector<bool> visited_ = std::vector<bool>(65536);
    int32_t last_ = -1;
};

int renderWav(PlayerState& player, const char* path, double seconds, bool untilEnd)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "korvex play: %s: cannot create: %s\n", path, std::strerror(errno));
        return 1;
    }
    const uint32_t total = static_cast<uint32_t>(seconds * OutputRate);
    std::vector<uint8_t> header = wavHeader(0);
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    std::vector<int32_t> sums(2 * Chunk);
    std::vector<int16_t> pcm(2 * Chunk);
    const bool terminal = isatty(STDERR_FILENO);
    SongEnd end;
    uint32_t done = 0;
    uint32_t nextProgress = 0;
    while (ok && done < total) {
        if (untilEnd && end.reached(player))
            break;
        uint32_t n = std::min(Chunk, total - done);
        renderMusic(n, sums.data());
        clipMixToPcm16(sums.data(), pcm.data(), n * 4);
        ok = std::fwrite(pcm.data(), 4, n, f) == n;
        done += n;
        if (terminal && done >= nextProgress) {
            uint16_t position = musicPosition();
            std::fprintf(stderr, "\r  %6.1f s  order %3u row %3u", done / double(OutputRate), unsigned(position >> 8),
                         unsigned(position & 0xFF));
            nextProgress = done + OutputRate / 2;
        }
    }
    if (terminal)
        std::fprintf(stderr, "\r%40s\r", "");
    header = wavHeader(done);
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), f) == header.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "korvex play: %s: write error\n", path);
        std::remove(path);
        return 1;
    }
    std::fprintf(stderr, "korvex play: %s: %.1f s\n", path, done / double(OutputRate));
    return 0;
}

std::atomic<bool> interrupted{false};

void onInterrupt(int)
{
    interrupted.store(true);
}

// The terminal while playing live: keys arrive one at a time without echo (Ctrl-C still interrupts),
// so a lone Escape can stop the song. Restored on every way out.
class KeyReader {
public:
    KeyReader()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~KeyReader()
    {
        if (active_)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // True when Escape was pressed on its own (not as the start of an arrow key's sequence).
    bool escapePressed()
    {
        if (!active_)
            return false;
        char keys[16];
        ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        for (ssize_t i = 0; i < n; ++i)
            if (keys[i] == 0x1B && (i + 1 == n || (keys[i + 1] != '[' && keys[i + 1] != 'O')))
                return true;
        return false;
    }

private:
    termios saved_{};
    bool active_ = false;
};

// A level meter of the output's peak: 0 to -48 dB over 24 steps.
std::string levelMeter(uint16_t peak)
{
    constexpr int Steps = 24;
    int filled = 0;
    if (peak > 0) {
        double db = 20 * std::log10(peak / 32500.0);
        filled = std::clamp(static_cast<int>((db + 48) / 2 + 0.5), 0, Steps);
    }
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(Steps - filled), '.') + "]";
}

// Live playback through the sound output: it owns the player and streams on its own thread.
int playLive(std::vector<uint8_t>& image, uint32_t order, double seconds, bool forever)
{
    if (soundInit(nullptr, image.data()) == 0) {
        std::fprintf(stderr, "korvex play: no sound output could be opened\n");
        soundClose();
        return 1;
    }
    std::signal(SIGINT, onInterrupt);
    musicStart(order);
    KeyReader keys;
    const bool terminal = isatty(STDERR_FILENO);
    if (terminal && platform().audioIsSilent())
        std::fprintf(stderr, "korvex play: no sound device; playing into the silent output\n");
    auto start = std::chrono::steady_clock::now();
    while (!interrupted.load() && !keys.escapePressed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!forever && elapsed >= seconds)
            break;
        if (terminal) {
            uint16_t position = musicPosition();
            std::fprintf(stderr, "\r  %6.1f s  order %3u row %3u  %s", elapsed, unsigned(position >> 8), unsigned(position & 0xFF),
                         levelMeter(soundLevel()).c_str());
        }
    }
    if (terminal)
        std::fprintf(stderr, "\n");
    musicStop();
    soundClose();
    return 0;
}

bool parseNumber(const char* text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= 86400;
}

int runPlay(int argc, char** argv)
{
    const char* file = nullptr;
    const char* wav = nullptr;
    double seconds = 0, order = 0;
    bool haveSeconds = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korvex play: %s needs a value (see --help)\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--wav") {
            if (!(wav = value("--wav")))
                return 2;
        } else if (a == "--seconds") {
            const char* v = value("--seconds");
            if (!v)
                return 2;
            if (!parseNumber(v, seconds) || seconds <= 0) {
                std::fprintf(stderr, "korvex play: --seconds '%s' is not a positive number of seconds\n", v);
                return 2;
            }
            haveSeconds = true;
        } else if (a == "--order") {
            const char* v = value("--order");
            if (!v)
                return 2;
            if (!parseNumber(v, order) || order > 255 || order != static_cast<uint32_t>(order)) {
                std::fprintf(stderr, "korvex play: --order '%s' is not a song position 0 to 255\n", v);
                return 2;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "korvex play: unknown option '%s' (see --help)\n", argv[i]);
            return 2;
        } else if (!file) {
            file = argv[i];
        } else {
            std::fprintf(stderr, "korvex play: more than one FILE given (see --help)\n");
            return 2;
        }
    }
    if (!file) {
        usage(stderr);
        return 2;
    }
    std::vector<uint8_t> image;
    std::string error;
    if (!music::loadSongFile(file, image, error)) {
        std::fprintf(stderr, "korvex play: %s\n", error.c_str());
        return 1;
    }
    if (!wav)
        return playLive(image, static_cast<uint32_t>(order), seconds, !haveSeconds);

    auto player = std::make_unique<PlayerState>();
    loadModule(image.data(), player.get());
    musicStart(static_cast<uint32_t>(order));
    return renderWav(*player, wav, haveSeconds ? seconds : DefaultMaxSeconds, !haveSeconds);
}

}  // namespace

KORVEX_COMMAND(play, "play an .xm or module image, or render it to a WAV file", runPlay);
