// Listening aid for the song: renders an .xm with libopenmpt to a 16-bit stereo WAV and prints the
// loudness (RMS and peak, dBFS) of every quarter of every song position.
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Writes the low byte first by shifting, so the file comes out little-endian, as RIFF wants,
// whatever the host's order. Bits above the low 16 are dropped.
void put16(FILE* f, uint32_t v)
{
    std::fputc(static_cast<int>(v & 0xFF), f);
    std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
// The low half goes first to keep the order of put16: 44100 (0xAC44) becomes the bytes 44 AC 00
// 00.
void put32(FILE* f, uint32_t v)
{
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

// Full scale (1.0) is 0 dB and 0.5 is about -6.0. Silence gets a floor of -200, because log10(0)
// would print as minus infinity.
double toDb(double v) { return v > 0 ? 20.0 * std::log10(v) : -200.0; }

}   // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: song_render IN.xm OUT.wav [SECONDS]\n");
        return 2;
    }
    double seconds = argc == 4 ? std::atof(argv[3]) : 240.0;
    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    if (!mod) {
        std::fprintf(stderr, "song_render: libopenmpt cannot load %s\n", argv[1]);
        return 1;
    }
    // Repeats without end, so that a length beyond one pass of the song also renders its loop.
    openmpt_module_set_repeat_count(mod, -1);
    // Length 2 selects linear interpolation, the same setting song_test.cpp renders with, so the
    // figures here can be compared with what that test measures.
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    const int rate = 44100;
    size_t total = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(total * 2);
    struct Bin {
        double sum = 0;
        double peak = 0;
        size_t count = 0;
    };
    // Four quarters for each of 256 song positions, indexed position * 4 + quarter.
    std::vector<Bin> bins(256 * 4);
    size_t done = 0, clipped = 0;
    while (done < total) {
        size_t n = std::min<size_t>(256, total - done);
        // Position and row must be read before the render call, which advances them. The whole
        // chunk is then booked under its starting row; 256 frames are under 6 ms, so little spills
        // into the next quarter.
        int order = openmpt_module_get_current_order(mod);
        int row = openmpt_module_get_current_row(mod);
        size_t got = openmpt_module_read_interleaved_stereo(mod, rate, n, &pcm[done * 2]);
        if (got == 0)
            break;
        // Row 37 of position 5 lands in bin 5 * 4 + 2 = 22. The clamps keep the index inside the
        // table, and rows from 64 up count in the last quarter.
        Bin& b =
            bins[static_cast<size_t>(std::clamp(order, 0, 255)) * 4 + static_cast<size_t>(std::clamp(row / 16, 0, 3))];
        for (size_t i = 0; i < got * 2; ++i) {
            double v = pcm[done * 2 + i] / 32768.0;
            b.sum += v * v;
            b.peak = std::max(b.peak, std::fabs(v));
            if (std::abs(pcm[done * 2 + i]) >= 32500)
                ++clipped;
        }
        // Left and right values are counted separately, so the RMS is taken over both sides
        // together.
        b.count += got * 2;
        done += got;
    }
    openmpt_module_destroy(mod);
    FILE* f = std::fopen(argv[2], "wb");
    if (!f)
        return 1;
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, plus 4 bytes a frame. It uses the frames really rendered, which may
    // be fewer than asked.
    put32(f, static_cast<uint32_t>(36 + done * 4));
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    // Format tag 1 is plain PCM; the 2 after it is the channel count.
    put16(f, 1);
    put16(f, 2);
    put32(f, rate);
    // Bytes per second, then bytes per frame: two channels of two bytes.
    put32(f, rate * 4);
    put16(f, 4);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, static_cast<uint32_t>(done * 4));
    std::fwrite(pcm.data(), 2, done * 2, f);
    std::fclose(f);
    std::printf("order  rows0-15       rows16-31      rows32-47      rows48-63     (RMS/peak dBFS)\n");
    for (size_t o = 0; o < 256; ++o) {
        bool any = false;
        for (size_t q = 0; q < 4; ++q)
            any = any || bins[o * 4 + q].count;
        if (!any)
            continue;
        std::printf("%5zu", o);
        for (size_t q = 0; q < 4; ++q) {
            const Bin& b = bins[o * 4 + q];
            if (!b.count)
                std::printf("  %13s", "-");
            else
                std::printf("  %6.1f/%6.1f", toDb(std::sqrt(b.sum / static_cast<double>(b.count))), toDb(b.peak));
        }
        std::printf("\n");
    }
    std::printf("seconds %.1f, values at +-32500 or beyond: %zu (%.4f%%)\n", static_cast<double>(done) / rate, clipped,
                100.0 * static_cast<double>(clipped) / static_cast<double>(done * 2));
    return 0;
}
