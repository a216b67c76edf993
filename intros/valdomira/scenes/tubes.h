// The intro's tube scene: two 480-face tubes around the viewer's axis, the inner one
// environment-mapped and wobbling, the outer one adding its texture onto the frame, both swinging
// with time. The intro draws it under its scroller and page; valdomira-tubes, the scene's picture
// test and the renderer's benchmark draw it over stand-in pictures (standin.h).
//
//   initRenderTables()                      (render3d/fill.h) first: the materials use blendAdd
//   initTubes(tubes, texture, envMap)       the two objects, the blob field, the materials, the meshes
//   per frame: drawTubes(tubes, frame, background, timeMs)   or poseTubes alone, then renderScene
//   releaseTubes(tubes)
#pragma once

#include "render3d/scene.h"

#include <cstdint>

// Stays where it is made: the tubes' faces point at its materials.
struct TubeScene {
    Scene scene;
    Material inner;   // object 0: ModeEnvMap, the environment map as its image
    Material outer;   // object 1: ModeTextureBlend, its texture added through blendAdd

    TubeScene() = default;
    TubeScene(const TubeScene&) = delete;
    TubeScene& operator=(const TubeScene&) = delete;
};

// texture and envMap are 256x256 and not owned; the intro swaps the materials' textures later.
void initTubes(TubeScene& tubes, const uint32_t* texture, const uint32_t* envMap);
// The animation at timeMs into the scene: the inner tube's wobble and both tubes' turn.
void poseTubes(TubeScene& tubes, uint32_t timeMs);
// One frame: the 320x200 background copied into frame, the tubes posed at timeMs and rendered over it.
void drawTubes(TubeScene& tubes, uint32_t* frame, const uint32_t* background, uint32_t timeMs);
void releaseTubes(TubeScene& tubes);
