// Sprites and glow lines, clipped pixel by pixel to the 320x200 frame.
#include "render3d/sprite.h"

#include "math/detmath.h"
#include "render3d/fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

void buildGlowFalloff(int width, int32_t* table)
{
    const double scale = (width - 1.0) * 20.0;
    for (int i = 0; i < 192; ++i) {
        if (scale == 0.0) {   // no width: only the line itself
            table[i] = i == 0 ? 255 : 0;
            continue;
        }
        const double x = i / scale;
        table[i] = static_cast<int32_t>(255.0 * detExp(-(x * x)));
    }
}

void drawSprite(int cx, int cy, int size, const uint32_t* image, uint32_t* frame, const BlendTable* table)
{
    constexpr int W = ScreenWidth, H = ScreenHeight;
    if (size <= 0)
        return;
    const int half = size >> 1;
    const int64_t left = static_cast<int64_t>(cx) - half;
    const int64_t top = static_cast<int64_t>(cy) - half;
    if (left + size < 0 || top + size < 0 || left >= W || top >= H)
        return;
    const int32_t step = 1048576 / size;   // 256 texels in 12-bit fixed point over size pixels

    // Only the visible rows and columns are walked; the texel position of pixel k is k * step, as if
    // every clipped pixel had been stepped over.
    const int64_t r0 = std::max<int64_t>(0, -top), r1 = std::min<int64_t>(size, H - top);
    const int64_t k0 = std::max<int64_t>(0, -left), k1 = std::min<int64_t>(size, W - left);
    const int32_t* t32 = table->entry;
    for (int64_t r = r0; r < r1; ++r) {
        const uint32_t* row = image + ((r * step) >> 12) * 256;
        uint32_t* out = frame + (top + r) * W + left;
        for (int64_t k = k0; k < k1; ++k) {
            const uint32_t texel = row[(k * step) >> 12];
            const uint32_t q = out[k];
            out[k] = static_cast<uint32_t>(t32[((q >> 8) & 0xFF00) | ((texel >> 16) & 0xFF)]) * 65536u +
                     static_cast<uint32_t>(t32[(q & 0xFF00) | ((texel >> 8) & 0xFF)]) * 256u +
                     static_cast<uint32_t>(t32[((q << 8) & 0xFF00) | (texel & 0xFF)]);
        }
    }
}

namespace {

struct GlowPen {
    uint32_t* frame;
    uint32_t red, green, blue;
    const int32_t* falloff;

    void plot(int64_t x, int64_t y, double distance) const
    {
        if (x < 0 || x >= ScreenWidth || y < 0 || y >= ScreenHeight)
            return;
        // The distances stay below 1.5, so the index stays below 192; the clamp only guards rounding.
        const int index = std::clamp(static_cast<int>(distance * 128.0), 0, 191);
        const uint32_t a = static_cast<uint32_t>(std::clamp(falloff[index], 0, 255));
        uint32_t& q = frame[y * ScreenWidth + x];
        const uint32_t r = (red * a + ((q >> 16) & 255) * (255 - a)) >> 8;
        const uint32_t g = (green * a + ((q >> 8) & 255) * (255 - a)) >> 8;
        const uint32_t b = (blue * a + (q & 255) * (255 - a)) >> 8;
        q = r << 16 | g << 8 | b;
    }
};

}   // namespace

void drawGlowLine(int x0, int y0, int x1, int y1, uint32_t* frame, int red, int green, int blue, const int32_t* falloff)
{
    // A line whose box, widened by the side pixels, misses the screen plots nothing.
    if (std::max(x0, x1) < -1 || std::min(x0, x1) > ScreenWidth || std::max(y0, y1) < -1 ||
        std::min(y0, y1) > ScreenHeight)
        return;

    int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    dx = std::abs(dx);
    dy = std::abs(dy);

    const bool majorY = dy > dx;
    const int64_t dMaj = majorY ? dy : dx, dMin = majorY ? dx : dy;
    // The pen moves along the major axis by (mx, my) and across it by (nx, ny).
    const int mx = majorY ? 0 : sx, my = majorY ? sy : 0;
    const int nx = majorY ? sx : 0, ny = majorY ? 0 : sy;

    const GlowPen pen{frame, static_cast<uint32_t>(std::clamp(red, 0, 255)),
                      static_cast<uint32_t>(std::clamp(green, 0, 255)), static_cast<uint32_t>(std::clamp(blue, 0, 255)),
                      falloff};
    int64_t err = 2 * dMin - dMaj;
    const double length = std::sqrt(static_cast<double>(dMin * dMin) + static_cast<double>(dMaj * dMaj));
    const double k = 1.0 / (2.0 * length);
    const double w = 2.0 * static_cast<double>(dMaj) * k;
    double e = 0.0;

    int64_t x = x0, y = y0;
    for (int64_t n = 0; n < dMaj; ++n) {
        pen.plot(x, y, std::fabs(e * k));
        pen.plot(x + nx, y + ny, std::fabs(w - e * k));
        pen.plot(x - nx, y - ny, std::fabs(e * k + w));
        if (err > 0) {
            e = static_cast<double>(err - dMaj);
            x += nx;
            y += ny;
            err = err - 2 * dMaj + 2 * dMin;
        } else {
            e = static_cast<double>(err + dMaj);
            err = err + 2 * dMin;
        }
        x += mx;
        y += my;
    }
}
