// The module image: loading (header copy, one-time delta decoding, wave tables) and the validation
// that every image not built into the executable passes first.
#include "sound/module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/printf_format.h"
#include "sound/replayer.h"

namespace detail {

// Each stored byte is the difference to the value before it, so the loop keeps a running sum and
// writes it back over the difference. The sum wraps at 256: bytes 5, 3, 254 become 5, 8, 6. It
// runs on across sample boundaries, so the whole 8-bit area must be decoded in one call, and a
// second call on the same bytes would sum them again.
void deltaDecode8(uint8_t* data, std::size_t count)
{
    uint8_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = static_cast<uint8_t>(value + data[i]);
        data[i] = value;
    }
}

// The same running sum over two-byte values, wrapping at 65,536. count is in values, so 2 * count
// bytes are rewritten. The differences 0x00FF and 0x0001 become 0x00FF and 0x0100.
void deltaDecode16(uint8_t* data, std::size_t count)
{
    uint16_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Putting the value together from single bytes keeps the little-endian order on any host
        // and needs no alignment: the 16-bit area starts right after the 8-bit bytes and may sit
        // at an odd address.
        uint16_t delta = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
        value = static_cast<uint16_t>(value + delta);
        data[2 * i] = static_cast<uint8_t>(value);
        data[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

}   // namespace detail

namespace {

// The largest image accepted: positions are 32.32 signed numbers, and every sample index shifted
// left by 32 must stay well inside 63 bits.
constexpr std::size_t MaxImageSize = std::size_t{1} << 30;

std::string fault(const char* format, ...) KORVEX_PRINTF_FORMAT(1, 2);
// Formats a message in the manner of printf. Text beyond 255 characters is cut off, and the
// returned string is a copy, so it outlives the local buffer.
std::string fault(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Copies through memcpy because p may have any alignment. The caller must have checked that four
// bytes are there.
uint32_t read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Tests the offset first so that size - offset cannot wrap, and never forms offset + length, which
// could. With size 100, offset 98 and length 4 the test is 4 <= 2 and fails; a length of 0 at
// offset 100 passes.
bool inside(uint64_t offset, uint64_t length, std::size_t size) { return offset <= size && length <= size - offset; }

// Walks one pattern's rows; empty when they are well formed and inside the image.
// Loading decodes the sample data in place, so nothing else may lie inside it: it would change after
// it was checked.
bool outsideSampleData(const ModuleHeader& h, uint64_t start, uint64_t end)
{
    uint64_t areaStart = h.sampleDataOffset;
    uint64_t areaEnd = areaStart + h.sampleBytes8 + uint64_t{2} * h.sampleValues16;
    return end <= areaStart || start >= areaEnd;
}

// Follows the event stream byte by byte, since a pattern stores no length: its end is known only
// after the last row has been walked. Each read is preceded by a bounds check, and the first fault
// ends the walk.
std::string checkPattern(const uint8_t* image, std::size_t size, const ModuleHeader& h, uint32_t number,
                         uint32_t offset)
{
    const uint32_t channels = h.channelCount;
    if (!inside(offset, 4, size))
        return fault("pattern %u: offset %u is outside the image", number, offset);
    uint32_t rows = read32(image + offset);
    // Read from the image, so it is bounded before it controls the loop.
    if (rows < 1 || rows > 256)
        return fault("pattern %u: %u rows (1 to 256 allowed)", number, rows);
    std::size_t at = std::size_t{offset} + 4;
    for (uint32_t row = 0; row < rows; ++row) {
        // Starting at -1 lets channel 0 come first in each row. Channels must then rise strictly,
        // which rules out two events for one channel in a row.
        int previous = -1;
        for (;;) {
            if (at >= size)
                return fault("pattern %u row %u: runs past the end of the image", number, row);
            uint8_t head = image[at++];
            // A zero byte ends the row, so an event on channel 0 needs at least one of the flag
            // bits.
            if (head == 0)
                break;
            int channel = head & EventChannelMask;
            if (channel <= previous)
                return fault("pattern %u row %u: channel %d does not follow channel %d", number, row, channel,
                             previous);
            if (static_cast<uint32_t>(channel) >= channels)
                return fault("pattern %u row %u: channel %d is not below the channel count %u", number, row, channel,
                             channels);
            previous = channel;
            // The head's upper three bits give the length of what follows. Head 0xA3 is channel 3
            // with note and effect: 2 + 0 + 2 = 4 bytes.
            std::size_t bytes =
                (head & EventHasNote ? 2 : 0) + (head & EventHasVolume ? 1 : 0) + (head & EventHasEffect ? 2 : 0);
            // at is at most size here, because the head byte was read below it, so the subtraction
            // cannot wrap.
            if (bytes > size - at)
                return fault("pattern %u row %u: event for channel %d runs past the end of the image", number, row,
                             channel);
            // The note is the first byte after the head. Its bounds are covered by the length
            // check above, so this test must stay after it.
            if ((head & EventHasNote) && image[at] > NoteKeyRelease)
                return fault("pattern %u row %u: note %u on channel %d (0 to 97 allowed)", number, row, image[at],
                             channel);
            at += bytes;
        }
    }
    // at now points just past the last row's zero byte, so offset to at is the pattern's whole
    // extent.
    if (!outsideSampleData(h, offset, at))
        return fault("pattern %u: lies inside the sample data", number);
    return {};
}

// Checks the indices before the points: last must be below 12 before the loop at the end may use
// it to index the array. The value 255 means none for sustain and for loopEnd, but not for
// loopStart, which must be a valid index even without a loop.
std::string checkEnvelope(const Envelope& e, uint32_t instrument, const char* which)
{
    if (e.last >= EnvelopeMaxPoints)
        return fault("instrument %u: %s envelope's last point %u is above 11", instrument, which, e.last);
    if (e.sustain != 255 && e.sustain >= EnvelopeMaxPoints)
        return fault("instrument %u: %s envelope's sustain point %u is above 11", instrument, which, e.sustain);
    if (e.loopStart >= EnvelopeMaxPoints)
        return fault("instrument %u: %s envelope's loop start %u is above 11", instrument, which, e.loopStart);
    // With last 5, a loop from 2 to 5 passes and one from 2 to 6 fails. A loop of a single point
    // is allowed.
    if (e.loopEnd != 255 && (e.loopEnd > e.last || e.loopStart > e.loopEnd))
        return fault("instrument %u: %s envelope's loop %u to %u is not within points 0 to %u", instrument, which,
                     e.loopStart, e.loopEnd, e.last);
    for (uint32_t i = 0; i <= e.last; ++i)
        if (e.points[i].value > 64)
            return fault("instrument %u: %s envelope point %u has value %u (0 to 64 allowed)", instrument, which, i,
                         e.points[i].value);
    return {};
}

// The sample number is checked first because it indexes the offset table further down.
std::string checkSample(const ModuleHeader& h, const SampleHeader& s, uint32_t instrument, uint32_t index)
{
    if (s.sampleNumber >= ModuleMaxSamples)
        return fault("instrument %u sample %u: sample number %u is not below 2,048", instrument, index, s.sampleNumber);
    // SampleBackwards is refused here too: it is playback state and has no place in a stored
    // header.
    if (s.flags & ~(Sample16Bit | SampleLooped | SamplePingPong))
        return fault("instrument %u sample %u: unknown flags 0x%02X", instrument, index, s.flags);
    if ((s.flags & SamplePingPong) && !(s.flags & SampleLooped))
        return fault("instrument %u sample %u: ping-pong without a loop", instrument, index);
    // This also refuses a looped sample with end 0, since no loop start lies below it.
    if ((s.flags & SampleLooped) && s.loopStart >= s.end)
        return fault("instrument %u sample %u: loop start %u is not below the loop end %u", instrument, index,
                     s.loopStart, s.end);
    if (s.defaultVolume > 64)
        return fault("instrument %u sample %u: default volume %u is above 64", instrument, index, s.defaultVolume);
    // Each sample stores two values after its end, for the interpolation at its end and at a ping-pong turn.
    uint64_t offset = h.sampleOffsets[s.sampleNumber];
    uint64_t area8 = h.sampleDataOffset;
    uint64_t area16 = area8 + h.sampleBytes8;
    uint64_t areaEnd = area16 + uint64_t{2} * h.sampleValues16;
    // In 64 bits, so an end near the 32-bit limit cannot wrap to a small count. An 8-bit sample
    // with end 100 at offset 10,064 needs 102 bytes, so the 16-bit area may start at 10,166 at the
    // earliest.
    uint64_t values = uint64_t{s.end} + 2;
    if (s.flags & Sample16Bit) {
        // The distance from the start of the 16-bit area must be even, not the offset itself:
        // decoding pairs the bytes from that start, and an odd distance would join halves of two
        // values.
        if (offset < area16 || (offset - area16) % 2 != 0 || offset + 2 * values > areaEnd)
            return fault("instrument %u sample %u: 16-bit sample %u (%u values and 2 after them at offset %llu) is not "
                         "inside the 16-bit sample data",
                         instrument, index, s.sampleNumber, s.end, static_cast<unsigned long long>(offset));
    } else if (offset < area8 || offset + values > area16) {
        return fault("instrument %u sample %u: 8-bit sample %u (%u values and 2 after them at offset %llu) is not "
                     "inside the 8-bit sample data",
                     instrument, index, s.sampleNumber, s.end, static_cast<unsigned long long>(offset));
    }
    return {};
}

}   // namespace

// Works from the header outwards: its counts and the sample area are checked first, because the
// pattern, instrument and sample checks rely on them as bounds. It only reads the image and stops
// at the first fault. Run it before loadModule, which clears the delta flag and rewrites the
// sample data.
std::string validateModule(const uint8_t* image, std::size_t size)
{
    if (!image || size < sizeof(ModuleHeader))
        return fault("image of %zu bytes is shorter than the %zu-byte header", image ? size : 0, sizeof(ModuleHeader));
    if (size > MaxImageSize)
        return fault("image of %zu bytes is larger than %zu bytes", size, MaxImageSize);
    ModuleHeader h;
    std::memcpy(&h, image, sizeof h);
    if (h.magic != ModuleMagic)
        return fault("no \"MXM\" magic at the start");
    if (h.channelCount < 1 || h.channelCount > ModuleMaxChannels)
        return fault("channel count %u (1 to 32 allowed)", h.channelCount);
    if (h.initialSpeed == 0)
        return fault("initial speed is 0");
    if (h.initialTempo == 0)
        return fault("initial tempo is 0");
    if (h.flags & ~(ModuleLinearFrequencies | ModuleKeepChannelPanning | ModuleDeltaCoded | ModuleTrackerPlayback))
        return fault("unknown header flags 0x%04X", h.flags);
    if (h.songLength < 1 || h.songLength > ModuleMaxOrders)
        return fault("song length %u (1 to 256 allowed)", h.songLength);
    if (h.restartPosition >= h.songLength)
        return fault("restart position %u is not below the song length %u", h.restartPosition, h.songLength);
    if (h.instrumentCount > ModuleMaxInstruments)
        return fault("instrument count %u (up to 128 allowed)", h.instrumentCount);
    if (h.minimumPitch > h.maximumPitch)
        return fault("minimum pitch %d is above the maximum pitch %d", h.minimumPitch, h.maximumPitch);
    // Summed in 64 bits: three large 32-bit fields could otherwise wrap to an end that seems to
    // fit.
    uint64_t areaEnd = uint64_t{h.sampleDataOffset} + h.sampleBytes8 + uint64_t{2} * h.sampleValues16;
    if (h.sampleDataOffset < sizeof(ModuleHeader) || areaEnd > size)
        return fault("sample data (%u 8-bit bytes and %u 16-bit values at offset %u) is not inside the image",
                     h.sampleBytes8, h.sampleValues16, h.sampleDataOffset);

    // Orders are single bytes, so they cannot index past the 256 pattern offsets; only an offset
    // of 0, meaning no pattern, has to be caught.
    for (uint32_t i = 0; i < h.songLength; ++i)
        if (h.patternOffsets[h.orders[i]] == 0)
            return fault("song position %u plays pattern %u, which is not in the image", i, h.orders[i]);
    // Covers each pattern present, including those that no song position plays.
    for (uint32_t p = 0; p < ModuleMaxPatterns; ++p)
        if (h.patternOffsets[p] != 0)
            if (auto f = checkPattern(image, size, h, p, h.patternOffsets[p]); !f.empty())
                return f;

    // Instruments are numbered from 1 while the table starts at 0, hence k - 1.
    for (uint32_t k = 1; k <= h.instrumentCount; ++k) {
        uint32_t offset = h.instrumentOffsets[k - 1];
        if (offset == 0)
            return fault("instrument %u is missing", k);
        if (!inside(offset, sizeof(InstrumentHeader), size))
            return fault("instrument %u: offset %u is outside the image", k, offset);
        if (!outsideSampleData(h, offset, uint64_t{offset} + sizeof(InstrumentHeader)))
            return fault("instrument %u: lies inside the sample data", k);
        InstrumentHeader in;
        std::memcpy(&in, image + offset, sizeof in);
        // The header had to be inside the image before sampleCount could be read from it. The
        // product is taken in 64 bits, so a huge count fails the test instead of wrapping.
        if (!inside(uint64_t{offset} + sizeof in, uint64_t{in.sampleCount} * sizeof(SampleHeader), size))
            return fault("instrument %u: %u sample headers run past the end of the image", k, in.sampleCount);
        if (!outsideSampleData(h, offset,
                               uint64_t{offset} + sizeof in + uint64_t{in.sampleCount} * sizeof(SampleHeader)))
            return fault("instrument %u: lies inside the sample data", k);
        if (in.vibratoWaveform > 3)
            return fault("instrument %u: auto-vibrato waveform %u (0 to 3 allowed)", k, in.vibratoWaveform);
        if (auto f = checkEnvelope(in.volume, k, "volume"); !f.empty())
            return f;
        if (auto f = checkEnvelope(in.panning, k, "panning"); !f.empty())
            return f;
        for (uint32_t s = 0; s < in.sampleCount; ++s) {
            SampleHeader sample;
            std::memcpy(&sample, image + offset + sizeof in + s * sizeof(SampleHeader), sizeof sample);
            if (auto f = checkSample(h, sample, k, s); !f.empty())
                return f;
        }
    }
    return {};
}

// Takes no size and tests nothing but the magic, so an image from elsewhere must pass
// validateModule first. player must point to a constructed PlayerState, as its destructor is run
// here. The player keeps a pointer to the image, not a copy, so the caller must keep the memory
// alive and writable.
bool loadModule(uint8_t* image, PlayerState* player)
{
    musicAttach(player);
    // A fresh record: zeros everywhere, atomics included.
    player->~PlayerState();
    new (player) PlayerState{};
    player->masterVolume = 64;
    // Stays 0 for a null image, which then takes the same path as one with the wrong magic.
    uint32_t magic = 0;
    if (image)
        std::memcpy(&magic, image, 4);
    if (magic != ModuleMagic) {
        player->playing.store(0, std::memory_order_release);
        return false;
    }
    // Copied before the delta flag is cleared below, so the player's copy of the flags still shows
    // it while the image's does not.
    std::memcpy(&player->header, image, sizeof(ModuleHeader));
    player->image = image;
    // The offset tables stay offsets; moduleInstrument / modulePattern / moduleSample resolve them.
    ModuleHeader* stored = reinterpret_cast<ModuleHeader*>(image);
    if (stored->flags & ModuleDeltaCoded) {
        stored->flags = static_cast<uint16_t>(stored->flags & ~ModuleDeltaCoded);   // decode once only
        uint8_t* area = image + player->header.sampleDataOffset;
        detail::deltaDecode8(area, player->header.sampleBytes8);
        // The 16-bit values follow the 8-bit bytes directly, and their sum starts again from 0.
        detail::deltaDecode16(area + player->header.sampleBytes8, player->header.sampleValues16);
    }
    buildWaveTables(*player);
    // Loading does not start the song. The release order makes the writes above visible to a
    // thread that reads this value with acquire.
    player->playing.store(0, std::memory_order_release);
    return true;
}
