// The stand-in pictures of the tube scene. Integer arithmetic only, so every build makes the same
// pixels.
#include "scenes/standin.h"

#include "services/services.h"
#include "render3d/fill.h"

#include <algorithm>

namespace {

uint32_t rgb(int64_t r, int64_t g, int64_t b)
{
    // Clamping first keeps a bright sum out of the neighbouring channel: red at the light map's
    // centre adds up to 20 + 60 + 200 = 280 and becomes 255.
    auto c = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// Brightest at the centre, where a normal faces the viewer.
void makeLightMap(std::vector<uint32_t>& map)
{
    map.resize(256 * 256);
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            // Zero at u = v = 128 and 16384 at a radius of 128, where lin reaches 0; the corners
            // keep the base colour 20, 30, 60.
            const int64_t d2 = (u - 128) * (u - 128) + (v - 128) * (v - 128);
            const int64_t lin = std::max<int64_t>(0, 16384 - d2) * 255 / 16384;   // 0..255
            int64_t highlight = lin;
            // Dividing at each step keeps the value within 0..255; a lin of 128 gives 64, 32, 16
            // and so on down to 0.
            for (int i = 0; i < 11; ++i)
                highlight = highlight * lin / 255;   // lin^12 / 255^11
            highlight = highlight * 200 / 255;
            map[v * 256 + u] = rgb(20 + lin * 60 / 255 + highlight, 30 + lin * 110 / 255 + highlight,
                                   60 + lin * 180 / 255 + highlight);
        }
    }
}

// Dark enough to add onto the frame.
void makeTexture(std::vector<uint32_t>& texture)
{
    texture.resize(256 * 256);
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            uint32_t c = ((u >> 5) ^ (v >> 5)) & 1 ? rgb(64, 24, 80) : rgb(16, 24, 56);
            if ((u & 31) < 2 || (v & 31) < 2)
                c = rgb(120, 90, 40);
            // Tested last, so the band covers the grid lines; its period of 64 divides 256, so the
            // pattern continues across opposite edges.
            if (((u + v) & 63) < 6)
                c = rgb(30, 100, 60);
            texture[v * 256 + u] = c;
        }
    }
}

void makeBackground(std::vector<uint32_t>& background)
{
    background.resize(ScreenWidth * ScreenHeight);
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x = 0; x < ScreenWidth; ++x)
            background[y * ScreenWidth + x] = rgb(10 + y * 50 / 199, 8 + x * 20 / 319, 40 + y * 40 / 199);
}

}   // namespace

void initStandInTubes(StandInTubes& s)
{
    buildTrigTables();
    // initTubes copies blendAdd into the materials, so the tables must exist before it runs.
    if (!blendAdd)
        initRenderTables();
    makeLightMap(s.lightMap);
    makeTexture(s.texture);
    makeBackground(s.background);
    // The materials keep these pointers, so the vectors must not be resized while the scene is in
    // use.
    initTubes(s.tubes, s.texture.data(), s.lightMap.data());
}

void releaseStandInTubes(StandInTubes& s)
{
    releaseTubes(s.tubes);
    s.lightMap = {};
    s.texture = {};
    s.background = {};
}
