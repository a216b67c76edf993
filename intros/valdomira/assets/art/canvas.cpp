// Drawing helpers of the picture generator: colour arithmetic, noise, mask filters, FreeType
// lettering into coverage masks, and the PPM writer.
#include "canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace art {

// Builds pictures in floating point from coverage masks. Lettering is drawn into a Mask, the mask
// filters return reshaped copies, and paint, glow and shade blend a mask into a Canvas in the
// order they are called. Colours may leave 0..1 on the way, since only writePpm clamps them. The
// noise depends on nothing but its coordinates, octaves and seed, so equal arguments give equal
// values. Font's methods share one face, so measure and draw each set the pixel size before
// loading glyphs.
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb scale(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb hex(uint32_t rgb)
{
    return {float((rgb >> 16) & 255) / 255.0f, float((rgb >> 8) & 255) / 255.0f, float(rgb & 255) / 255.0f};
}
float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
float smoothstep(float edge0, float edge1, float x)
{
    // The edges must differ, as their difference is the divisor. They may fall instead of rise:
    // with edges 250 and 190, x = 220 gives -30 / -60 = 0.5, and the curve runs the other way.
    float t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

float Mask::get(int x, int y) const
{
    // The filters below read past the borders and rely on this zero; at() makes no such check.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return cover[size_t(y) * size_t(width) + size_t(x)];
}

namespace {

uint32_t hashInts(int x, int y, uint32_t seed)
{
    // The casts to unsigned make negative coordinates and overflowing products wrap in a defined
    // way.
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

}   // namespace

// 24 bits fit a float exactly, so both 0 and 1 can come out.
float hash01(int x, int y, uint32_t seed) { return float(hashInts(x, y, seed) & 0xffffff) / float(0xffffff); }

float valueNoise(float x, float y, uint32_t seed)
{
    // A plain cast would round towards zero; floor puts x = -0.25 in cell -1 with tx = 0.75, so
    // the noise stays continuous across zero.
    float fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    float c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    // Bilinear blend of the four corners, multiplied out: at tx = ty = 1 all but d cancels.
    return a + (b - a) * tx + (c - a) * ty + (a - b - c + d) * tx * ty;
}

float fractalNoise(float x, float y, int octaves, uint32_t seed)
{
    float sum = 0, weight = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        // Each octave gets its own seed, so that the layers do not repeat one lattice at different
        // sizes.
        sum += valueNoise(x, y, seed + uint32_t(i) * 101u) * weight;
        total += weight;
        x *= 2.03f;
        y *= 2.03f;
        weight *= 0.5f;
    }
    // Brings the sum back to 0..1: three octaves weigh 0.5 + 0.25 + 0.125 = 0.875. With no octaves
    // this would be 0 / 0.
    return sum / total;
}

Mask boxBlur(const Mask& mask, int radius)
{
    Mask out = mask;
    if (radius <= 0)
        return out;
    Mask tmp(mask.width, mask.height);
    // The divisor stays the same at the borders, where outside samples count as 0, so coverage
    // fades there.
    float norm = 1.0f / float(2 * radius + 1);
    for (int pass = 0; pass < 2; ++pass) {
        // Rows go from out to tmp and columns back from tmp to out, so no sum reads a value
        // already blurred in the same direction.
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k)
                    s += out.get(x + k, y);
                tmp.at(x, y) = s * norm;
            }
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k)
                    s += tmp.get(x, y + k);
                out.at(x, y) = s * norm;
            }
    }
    return out;
}

Mask dilate(const Mask& mask, int radius)
{
    Mask out(mask.width, mask.height);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            float m = 0;
            // The added radius in the limit rounds the disc outwards: radius 1 allows 2 and takes
            // the whole 3x3 block, while radius 2 allows 6 and drops only the corners, at 8.
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx)
                    if (dx * dx + dy * dy <= radius * radius + radius)
                        m = std::max(m, mask.get(x + dx, y + dy));
            out.at(x, y) = m;
        }
    return out;
}

Mask shifted(const Mask& mask, int dx, int dy)
{
    Mask out(mask.width, mask.height);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            out.at(x, y) = mask.get(x - dx, y - dy);
    return out;
}

Font::Font(const std::string& path)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        throw std::runtime_error("cannot start FreeType");
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        // The destructor does not run when the constructor throws, so the library is released
        // here.
        FT_Done_FreeType(library);
        throw std::runtime_error("cannot open font " + path);
    }
    library_ = library;
    face_ = face;
}

Font::~Font()
{
    // The face goes first, because closing the library also destroys the faces it still holds.
    FT_Done_Face(static_cast<FT_Face>(face_));
    FT_Done_FreeType(static_cast<FT_Library>(library_));
}

int Font::measure(const std::string& text, int pixelSize, int spacing)
{
    auto face = static_cast<FT_Face>(face_);
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize));
    int width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(text[i])), FT_LOAD_DEFAULT) != 0)
            continue;
        // Advances are in 1/64 pixel: 640 >> 6 is 10. draw truncates the same way, which keeps
        // centring consistent with the drawn pens.
        width += int(face->glyph->advance.x >> 6) + (i + 1 < text.size() ? spacing : 0);
    }
    return width;
}

void Font::draw(Mask& mask, const std::string& text, int x, int y, int pixelSize, int spacing)
{
    auto face = static_cast<FT_Face>(face_);
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize));
    int pen = x;
    for (unsigned char c : text) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0)
            continue;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        int left = pen + face->glyph->bitmap_left;
        // bitmap_top counts upwards from the baseline while rows grow downwards, hence the
        // subtraction.
        int top = y - face->glyph->bitmap_top;
        for (int row = 0; row < int(bitmap.rows); ++row)
            for (int col = 0; col < int(bitmap.width); ++col) {
                int px = left + col, py = top + row;
                if (px < 0 || py < 0 || px >= mask.width || py >= mask.height)
                    continue;
                // Rows are pitch bytes apart, which need not equal the width.
                float a = float(bitmap.buffer[row * bitmap.pitch + col]) / 255.0f;
                // Overlapping glyphs add up but stop at full coverage.
                mask.at(px, py) = std::min(1.0f, mask.at(px, py) + a);
            }
        pen += int(face->glyph->advance.x >> 6) + spacing;
    }
}

void Font::drawCentred(Mask& mask, const std::string& text, int cx, int y, int pixelSize, int spacing)
{
    draw(mask, text, cx - measure(text, pixelSize, spacing) / 2, y, pixelSize, spacing);
}

void paint(Canvas& canvas, const Mask& mask, Rgb colour, float strength)
{
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            float a = clamp01(mask.get(x, y) * strength);
            if (a > 0)
                canvas.at(x, y) = mix(canvas.at(x, y), colour, a);
        }
}

void glow(Canvas& canvas, const Mask& mask, Rgb colour, float strength)
{
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            // Unlike in paint, the amount is not clamped, so a strength above 1 adds more than the
            // full colour.
            float a = mask.get(x, y) * strength;
            if (a > 0)
                canvas.at(x, y) = add(canvas.at(x, y), scale(colour, a));
        }
}

void shade(Canvas& canvas, const Mask& mask, float strength)
{
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            // Without the clamp, 1 - a could turn negative and so could the colour.
            float a = clamp01(mask.get(x, y) * strength);
            if (a > 0)
                canvas.at(x, y) = scale(canvas.at(x, y), 1 - a);
        }
}

bool writePpm(const Canvas& canvas, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", canvas.width, canvas.height);
    std::vector<unsigned char> bytes;
    bytes.reserve(canvas.pixels.size() * 3);
    // Clamping comes before the cast, so a bright 1.3 becomes 255 instead of wrapping round.
    auto byte = [](float v) { return static_cast<unsigned char>(std::lround(clamp01(v) * 255.0f)); };
    for (const Rgb& p : canvas.pixels) {
        bytes.push_back(byte(p.r));
        bytes.push_back(byte(p.g));
        bytes.push_back(byte(p.b));
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write, and a
    // failed final flush also returns false.
    return std::fclose(file) == 0 && ok;
}

}   // namespace art
