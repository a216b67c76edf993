// What a render of the intro's song must satisfy, whoever plays it: never silent for a second after
// the first row, hardly clipping, both sides alive, and the title's shape (a rise over position 0,
// the peak at the end of position 1).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace songcheck {

inline constexpr size_t BlockFrames = 441;   // 10 ms at 44,100 Hz

struct Render {
    std::vector<int32_t> sums;                   // interleaved stereo, before any clipping to 16 bits
    std::vector<std::pair<int, int>> position;   // song position and row at the start of each block
};

inline double rmsOf(const Render& r, int order, int firstRow, int lastRow)
{
    double sum = 0;
    size_t count = 0;
    for (size_t b = 0; b < r.position.size(); ++b) {
        auto [o, row] = r.position[b];
        if (o != order || row < firstRow || row > lastRow)
            continue;
        for (size_t i = b * BlockFrames * 2; i < (b + 1) * BlockFrames * 2 && i < r.sums.size(); ++i) {
            double v = std::clamp(r.sums[i], -32768, 32767) / 32768.0;
            sum += v * v;
            ++count;
        }
    }
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

inline void expectListenable(const Render& r)
{
    size_t clipped = 0, quietRun = 0, longestQuiet = 0;
    double left = 0, right = 0;
    size_t blocks = r.sums.size() / (BlockFrames * 2);
    for (size_t b = 1; b < blocks; ++b) {   // block 0 holds the first row's attack
        int32_t peak = 0;
        for (size_t i = b * BlockFrames * 2; i < (b + 1) * BlockFrames * 2; ++i) {
            peak = std::max(peak, std::abs(r.sums[i]));
            if (std::abs(r.sums[i]) >= 32500)
                ++clipped;
            (i % 2 ? right : left) += std::abs(r.sums[i]);
        }
        quietRun = peak < 33 ? quietRun + 1 : 0;   // below -60 dBFS
        longestQuiet = std::max(longestQuiet, quietRun);
    }
    EXPECT_LT(longestQuiet, 100u) << "10 ms blocks in a row below -60 dBFS";
    EXPECT_LT(static_cast<double>(clipped), 0.001 * static_cast<double>(r.sums.size())) << clipped << " clipped";
    EXPECT_GT(std::min(left, right), 0.5 * std::max(left, right)) << "left " << left << ", right " << right;

    // Position 0 rises from quiet over its first 32 rows; position 1 peaks over its last 16.
    double start = rmsOf(r, 0, 0, 7), risen = rmsOf(r, 0, 24, 31);
    EXPECT_GT(risen, 2.0 * start) << "rows 0-7 " << start << ", rows 24-31 " << risen;
    double peak = rmsOf(r, 1, 48, 63);
    for (int order : {0, 1})
        for (int row = 0; row < 48; row += 16)
            EXPECT_GT(peak, rmsOf(r, order, row, row + 15)) << "position " << order << " rows " << row;
    EXPECT_GT(peak, 0.05);
}

}   // namespace songcheck
