// The sound output when its thread cannot start: soundInit reports failure with the ring closed,
// and a later start-up works again.
#include "platform/headless/headless.h"
#include "sound/output.h"
#include "support/thread_failure.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(SoundThread, ThatCannotStartLeavesTheSoundOff)
{
    if (!threadStartsCanFail())
        GTEST_SKIP() << "thread starts cannot be made to fail here";
    HeadlessPlatform& headless = useHeadlessPlatform();
    uint8_t notAModule[64] = {};   // an empty player: silence either way

    failThreadStarts(1);
    EXPECT_EQ(soundInit(nullptr, notAModule), 0);
    // The ring was closed again: its calls answer as for a ring never opened.
    uint32_t cursor = 0;
    EXPECT_EQ(headless.audioPlayCursor(cursor), AudioResult::Failed);
    soundClose();   // nothing to wait for

    EXPECT_EQ(soundInit(nullptr, notAModule), -1);
    EXPECT_EQ(headless.audioPlayCursor(cursor), AudioResult::Ok);
    soundClose();
    platformShutdown();
}
