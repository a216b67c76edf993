// The intro's tube scene with generated pictures in place of the archive's: two 480-face tubes, the
// inner one environment-mapped and wobbling, the outer one adding its texture onto the frame.
// Used by `korvex tubes`, the renderer's picture test and its benchmark.
//
//   initTubeScene(tubes)              builds the trig and blend tables when needed, the scene, the pictures
//   drawTubeFrame(tubes, frame, ms)   background, deformation and turn at that time, renderScene
//   releaseTubeScene(tubes)
//
// The intro builds its own scene from the archive's pictures with the same two steps:
//   initTubeObjects(scene)            two objects of 1,024 vertices and faces, the blob field
//   makeTubes(scene, inner, outer, texture, envMap)   the materials and the two tubes in place
#pragma once

#include "render3d/scene.h"

#include <cstdint>

struct TubeScene {
    Scene scene;
    Material inner;          // object 0: ModeEnvMap with the light map
    Material outer;          // object 1: ModeTextureBlend through blendAdd
    uint32_t* lightMap;      // 256x256
    uint32_t* texture;       // 256x256
    uint32_t* background;    // 320x200
};

void initTubeObjects(Scene& scene);
void makeTubes(Scene& scene, Material& inner, Material& outer, const uint32_t* texture, const uint32_t* envMap);

void initTubeScene(TubeScene& tubes);
void drawTubeFrame(TubeScene& tubes, uint32_t* frame, uint32_t timeMs);
void releaseTubeScene(TubeScene& tubes);
