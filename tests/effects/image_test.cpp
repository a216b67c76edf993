// Image effects: the random draws' number and order, the noise window, and the zooms against a direct
// statement of their arithmetic, with pictures allocated to their exact size so that a sanitised
// run catches any read outside them at the clamped edges.
#include "effects/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "effects/pixels_internal.h"
#include "host/internal.h"
#include "services/services.h"

namespace {

// The next count results of demoRand, the sequence then put back where it was.
std::vector<int> drawsAhead(int count)
{
    const uint32_t state = detail::randomState();
    std::vector<int> values(static_cast<size_t>(count));
    for (int& v : values)
        v = demoRand();
    detail::setRandomState(state);
    return values;
}

std::vector<uint32_t> randomPicture(uint32_t seed, int pixels = ImagePixels)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(static_cast<size_t>(pixels));
    for (auto& v : p)
        v = rng() & 0x00FFFFFF;
    return p;
}

TEST(RandomDots, ThreeDrawsPerGroupThenOnePerDot)
{
    const std::vector<int> r = drawsAhead(200000);
    // Replay the draws to find enough groups to include one whose count is 0.
    std::vector<uint32_t> want(ImagePixels, 0x00ABCDEF);
    size_t at = 0;
    int groups = 0;
    bool sawEmpty = false;
    while (!(sawEmpty && groups >= 3)) {
        ASSERT_LT(at + 3 + 200, r.size()) << "no group with 0 dots in the draws";
        const int y = r[at] % 200, n = r[at + 1] % 200;
        const uint32_t gray = static_cast<uint32_t>(r[at + 2] % 255) * 0x010101u;
        at += 3;
        for (int k = 0; k < n; ++k)
            want[static_cast<size_t>(y * 320 + r[at++] % 320)] = gray;
        sawEmpty = sawEmpty || n == 0;
        ++groups;
    }
    std::vector<uint32_t> dst(ImagePixels, 0x00ABCDEF);
    randomDots(dst.data(), groups);
    EXPECT_EQ(dst, want);
    EXPECT_EQ(demoRand(), r[at]) << "randomDots used a different number of draws";
}

TEST(Noise, TableHoldsGraysBelow255AndFramesAreWindowsOfIt)
{
    const std::vector<int> r = drawsAhead(NoiseTablePixels + 3);
    NoiseTable table;
    buildNoiseTable(&table);
    ASSERT_NE(table.pixels, nullptr);
    for (int i = 0; i < NoiseTablePixels; ++i)
        ASSERT_EQ(table.pixels[i], static_cast<uint32_t>(r[static_cast<size_t>(i)] % 255) * 0x010101u) << i;
    std::vector<uint32_t> frame(ImagePixels);
    for (int k = 0; k < 3; ++k) {
        noiseFrame(&table, frame.data());
        const int offset = r[static_cast<size_t>(NoiseTablePixels + k)] % NoiseOffsetRange;
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), table.pixels + offset)) << "frame " << k;
    }
    freeNoiseTable(&table);
    EXPECT_EQ(table.pixels, nullptr);
}

// The zoom stated directly: clamped float coordinates, and three floored blends per colour byte.
// The picture is padded by a row and a column of other values that only ever get weight 0.
std::vector<uint32_t> referenceZoom(const std::vector<uint32_t>& src, float cx, float cy, float z)
{
    std::vector<uint32_t> padded(321 * 201, 0x00FF00FF);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            padded[static_cast<size_t>(y * 321 + x)] = src[static_cast<size_t>(y * 320 + x)];
    auto axis = [](int i, float c, float zz, float last, int* index, uint32_t* fraction) {
        float t = static_cast<float>(static_cast<double>(c) + (i - static_cast<double>(c)) * static_cast<double>(zz));
        if (t < 0)
            t = 0;
        else if (t > last)
            t = last;
        const int e = static_cast<int>(static_cast<double>(t) * 256.0);
        *index = e / 256;
        *fraction = static_cast<uint32_t>(e % 256);
    };
    auto blend = [](uint32_t a, uint32_t b, uint32_t f) {
        uint32_t r = 0;
        for (int s = 0; s < 24; s += 8)
            r |= ((((a >> s) & 255) * (255 - f) >> 8) + (((b >> s) & 255) * f >> 8)) << s;
        return r;
    };
    std::vector<uint32_t> dst(ImagePixels);
    for (int i = 0; i < 200; ++i) {
        int row;
        uint32_t fy;
        axis(i, cy, z, 199.0f, &row, &fy);
        for (int j = 0; j < 320; ++j) {
            int col;
            uint32_t fx;
            axis(j, cx, z, 319.0f, &col, &fx);
            const uint32_t* p = &padded[static_cast<size_t>(row * 321 + col)];
            dst[static_cast<size_t>(i * 320 + j)] = blend(blend(p[0], p[1], fx), blend(p[321], p[322], fx), fy);
        }
    }
    return dst;
}

TEST(ZoomPicture, MatchesItsArithmeticOnEveryKernelSetAndClampsAtTheEdges)
{
    const std::vector<uint32_t> src = randomPicture(7);
    struct Case {
        float cx, cy, z;
    };
    // The title scene's range, the identity, magnifications, shrinking (clamps on every side), a centre
    // off the picture, a mirror, and a scale that puts every sample on the last row and column.
    const Case cases[] = {{160, 100, 0.5f},  {160, 100, 0.9f}, {160, 100, 1.0f}, {37.25f, 180.5f, 1.0f},
                          {1, 1, 0.5f},      {160, 100, 2.0f}, {100, 50, 3.5f},  {-50, 400, 1.7f},
                          {160, 100, -1.0f}, {0, 0, 100.0f},   {319, 199, 0.25f}};
    int count = 0;
    const detail::PackedKernels* const* sets = detail::availableKernels(&count);
    for (const Case& c : cases) {
        const std::vector<uint32_t> want = referenceZoom(src, c.cx, c.cy, c.z);
        std::vector<uint32_t> dst(ImagePixels, 0xDEADBEEF);
        zoomPicture(dst.data(), src.data(), c.cx, c.cy, c.z);
        EXPECT_EQ(dst, want) << "zoomPicture " << c.cx << "," << c.cy << " x" << c.z;
        detail::ZoomRow rows[200];
        detail::ZoomColumn columns[320];
        detail::buildZoomTables(c.cx, c.cy, c.z, rows, columns);
        for (int k = 0; k < count; ++k) {
            std::fill(dst.begin(), dst.end(), 0xDEADBEEF);
            sets[k]->zoom(dst.data(), src.data(), rows, columns);
            EXPECT_EQ(dst, want) << sets[k]->name << " " << c.cx << "," << c.cy << " x" << c.z;
        }
    }
}

TEST(ZoomPicture, DarkensUniformAreasByItsFloors)
{
    const std::vector<uint32_t> white(ImagePixels, 0x00FFFFFF);
    std::vector<uint32_t> dst(ImagePixels);
    zoomPicture(dst.data(), white.data(), 160, 100, 1.0f);   // identity: 255 -> 254 -> 253
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 0x00FDFDFDu), ImagePixels);
    zoomPicture(dst.data(), white.data(), 1, 1, 0.5f);   // pixel (0, 0) samples (0.5, 0.5)
    EXPECT_EQ(dst[0], 0x00FBFBFBu);
    // Shrunk three times about the centre, the corners repeat the picture's clamped corners.
    std::vector<uint32_t> src = randomPicture(11);
    src[0] = 0x00FFFFFF;
    src[ImagePixels - 1] = 0x00FF0000;
    zoomPicture(dst.data(), src.data(), 160, 100, 3.0f);
    EXPECT_EQ(dst[0], 0x00FDFDFDu);
    EXPECT_EQ(dst[ImagePixels - 1], 0x00FD0000u);
}

uint32_t referenceSample(const std::vector<uint32_t>& padded, int u, int v)
{
    const int xi = u >> 8, yi = v >> 8, fx = u & 255, fy = v & 255;
    const uint32_t* p = &padded[static_cast<size_t>(yi * 321 + xi)];
    const uint32_t w[4] = {uint32_t((255 - fy) * (255 - fx)), uint32_t((255 - fy) * fx), uint32_t(fy * (255 - fx)),
                           uint32_t(fy * fx)};
    const uint32_t c[4] = {p[0], p[1], p[321], p[322]};
    uint32_t r = 0;
    for (int s = 0; s < 24; s += 8) {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += w[k] * ((c[k] >> s) & 255);
        r |= (sum >> 16) << s;
    }
    return r;
}

TEST(ZoomCentred, SamplesAboutTheCentreWithoutReadingBelowThePicture)
{
    const std::vector<uint32_t> src = randomPicture(5);
    std::vector<uint32_t> padded(321 * 201, 0x00FFFFFF);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            padded[static_cast<size_t>(y * 321 + x)] = src[static_cast<size_t>(y * 320 + x)];
    for (int a : {0, 1, 100, 200, 255, 256, 1000, -5}) {
        const int step = std::clamp(a, 0, 256);
        std::vector<uint32_t> dst(ImagePixels);
        zoomCentred(dst.data(), src.data(), a);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                ASSERT_EQ(dst[static_cast<size_t>(y * 320 + x)],
                          referenceSample(padded, 40960 - 160 * step + x * step, 25600 - 100 * step + y * step))
                    << "a " << a << " at " << x << "," << y;
    }
    const std::vector<uint32_t> white(ImagePixels, 0x00FFFFFF);
    EXPECT_EQ(sampleBilinear(319 * 256, 199 * 256, white.data()), 0x00FDFDFDu);
    EXPECT_EQ(sampleBilinear(128, 128, white.data()), 0x00FDFDFDu);   // the weights always sum to 255 squared
}

}   // namespace
