// Shared helpers of the renderer's tests: the tables built once, and a frame with guard words on
// both sides that shows any write outside the 320x200 pixels.
#pragma once

#include "services/services.h"
#include "render3d/fill.h"

#include <cstdint>
#include <vector>

inline void ensureRenderTables()
{
    static bool built = [] {
        buildTrigTables();
        initRenderTables();
        return true;
    }();
    (void)built;
}

class GuardedFrame {
public:
    static constexpr int Guard = 4096;
    static constexpr uint32_t GuardWord = 0xDEADBEEF;
    static constexpr int Size = ScreenWidth * ScreenHeight;

    explicit GuardedFrame(uint32_t fill = 0) : words_(Size + 2 * Guard, GuardWord)
    {
        std::fill(pixels(), pixels() + Size, fill);
    }
    uint32_t* pixels() { return words_.data() + Guard; }
    const uint32_t* pixels() const { return words_.data() + Guard; }
    uint32_t at(int x, int y) const { return pixels()[y * ScreenWidth + x]; }
    bool guardsIntact() const
    {
        for (int i = 0; i < Guard; ++i)
            if (words_[i] != GuardWord || words_[Guard + Size + i] != GuardWord)
                return false;
        return true;
    }
    int countDifferent(uint32_t value) const
    {
        int n = 0;
        for (int i = 0; i < Size; ++i)
            n += pixels()[i] != value;
        return n;
    }

private:
    std::vector<uint32_t> words_;
};
