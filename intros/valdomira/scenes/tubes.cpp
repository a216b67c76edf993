// The tube scene's set-up, its animation and its frame.
#include "scenes/tubes.h"

#include "math/detmath.h"
#include "render3d/fill.h"
#include "render3d/pipeline.h"

#include <cstring>

namespace {

constexpr float InnerRadius = -50.0f, OuterRadius = -80.0f;
constexpr float TubeLength = 200.0f;
// makeTube and deformTube both take these counts, so the inner tube's mesh and its deformation
// agree on the layout.
constexpr int Segments = 16, Rings = 16;
constexpr float Wobble = 30.0f;               // the blob field's push on the inner tube
// Right of and below the middle of the 320x200 frame, which is 160, 100.
constexpr int CentreX = 220, CentreY = 130;   // the screen point the viewer looks along

}   // namespace

void initTubes(TubeScene& tubes, const uint32_t* texture, const uint32_t* envMap)
{
    Scene& scene = tubes.scene;
    initScene(scene, 2, 4000);
    initObject(scene.objects[0], 1024, 1024);
    initObject(scene.objects[1], 1024, 1024);
    scene.objectCount = 2;
    initBlobField(80.0f);

    initMaterial(tubes.inner);
    tubes.inner.mode = ModeEnvMap;
    tubes.inner.texture = texture;
    tubes.inner.image = envMap;
    tubes.inner.threshold = 0.0f;
    // Copied here, so a blendAdd set up afterwards would not reach the material.
    tubes.inner.blendTable = blendAdd;
    initMaterial(tubes.outer);
    tubes.outer.mode = ModeTextureBlend;
    tubes.outer.texture = texture;
    tubes.outer.image = nullptr;
    tubes.outer.threshold = 0.1f;
    tubes.outer.blendTable = blendAdd;

    SceneObject& innerTube = scene.objects[0];
    SceneObject& outerTube = scene.objects[1];
    makeTube(innerTube, InnerRadius, TubeLength, Segments, Rings, 16.0f, 16.0f);
    makeTube(outerTube, OuterRadius, TubeLength, Segments, Rings, 16.0f, 16.0f);
    // The faces hold the material's address, so a texture swapped in tubes.inner later shows
    // without setting the material again.
    setObjectMaterial(innerTube, &tubes.inner);
    setObjectPosition(innerTube, 0.0f, 0.0f, 200.0f);
    setObjectMaterial(outerTube, &tubes.outer);
    setObjectPosition(outerTube, 0.0f, 0.0f, 200.0f);
}

void poseTubes(TubeScene& tubes, uint32_t timeMs)
{
    // The scene's own time runs at a fifth of the clock's.
    const uint32_t u = timeMs / 5;
    deformTube(tubes.scene.objects[0], InnerRadius, TubeLength, Segments, Rings, Wobble, float(u * 0.1));
    // One full swing takes about 628 steps of u, or 3.1 seconds.
    const double swing = detSin(u * 0.01);
    // Ranges over 384..640, and angleX over 192..320; at 785 ms u is 157, swing is just under 1,
    // and the angles are 639 and 319.
    const int angleY = int(swing * 128 + 512);
    const int angleX = int(swing * 64 + 256);
    setObjectAngles(tubes.scene.objects[0], angleX, angleY, 512);
    setObjectAngles(tubes.scene.objects[1], angleX, angleY, 512);
}

void drawTubes(TubeScene& tubes, uint32_t* frame, const uint32_t* background, uint32_t timeMs)
{
    // The outer tube adds onto what the frame holds, so the whole frame is overwritten first;
    // otherwise the previous frame would build up. The two buffers must not overlap.
    std::memcpy(frame, background, ScreenWidth * ScreenHeight * sizeof(uint32_t));
    poseTubes(tubes, timeMs);
    renderScene(tubes.scene, frame, CentreX, CentreY);
}

void releaseTubes(TubeScene& tubes)
{
    releaseScene(tubes.scene);
    // The blob field belongs to no particular TubeScene, so this releases it for any other one
    // too.
    releaseBlobField();
}
