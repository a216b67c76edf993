// The intro's pictures, drawn procedurally: four credits, the title, the tube scene's background
// and the environment map. Usage: valdomira_art OUTDIR SANS_BOLD SERIF_BOLD MONO (writes OUTDIR/*.ppm).
#include "canvas.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

using namespace art;

namespace {

constexpr int W = 320, H = 200;
constexpr float Pi = 3.14159265f;

struct Fonts {
    Font sans, serif, mono;
};

// A chrome band: bright sky above the letter's middle, a sharp dark horizon, warm ground below.
Rgb chrome(float t, Rgb sky, Rgb ground)
{
    if (t < 0.5f)
        return mix(hex(0xffffff), sky, smoothstep(0.0f, 0.5f, t));
    return mix(scale(ground, 0.35f), ground, smoothstep(0.5f, 1.0f, t));
}

// Shaded lettering with an outline, a drop shadow and a glow of the given colour.
template <typename Shade>
void letter(Canvas& c, const Mask& text, Shade fill, Rgb glowColour, float glowStrength, int outline = 2)
{
    glow(c, boxBlur(dilate(text, 1), 7), glowColour, glowStrength);
    shade(c, boxBlur(shifted(dilate(text, outline), 3, 4), 2), 0.85f);
    paint(c, dilate(text, outline), hex(0x05040a));
    paintShaded(c, text, fill);
}

void caption(Canvas& c, Font& font, const std::string& text, int y, int size, Rgb colour, int spacing)
{
    Mask m(c.width, c.height);
    font.drawCentred(m, text, W / 2, y, size, spacing);
    glow(c, boxBlur(m, 3), colour, 0.6f);
    paint(c, m, colour);
}

void rule(Canvas& c, int y, int halfWidth, Rgb colour)
{
    for (int x = W / 2 - halfWidth; x < W / 2 + halfWidth; ++x) {
        float fade = 1 - std::fabs(float(x - W / 2)) / float(halfWidth);
        c.at(x, y) = mix(c.at(x, y), colour, fade);
    }
}

void vignette(Canvas& c, float strength)
{
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            float dx = (float(x) - float(c.width) / 2) / float(c.width),
                  dy = (float(y) - float(c.height) / 2) / float(c.height);
            c.at(x, y) = scale(c.at(x, y), 1 - strength * smoothstep(0.1f, 0.75f, dx * dx + dy * dy) * 2.0f);
        }
}

// Code: a night grid running to the horizon under falling hexadecimal, the coder's handle in ice chrome.
Canvas codeCredit(Fonts& f)
{
    Canvas c(W, H);
    const int horizon = 132;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float t = float(y) / float(horizon);
            Rgb sky = mix(hex(0x01020a), hex(0x0b2046), t * t);
            if (y < horizon) {
                c.at(x, y) = sky;
                continue;
            }
            float depth = 40.0f / float(y - horizon + 4);
            float gx = (float(x) - 160.0f) * depth / 40.0f;
            float lineZ = std::fabs(std::fmod(depth * 4.0f + 100.0f, 1.0f) - 0.5f);
            float lineX = std::fabs(std::fmod(gx * 1.5f + 100.5f, 1.0f) - 0.5f);
            float near = 1 - depth / 10.0f;
            float grid = std::max(smoothstep(0.47f, 0.5f, lineZ * (1 + depth * 0.02f)), smoothstep(0.44f, 0.5f, lineX));
            Rgb floor = mix(hex(0x020614), hex(0x04122a), float(y - horizon) / float(H - horizon));
            c.at(x, y) = add(floor, scale(hex(0x2fc8ff), grid * clamp01(near) * 0.9f));
        }
    // The horizon's haze.
    for (int y = horizon - 20; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float d = std::fabs(float(y - horizon)) / 20.0f;
            c.at(x, y) = add(c.at(x, y), scale(hex(0x1a6fb0), std::exp(-d * d * 3.0f) * 0.6f));
        }
    // Falling columns of hexadecimal, dim, brighter at the head of each run.
    Mask rain(W, H);
    Mask heads(W, H);
    const char* digits = "0123456789abcdef";
    for (int col = 0; col < W / 8; ++col) {
        int head = int(hash01(col, 1, 7) * 14.0f);
        int length = 3 + int(hash01(col, 2, 7) * 8.0f);
        for (int row = 0; row < 11; ++row) {
            int age = head - row;
            if (age < 0 || age > length)
                continue;
            std::string ch(1, digits[int(hash01(col, row, 9) * 15.99f)]);
            Mask& target = age == 0 ? heads : rain;
            Mask one(W, H);
            f.mono.draw(one, ch, col * 8, 12 + row * 12, 10);
            float fade = 1 - float(age) / float(length + 1);
            for (size_t i = 0; i < one.cover.size(); ++i)
                target.cover[i] += one.cover[i] * fade;
        }
    }
    // The rain thins out behind the lettering so the handle stands clear.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float dx = (float(x) - 160) / 150.0f, dy = (float(y) - 95) / 50.0f;
            float keep = 0.25f + 0.75f * smoothstep(0.5f, 1.2f, dx * dx + dy * dy);
            rain.at(x, y) *= keep;
            heads.at(x, y) *= keep;
        }
    glow(c, rain, hex(0x1f5f9a), 0.4f);
    glow(c, boxBlur(heads, 2), hex(0x6fd8ff), 0.6f);
    glow(c, heads, hex(0xc8f4ff), 0.6f);
    vignette(c, 0.35f);

    caption(c, f.sans, "code", 58, 13, hex(0x9fe6ff), 7);
    Mask handle(W, H);
    f.sans.drawCentred(handle, "QUILLON", W / 2, 106, 44, 2);
    letter(
        c, handle, [](int, int y) { return chrome(float(y - 74) / 32.0f, hex(0x7fd6ff), hex(0x3aa0ff)); },
        hex(0x2a9dff), 0.9f);
    rule(c, 118, 90, hex(0x7fd6ff));
    caption(c, f.mono, "engine, effects, glue", 134, 10, hex(0xb8e8ff), 1);
    return c;
}

// Music: a purple plasma behind a row of lit equaliser bars, the musician's handle in gold.
Canvas musicCredit(Fonts& f)
{
    Canvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float fx = float(x), fy = float(y);
            float v = std::sin(fx * 0.031f) + std::sin(fy * 0.047f + 1.3f) + std::sin((fx + fy) * 0.021f) +
                      std::sin(std::sqrt((fx - 230) * (fx - 230) + (fy - 50) * (fy - 50)) * 0.055f);
            float t = 0.5f + 0.5f * std::sin(v * 1.3f);
            Rgb p = mix(hex(0x12021e), hex(0x5a0f6e), t);
            p = mix(p, hex(0xb0287a), smoothstep(0.8f, 1.0f, t) * 0.6f);
            c.at(x, y) = scale(p, 0.55f + 0.25f * float(y) / float(H));
        }
    vignette(c, 0.4f);
    // The bars: lit segments of three rows with one dark row between, and a dim mirror below the floor.
    const int floor = 186, barWidth = 6, gap = 2;
    for (int bar = 0; bar * (barWidth + gap) + barWidth < W - 8; ++bar) {
        int x0 = 8 + bar * (barWidth + gap);
        float u = float(bar) / 38.0f;
        float level = 0.35f + 0.3f * std::sin(u * 9.0f + 0.5f) * std::sin(u * 3.1f + 1.0f) + 0.25f * hash01(bar, 0, 3);
        int height = int(clamp01(level) * 58.0f) + 6;
        for (int y = floor - height; y < floor; ++y) {
            if ((floor - y) % 4 == 0)
                continue;
            float t = float(floor - y) / 64.0f;
            Rgb col = mix(hex(0xff2a8a), hex(0xffd23a), t);
            for (int x = x0; x < x0 + barWidth; ++x)
                c.at(x, y) = mix(c.at(x, y), col, 0.9f);
        }
        for (int y = floor + 1; y < H; ++y) {
            if ((y - floor) % 4 == 0 || y - floor > height)
                continue;
            for (int x = x0; x < x0 + barWidth; ++x)
                c.at(x, y) = mix(c.at(x, y), hex(0xff2a8a), 0.3f * (1 - float(y - floor) / 14.0f));
        }
        Mask top(W, H);
        for (int x = x0; x < x0 + barWidth; ++x)
            top.at(x, floor - height - 2) = 1;
        glow(c, boxBlur(top, 2), hex(0xffe070), 1.2f);
    }

    caption(c, f.sans, "music", 48, 13, hex(0xffc8f0), 7);
    Mask handle(W, H);
    f.sans.drawCentred(handle, "BRASSWIRE", W / 2, 94, 38, 1);
    letter(
        c, handle, [](int, int y) { return chrome(float(y - 66) / 28.0f, hex(0xffe08a), hex(0xd07a10)); },
        hex(0xff5ab0), 0.8f);
    rule(c, 106, 100, hex(0xffc0e0));
    caption(c, f.mono, "tracked by hand, mixed in software", 121, 10, hex(0xffd8f0), 0);
    return c;
}

// A Phong-shaded ball lit from the upper left, with a rim of the backdrop's light.
void ball(Canvas& c, float cx, float cy, float r, Rgb colour)
{
    for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
        for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x) {
            if (x < 0 || y < 0 || x >= W || y >= H)
                continue;
            float nx = (float(x) + 0.5f - cx) / r, ny = (float(y) + 0.5f - cy) / r;
            float d2 = nx * nx + ny * ny;
            float edge = clamp01((1 - std::sqrt(d2)) * r);
            if (edge <= 0)
                continue;
            float nz = std::sqrt(std::max(0.0f, 1 - d2));
            float lx = -0.5f, ly = -0.6f, lz = 0.62f;
            float diffuse = std::max(0.0f, nx * lx + ny * ly + nz * lz);
            // The light reflected about the normal; its z towards the viewer gives the highlight.
            float rz = 2 * (nx * lx + ny * ly + nz * lz) * nz - lz;
            float specular = std::pow(std::max(0.0f, rz), 30.0f);
            float rim = std::pow(1 - nz, 3.0f);
            Rgb p = add(scale(colour, 0.12f + 0.88f * diffuse), scale(hex(0xffffff), specular * 0.9f));
            p = add(p, scale(hex(0x40e0c0), rim * 0.5f));
            c.at(x, y) = mix(c.at(x, y), p, edge);
        }
}

// Graphics: green-gold marble with veins, a few shaded balls, the artist's handle in copper.
Canvas graphicsCredit(Fonts& f)
{
    Canvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float fx = float(x) / 64.0f, fy = float(y) / 64.0f;
            float n = fractalNoise(fx * 1.6f, fy * 1.6f, 5, 11);
            float vein = std::fabs(std::sin((fx * 1.7f + fy * 0.8f + n * 4.5f) * Pi));
            Rgb base = mix(hex(0x021512), hex(0x0b3b36), n);
            base = mix(base, hex(0x7a5a20), std::pow(1 - vein, 12.0f) * 0.7f);
            base = add(base, scale(hex(0xfff0c0), std::pow(1 - vein, 40.0f) * 0.35f));
            c.at(x, y) = base;
        }
    vignette(c, 0.45f);
    ball(c, 52, 150, 30, hex(0xe07020));
    ball(c, 270, 52, 22, hex(0x20b0a0));
    ball(c, 256, 160, 14, hex(0xe8e0d0));
    ball(c, 96, 40, 9, hex(0xd0a030));

    caption(c, f.sans, "graphics", 62, 13, hex(0xffe0b0), 7);
    Mask handle(W, H);
    f.sans.drawCentred(handle, "OCHRE", W / 2, 116, 52, 3);
    letter(
        c, handle, [](int, int y) { return chrome(float(y - 78) / 38.0f, hex(0xffc070), hex(0xb04010)); },
        hex(0xff9030), 0.6f);
    rule(c, 128, 80, hex(0xffd090));
    caption(c, f.mono, "pixels, palettes, light", 143, 10, hex(0xffe8c8), 1);
    return c;
}

// A starfield: single pixels of several brightnesses, and a few stars with cross-shaped flares.
void stars(Canvas& c, uint32_t seed, float density)
{
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            float h = hash01(x, y, seed);
            if (h > 1 - density) {
                float b = (h - (1 - density)) / density;
                Rgb tint = mix(hex(0xa0c0ff), hex(0xfff0d0), hash01(x, y, seed + 1));
                c.at(x, y) = add(c.at(x, y), scale(tint, 0.25f + 0.75f * b * b));
                if (b > 0.985f)
                    for (int k = 1; k < 6; ++k) {
                        float a = 0.5f / float(k);
                        for (auto [dx, dy] : {std::pair{k, 0}, {-k, 0}, {0, k}, {0, -k}})
                            if (x + dx >= 0 && x + dx < c.width && y + dy >= 0 && y + dy < c.height)
                                c.at(x + dx, y + dy) = add(c.at(x + dx, y + dy), scale(tint, a));
                    }
            }
        }
}

// The group: a nebula and stars above the rim of a planet, the group's name in silver.
Canvas groupCredit(Fonts& f)
{
    Canvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float fx = float(x) / 80.0f, fy = float(y) / 80.0f;
            float a = fractalNoise(fx, fy, 6, 21), b = fractalNoise(fx + 3.1f, fy * 1.3f, 6, 33);
            Rgb p =
                add(scale(hex(0x5a1040), smoothstep(0.45f, 0.8f, a)), scale(hex(0x10306a), smoothstep(0.4f, 0.8f, b)));
            c.at(x, y) = add(hex(0x020108), scale(p, 0.8f));
        }
    stars(c, 5, 0.012f);
    // The planet: a dark disc whose lit rim faces the top of the picture.
    const float px = 160, py = 420, pr = 270;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float dx = float(x) - px, dy = float(y) - py;
            float d = std::sqrt(dx * dx + dy * dy);
            if (d < pr) {
                float inside = clamp01(pr - d);
                float light = std::pow(clamp01(1 - (pr - d) / 40.0f), 2.0f) * clamp01(-dy / d);
                Rgb ground = mix(hex(0x04060c), hex(0x2a4a80), light);
                c.at(x, y) = mix(c.at(x, y), ground, inside);
            }
            float halo = std::exp(-std::fabs(d - pr) / 5.0f) * clamp01(-dy / d);
            c.at(x, y) = add(c.at(x, y), scale(hex(0x58a8ff), halo * 0.9f));
        }

    caption(c, f.sans, "a production of", 46, 11, hex(0xc8d8ff), 3);
    Mask name(W, H);
    f.serif.drawCentred(name, "HALCYON KNOT", W / 2, 86, 27, 1);
    letter(
        c, name, [](int, int y) { return chrome(float(y - 66) / 22.0f, hex(0xc0d4ff), hex(0x8090b0)); }, hex(0x7090ff),
        0.7f);
    rule(c, 98, 110, hex(0xc0d0ff));
    caption(c, f.mono, "quillon  /  brasswire  /  ochre", 114, 10, hex(0xe0e8ff), 0);
    caption(c, f.mono, "valdomira - 2026", 128, 10, hex(0x9fb0e0), 1);
    return c;
}

// The title: a striped sunset behind the intro's name in chrome, kept inside the middle 160x100
// that the title scene's closest zoom shows, with a grid floor and stars around it for the wider views.
Canvas title(Fonts& f)
{
    Canvas c(W, H);
    const int horizon = 126;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (y < horizon) {
                float t = float(y) / float(horizon);
                c.at(x, y) = mix(hex(0x05020f), hex(0x3a0a3a), t * t);
            } else {
                float depth = 30.0f / float(y - horizon + 3);
                float gx = (float(x) - 160.0f) * depth / 30.0f;
                float lineZ = std::fabs(std::fmod(depth * 3.0f + 100.0f, 1.0f) - 0.5f);
                float lineX = std::fabs(std::fmod(gx * 1.2f + 100.5f, 1.0f) - 0.5f);
                float grid = std::max(smoothstep(0.46f, 0.5f, lineZ), smoothstep(0.43f, 0.5f, lineX));
                c.at(x, y) = add(mix(hex(0x0a0214), hex(0x14041e), float(y - horizon) / 74.0f),
                                 scale(hex(0xff3aa0), grid * clamp01(1 - depth / 8.0f)));
            }
        }
    stars(c, 17, 0.006f);
    // The sun: a disc from yellow to magenta, cut by widening bands in its lower half.
    const float sx = 160, sy = 96, sr = 40;
    for (int y = 0; y < horizon; ++y)
        for (int x = 0; x < W; ++x) {
            float dx = float(x) - sx, dy = float(y) - sy;
            float d = std::sqrt(dx * dx + dy * dy);
            c.at(x, y) = add(c.at(x, y), scale(hex(0xff3080), std::exp(-std::max(0.0f, d - sr) / 22.0f) * 0.45f));
            if (d > sr)
                continue;
            float band = float(y) - (sy + 4);
            if (band > 0 && std::fmod(band, 8.0f) > 8.0f - (1.0f + band / 7.0f))
                continue;
            float t = clamp01((float(y) - (sy - sr)) / (2 * sr));
            c.at(x, y) = mix(c.at(x, y), mix(hex(0xfff26a), hex(0xff2d7a), t), clamp01(sr - d));
        }
    for (int x = 0; x < W; ++x)
        for (int y = horizon - 3; y <= horizon + 3; ++y)
            c.at(x, y) = add(c.at(x, y), scale(hex(0xff70c0), std::exp(-std::fabs(float(y - horizon)) * 0.9f) * 0.8f));

    Mask name(W, H);
    f.sans.drawCentred(name, "VALDOMIRA", W / 2, 110, 25, 1);
    letter(
        c, name, [](int, int y) { return chrome(float(y - 92) / 19.0f, hex(0x9fe8ff), hex(0xff8a3a)); }, hex(0x40c0ff),
        0.7f, 1);
    caption(c, f.mono, "a korvex intro", 124, 8, hex(0xffd0f0), 1);
    return c;
}

// Adds triangular noise of about one level to every channel, so that slow gradients break up into
// grain instead of bands when the writer rounds them to eight bits.
void dither(Canvas& c, uint32_t seed)
{
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            Rgb& p = c.at(x, y);
            auto n = [&](uint32_t k) { return (hash01(x, y, seed + k) + hash01(x, y, seed + k + 3) - 1.0f) / 255.0f; };
            p = {p.r + n(0), p.g + n(7), p.b + n(13)};
        }
}

// The tube scene's background: dark and calm, so that white text added on top reads well; a faint
// glow where the tubes turn and soft clouds. The column on the left, where the page text is typed
// (pen from column 10, rows 30 to 190, lines up to about 190 pixels long), lies under a darker pane that also dims the stars, so no
// bright point sits beside a thin stroke.
Canvas tubeBackground(Fonts& f)
{
    Canvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float t = float(y) / float(H);
            Rgb p = mix(hex(0x04050e), hex(0x0d1030), smoothstep(0.0f, 0.6f, t));
            p = mix(p, hex(0x06060f), smoothstep(0.6f, 1.0f, t));
            float cloud = fractalNoise(float(x) / 90.0f, float(y) / 45.0f, 5, 41);
            p = add(p, scale(hex(0x1a1040), smoothstep(0.45f, 0.85f, cloud) * 0.7f));
            float dx = (float(x) - 220) / 120.0f, dy = (float(y) - 130) / 90.0f;
            p = add(p, scale(hex(0x0c3040), std::exp(-(dx * dx + dy * dy) * 2.0f)));
            c.at(x, y) = p;
        }
    stars(c, 77, 0.003f);
    const int paneTop = 12, paneBottom = 196, paneRight = 250;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float pane = smoothstep(float(paneRight), float(paneRight - 60), float(x)) *
                         smoothstep(float(paneTop - 8), float(paneTop), float(y)) *
                         smoothstep(float(paneBottom + 4), float(paneBottom - 4), float(y));
            Rgb& p = c.at(x, y);
            Rgb tint = mix(hex(0x080c22), hex(0x03040c), float(y) / float(H));
            p = add(scale(p, 1 - 0.7f * pane), scale(tint, pane));
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (y % 2)
                c.at(x, y) = scale(c.at(x, y), 0.9f);
    // The pane's edge: a thin line down its left side and a rule along its top that fades out.
    for (int y = paneTop + 8; y < paneBottom - 4; ++y)
        c.at(5, y) = add(c.at(5, y), scale(hex(0x3050a0), 0.35f));
    for (int x = 5; x < paneRight - 20; ++x)
        c.at(x, paneTop) =
            add(c.at(x, paneTop), scale(hex(0x3050a0), 0.35f * (1 - float(x - 5) / float(paneRight - 25))));
    // The intro's name, barely there, at the bottom right.
    Mask name(W, H);
    f.mono.draw(name, "valdomira", 246, 194, 9, 1);
    paint(c, name, hex(0x28305a));
    dither(c, 57);
    return c;
}

// The environment map: texel (u, v) is what a mirror ball shows where its normal has the screen
// components ((u - 128) / 104, (v - 128) / 104). The pipeline interpolates those coordinates linearly
// over faces of the 16-sided tube, about 40 texels a face, so everything here changes slowly: a sky
// that deepens upwards, a soft horizon, dusky ground, two broad studio lights and a warm kicker.
// Outside the ball the map fades to one colour, so its edges agree and it wraps without a seam.
Canvas environmentMap()
{
    Canvas c(256, 256);
    const Rgb zenith = hex(0x0a1a52), skyLow = hex(0x7aaee8), horizon = hex(0xf4f8ff);
    const Rgb groundHigh = hex(0x141020), groundLow = hex(0x463e5c);
    auto sky = [&](float rx, float ry, float rz) {
        // ry grows downwards: a positive up looks into the sky, a negative one at the ground.
        float up = -ry;
        Rgb above = mix(skyLow, zenith, smoothstep(0.0f, 1.0f, std::sqrt(std::max(0.0f, up))));
        // The ground is darkest just under the horizon and lighter further down, where a floor
        // throws back the light.
        Rgb below = mix(groundHigh, groundLow, smoothstep(0.2f, 1.0f, std::sqrt(std::max(0.0f, -up))));
        Rgb p = mix(below, above, smoothstep(-0.3f, 0.3f, up));
        p = mix(p, horizon, std::exp(-up * up * 12.0f) * 0.85f);
        auto lobe = [&](float lx, float ly, float lz, float power) {
            float len = std::sqrt(lx * lx + ly * ly + lz * lz);
            return std::pow(std::max(0.0f, (rx * lx + ry * ly + rz * lz) / len), power);
        };
        p = add(p, scale(hex(0xffffff), lobe(-0.55f, -0.75f, 0.45f, 10.0f) * 0.85f));   // key, upper left
        p = add(p, scale(hex(0xcfe0ff), lobe(0.35f, -0.85f, -0.2f, 6.0f) * 0.35f));     // fill, above behind
        p = add(p, scale(hex(0xff9a6a), lobe(0.85f, 0.25f, 0.25f, 8.0f) * 0.45f));      // warm kicker, right
        return p;
    };
    // The ball is read out to 0.9 of its radius only: the last tenth, where a mirror ball squeezes the
    // whole scene behind it into a thin ring, would show as a hard outline along the silhouette.
    const float reach = 0.9f;
    auto ball = [&](float nx, float ny) {
        float d2 = std::min(1.0f, nx * nx + ny * ny) * reach * reach;
        float k = reach, nz = std::sqrt(1 - d2);
        // The view ray (0, 0, 1) reflected about the normal.
        return sky(2 * nz * nx * k, 2 * nz * ny * k, 2 * nz * nz - 1);
    };
    const Rgb edge = ball(1.0f, 0.0f);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            float nx = (float(u) + 0.5f - 128) / 104.0f, ny = (float(v) + 0.5f - 128) / 104.0f;
            float d = std::sqrt(nx * nx + ny * ny);
            Rgb p = ball(nx, ny);
            c.at(u, v) = mix(p, edge, smoothstep(1.0f, 1.2f, d));
        }
    dither(c, 91);
    return c;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: valdomira_art OUTDIR SANS_BOLD.ttf SERIF_BOLD.ttf MONO.ttf\n");
        return 2;
    }
    try {
        Fonts fonts{Font(argv[2]), Font(argv[3]), Font(argv[4])};
        std::string dir = argv[1];
        struct Job {
            const char* name;
            Canvas picture;
        };
        Job jobs[] = {
            {"melor", codeCredit(fonts)},     {"asu", musicCredit(fonts)}, {"tarvo", graphicsCredit(fonts)},
            {"morrowen", groupCredit(fonts)}, {"main", title(fonts)},      {"valdomira2", tubeBackground(fonts)},
            {"envmap", environmentMap()},
        };
        for (const Job& job : jobs)
            if (!writePpm(job.picture, dir + "/" + job.name + ".ppm")) {
                std::fprintf(stderr, "valdomira_art: cannot write %s/%s.ppm\n", dir.c_str(), job.name);
                return 1;
            }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "valdomira_art: %s\n", e.what());
        return 1;
    }
    return 0;
}
