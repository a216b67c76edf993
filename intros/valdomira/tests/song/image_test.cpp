// The built-in song as the intro embeds it: the module image passes validation, has the shape the
// title scene counts on, and our own replayer renders it cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "loudness.h"
#include "sound/builtin.h"
#include "sound/module.h"
#include "sound/replayer.h"

namespace {

TEST(BuiltinSong, IsASoundImageOfTheRightShape)
{
    ASSERT_EQ(validateModule(builtinModule, builtinModuleSize), "");
    EXPECT_LT(builtinModuleSize, 160000u);
    ModuleHeader h;
    std::memcpy(&h, builtinModule, sizeof h);
    EXPECT_EQ(h.magic, ModuleMagic);
    EXPECT_EQ(h.songLength, 22u);
    EXPECT_EQ(h.restartPosition, 0u);
    EXPECT_LE(h.channelCount, 18u);
    EXPECT_EQ(h.initialSpeed, 6);
    EXPECT_EQ(h.initialTempo, 120);
    EXPECT_EQ(h.flags, ModuleLinearFrequencies | ModuleDeltaCoded);
}

TEST(BuiltinSong, RendersCleanlyInOurReplayer)
{
    // A copy, since loading decodes the samples in place.
    std::vector<uint8_t> image(builtinModule, builtinModule + builtinModuleSize);
    auto player = std::make_unique<PlayerState>();
    ASSERT_TRUE(loadModule(image.data(), player.get()));
    musicStart(0);
    songcheck::Render r;
    const size_t blocks = 240 * 100;
    r.sums.resize(blocks * songcheck::BlockFrames * 2);
    for (size_t b = 0; b < blocks; ++b) {
        uint16_t p = musicPosition();
        r.position.emplace_back(p >> 8, p & 0xFF);
        renderMusic(songcheck::BlockFrames, &r.sums[b * songcheck::BlockFrames * 2]);
    }
    musicStop();
    songcheck::expectListenable(r);
    // The title scene's hand-over: the song reaches position 2 and loops back to it, never to 0 or 1.
    bool reachedTwo = false;
    for (size_t b = 1; b < r.position.size(); ++b) {
        reachedTwo = reachedTwo || r.position[b].first == 2;
        if (reachedTwo) {
            EXPECT_GE(r.position[b].first, 2) << "block " << b;
        }
    }
    EXPECT_TRUE(reachedTwo);
}

}   // namespace
