// The capture's pictures: where the frame lands for each way of asking, whole-pixel blocks for
// --scale, and for --size an area filter that keeps edges hard and flat colours exact.
#include "capture/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

struct GeometryCase {
    uint32_t scale;
    int sizeWidth, sizeHeight;
    CapturePicture expected;   // frame size filled in below
};

}   // namespace

TEST(CapturePicture, FitsThe43PictureAsAsked)
{
    // width height left top pictureWidth pictureHeight multiple squarePixels
    const GeometryCase cases[] = {
        {0, 0, 0, {0, 0, 320, 200, 0, 0, 320, 200, 1, false}},   // the frame, shown at 4:3
        {1, 0, 0, {0, 0, 320, 240, 0, 0, 320, 240, 1, true}},
        {3, 0, 0, {0, 0, 960, 720, 0, 0, 960, 720, 3, true}},
        {0, 1440, 1080, {0, 0, 1440, 1080, 0, 0, 1440, 1080, 5, true}},     // 4.5 rounds up to 5
        {0, 1920, 1080, {0, 0, 1920, 1080, 240, 0, 1440, 1080, 5, true}},   // bars left and right
        {0, 800, 800, {0, 0, 800, 800, 0, 100, 800, 600, 3, true}},         // bars above and below
        {0, 1000, 750, {0, 0, 1000, 750, 0, 0, 1000, 750, 3, true}},        // 3.125 rounds down
        {0, 160, 120, {0, 0, 160, 120, 0, 0, 160, 120, 1, true}},           // smaller than the frame
    };
    for (const GeometryCase& c : cases) {
        const CapturePicture p = capturePicture(320, 200, c.scale, c.sizeWidth, c.sizeHeight);
        const CapturePicture& e = c.expected;
        const auto shown = [](const CapturePicture& q) {
            return std::vector<int>{q.width,        q.height,        q.left,     q.top,
                                    q.pictureWidth, q.pictureHeight, q.multiple, q.squarePixels ? 1 : 0};
        };
        EXPECT_EQ(shown(p), shown(e)) << "scale " << c.scale << ", size " << c.sizeWidth << "x" << c.sizeHeight;
    }
}

// --scale: every output pixel is a frame pixel, each frame column N columns wide, each frame row
// 2 or 3 rows high at N = 2 (1.2 * 2 on average), 240 * 2 rows in all.
TEST(FrameScaler, ScaleMakesWholePixelBlocks)
{
    const CapturePicture p = capturePicture(320, 200, 2, 0, 0);
    std::vector<uint32_t> frame(320 * 200);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint32_t>(i);   // every pixel its own value
    std::vector<uint32_t> out(size_t(p.width) * p.height, 0xDEADBEEF);
    FrameScaler(p).scale(frame.data(), out.data());

    std::map<int, int> rowHeights;   // frame row -> output rows showing it
    for (int y = 0; y < p.height; ++y) {
        const uint32_t first = out[size_t(y) * p.width];
        ASSERT_EQ(first % 320, 0u) << "row " << y;
        const int row = int(first / 320);
        ++rowHeights[row];
        for (int x = 0; x < p.width; ++x)
            ASSERT_EQ(out[size_t(y) * p.width + x], uint32_t(row * 320 + x / 2)) << x << "," << y;
    }
    ASSERT_EQ(rowHeights.size(), 200u);
    for (const auto& [row, height] : rowHeights)
        EXPECT_TRUE(height == 2 || height == 3) << "frame row " << row << " is " << height << " rows high";
}

// --size: a frame of two flat halves, split between two pixels of the frame, comes out with its
// colours exact and the split blended over at most one output pixel in each direction.
TEST(FrameScaler, SizeKeepsEdgesHardAndFlatColoursExact)
{
    struct Case {
        int width, height;
    } cases[] = {{1440, 1080}, {1920, 1080}, {1000, 750}, {800, 800}};
    const uint32_t left = 0x00FF8000, right = 0x000010FF, bottom = 0x00FFFFFF;
    std::vector<uint32_t> frame(320 * 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            frame[size_t(y) * 320 + x] = y >= 150 ? bottom : x < 117 ? left : right;
    for (const Case& c : cases) {
        const CapturePicture p = capturePicture(320, 200, 0, c.width, c.height);
        std::vector<uint32_t> out(size_t(p.width) * p.height);
        FrameScaler(p).scale(frame.data(), out.data());
        int blendedRows = 0;   // rows that are neither the halves (one blended pixel allowed) nor the bottom
        for (int y = 0; y < p.height; ++y) {
            int blended = 0, bottomPixels = 0;
            for (int x = 0; x < p.width; ++x) {
                const uint32_t v = out[size_t(y) * p.width + x];
                const bool inside =
                    x >= p.left && x < p.left + p.pictureWidth && y >= p.top && y < p.top + p.pictureHeight;
                if (!inside) {
                    ASSERT_EQ(v, 0u) << c.width << "x" << c.height << " at " << x << "," << y;
                    continue;
                }
                blended += v != left && v != right && v != bottom;
                bottomPixels += v == bottom;
            }
            if (y < p.top || y >= p.top + p.pictureHeight || bottomPixels == p.pictureWidth)
                continue;
            if (bottomPixels != 0 || blended > 1)
                ++blendedRows;
        }
        EXPECT_LE(blendedRows, 1) << c.width << "x" << c.height;
    }
}
