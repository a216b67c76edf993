// render3d_meshes_glow: three meshes, each with a material of its own, turning over a floor of glow
// lines: a flat-shaded cube lit by its face normals, an environment-mapped tube and an octahedron
// drawn as glowing edges. The kick of the song pushes the octahedron outwards.
//
// Uses: initRenderTables, glowFalloff, drawGlowLine (render3d/fill.h, sprite.h), initScene,
// initObject, setVertex, initFace, makeTube, initMaterial, setObjectMaterial, setObjectPosition,
// setObjectAngles, releaseScene (render3d/scene.h), renderScene (render3d/pipeline.h),
// heardMusic (sound/output.h), clearPixels (effects/pixels.h), presentFrame and demoState.
//
// Every example has the same four parts, the hooks of host/intro.h: configure, load, run (the
// demo thread's loop: one frame drawn and presented per turn) and unload.
#include "effects/pixels.h"
#include "host/host.h"
#include "host/intro.h"
#include "render3d/fill.h"
#include "render3d/pipeline.h"
#include "render3d/scene.h"
#include "render3d/sprite.h"
#include "sound/output.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int Width = 320, Height = 200;

Scene scene;
Material flat, chrome, edges;
std::vector<uint32_t> envMap(256 * 256);   // what the tube reflects: 256 pixels per row

float sine(int angle) { return SinTable[angle & (TrigTableSize - 1)]; }

// A mesh from a table of corners and triangles; a triangle's corners go clockwise as seen from
// outside, which is the side the renderer draws.
void makeMesh(SceneObject& object, const float (*corners)[3], int cornerCount, const int (*faces)[3], int faceCount)
{
    initObject(object, cornerCount, faceCount);
    for (int i = 0; i < cornerCount; ++i)
        setVertex(object.vertices[i], corners[i][0], corners[i][1], corners[i][2]);
    for (int i = 0; i < faceCount; ++i)
        initFace(object.faces[i], faces[i][0], faces[i][1], faces[i][2]);
    object.vertexCount = cornerCount;
    object.faceCount = faceCount;
}

void makeCube(SceneObject& object, float s)
{
    const float corners[8][3] = {{-s, -s, -s}, {s, -s, -s}, {s, s, -s}, {-s, s, -s},
                                 {-s, -s, s},  {s, -s, s},  {s, s, s},  {-s, s, s}};
    const int faces[12][3] = {{0, 1, 2}, {0, 2, 3}, {5, 4, 7}, {5, 7, 6}, {4, 0, 3}, {4, 3, 7},
                              {1, 5, 6}, {1, 6, 2}, {4, 5, 1}, {4, 1, 0}, {3, 2, 6}, {3, 6, 7}};
    makeMesh(object, corners, 8, faces, 12);
}

// The octahedron's corners at size 1, scaled as it swells.
constexpr float OctahedronCorners[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

void makeOctahedron(SceneObject& object)
{
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    makeMesh(object, OctahedronCorners, 6, faces, 8);
}

void sizeOctahedron(SceneObject& object, float s)
{
    for (int i = 0; i < 6; ++i) {
        const float* c = OctahedronCorners[i];
        setVertex(object.vertices[i], c[0] * s, c[1] * s, c[2] * s);
    }
}

// A bright spot on a blue-violet ground: each normal picks the texel under it, so the tube looks lit.
void makeEnvMap()
{
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int dx = x - 100, dy = y - 96;
            const int d = 255 - std::min(255, (dx * dx + dy * dy) / 40);
            envMap[y * 256 + x] = static_cast<uint32_t>(d * 3 / 4 + 40) << 16 | static_cast<uint32_t>(d * 3 / 4) << 8 |
                                  static_cast<uint32_t>(std::min(255, d + 90));
        }
}

// A floor of glow lines running to the horizon, scrolling towards the viewer.
void drawFloor(uint32_t* frame, uint32_t ms)
{
    for (int i = -8; i <= 8; ++i)   // lines along the floor, meeting at the vanishing point
        drawGlowLine(160, 120, 160 + i * 60, 199, frame, 120, 40, 160, glowFalloff);
    for (int k = 0; k < 6; ++k) {   // lines across it, each nearer than the one before
        const float z = static_cast<float>(1000 + k * 1000 - static_cast<int>(ms % 1000)) / 1000.0f;
        const int y = 120 + static_cast<int>(80.0f / std::max(z, 0.8f));
        if (y < 200)
            drawGlowLine(0, y, 319, y, frame, 80, 30, 130, glowFalloff);
    }
}

}   // namespace

void introConfigure() { hostSettings.caption = "Meshes and glow"; }

void introLoad()
{
    initRenderTables();   // the blend tables and the glow falloff the materials use
    makeEnvMap();
    initScene(scene, 3, 512);

    initMaterial(flat);   // one colour, lit by how much each face turns to the viewer
    flat.mode = ModeFlat;
    flat.blendTable = blendMultiply;
    flat.threshold = 0.0f;
    setMaterialColour(flat, 255, 150, 40);
    initMaterial(chrome);   // the environment map, looked up by the vertex normals
    chrome.mode = ModeEnvMap;
    chrome.image = envMap.data();
    chrome.threshold = 0.0f;
    initMaterial(edges);   // glow lines along every edge, the far side's too
    edges.mode = ModeEdges;
    edges.edgeFlags = 7;
    edges.threshold = -1.0f;
    setMaterialColour(edges, 90, 255, 220);

    makeCube(scene.objects[0], 26.0f);
    initObject(scene.objects[1], 16 * 8, 2 * 16 * 7);   // room for the tube's corners and faces
    makeTube(scene.objects[1], 18.0f, 70.0f, 16, 8, 16.0f, 16.0f);
    makeOctahedron(scene.objects[2]);
    scene.objectCount = 3;
    setObjectMaterial(scene.objects[0], &flat);
    setObjectMaterial(scene.objects[1], &chrome);
    setObjectMaterial(scene.objects[2], &edges);
    setObjectPosition(scene.objects[0], -85.0f, -10.0f, 220.0f);
    setObjectPosition(scene.objects[1], 0.0f, -10.0f, 220.0f);
    setObjectPosition(scene.objects[2], 85.0f, -10.0f, 220.0f);
}

void introRun()
{
    while (demoState.load() == DemoState::Running) {
        const uint32_t ms = demoClockElapsed();
        const int a = static_cast<int>(ms / 6);   // angles: 1024 steps per turn

        // Time by the music: the octahedron swells with the kick's channel (channel 0) as it is heard.
        const HeardMusic music = heardMusic();
        sizeOctahedron(scene.objects[2], 30.0f + music.channels[0].volume / 8.0f);

        setObjectAngles(scene.objects[0], a, a * 2, 0);
        setObjectAngles(scene.objects[1], 256 + static_cast<int>(60.0f * sine(a)), a, 0);
        setObjectAngles(scene.objects[2], a / 2, -a, a / 3);

        clearPixels(FrameBuffer, Width * Height);
        drawFloor(FrameBuffer, ms);
        renderScene(scene, FrameBuffer, 160, 100);
        presentFrame(FrameBuffer);
    }
    demoState.store(DemoState::Stopped);   // the host waits for this answer
}

void introUnload()
{
    releaseScene(scene);
    releaseRenderTables();
}
