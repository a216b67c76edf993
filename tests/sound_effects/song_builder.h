// Small in-memory module images for the effect and output tests: a few channels, patterns written
// as lists of events, one instrument with one looped 8-bit sample.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "sound/module.h"
#include "sound/replayer.h"

namespace testsong {

struct Event {
    uint8_t row = 0;
    uint8_t channel = 0;
    uint8_t note = 0;          // 0 none, 1 to 96, 97 key release
    uint8_t instrument = 0;
    int volume = -1;           // volume column byte, -1 for none
    int effect = -1;           // effect code, -1 for none
    uint8_t parameter = 0;
};

struct Song {
    uint32_t channels = 2;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint16_t flags = ModuleLinearFrequencies;
    int16_t relativePitch = 0;
    uint8_t defaultVolume = 64;
    uint8_t defaultPanning = 128;
    int32_t minimumPitch = -18432;
    int32_t maximumPitch = 24576;
    uint32_t rows = 64;                        // rows of every pattern
    std::vector<std::vector<Event>> patterns;  // pattern number -> its events
    std::vector<uint8_t> orders;               // empty: one order per pattern, in turn
    std::vector<int8_t> sample;                // the looped sample's values; empty for a square wave
};

// Lays the song out as a module image: header, instrument, sample header, patterns, sample data.
inline std::vector<uint8_t> buildImage(const Song& song)
{
    std::vector<int8_t> values = song.sample;
    if (values.empty())   // a square wave
        for (uint32_t i = 0; i < 32; ++i) values.push_back(static_cast<int8_t>(i < 16 ? 100 : -100));
    const uint32_t SampleLength = static_cast<uint32_t>(values.size());
    std::vector<uint8_t> image(sizeof(ModuleHeader) + sizeof(InstrumentHeader) + sizeof(SampleHeader));
    ModuleHeader h{};
    h.magic = ModuleMagic;
    std::vector<uint8_t> orders = song.orders;
    if (orders.empty())
        for (size_t i = 0; i < song.patterns.size(); ++i) orders.push_back(static_cast<uint8_t>(i));
    h.songLength = static_cast<uint32_t>(orders.size());
    h.restartPosition = 0;
    h.channelCount = song.channels;
    h.patternCount = static_cast<uint32_t>(song.patterns.size());
    h.instrumentCount = 1;
    h.initialSpeed = song.speed;
    h.initialTempo = song.tempo;
    h.flags = song.flags;
    h.minimumPitch = song.minimumPitch;
    h.maximumPitch = song.maximumPitch;
    std::memset(h.initialPanning, 128, sizeof h.initialPanning);
    std::memcpy(h.orders, orders.data(), orders.size());
    h.instrumentOffsets[0] = sizeof(ModuleHeader);

    InstrumentHeader in{};
    in.sampleCount = 1;
    in.volume.sustain = in.volume.loopEnd = 255;
    in.volume.points[0].value = 64;
    in.panning.sustain = in.panning.loopEnd = 255;
    in.panning.points[0].value = 32;
    SampleHeader s{};
    s.loopStart = 0;
    s.end = SampleLength;
    s.flags = SampleLooped;
    s.defaultVolume = song.defaultVolume;
    s.defaultPanning = song.defaultPanning;
    s.relativePitch = song.relativePitch;
    std::memcpy(image.data() + sizeof(ModuleHeader), &in, sizeof in);
    std::memcpy(image.data() + sizeof(ModuleHeader) + sizeof in, &s, sizeof s);

    for (size_t p = 0; p < song.patterns.size(); ++p) {
        h.patternOffsets[p] = static_cast<uint32_t>(image.size());
        uint32_t rows = song.rows;
        image.insert(image.end(), {static_cast<uint8_t>(rows), static_cast<uint8_t>(rows >> 8), 0, 0});
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < song.channels; ++c) {
                for (const Event& e : song.patterns[p]) {
                    if (e.row != r || e.channel != c) continue;
                    uint8_t head = static_cast<uint8_t>(c);
                    if (e.note || e.instrument) head |= EventHasNote;
                    if (e.volume >= 0) head |= EventHasVolume;
                    if (e.effect >= 0) head |= EventHasEffect;
                    image.push_back(head);
                    if (head & EventHasNote) image.insert(image.end(), {e.note, e.instrument});
                    if (head & EventHasVolume) image.push_back(static_cast<uint8_t>(e.volume));
                    if (head & EventHasEffect) image.insert(image.end(), {static_cast<uint8_t>(e.effect), e.parameter});
                }
            }
            image.push_back(0);
        }
    }

    // The sample, and the two values after its end that the mixer's interpolation reads.
    h.sampleDataOffset = static_cast<uint32_t>(image.size());
    h.sampleBytes8 = SampleLength + 2;
    h.sampleOffsets[0] = h.sampleDataOffset;
    for (uint32_t i = 0; i < SampleLength + 2; ++i)
        image.push_back(static_cast<uint8_t>(values[i % SampleLength]));
    std::memcpy(image.data(), &h, sizeof h);
    return image;
}

// A loaded and started player for one song; tick() advances it exactly one tick.
struct Player {
    std::vector<uint8_t> image;
    std::unique_ptr<PlayerState> state = std::make_unique<PlayerState>();

    explicit Player(const Song& song) : image(buildImage(song))
    {
        loadModule(image.data(), state.get());
        musicStart(0);
    }
    PlayerState& operator*() { return *state; }
    PlayerState* operator->() { return state.get(); }
    ChannelState& channel(int c) { return state->channels[c]; }
    void tick() { playerTick(*state); }
    // Ticks through the next row's row tick (the first call reads row 0).
    void nextRow()
    {
        do tick(); while (!state->rowTick);
    }
};

// The pitch a note gets from the replayer: linear pitch, or a period without linear frequencies.
inline int32_t notePitch(const Song& song, int note)
{
    int32_t p = static_cast<int16_t>(12288 - ((note - 1) * 256 + song.relativePitch));
    return (song.flags & ModuleLinearFrequencies) ? p : static_cast<int32_t>(pitchToLinear(-p));
}

}  // namespace testsong
