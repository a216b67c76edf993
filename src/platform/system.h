// What every backend reads from the system the same way: the monotonic clock and the exe path.
#pragma once

#include <cstdint>
#include <string>

namespace platform_detail {

uint64_t monotonicNanoseconds();   // CLOCK_MONOTONIC
std::string exePathFromProc();     // /proc/self/exe resolved, "" when it cannot be read

}  // namespace platform_detail
