// The capture's pictures: the frame enlarged by whole pixels to a 4:3 picture of square pixels,
// area-filtered to a requested size and centred on black.
#include "capture/scaler.h"

#include <algorithm>

namespace {

// Weights in 1/256: a weighted sum of a pixel's red and blue lanes then fits one 32-bit word.
constexpr uint32_t WeightOne = 256;

// Adds a pixel times w to the sums of its red and blue lanes and of its green lane.
inline void addWeighted(uint32_t v, uint32_t w, uint32_t& rb, uint32_t& g)
{
    rb += (v & 0x00FF00FFu) * w;
    g += (v & 0x0000FF00u) * w;
}

// The sums (each begun at the rounding half) as a pixel.
inline uint32_t packSums(uint32_t rb, uint32_t g) { return (rb >> 8 & 0x00FF00FFu) | (g >> 8 & 0x0000FF00u); }

}   // namespace

CapturePicture capturePicture(int frameWidth, int frameHeight, uint32_t scale, int sizeWidth, int sizeHeight)
{
    CapturePicture p;
    p.frameWidth = frameWidth;
    p.frameHeight = frameHeight;
    if (scale == 0 && sizeWidth <= 0) {
        p.width = p.pictureWidth = frameWidth;
        p.height = p.pictureHeight = frameHeight;
        return p;
    }
    p.squarePixels = true;
    const int shownHeight = std::max(1, frameWidth * 3 / 4);   // the frame's height at 4:3
    if (scale != 0) {
        p.multiple = static_cast<int>(scale);
        p.width = p.pictureWidth = p.multiple * frameWidth;
        p.height = p.pictureHeight = p.multiple * shownHeight;
        return p;
    }
    p.width = sizeWidth;
    p.height = sizeHeight;
    // The largest 4:3 rectangle that fits, in whole pixels.
    if (int64_t{sizeWidth} * 3 >= int64_t{sizeHeight} * 4) {
        p.pictureHeight = sizeHeight;
        p.pictureWidth = std::min(sizeWidth, (sizeHeight * 4 + 1) / 3);
    } else {
        p.pictureWidth = sizeWidth;
        p.pictureHeight = std::min(sizeHeight, (sizeWidth * 3 + 2) / 4);
    }
    p.left = (sizeWidth - p.pictureWidth) / 2;
    p.top = (sizeHeight - p.pictureHeight) / 2;
    p.multiple = std::max(1, (p.pictureWidth + frameWidth / 2) / frameWidth);
    return p;
}

// Output pixel o covers [o * E / T, (o + 1) * E / T) of the enlarged axis (E pixels, T targets);
// enlarged pixel e shows source pixel e * S / E. In units of 1 / T enlarged pixel, o covers
// [o * E, (o + 1) * E) and e covers [e * T, (e + 1) * T), so the overlaps are exact integers.
FrameScaler::Axis FrameScaler::makeAxis(int source, int enlarged, int target)
{
    Axis axis;
    const int64_t S = source, E = enlarged, T = target;
    for (int64_t o = 0; o < T; ++o) {
        const int64_t from = o * E, to = (o + 1) * E;
        std::vector<std::pair<int, int64_t>> covered;   // (source pixel, overlap)
        for (int64_t e = from / T; e * T < to; ++e) {
            const int64_t overlap = std::min(to, (e + 1) * T) - std::max(from, e * T);
            const int s = static_cast<int>(std::min(S - 1, e * S / E));
            if (!covered.empty() && covered.back().first == s)
                covered.back().second += overlap;
            else
                covered.emplace_back(s, overlap);
        }
        // Weights of the mean in 1/256, the rounding remainder on the largest, so they sum to one.
        const auto first = static_cast<uint32_t>(axis.taps.size());
        uint32_t sum = 0;
        size_t largest = 0;
        for (size_t i = 0; i < covered.size(); ++i) {
            const auto w = static_cast<uint32_t>((covered[i].second * WeightOne + E / 2) / E);
            axis.taps.push_back({covered[i].first, w});
            sum += w;
            if (covered[i].second > covered[largest].second)
                largest = i;
        }
        axis.taps[first + largest].weight += WeightOne - sum;
        axis.spans.push_back({first, static_cast<uint32_t>(covered.size())});
    }
    return axis;
}

FrameScaler::FrameScaler(const CapturePicture& picture) : picture_(picture)
{
    const int shownHeight = picture.squarePixels ? std::max(1, picture.frameWidth * 3 / 4) : picture.frameHeight;
    columns_ = makeAxis(picture.frameWidth, picture.multiple * picture.frameWidth, picture.pictureWidth);
    rows_ = makeAxis(picture.frameHeight, picture.multiple * shownHeight, picture.pictureHeight);
    across_.assign(static_cast<size_t>(picture.frameHeight) * static_cast<size_t>(picture.pictureWidth), 0);
    sumsRb_.assign(static_cast<size_t>(picture.pictureWidth), 0);
    sumsG_.assign(static_cast<size_t>(picture.pictureWidth), 0);
}

void FrameScaler::scale(const uint32_t* frame, uint32_t* out)
{
    const CapturePicture& p = picture_;
    const auto pw = static_cast<size_t>(p.pictureWidth);
    // Across: every frame row once.
    for (int y = 0; y < p.frameHeight; ++y) {
        const uint32_t* in = frame + static_cast<size_t>(y) * static_cast<size_t>(p.frameWidth);
        uint32_t* row = across_.data() + static_cast<size_t>(y) * pw;
        for (size_t x = 0; x < pw; ++x) {
            const Span span = columns_.spans[x];
            if (span.count == 1) {
                row[x] = in[columns_.taps[span.first].source];
                continue;
            }
            uint32_t rb = 0x00800080u, g = 0x00008000u;
            for (uint32_t t = span.first; t < span.first + span.count; ++t)
                addWeighted(in[columns_.taps[t].source], columns_.taps[t].weight, rb, g);
            row[x] = packSums(rb, g);
        }
    }
    // Down: each output row from the rows it covers; black around the picture.
    const auto width = static_cast<size_t>(p.width);
    std::fill(out, out + width * static_cast<size_t>(p.height), 0u);
    for (int y = 0; y < p.pictureHeight; ++y) {
        const Span span = rows_.spans[static_cast<size_t>(y)];
        uint32_t* line = out + (static_cast<size_t>(p.top + y)) * width + static_cast<size_t>(p.left);
        const auto rowOf = [&](uint32_t t) { return across_.data() + static_cast<size_t>(rows_.taps[t].source) * pw; };
        if (span.count == 1) {
            std::copy(rowOf(span.first), rowOf(span.first) + pw, line);
            continue;
        }
        // Flat runs over the row, so the compiler can vectorise them.
        std::fill(sumsRb_.begin(), sumsRb_.end(), 0x00800080u);
        std::fill(sumsG_.begin(), sumsG_.end(), 0x00008000u);
        for (uint32_t t = span.first; t < span.first + span.count; ++t) {
            const uint32_t* row = rowOf(t);
            const uint32_t w = rows_.taps[t].weight;
            for (size_t x = 0; x < pw; ++x)
                addWeighted(row[x], w, sumsRb_[x], sumsG_[x]);
        }
        for (size_t x = 0; x < pw; ++x)
            line[x] = packSums(sumsRb_[x], sumsG_[x]);
    }
}
