/// @file
/// The vector instruction sets the kernels may use, read once from CPUID, and the one way every
/// subsystem picks its kernel table from them. Header-only: any library may use it and link nothing.
///
/// @code
///   cpuSet()                  the widest set this processor runs, narrowed by KORVEX_CPU; fixed at
///                             the first call
///   cpuHasMmx()               CPUID's MMX bit (x86 only)
///   pickKernels(sets)         a subsystem's table for cpuSet(): once, at its first use
///   runnableKernels(sets)     every table of a subsystem this process may run, portable first (tests)
///   CPU_TARGET_SSE2_BEGIN ... CPU_TARGET_SSE2_END, CPU_TARGET_AVX2_BEGIN ... CPU_TARGET_AVX2_END
///                             around the functions of a kernel file that use that set
/// @endcode
///
/// KORVEX_CPU=portable|sse2|avx2 forces a narrower set (never a wider one than the processor has), so
/// that every set can be tested on one machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
/// 1 on an x86 processor family (32- or 64-bit), where CPUID is read; 0 elsewhere.
#define CPU_X86 1
#else
#define CPU_X86 0
#endif

/// Ordered: each set includes the ones before it.
enum class CpuSet : uint8_t { Portable, Sse2, Avx2 };
inline constexpr std::size_t CpuSetCount = 3;   ///< the sets of CpuSet

/// A subsystem's kernel tables by set: entry s is the table written for set s, null where that set has
/// none (not compiled in on this processor family, or no faster than the narrower one). Portable is
/// never null.
template <class Kernels>
using KernelSets = std::array<const Kernels*, CpuSetCount>;

/// The set's name as KORVEX_CPU spells it: "portable", "sse2" or "avx2".
inline const char* cpuSetName(CpuSet set)
{
    switch (set) {
    case CpuSet::Sse2: return "sse2";
    case CpuSet::Avx2: return "avx2";
    default: return "portable";
    }
}

namespace detail {

struct CpuId {
    bool mmx = false;
    CpuSet widest = CpuSet::Portable;
};

inline CpuId readCpuId()
{
    CpuId id;
#if CPU_X86
    // __get_cpuid probes for the instruction first (the flags' ID bit on 32-bit x86).
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return id;
    id.mmx = (d >> 23) & 1;
    if (!((d >> 26) & 1))
        return id;
    id.widest = CpuSet::Sse2;
    // AVX2 needs the processor's bit and the system saving the 256-bit registers (XCR0 bits 1 and 2).
    const bool osSavesYmm = [&] {
        if (!((c >> 27) & 1) || !((c >> 28) & 1))   // OSXSAVE, AVX
            return false;
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (lo & 6) == 6;
    }();
    if (osSavesYmm && __get_cpuid_count(7, 0, &a, &b, &c, &d) && ((b >> 5) & 1))
        id.widest = CpuSet::Avx2;
#endif
    return id;
}

// The set a request names, never wider than `processor`; no request leaves it as it is. *known is
// false for a name that is none of the three (the request is then ignored).
inline CpuSet narrowCpuSet(CpuSet processor, const char* request, bool* known)
{
    *known = true;
    if (request == nullptr || *request == '\0')
        return processor;
    for (CpuSet set : {CpuSet::Portable, CpuSet::Sse2, CpuSet::Avx2})
        if (std::strcmp(request, cpuSetName(set)) == 0)
            return set < processor ? set : processor;
    *known = false;
    return processor;
}

inline const CpuId& cpuId()
{
    static const CpuId id = readCpuId();
    return id;
}

}   // namespace detail

/// The widest set this processor runs, narrowed by KORVEX_CPU (a name that is none of the three is
/// reported on standard error and ignored); fixed at the first call. Any thread.
inline CpuSet cpuSet()
{
    static const CpuSet set = [] {
        const char* request = std::getenv("KORVEX_CPU");
        bool known = true;
        const CpuSet s = detail::narrowCpuSet(detail::cpuId().widest, request, &known);
        if (!known)
            std::fprintf(stderr, "KORVEX_CPU=%s is not portable, sse2 or avx2; ignored\n", request);
        return s;
    }();
    return set;
}

/// CPUID's MMX bit; false off x86. Any thread.
inline bool cpuHasMmx() { return detail::cpuId().mmx; }

/// The tables of `sets` that cpuSet() allows, portable first and the widest last.
template <class Kernels>
std::vector<const Kernels*> runnableKernels(const KernelSets<Kernels>& sets)
{
    std::vector<const Kernels*> runnable;
    for (std::size_t s = 0; s <= static_cast<std::size_t>(cpuSet()); ++s)
        if (sets[s] != nullptr)
            runnable.push_back(sets[s]);
    return runnable;
}

/// The widest of them. A subsystem keeps the answer (a function-local static) and calls through it.
template <class Kernels>
const Kernels& pickKernels(const KernelSets<Kernels>& sets)
{
    for (std::size_t s = static_cast<std::size_t>(cpuSet()); s > 0; --s)
        if (sets[s] != nullptr)
            return *sets[s];
    return *sets[0];
}

// Only the functions between BEGIN and END are compiled for the set, nothing from a header included
// before, so no wider code can end up in a function that other files call on a processor without it.
// GCC's target pragma reaches the intrinsics; clang needs the attribute on every function. SSE2 is
// part of x86-64 itself: there its markers are empty, which keeps every inlining across them.
#if defined(__clang__)
#define CPU_TARGET_PUSH_(set) \
    _Pragma(CPU_PRAGMA_(clang attribute push(__attribute__((target(set))), apply_to = function)))
#define CPU_TARGET_POP_ _Pragma("clang attribute pop")
#else
#define CPU_TARGET_PUSH_(set) _Pragma("GCC push_options") _Pragma(CPU_PRAGMA_(GCC target(set)))
#define CPU_TARGET_POP_ _Pragma("GCC pop_options")
#endif
#define CPU_PRAGMA_(...) #__VA_ARGS__

/// Before the functions of a kernel file that use AVX2.
#define CPU_TARGET_AVX2_BEGIN CPU_TARGET_PUSH_("avx2")
/// After them.
#define CPU_TARGET_AVX2_END CPU_TARGET_POP_
#if defined(__x86_64__)
/// Before the functions of a kernel file that use SSE2 (empty on x86-64).
#define CPU_TARGET_SSE2_BEGIN
/// After them.
#define CPU_TARGET_SSE2_END
#else
#define CPU_TARGET_SSE2_BEGIN CPU_TARGET_PUSH_("sse2")
#define CPU_TARGET_SSE2_END CPU_TARGET_POP_
#endif
