// The services' internals that the host and the tests reach: the log's switch and the random
// numbers' state.
#pragma once

#include <cstdint>
#include <string>

namespace detail {

// The log: logStart creates the file empty and turns the log on (0), or leaves it off (-1).
int logStart(const std::string& path);
void logStop();
bool logEnabled();

// The random numbers' state, so that a test can look ahead and put the sequence back.
uint32_t randomState();
void setRandomState(uint32_t state);

}   // namespace detail
