/// @file
/// Resource streams: a named resource loaded whole into memory and read like a file,
/// from the open resource archive, or from disk when no archive is open.
///
/// @code
///   resourceOpen(name, "rb") -> stream or nullptr
///   resourceRead / resourceGetc / resourceSeek / resourceTell / resourceEof / resourceData
///   resourceClose(stream)
/// @endcode
///
/// A stream is the caller's alone: any thread may use its own streams; opening one reads the archive,
/// so opens happen on one thread at a time, as the archive's calls do.
#pragma once

#include <cstdint>

/// A resource held whole in memory, read like a file. Made by resourceOpen, released by resourceClose.
struct ResourceStream {
    int32_t size;       ///< bytes of the resource
    int32_t position;   ///< next byte to read, 0..size
    uint8_t* data;      ///< the resource's bytes, owned by the stream
};

/// Loads the resource called name whole: the archive's entry while an archive is open, otherwise the
/// file of that path. mode must be "rb" (letters in any case). Returns a stream the caller owns, or
/// nullptr when the resource cannot be found, read or unpacked.
ResourceStream* resourceOpen(const char* name, const char* mode);
/// Releases the stream and its bytes (null is allowed); returns 0.
int resourceClose(ResourceStream* stream);
/// Copies up to itemCount items of itemSize bytes from the position on, whole items only, and moves
/// the position past them; returns how many were copied.
int32_t resourceRead(void* destination, int32_t itemSize, int32_t itemCount, ResourceStream* stream);
/// 1 when the position is at the end (or the stream is null), else 0.
int resourceEof(const ResourceStream* stream);
/// The position, 0..size; -1 for a null stream.
int32_t resourceTell(const ResourceStream* stream);
/// Moves the position to offset from origin (0 start, 1 current, 2 end); 0 on success, -1 for an
/// unknown origin or a target outside 0..size (the position then stays).
int resourceSeek(ResourceStream* stream, int32_t offset, int origin);
/// The byte at the position (0..255), moving past it; -1 at the end.
int resourceGetc(ResourceStream* stream);
/// The resource's bytes (size of them), still owned by the stream; nullptr for a null stream.
uint8_t* resourceData(ResourceStream* stream);
