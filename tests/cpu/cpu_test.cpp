// The instruction-set choice: a request only narrows what the processor has, an unknown one is
// ignored, and a subsystem gets the widest table it has at or below the set in use.
#include <gtest/gtest.h>

#include "cpu/cpu.h"

namespace {

TEST(CpuSet, ARequestOnlyNarrowsTheProcessorsSet)
{
    struct Case {
        CpuSet processor;
        const char* request;
        CpuSet want;
        bool known;
    };
    const Case cases[] = {
        {CpuSet::Avx2, nullptr, CpuSet::Avx2, true},
        {CpuSet::Avx2, "", CpuSet::Avx2, true},
        {CpuSet::Avx2, "portable", CpuSet::Portable, true},
        {CpuSet::Avx2, "sse2", CpuSet::Sse2, true},
        {CpuSet::Sse2, "avx2", CpuSet::Sse2, true},   // never wider than the processor
        {CpuSet::Portable, "sse2", CpuSet::Portable, true},
        {CpuSet::Avx2, "SSE2", CpuSet::Avx2, false},   // names are exact
        {CpuSet::Sse2, "avx512", CpuSet::Sse2, false},
    };
    for (const Case& c : cases) {
        bool known = !c.known;
        EXPECT_EQ(detail::narrowCpuSet(c.processor, c.request, &known), c.want)
            << cpuSetName(c.processor) << " asked for " << (c.request ? c.request : "nothing");
        EXPECT_EQ(known, c.known) << (c.request ? c.request : "nothing");
    }
}

struct Kernels {
    const char* name;
};

// A subsystem without a table of its own for a set falls back to the next narrower one it has. Run
// under each KORVEX_CPU, this checks every column.
TEST(CpuSet, PickTakesTheWidestTableAtOrBelowTheSetInUse)
{
    const Kernels portable{"portable"}, sse2{"sse2"}, avx2{"avx2"};
    struct Case {
        KernelSets<Kernels> sets;
        const Kernels* want[CpuSetCount];   // by the set in use
    };
    const Case cases[] = {
        {{&portable, &sse2, &avx2}, {&portable, &sse2, &avx2}},
        {{&portable, nullptr, &avx2}, {&portable, &portable, &avx2}},
        {{&portable, &sse2, nullptr}, {&portable, &sse2, &sse2}},
        {{&portable, nullptr, nullptr}, {&portable, &portable, &portable}},
    };
    const auto inUse = static_cast<std::size_t>(cpuSet());
    for (const Case& c : cases) {
        EXPECT_STREQ(pickKernels(c.sets).name, c.want[inUse]->name) << "under " << cpuSetName(cpuSet());
        const std::vector<const Kernels*> runnable = runnableKernels(c.sets);
        ASSERT_FALSE(runnable.empty());
        EXPECT_EQ(runnable.front(), &portable);
        EXPECT_EQ(runnable.back(), c.want[inUse]);
    }
}

}   // namespace
