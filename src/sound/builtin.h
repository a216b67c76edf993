/// @file
/// The song built into the executable: a module image. It is writable, because loading decodes its
/// samples in place. Defined by the song library (or by the placeholder song when there is none).
#pragma once

#include <cstdint>

/// The image's bytes, which the host hands to soundInit at start-up. korvex_add_intro's SONG (or
/// korvex_embed_song) defines it; without a song the placeholder's short tone does.
extern uint8_t builtinModule[];
/// The image's size in bytes.
extern const uint32_t builtinModuleSize;
