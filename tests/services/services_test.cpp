// The services' random numbers and trig tables.
#include "services/services.h"

#include <gtest/gtest.h>

// Checks demoRand's first five values, which hold only if nothing drew earlier in the process, and
// the trig tables at quarter turns.
TEST(Services, RandomSequenceStartsAsDocumented)
{
    const int expected[] = {16838, 5758, 10113, 17515, 31051};
    for (int value : expected)
        EXPECT_EQ(demoRand(), value);
}

TEST(Services, TrigTablesCoverOneTurn)
{
    buildTrigTables();
    EXPECT_FLOAT_EQ(SinTable[0], 0.0f);
    EXPECT_FLOAT_EQ(CosTable[0], 1.0f);
    // A quarter turn is 256 entries, a whole one 1024.
    EXPECT_NEAR(SinTable[256], 1.0f, 1e-7);
    EXPECT_NEAR(CosTable[512], -1.0f, 1e-7);
}
