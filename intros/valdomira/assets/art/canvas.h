// Drawing helpers of the picture generator: a float RGB canvas, noise, blurs, shaded lettering
// through FreeType, and the PPM writer whose output the toolbox turns into PCX.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace art {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

Rgb mix(Rgb a, Rgb b, float t);
Rgb scale(Rgb a, float k);
Rgb add(Rgb a, Rgb b);
// A colour from a packed 0xRRGGBB literal, channels 0..1.
Rgb hex(uint32_t rgb);
float clamp01(float v);
float smoothstep(float edge0, float edge1, float x);

struct Canvas {
    int width, height;
    std::vector<Rgb> pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h)) {}
    Rgb& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    const Rgb& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A coverage mask, 0..1 per pixel, the same size as the canvas it is drawn onto.
struct Mask {
    int width, height;
    std::vector<float> cover;
    Mask(int w, int h) : width(w), height(h), cover(size_t(w) * size_t(h)) {}
    float& at(int x, int y) { return cover[size_t(y) * size_t(width) + size_t(x)]; }
    float get(int x, int y) const;   // 0 outside
};

// Deterministic value noise in 0..1 and its fractal sum (octaves halve in size and weight).
float valueNoise(float x, float y, uint32_t seed);
float fractalNoise(float x, float y, int octaves, uint32_t seed);
// A hash of two integers and a seed, 0..1, for scattering stars and sparks.
float hash01(int x, int y, uint32_t seed);

Mask boxBlur(const Mask& mask, int radius);   // two passes each way: close to a Gaussian
Mask dilate(const Mask& mask, int radius);    // a round structuring element
Mask shifted(const Mask& mask, int dx, int dy);

// Lettering: a face opened once per file, strings laid out at a pixel size with extra spacing.
class Font {
public:
    explicit Font(const std::string& path);   // throws std::runtime_error when the face cannot be opened
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    // Width in pixels of the string's pens (advances plus spacing, the last spacing left out).
    int measure(const std::string& text, int pixelSize, int spacing = 0);
    // Adds the string's coverage to the mask with its baseline at row y and its pen starting at x.
    void draw(Mask& mask, const std::string& text, int x, int y, int pixelSize, int spacing = 0);
    // The same, centred on column cx.
    void drawCentred(Mask& mask, const std::string& text, int cx, int y, int pixelSize, int spacing = 0);

private:
    void* library_;
    void* face_;
};

// Paints colour over the canvas through the mask, with strength 0..1.
void paint(Canvas& canvas, const Mask& mask, Rgb colour, float strength = 1.0f);
// Paints a colour that varies per pixel (a gradient, a chrome band) through the mask.
template <typename Shade>
void paintShaded(Canvas& canvas, const Mask& mask, Shade shade)
{
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            float a = mask.get(x, y);
            if (a > 0)
                canvas.at(x, y) = mix(canvas.at(x, y), shade(x, y), clamp01(a));
        }
}
// Adds colour through the mask (light: glows, flares).
void glow(Canvas& canvas, const Mask& mask, Rgb colour, float strength = 1.0f);
// Multiplies the canvas towards black by the mask (drop shadows).
void shade(Canvas& canvas, const Mask& mask, float strength);

// Writes a binary PPM (P6) with every channel rounded to 0..255; false when the file cannot be written.
bool writePpm(const Canvas& canvas, const std::string& path);

}   // namespace art
