// The platform's message and key names beside windows.h, in either order. Here windows.h comes
// first: platform.h keeps its macros and still gives the host's comparisons their meaning.
#include <windows.h>

#include "platform/platform.h"

#include <gtest/gtest.h>

TEST(IncludeOrder, WindowsFirstStillReadsKeysAsTheHostDoes)
{
    struct Case {
        uint32_t message;
        uintptr_t key;
        bool closes;
    } cases[] = {
        {WM_KEYDOWN, VK_ESCAPE, true},
        {WM_KEYDOWN, VK_RETURN, false},
        {WM_SYSKEYDOWN, VK_ESCAPE, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message == WM_KEYDOWN && c.key == VK_ESCAPE, c.closes) << c.message << " " << c.key;
}
