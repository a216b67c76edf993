// The song built into the executable: a module image. It is writable, because loading decodes its
// samples in place. Defined by the song library (or by the placeholder song when there is none).
#pragma once

#include <cstdint>

extern uint8_t builtinModule[];
extern const uint32_t builtinModuleSize;
