// A capture's sound as a 16-bit stereo WAV file at 44,100 Hz, its sizes filled in when it ends.
#include "capture/sink_internal.h"

#include "platform/system.h"

#include <cerrno>
#include <cstring>

// Writes PCM sound behind a 44-byte header whose sizes are known only at the end. open reserves
// the header, write appends and counts the bytes, and finish goes back to offset 0, so the
// descriptor must be seekable. All three go through writeAll, which repeats short or interrupted
// writes until nothing is left.
bool detail::writeAll(int descriptor, const void* data, size_t size, int64_t offset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const int64_t n = offset < 0 ? sys::writeSome(descriptor, p, size)
                                     : sys::writeSomeAt(descriptor, p, size, static_cast<uint64_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller's message.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

bool detail::WavFile::open(int descriptor)
{
    fd_ = descriptor;
    dataBytes_ = 0;
    uint8_t header[44] = {};
    return writeAll(fd_, header, sizeof header);
}

bool detail::WavFile::write(const uint8_t* pcm, size_t bytes)
{
    dataBytes_ += bytes;
    return writeAll(fd_, pcm, bytes);
}

bool detail::WavFile::finish()
{
    if (fd_ < 0)
        return false;
    auto put32 = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [](uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so one second of sound gives
    // 176436. The cast keeps 32 bits, hence wavSecondsLimit.
    put32(h + 4, static_cast<uint32_t>(36 + dataBytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);   // PCM
    put16(h + 22, 2);   // stereo
    put32(h + 24, 44100);
    put32(h + 28, 44100 * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<uint32_t>(dataBytes_));
    return writeAll(fd_, h, sizeof h, 0);
}
