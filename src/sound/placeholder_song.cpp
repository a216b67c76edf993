// A stand-in for the intro's song: a small valid module image built at start-up, so the music
// position moves as the real song's would (two orders of 64 rows, speed 6, tempo 120) with a
// quiet looped tone on every fourth row.
#include <cstring>

#include "sound/builtin.h"
#include "sound/module.h"

namespace {

constexpr uint32_t Rows = 64;
constexpr uint32_t ToneLength = 32;

// The whole image: header, one instrument with one sample, one pattern, the sample data.
struct [[gnu::packed]] PlaceholderImage {
    ModuleHeader header;
    InstrumentHeader instrument;
    SampleHeader sample;
    uint32_t rowCount;
    uint8_t rows[Rows / 4 * 3 + Rows];   // a 3-byte event on rows 0, 4, 8, ..., and each row's end
    int8_t tone[ToneLength + 2];         // one cycle of a triangle, then the two values after its end
};

}   // namespace

alignas(16) uint8_t builtinModule[sizeof(PlaceholderImage)];
const uint32_t builtinModuleSize = sizeof(PlaceholderImage);

namespace {

// Fills builtinModule before main runs; loading later decodes nothing (the data is not delta-coded).
const bool placeholderBuilt = [] {
    PlaceholderImage image{};
    ModuleHeader& h = image.header;
    h.magic = ModuleMagic;
    h.songLength = 2;
    h.restartPosition = 0;
    h.channelCount = 1;
    h.patternCount = 1;
    h.instrumentCount = 1;
    h.initialSpeed = 6;
    h.initialTempo = 120;
    h.flags = ModuleLinearFrequencies;
    h.sampleDataOffset = offsetof(PlaceholderImage, tone);
    h.sampleBytes8 = ToneLength + 2;
    h.sampleValues16 = 0;
    h.minimumPitch = -18432;
    h.maximumPitch = 24576;
    std::memset(h.initialPanning, 128, sizeof h.initialPanning);
    h.instrumentOffsets[0] = offsetof(PlaceholderImage, instrument);
    h.patternOffsets[0] = offsetof(PlaceholderImage, rowCount);
    h.sampleOffsets[0] = offsetof(PlaceholderImage, tone);

    InstrumentHeader& in = image.instrument;
    in.sampleCount = 1;
    in.fadeOut = 1024;
    in.volume.sustain = 255;
    in.volume.loopEnd = 255;
    in.volume.points[0].value = 64;
    in.panning.sustain = 255;
    in.panning.loopEnd = 255;
    in.panning.points[0].value = 32;

    SampleHeader& s = image.sample;
    s.loopStart = 0;
    s.end = ToneLength;
    s.flags = SampleLooped;
    s.defaultVolume = 24;
    s.defaultPanning = 128;
    s.relativePitch = 0;
    s.sampleNumber = 0;

    image.rowCount = Rows;
    static const uint8_t notes[4] = {37, 44, 49, 44};   // C, G, C, G an octave apart
    uint8_t* row = image.rows;
    for (uint32_t r = 0; r < Rows; ++r) {
        if (r % 4 == 0) {
            *row++ = EventHasNote;   // channel 0
            *row++ = notes[(r / 4) % 4];
            *row++ = 1;
        }
        *row++ = 0;
    }
    for (uint32_t i = 0; i < ToneLength; ++i) {
        int v = i < ToneLength / 2 ? static_cast<int>(i) * 8 - 64 : 191 - static_cast<int>(i) * 8;
        image.tone[i] = static_cast<int8_t>(v);
    }
    image.tone[ToneLength] = image.tone[0];   // a forward loop carries on with its start
    image.tone[ToneLength + 1] = image.tone[0];
    std::memcpy(builtinModule, &image, sizeof image);
    return true;
}();

}   // namespace
