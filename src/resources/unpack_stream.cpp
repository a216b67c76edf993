// The streaming decoder: the packed stream's grammar read bit by bit, its bytes through a
// refilled buffer, the output through a window of the last 16 MiB that is flushed to the sink
// a mebibyte at a time.
#include "resources/unpack_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr size_t WindowMask = UnpackWindow - 1;
constexpr size_t FlushBytes = size_t(1) << 20;   // divides the window: a flush is one piece of it
constexpr size_t InputBytes = size_t(1) << 16;
constexpr size_t FarBytes = size_t(1) << 16;   // one read back of a far match

class Decoder {
public:
    Decoder(UnpackSource& source, UnpackSink* sink, uint64_t limit) : source_(source), sink_(sink), limit_(limit)
    {
        if (sink_)
            window_.reset(new uint8_t[UnpackWindow]);
    }

    int64_t run()
    {
        const int64_t result = decode();
        if (result >= 0 && sink_ && !flush())
            return UnpackSinkFailed;
        return result;
    }

private:
    bool fill()
    {
        pos_ = 0;
        len_ = source_.read(input_, InputBytes);
        return len_ > 0;
    }
    bool byte(uint32_t& v)
    {
        if (pos_ == len_ && !fill())
            return false;
        v = input_[pos_++];
        return true;
    }
    // A tag byte is read when its first bit is needed; its bits go most significant first.
    bool bit(uint32_t& b)
    {
        if (left_ == 0) {
            if (!byte(tag_))
                return false;
            left_ = 8;
        }
        --left_;
        b = (tag_ >> left_) & 1;
        return true;
    }
    // From 2 upward: each continuation bit before its data bit, one data bit after the stop bit.
    bool gamma(uint32_t& v)
    {
        v = 1;
        for (;;) {
            uint32_t more, b;
            if (!bit(more) || !bit(b) || v > 0x7FFFFFFFu)
                return false;
            v = 2 * v + b;
            if (!more)
                return true;
        }
    }

    bool flush()
    {
        if (at_ == flushed_)
            return true;
        if (!sink_->write(window_.get() + (flushed_ & WindowMask), static_cast<size_t>(at_ - flushed_))) {
            sinkFailed_ = true;
            return false;
        }
        flushed_ = at_;
        return true;
    }
    // Appends one byte; the caller has checked the output's bound.
    bool put(uint8_t v)
    {
        if (sink_) {
            if (at_ - flushed_ == FlushBytes && !flush())
                return false;
            window_[at_ & WindowMask] = v;
        }
        ++at_;
        return true;
    }
    // A byte-by-byte forward copy from `distance` back: a distance below the length repeats.
    bool copy(uint64_t distance, uint64_t length)
    {
        if (distance > at_ || length > limit_ - at_)
            return false;
        if (!sink_) {
            at_ += length;
            return true;
        }
        if (distance <= UnpackWindow) {
            while (length > 0) {
                if (at_ - flushed_ == FlushBytes && !flush())
                    return false;
                // A run that wraps neither end of the window nor passes the next flush.
                const size_t to = at_ & WindowMask, from = (at_ - distance) & WindowMask;
                const size_t run = static_cast<size_t>(std::min<uint64_t>(
                    {length, FlushBytes - (at_ - flushed_), UnpackWindow - to, UnpackWindow - from}));
                if (distance >= run) {
                    // The bytes read are all older than those written (at 16 MiB, the same ones).
                    std::memmove(window_.get() + to, window_.get() + from, run);
                } else {
                    for (size_t i = 0; i < run; ++i)   // a near distance repeats its last bytes
                        window_[to + i] = window_[from + i];
                }
                at_ += run;
                length -= run;
            }
            return true;
        }
        // Older than the window, so already flushed: read back in pieces.
        uint8_t far[FarBytes];
        while (length > 0) {
            const uint64_t from = at_ - distance;
            const size_t n = static_cast<size_t>(std::min<uint64_t>({length, flushed_ - from, FarBytes}));
            if (!sink_->readBack(from, far, n)) {
                sinkFailed_ = true;
                return false;
            }
            for (size_t i = 0; i < n; ++i)
                if (!put(far[i]))
                    return false;
            length -= n;
        }
        return true;
    }

    int64_t fault() const { return sinkFailed_ ? UnpackSinkFailed : UnpackDamaged; }

    int64_t decode()
    {
        uint64_t lastOffset = 0;   // 0: no long match yet
        for (;;) {
            uint32_t b;
            if (!bit(b))
                return fault();
            if (b == 0) {   // literal
                uint32_t v;
                if (!byte(v) || at_ == limit_ || !put(static_cast<uint8_t>(v)))
                    return fault();
                continue;
            }
            if (!bit(b))
                return fault();
            if (b == 0) {   // long match, or a repeat of the last offset
                uint32_t g, length;
                if (!gamma(g))
                    return fault();
                uint64_t distance;
                if (g == 2) {
                    if (lastOffset == 0 || !gamma(length))
                        return fault();
                    distance = lastOffset;
                } else {
                    uint32_t low;
                    if (!byte(low))
                        return fault();
                    distance = uint64_t(g - 3) * 256 + low;
                    if (!gamma(length) || distance == 0)
                        return fault();
                    uint64_t n = length;
                    if (distance <= 127)
                        n += 2;   // a wrap of the 32-bit length is damage, as in unpackData
                    if (n > UINT32_MAX)
                        return fault();
                    length = static_cast<uint32_t>(n);
                    lastOffset = distance;
                }
                if (!copy(distance, length))
                    return fault();
                continue;
            }
            if (!bit(b))
                return fault();
            if (b == 0) {   // short match, or the end marker
                uint32_t v;
                if (!byte(v))
                    return fault();
                if ((v >> 1) == 0)
                    return static_cast<int64_t>(at_);
                if (!copy(v >> 1, 2 + (v & 1)))
                    return fault();
                continue;
            }
            // single byte: four bits give the distance, 0 meaning a zero byte
            uint32_t d = 0;
            for (int i = 0; i < 4; ++i) {
                if (!bit(b))
                    return fault();
                d = d << 1 | b;
            }
            if (at_ == limit_ || d > at_)
                return fault();
            if (!put(d && sink_ ? window_[(at_ - d) & WindowMask] : 0))
                return fault();
        }
    }

    UnpackSource& source_;
    UnpackSink* sink_;
    const uint64_t limit_;
    std::unique_ptr<uint8_t[]> window_;
    uint8_t input_[InputBytes];
    size_t pos_ = 0, len_ = 0;
    uint32_t tag_ = 0;
    unsigned left_ = 0;
    uint64_t at_ = 0;        // bytes produced
    uint64_t flushed_ = 0;   // bytes handed to the sink
    bool sinkFailed_ = false;
};

}   // namespace

int64_t unpackStream(UnpackSource& source, UnpackSink* sink, uint64_t outputSize)
{
    auto decoder = std::make_unique<Decoder>(source, sink, outputSize);
    return decoder->run();
}
