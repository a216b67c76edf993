// A measure of how alike two renders of one song sound that sees pitch as well as loudness: every
// 10 ms, the mono signal's spectrum (a 4,096-frame Hann window) summed into third-of-a-semitone
// bands from 65 Hz (C-2) to 8.4 kHz and into third-octave bands from 25 Hz to 16 kHz, each band's
// energy taken as a logarithm. The pitch bands are taken against their neighbours within a semitone
// and a third either side, so what they compare is where the partials lie, not the spectrum's slope.
// Two moments compare by the mean of two correlations, of the pitch bands and of the loudness
// bands; each
// moment of the reference takes the best of the other's within a few milliseconds (the onset slack:
// one hop either way); blocks of one second each take the lag within 300 ms at which they match best,
// and the song's figure is the median over its blocks that are not silent. A wrong pitch, vibrato
// at the wrong rate, a missing or extra note or a wrong volume lower it; a note a few milliseconds
// early or late does not.
//
// Used by the fidelity test and by the fidelity figures of `make bench`.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fidelity {

constexpr int SpectrumRate = 44100;
constexpr size_t SpectrumWindow = 4096;
constexpr size_t SpectrumHop = 441;         // 10 ms
constexpr int SpectrumSlackHops = 1;        // onsets may be this many hops apart
constexpr size_t SpectrumBlockHops = 100;   // one second
constexpr int SpectrumMaxLagHops = 30;      // 300 ms

// In-place radix-2 FFT of a power-of-two length.
inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / static_cast<double>(len);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// The band of each FFT bin (or -1), for the pitch bands and then the loudness bands; a bin belongs to
// one band of each kind. Bands that no bin's centre falls in are left out.
struct BandMap {
    std::vector<int> pitch, loudness;   // per bin
    int pitchBands = 0, loudnessBands = 0;
};

inline BandMap makeBandMap()
{
    BandMap map;
    const size_t bins = SpectrumWindow / 2;
    auto assign = [&](double low, double high, double bandsPerOctave, std::vector<int>& of, int& count) {
        of.assign(bins, -1);
        int last = -1;
        for (size_t bin = 1; bin < bins; ++bin) {
            const double f = static_cast<double>(bin) * SpectrumRate / SpectrumWindow;
            if (f < low || f >= high)
                continue;
            const int band = static_cast<int>(std::floor(std::log2(f / low) * bandsPerOctave));
            if (band != last) {
                ++count;
                last = band;
            }
            of[bin] = count - 1;
        }
    };
    assign(65.406, 8372.0, 36, map.pitch, map.pitchBands);
    assign(25.0, 16000.0, 3, map.loudness, map.loudnessBands);
    return map;
}

// The band levels of each 10 ms moment of a stereo 16-bit render: the pitch bands, then the loudness
// bands, each part centred and scaled to length 1 / sqrt(2) (so two moments compare by a dot
// product, the mean of the two parts' correlations); a silent moment is all zero.
inline std::vector<std::vector<float>> bandLevels(const std::vector<int16_t>& stereo)
{
    static const BandMap map = makeBandMap();
    static const std::vector<double> hann = [] {
        std::vector<double> w(SpectrumWindow);
        for (size_t i = 0; i < SpectrumWindow; ++i)
            w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / SpectrumWindow);
        return w;
    }();
    const size_t frames = stereo.size() / 2;
    std::vector<std::vector<float>> out;
    std::vector<std::complex<double>> buffer(SpectrumWindow);
    const size_t bands = static_cast<size_t>(map.pitchBands + map.loudnessBands);
    std::vector<double> energy(bands);
    for (size_t at = 0; at + SpectrumWindow <= frames; at += SpectrumHop) {
        double power = 0;
        for (size_t i = 0; i < SpectrumWindow; ++i) {
            const double mono = (stereo[2 * (at + i)] + stereo[2 * (at + i) + 1]) / 2.0;
            buffer[i] = mono * hann[i];
            power += mono * mono;
        }
        std::vector<float> levels(bands, 0.0f);
        // Quieter than a full-scale tone 90 dB down: silence.
        if (power / SpectrumWindow > 1.0) {
            fft(buffer);
            std::fill(energy.begin(), energy.end(), 0.0);
            for (size_t bin = 1; bin < SpectrumWindow / 2; ++bin) {
                const double e = std::norm(buffer[bin]);
                if (map.pitch[bin] >= 0)
                    energy[static_cast<size_t>(map.pitch[bin])] += e;
                if (map.loudness[bin] >= 0)
                    energy[static_cast<size_t>(map.pitchBands + map.loudness[bin])] += e;
            }
            // Levels in a range of 80 dB under the loudest possible band, so near-silent bands weigh little.
            std::vector<double> level(bands);
            for (size_t b = 0; b < bands; ++b)
                level[b] = std::max(0.0, std::log10(energy[b] + 1e-9) - 8.0);
            const size_t pitchBands = static_cast<size_t>(map.pitchBands);
            std::vector<double> local(pitchBands);
            for (size_t b = 0; b < pitchBands; ++b) {
                const size_t from = b >= 4 ? b - 4 : 0, to = std::min(pitchBands, b + 5);
                double sum = 0;
                for (size_t k = from; k < to; ++k)
                    sum += level[k];
                local[b] = level[b] - sum / static_cast<double>(to - from);
            }
            std::copy(local.begin(), local.end(), level.begin());
            auto normalise = [&](size_t from, size_t to) {
                double mean = 0, norm = 0;
                for (size_t b = from; b < to; ++b)
                    mean += level[b];
                mean /= static_cast<double>(to - from);
                for (size_t b = from; b < to; ++b)
                    norm += (level[b] - mean) * (level[b] - mean);
                if (norm > 1e-12)
                    for (size_t b = from; b < to; ++b)
                        levels[b] = static_cast<float>((level[b] - mean) / std::sqrt(2 * norm));
            };
            normalise(0, pitchBands);
            normalise(pitchBands, bands);
        }
        out.push_back(std::move(levels));
    }
    return out;
}

inline double dot(const std::vector<float>& a, const std::vector<float>& b)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += double{a[i]} * b[i];
    return s;
}

inline bool silent(const std::vector<float>& a)
{
    return std::all_of(a.begin(), a.end(), [](float v) { return v == 0.0f; });
}

// The song's figure (see the top of this file); -2 when every block of the reference is silent.
inline double spectralSimilarity(const std::vector<std::vector<float>>& reference,
                                 const std::vector<std::vector<float>>& other)
{
    const long length = static_cast<long>(std::min(reference.size(), other.size()));
    // Each reference moment against the other's moments at every lag: the best within the slack.
    auto momentScore = [&](long t, long lag) {
        double best = -1;
        for (int d = -SpectrumSlackHops; d <= SpectrumSlackHops; ++d) {
            const long u = t + lag + d;
            if (u < 0 || u >= static_cast<long>(other.size()))
                continue;
            // Silence against silence is alike; silence against sound is not.
            const bool a = silent(reference[static_cast<size_t>(t)]), b = silent(other[static_cast<size_t>(u)]);
            const double s =
                a || b ? (a == b ? 1.0 : 0.0) : dot(reference[static_cast<size_t>(t)], other[static_cast<size_t>(u)]);
            best = std::max(best, s);
        }
        return best;
    };
    std::vector<double> blocks;
    for (long from = 0; from + static_cast<long>(SpectrumBlockHops) / 2 <= length;
         from += static_cast<long>(SpectrumBlockHops)) {
        const long to = std::min(length, from + static_cast<long>(SpectrumBlockHops));
        long sounding = 0;
        for (long t = from; t < to; ++t)
            sounding += !silent(reference[static_cast<size_t>(t)]);
        if (sounding * 4 < to - from)
            continue;   // mostly silence says little about how alike two renders are
        double best = -1;
        for (long lag = -SpectrumMaxLagHops; lag <= SpectrumMaxLagHops; ++lag) {
            double sum = 0;
            for (long t = from; t < to; ++t)
                sum += momentScore(t, lag);
            best = std::max(best, sum / static_cast<double>(to - from));
        }
        blocks.push_back(best);
    }
    if (blocks.empty())
        return -2;
    std::sort(blocks.begin(), blocks.end());
    const size_t n = blocks.size();
    return n % 2 ? blocks[n / 2] : (blocks[n / 2 - 1] + blocks[n / 2]) / 2;
}

}   // namespace fidelity
