/// @file
/// The archive's decompressor: an LZ77 stream with a bit-level control stream (tag bytes
/// interleaved with data bytes), gamma-coded numbers and an explicit end marker.
///
/// @code
///   unpackData(packed, packedSize, output, outputSize) -> bytes produced, or -1 for damaged data
///   unpackedLength(packed, packedSize, limit)           -> what unpackData would return for an
///                                                          output of `limit` bytes, writing nothing
///   unpackClaimPlausible(packed, packedSize, claimed)   -> whether a block of `claimed` bytes may
///                                                          be allocated for the stream
/// @endcode
#pragma once

#include <cstddef>
#include <cstdint>

/// Unpacks one stream. Every bound is checked: no read past the input, no write past the
/// output, no distance before the start of the output, no long match at distance 0, no
/// repeat match before the first long match. Any violation returns -1. Bytes of the output
/// block past the returned count may have been written. Any thread (no shared state).
int64_t unpackData(const uint8_t* packed, size_t packedSize, uint8_t* output, size_t outputSize);

/// Follows the stream without writing: the count unpackData would return for an output block of
/// `limit` bytes, with the same checks (so -1 for a stream that breaks a bound or produces more
/// than `limit`). It costs no copies, and lets a loader confirm a claimed size before allocating.
int64_t unpackedLength(const uint8_t* packed, size_t packedSize, size_t limit);

/// Claims up to this many times the packed size (plus DirectClaimSlack) are allocated at once, so
/// such a block stays in proportion to the input; real data rarely packs tighter.
inline constexpr uint64_t DirectClaimRatio = 64;
inline constexpr uint64_t DirectClaimSlack = 64 * 1024;   ///< bytes allowed beyond DirectClaimRatio

/// Whether an unpacked size claimed for a stream may be allocated before unpacking: true for a
/// claim in proportion to the stream (above); a larger claim only when the stream produces exactly
/// that many bytes, which unpackedLength finds out without allocating.
bool unpackClaimPlausible(const uint8_t* packed, size_t packedSize, size_t claimed);
