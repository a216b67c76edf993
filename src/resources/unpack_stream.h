// The decompressor for entries of any size: the same stream as unpackData, read from a source in
// pieces and written to a sink in pieces, with bounded memory whatever the entry's size.
//
//   struct FromFile : UnpackSource { size_t read(uint8_t* to, size_t n) override { ... } };
//   struct ToFile : UnpackSink { bool write(...) override; bool readBack(...) override; };
//   int64_t produced = unpackStream(source, &sink, unpackedSize);   // -1 damaged, -2 the sink failed
//   int64_t counted = unpackStream(source, nullptr, unpackedSize);  // follows the stream, writes nothing
//
// The last UnpackWindow bytes of the output stay in memory for the matches; a match that reaches
// farther back (the packer never writes one, the format allows it) reads its bytes back from the
// sink, which has had them.
#pragma once

#include <cstddef>
#include <cstdint>

class UnpackSource {
public:
    virtual ~UnpackSource() = default;
    // Up to `size` more bytes of the packed stream; 0 at its end (or after a read error).
    virtual size_t read(uint8_t* to, size_t size) = 0;
};

class UnpackSink {
public:
    virtual ~UnpackSink() = default;
    // The next `size` bytes of the output; false stops the unpacking.
    virtual bool write(const uint8_t* data, size_t size) = 0;
    // Bytes already written, from `offset` on; false when they cannot be had.
    virtual bool readBack(uint64_t offset, uint8_t* to, size_t size) = 0;
};

inline constexpr size_t UnpackWindow = size_t(1) << 24;   // 16 MiB, as far as the packer reaches

inline constexpr int64_t UnpackDamaged = -1;
inline constexpr int64_t UnpackSinkFailed = -2;

// Unpacks the stream with every bound of unpackData: at most `outputSize` bytes, no distance before
// the output's start, no long match at distance 0, no repeat match before the first long match, no
// read past the source's end. Returns the count produced at the end marker, UnpackDamaged for a
// stream that breaks a bound, or UnpackSinkFailed when the sink refused a write or a read back.
// With no sink only the count is found, with no memory for a window.
int64_t unpackStream(UnpackSource& source, UnpackSink* sink, uint64_t outputSize);
