// A capture's sound as a 16-bit stereo WAV file at 44,100 Hz, its sizes filled in when it closes.
#include "capture/sink_internal.h"

#include <cstring>

bool detail::WavFile::open(const std::string& path)
{
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return false;
    uint8_t header[44] = {};
    return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
}

bool detail::WavFile::write(const uint8_t* pcm, size_t bytes)
{
    dataBytes_ += bytes;
    return std::fwrite(pcm, 1, bytes, file_) == bytes;
}

bool detail::WavFile::close()
{
    if (!file_)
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
    bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

detail::WavFile::~WavFile()
{
    if (file_)
        std::fclose(file_);
}
