// The tube scene over pictures made in code in place of the archive's (a light map as the
// environment map, a texture, a background), for valdomira-tubes, the scene's picture test and the
// renderer's benchmark, which run without the archive.
//
//   initStandInTubes(s)    the trig and blend tables when needed, the pictures, initTubes
//   per frame: drawTubes(s.tubes, frame, s.background.data(), timeMs)   (tubes.h)
//   releaseStandInTubes(s)
#pragma once

#include "scenes/tubes.h"

#include <cstdint>
#include <vector>

struct StandInTubes {
    TubeScene tubes{};
    std::vector<uint32_t> lightMap;     // 256x256: a soft blue disc with a white highlight
    std::vector<uint32_t> texture;      // 256x256: dim squares, grid lines and a diagonal band
    std::vector<uint32_t> background;   // 320x200: a gentle gradient
};

void initStandInTubes(StandInTubes& s);
void releaseStandInTubes(StandInTubes& s);
