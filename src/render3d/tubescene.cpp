// The tube scene's set-up and frame, with a light map, a texture and a background made in code.
#include "render3d/tubescene.h"

#include "host/services.h"
#include "render3d/fill.h"
#include "render3d/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Builds and draws a self-contained scene of two nested tubes. The set-up creates the tables,
// objects and pictures, then makeTubes ties them together by pointer, so the materials and pixel
// arrays must stay in place while the scene is drawn. Each frame is derived from the time passed
// in: the background is copied, the inner tube deformed, both tubes turned alike and the scene
// rendered. The blob field is shared by the whole process, so releasing this scene takes it away
// from other users too.
uint32_t* allocatePixels(int count)
{
    auto* p = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(count), sizeof(uint32_t)));
    if (!p)
        fatalError("out of memory");
    return p;
}

// Each channel is clamped before packing, so a sum above 255 cannot spill into its neighbour; the
// top byte stays 0.
uint32_t rgb(int64_t r, int64_t g, int64_t b)
{
    auto c = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// A soft blue disc with a white highlight, brightest at the centre where a normal faces the viewer.
// Integer arithmetic only, so every build makes the same picture.
void makeLightMap(uint32_t* map)
{
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            const int64_t d2 = (u - 128) * (u - 128) + (v - 128) * (v - 128);
            // 16384 is 128 squared, so lin falls from 255 at the centre to 0 at distance 128, and
            // std::max holds it at 0 beyond.
            const int64_t lin = std::max<int64_t>(0, 16384 - d2) * 255 / 16384;   // 0..255
            int64_t highlight = lin;
            // Dividing at each step keeps the value within 0..255. Truncation sharpens the spot:
            // from lin = 128 it goes 64, 32, 16, 8, 4, 2, 1, 0.
            for (int i = 0; i < 11; ++i)
                highlight = highlight * lin / 255;   // lin^12 / 255^11
            highlight = highlight * 200 / 255;
            // At the centre the sums are 280, 340 and 440, which all clamp to white; outside the
            // disc the colour is (20, 30, 60).
            map[v * 256 + u] = rgb(20 + lin * 60 / 255 + highlight, 30 + lin * 110 / 255 + highlight,
                                   60 + lin * 180 / 255 + highlight);
        }
    }
}

// Dim squares with brighter grid lines and a diagonal band, dark enough to add onto the frame.
void makeTexture(uint32_t* texture)
{
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            uint32_t c = ((u >> 5) ^ (v >> 5)) & 1 ? rgb(64, 24, 80) : rgb(16, 24, 56);
            if ((u & 31) < 2 || (v & 31) < 2)
                c = rgb(120, 90, 40);
            // Tested last, so the band covers the grid lines: at u = 33, v = 100 both tests hold
            // and the band's colour wins.
            if (((u + v) & 63) < 6)
                c = rgb(30, 100, 60);
            texture[v * 256 + u] = c;
        }
    }
}

void makeBackground(uint32_t* background)
{
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x = 0; x < ScreenWidth; ++x)
            background[y * ScreenWidth + x] = rgb(10 + y * 50 / 199, 8 + x * 20 / 319, 40 + y * 40 / 199);
}

}  // namespace

void initTubeObjects(Scene& scene)
{
    // The draw list is shared by both objects; two 480-face tubes need at most 960 of its entries.
    initScene(scene, 2, 4000);
    initObject(scene.objects[0], 1024, 1024);
    initObject(scene.objects[1], 1024, 1024);
    scene.objectCount = 2;
    initBlobField(80.0f);
}

void makeTubes(Scene& scene, Material& inner, Material& outer, const uint32_t* texture, const uint32_t* envMap)
{
    initMaterial(inner);
    inner.mode = ModeEnvMap;
    inner.texture = texture;
    inner.image = envMap;
    inner.threshold = 0.0f;
    inner.blendTable = blendAdd;
    initMaterial(outer);
    outer.mode = ModeTextureBlend;
    outer.texture = texture;
    outer.image = nullptr;
    outer.threshold = 0.1f;
    outer.blendTable = blendAdd;

    SceneObject& innerTube = scene.objects[0];
    SceneObject& outerTube = scene.objects[1];
    // A negative radius gives the same circle turned by half a turn. Sixteen segments at a texture
    // step of 16 take the picture once round the tube.
    makeTube(innerTube, -50.0f, 200.0f, 16, 16, 16.0f, 16.0f);
    makeTube(outerTube, -80.0f, 200.0f, 16, 16, 16.0f, 16.0f);
    // Has to follow makeTube, as only the faces already counted receive the material.
    setObjectMaterial(innerTube, &inner);
    setObjectPosition(innerTube, 0.0f, 0.0f, 200.0f);
    setObjectMaterial(outerTube, &outer);
    setObjectPosition(outerTube, 0.0f, 0.0f, 200.0f);
}

void initTubeScene(TubeScene& tubes)
{
    buildTrigTables();
    // Must come before makeTubes, whose materials copy the blendAdd pointer.
    if (!blendAdd)
        initRenderTables();
    initTubeObjects(tubes.scene);

    tubes.lightMap = allocatePixels(65536);
    tubes.texture = allocatePixels(65536);
    tubes.background = allocatePixels(ScreenWidth * ScreenHeight);
    makeLightMap(tubes.lightMap);
    makeTexture(tubes.texture);
    makeBackground(tubes.background);

    makeTubes(tubes.scene, tubes.inner, tubes.outer, tubes.texture, tubes.lightMap);
}

void drawTubeFrame(TubeScene& tubes, uint32_t* frame, uint32_t timeMs)
{
    // The whole frame is overwritten because the outer tube adds to what is already there; without
    // the copy, brightness would build up from frame to frame.
    std::memcpy(frame, tubes.background, ScreenWidth * ScreenHeight * sizeof(uint32_t));
    // One step lasts 5 ms, so 10,000 ms gives u = 2000 and a field time of 200.
    const uint32_t u = timeMs / 5;
    // Radius, length and mesh size repeat the inner tube's makeTube arguments; another segment
    // count would no longer fit its faces.
    deformTube(tubes.scene.objects[0], -50.0f, 200.0f, 16, 16, 30.0f, static_cast<float>(u * 0.1));
    const double s = std::sin(u * 0.01);
    // In 1024ths of a turn, a swings 128 (45 degrees) either side of a half turn, and b swings 64
    // either side of a quarter turn.
    const int a = static_cast<int>(s * 128 + 512);
    const int b = static_cast<int>(s * 64 + 256);
    setObjectAngles(tubes.scene.objects[0], b, a, 512);
    setObjectAngles(tubes.scene.objects[1], b, a, 512);
    renderScene(tubes.scene, frame, 220, 130);
}

void releaseTubeScene(TubeScene& tubes)
{
    releaseScene(tubes.scene);
    releaseBlobField();
    std::free(tubes.lightMap);
    std::free(tubes.texture);
    std::free(tubes.background);
    // With the pointers cleared, a repeated release is harmless.
    tubes.lightMap = tubes.texture = tubes.background = nullptr;
}
