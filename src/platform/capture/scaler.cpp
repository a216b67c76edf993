// The capture's pictures: the frame enlarged by whole pixels to a 4:3 picture of square pixels,
// area-filtered to a requested size and centred on black.
#include "platform/capture/scaler.h"

#include <algorithm>

namespace {

constexpr uint32_t WeightOne = 1u << 14;

}  // namespace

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
        // Weights of the mean in 1/16384, the rounding remainder on the largest, so they sum to one.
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
    across_.assign(static_cast<size_t>(picture.frameHeight) * static_cast<size_t>(picture.pictureWidth) * 3, 0);
}

void FrameScaler::scale(const uint32_t* frame, uint32_t* out)
{
    const CapturePicture& p = picture_;
    const auto pw = static_cast<size_t>(p.pictureWidth);
    // Across: every frame row once, into channels with 8 fraction bits.
    for (int y = 0; y < p.frameHeight; ++y) {
        const uint32_t* in = frame + static_cast<size_t>(y) * static_cast<size_t>(p.frameWidth);
        uint16_t* row = across_.data() + static_cast<size_t>(y) * pw * 3;
        for (size_t x = 0; x < pw; ++x) {
            const Span span = columns_.spans[x];
            uint32_t r = 0, g = 0, b = 0;
            for (uint32_t t = span.first; t < span.first + span.count; ++t) {
                const uint32_t v = in[columns_.taps[t].source], w = columns_.taps[t].weight;
                r += (v >> 16 & 0xFF) * w;
                g += (v >> 8 & 0xFF) * w;
                b += (v & 0xFF) * w;
            }
            row[x * 3] = static_cast<uint16_t>((r + 32) >> 6);
            row[x * 3 + 1] = static_cast<uint16_t>((g + 32) >> 6);
            row[x * 3 + 2] = static_cast<uint16_t>((b + 32) >> 6);
        }
    }
    // Down: each output row from the filtered rows it covers; black around the picture.
    const auto width = static_cast<size_t>(p.width);
    std::fill(out, out + width * static_cast<size_t>(p.height), 0u);
    for (int y = 0; y < p.pictureHeight; ++y) {
        const Span span = rows_.spans[static_cast<size_t>(y)];
        uint32_t* line = out + (static_cast<size_t>(p.top + y)) * width + static_cast<size_t>(p.left);
        if (span.count == 1) {
            const uint16_t* row = across_.data() + static_cast<size_t>(rows_.taps[span.first].source) * pw * 3;
            for (size_t x = 0; x < pw; ++x)
                line[x] = uint32_t{static_cast<uint8_t>((row[x * 3] + 128u) >> 8)} << 16 |
                          uint32_t{static_cast<uint8_t>((row[x * 3 + 1] + 128u) >> 8)} << 8 |
                          uint32_t{static_cast<uint8_t>((row[x * 3 + 2] + 128u) >> 8)};
            continue;
        }
        for (size_t x = 0; x < pw; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            for (uint32_t t = span.first; t < span.first + span.count; ++t) {
                const uint16_t* px = across_.data() + (static_cast<size_t>(rows_.taps[t].source) * pw + x) * 3;
                const uint32_t w = rows_.taps[t].weight;
                r += px[0] * w;
                g += px[1] * w;
                b += px[2] * w;
            }
            constexpr uint32_t half = 1u << 21;
            line[x] = std::min<uint32_t>(255, (r + half) >> 22) << 16 | std::min<uint32_t>(255, (g + half) >> 22) << 8 |
                      std::min<uint32_t>(255, (b + half) >> 22);
        }
    }
}
