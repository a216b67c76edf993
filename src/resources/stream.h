// Resource streams: a named resource loaded whole into memory and read like a file,
// from the open resource archive, or from disk when no archive is open.
//
//   resourceOpen(name, "rb") -> stream or nullptr
//   resourceRead / resourceGetc / resourceSeek / resourceTell / resourceEof / resourceData
//   resourceClose(stream)
#pragma once

#include <cstdint>

struct ResourceStream {
    int32_t size;       // bytes of the resource
    int32_t position;   // next byte to read, 0..size
    uint8_t* data;      // the resource's bytes, owned by the stream
};

ResourceStream* resourceOpen(const char* name, const char* mode);
int resourceClose(ResourceStream* stream);
// Copies whole items only; returns how many were copied.
int32_t resourceRead(void* destination, int32_t itemSize, int32_t itemCount, ResourceStream* stream);
int resourceEof(const ResourceStream* stream);
int32_t resourceTell(const ResourceStream* stream);
// origin 0 start, 1 current, 2 end; 0 on success, -1 on failure.
int resourceSeek(ResourceStream* stream, int32_t offset, int origin);
int resourceGetc(ResourceStream* stream);
uint8_t* resourceData(ResourceStream* stream);
