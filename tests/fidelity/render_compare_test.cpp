// The real songs rendered with every effect, against libopenmpt's render of the same files: the
// mono loudness envelopes (10 ms RMS windows), tick for tick, must correlate. Skips without the
// shared songs.
#include <gtest/gtest.h>

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "music/xm.h"
#include "sound/output.h"
#include "support/scratch.h"

namespace {

constexpr uint32_t Window = 441;         // 10 ms at 44,100 Hz
constexpr double LongestSeconds = 360;   // enough for every song here

// The complete songs among the shared files (the rest are short behaviour tests), with the lowest
// correlation each must reach.
struct SongCase {
    const char* name;
    double floor;
};
const SongCase Songs[] = {
    {"songs/milky.xm", 0.85},
    {"songs/slumberjack.xm", 0.85},
    // Its volume column slides go on over the rows without an event, as this replayer's rules say
    // and other players do not (0.90 without that rule).
    {"songs/sv_ttt.xm", 0.80},
    {"songs/theday.xm", 0.85},
    {"songs/universalnetwork2_real.xm", 0.85},
    {"tests/JUHO - Ihana paiva.xm", 0.85},
    {"tests/MRHPx-HBTN LUCiFER.xm", 0.85},
    {"tests/grass near the house.xm", 0.85},
    {"tests/xyce-dans_la_rue.xm", 0.85},
    {"tests/dontyou.xm", 0.85},
    {"tests/rhino sting.xm", 0.85},
    {"tests/ZALZA - Tekilla groove.xm", 0.85},
};

std::vector<double> envelope(const std::vector<int16_t>& stereo)
{
    std::vector<double> rms;
    for (size_t at = 0; at + 2 * Window <= stereo.size(); at += 2 * Window) {
        double sum = 0;
        for (uint32_t i = 0; i < Window; ++i) {
            double mono = (stereo[at + 2 * i] + stereo[at + 2 * i + 1]) / 2.0;
            sum += mono * mono;
        }
        rms.push_back(std::sqrt(sum / Window));
    }
    return rms;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i)
        ma += a[i], mb += b[i];
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// libopenmpt as the reference player: linear interpolation, no volume ramping, full separation.
std::vector<int16_t> renderReference(const std::vector<char>& file)
{
    openmpt::module module(file);
    module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    module.set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT, 100);
    size_t frames = static_cast<size_t>(std::min(module.get_duration_seconds(), LongestSeconds) * 44100);
    std::vector<int16_t> out(2 * frames);
    size_t done = 0;
    while (done < frames) {
        size_t n = module.read_interleaved_stereo(44100, std::min<size_t>(frames - done, 4096), out.data() + 2 * done);
        if (n == 0)
            break;
        done += n;
    }
    out.resize(2 * done);
    return out;
}

// The replayer, the way the sound output clips it, with the frame each tick started on and its tempo.
struct OwnRender {
    std::vector<int16_t> pcm;
    std::vector<size_t> tickFrames;
    std::vector<uint32_t> tickTempos;
};

OwnRender renderOwn(std::vector<uint8_t>& image, size_t frames)
{
    constexpr uint32_t Chunk = 64;   // shorter than any tick, so at most one tick per chunk
    auto player = std::make_unique<PlayerState>();
    loadModule(image.data(), player.get());
    musicStart(0);
    OwnRender own;
    own.pcm.resize(2 * frames);
    int32_t mix[2 * Chunk];
    for (size_t done = 0; done < frames;) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames - done, Chunk));
        uint32_t countdown = player->tickCountdown;
        uint32_t tickAt = countdown < 256 ? 0 : countdown / 256;
        renderMusic(n, mix);
        if (tickAt < n) {
            own.tickFrames.push_back(done + tickAt);
            own.tickTempos.push_back(player->tempo);
        }
        clipMixToPcm16(mix, own.pcm.data() + 2 * done, 4 * n);
        done += n;
    }
    musicStop();
    return own;
}

// Our envelope on the reference's time line. Our ticks keep the fraction of a frame (a tick at
// tempo 133 is 828.95 frames); the reference's are whole frames (828), so over minutes the same
// music drifts apart. Each reference window is mapped through the two players' tick starts.
std::vector<double> envelopeOnReferenceTicks(const OwnRender& own, size_t referenceFrames)
{
    std::vector<double> ownStart, refStart;
    double at = 0;
    for (size_t k = 0; k < own.tickFrames.size(); ++k) {
        ownStart.push_back(static_cast<double>(own.tickFrames[k]));
        refStart.push_back(at);
        at += std::floor(110250.0 / own.tickTempos[k]);
    }
    auto toOwn = [&](double r) {
        size_t k = static_cast<size_t>(std::upper_bound(refStart.begin(), refStart.end(), r) - refStart.begin());
        if (k == 0 || k >= refStart.size())
            return r;
        k -= 1;
        double scale = (ownStart[k + 1] - ownStart[k]) / (refStart[k + 1] - refStart[k]);
        return ownStart[k] + (r - refStart[k]) * scale;
    };
    std::vector<double> rms;
    size_t ownFrames = own.pcm.size() / 2;
    for (size_t w = 0; (w + 1) * Window <= referenceFrames; ++w) {
        size_t from = static_cast<size_t>(toOwn(static_cast<double>(w * Window)));
        size_t to = std::min(static_cast<size_t>(toOwn(static_cast<double>((w + 1) * Window))), ownFrames);
        double sum = 0;
        for (size_t i = from; i < to; ++i) {
            double mono = (own.pcm[2 * i] + own.pcm[2 * i + 1]) / 2.0;
            sum += mono * mono;
        }
        rms.push_back(to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0);
    }
    return rms;
}

TEST(RenderCompare, LoudnessFollowsLibopenmpt)
{
    const std::filesystem::path shared = std::filesystem::path(KORVEX_SHARED_DIR) / "xm";
    if (!std::filesystem::is_directory(shared))
        GTEST_SKIP() << "no shared songs at " << shared;
    std::vector<double> all;
    for (const SongCase& song : Songs) {
        const char* name = song.name;
        std::filesystem::path path = shared / name;
        if (!std::filesystem::exists(path))
            continue;
        const std::string bytes = testsupport::readFile(path);
        const std::vector<char> file(bytes.begin(), bytes.end());
        music::XmConversion conversion = music::convertXm(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        ASSERT_EQ(conversion.error, "") << name;
        ASSERT_EQ(validateModule(conversion.image.data(), conversion.image.size()), "") << name;

        std::vector<int16_t> reference = renderReference(file);
        size_t frames = reference.size() / 2;
        OwnRender own = renderOwn(conversion.image, frames + frames / 100);   // room for the drift
        std::vector<double> referenceEnvelope = envelope(reference);
        double drifting = correlation(envelope(own.pcm), referenceEnvelope);
        double r = correlation(envelopeOnReferenceTicks(own, frames), referenceEnvelope);
        RecordProperty(name, std::to_string(r));
        std::printf("    %.4f (%.4f on our own time line)  %s\n", r, drifting, name);
        EXPECT_GE(r, song.floor) << name;
        all.push_back(r);
    }
    if (all.empty())
        GTEST_SKIP() << "none of the songs is present";
    std::sort(all.begin(), all.end());
    double median = all.size() % 2 ? all[all.size() / 2] : (all[all.size() / 2 - 1] + all[all.size() / 2]) / 2;
    std::printf("    %.3f  median of %zu songs\n", median, all.size());
    EXPECT_GE(median, 0.95);
}

}   // namespace
