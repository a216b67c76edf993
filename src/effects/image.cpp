// Random dots, the noise table and its frames, and the bilinear zooms.
#include "effects/image.h"

#include <cstdlib>

#include "effects/pixels.h"
#include "effects/pixels_internal.h"
#include "services/services.h"

void randomDots(uint32_t* dst, int groups)
{
    for (int group = 0; group < groups; ++group) {
        const int y = demoRand() % ImageHeight;
        const int n = demoRand() % 200;
        const uint32_t gray = static_cast<uint32_t>(demoRand() % 255) * 0x010101u;
        uint32_t* row = dst + y * ImageWidth;
        for (int k = 0; k < n; ++k)
            row[demoRand() % ImageWidth] = gray;
    }
}

void buildNoiseTable(NoiseTable* table)
{
    uint32_t* pixels = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * NoiseTablePixels));
    if (!pixels)
        fatalError("Out of memory");
    for (int i = 0; i < NoiseTablePixels; ++i)
        pixels[i] = static_cast<uint32_t>(demoRand() % 255) * 0x010101u;
    table->pixels = pixels;
}

void freeNoiseTable(NoiseTable* table)
{
    std::free(table->pixels);
    table->pixels = nullptr;
}

void noiseFrame(const NoiseTable* table, uint32_t* dst)
{
    // The largest window, 29,999 + 64,000 pixels, ends inside the 100,000-pixel table.
    static_assert(NoiseOffsetRange - 1 + ImagePixels <= NoiseTablePixels);
    const int offset = demoRand() % NoiseOffsetRange;
    copyPixels(dst, table->pixels + offset, ImagePixels);
}

namespace {

// One axis of the zoom: the clamped source coordinate as a whole index and a fraction 0..255.
// A coordinate clamped onto the last row or column (fraction 0) is stored as the one before with
// fraction 255: the blend gives the same bytes and never needs a neighbour outside the picture.
void zoomAxis(int position, float centre, float z, float last, int32_t* index, uint32_t* fraction)
{
    float t =
        static_cast<float>(static_cast<double>(centre) +
                           (static_cast<double>(position) - static_cast<double>(centre)) * static_cast<double>(z));
    if (!(t >= 0.0f))
        t = 0.0f;   // also catches NaN
    else if (t > last)
        t = last;
    const int32_t e = static_cast<int32_t>(static_cast<double>(t) * 256.0);
    *index = e >> 8;
    *fraction = static_cast<uint32_t>(e & 255);
    if (*index == static_cast<int32_t>(last)) {
        *index -= 1;
        *fraction = 255;
    }
}

}   // namespace

namespace detail {

void buildZoomTables(float cx, float cy, float z, ZoomRow* rows, ZoomColumn* columns)
{
    for (int i = 0; i < ImageHeight; ++i) {
        int32_t row;
        zoomAxis(i, cy, z, 199.0f, &row, &rows[i].fraction);
        rows[i].offset = row * ImageWidth;
    }
    for (int j = 0; j < ImageWidth; ++j)
        zoomAxis(j, cx, z, 319.0f, &columns[j].index, &columns[j].fraction);
}

}   // namespace detail

void zoomPicture(uint32_t* dst, const uint32_t* src, float cx, float cy, float z)
{
    detail::ZoomRow rows[ImageHeight];
    detail::ZoomColumn columns[ImageWidth];
    detail::buildZoomTables(cx, cy, z, rows, columns);
    detail::activeKernels().zoom(dst, src, rows, columns);
}

uint32_t sampleBilinear(int32_t u, int32_t v, const uint32_t* src)
{
    const int32_t xi = u >> 8, yi = v >> 8;
    const uint32_t fx = static_cast<uint32_t>(u & 255), fy = static_cast<uint32_t>(v & 255);
    const uint32_t* p = src + yi * ImageWidth + xi;
    const uint32_t w00 = (255 - fy) * (255 - fx), w10 = (255 - fy) * fx, w01 = fy * (255 - fx), w11 = fy * fx;
    // Neighbours of weight 0 are not read: at the last row or column they lie outside the picture.
    const uint32_t c00 = p[0], c10 = fx ? p[1] : 0, c01 = fy ? p[ImageWidth] : 0,
                   c11 = fx && fy ? p[ImageWidth + 1] : 0;
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sum = w00 * ((c00 >> shift) & 255) + w10 * ((c10 >> shift) & 255) +
                             w01 * ((c01 >> shift) & 255) + w11 * ((c11 >> shift) & 255);
        result |= (sum >> 16) << shift;
    }
    return result;
}

void zoomCentred(uint32_t* dst, const uint32_t* src, int32_t a)
{
    if (a < 0)
        a = 0;
    if (a > 256)
        a = 256;
    for (int32_t y = 0; y < ImageHeight; ++y) {
        const int32_t v = 25600 - 100 * a + y * a;
        for (int32_t x = 0; x < ImageWidth; ++x)
            *dst++ = sampleBilinear(40960 - 160 * a + x * a, v, src);
    }
}
