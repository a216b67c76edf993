// The tests' one writer of module images, built in memory with exactly the bytes a test needs:
// Module lays out any song of a few rows, instruments and samples; OneSampleSong is the shorthand
// for one instrument with one looped 8-bit sample and events that carry their row, and Player
// loads one and steps it tick by tick.
//
//   Module m; m.patterns = ...; m.instruments = {...};   m.build() is the image
//   OneSampleSong s; s.patterns = {{RowEvent{row, channel, note, instrument, volume, effect, parameter}}};
//   buildImage(s), or Player player(s); player.nextRow(); player.channel(0)...
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/module.h"
#include "sound/replayer.h"

namespace testmodule {

struct Event {
    uint8_t channel;
    int note = -1;   // -1: no note/instrument bytes
    uint8_t instrument = 0;
    int volume = -1;   // -1: no volume byte
    int effect = -1;   // -1: no effect bytes
    uint8_t parameter = 0;
};

struct Pattern {
    uint32_t rows = 1;
    std::vector<std::vector<Event>> events;   // per row (may be shorter than rows)
};

struct Sample {
    std::vector<int16_t> values;   // every stored value, the two after the end included
    bool is16 = false;
    uint32_t loopStart = 0;
    uint32_t end = 0;
    uint8_t flags = 0;   // SampleLooped | SamplePingPong (Sample16Bit is set from is16)
    uint8_t volume = 64;
    uint8_t panning = 128;
    int16_t relativePitch = 0;
};

struct Instrument {
    uint8_t keyMap[96] = {};
    uint16_t fadeOut = 0;
    uint8_t vibratoWaveform = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    Envelope volume = flat(64);
    Envelope panning = flat(32);
    std::vector<Sample> samples;

    static Envelope flat(uint16_t value)
    {
        Envelope e{};
        e.sustain = 255;
        e.loopEnd = 255;
        e.points[0].value = value;
        return e;
    }
};

// A sample of `length` values plus the two stored after its end (the last value repeated).
inline Sample sampleOf(std::vector<int16_t> played, bool is16 = true)
{
    Sample s;
    s.is16 = is16;
    s.end = static_cast<uint32_t>(played.size());
    s.values = played;
    int16_t last = played.empty() ? 0 : played.back();
    s.values.push_back(last);
    s.values.push_back(last);
    return s;
}

struct Module {
    uint32_t channels = 4;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint16_t flags = ModuleLinearFrequencies;
    int32_t minimumPitch = -18432;
    int32_t maximumPitch = 24576;
    uint32_t restart = 0;
    std::vector<uint8_t> orders = {0};
    std::vector<Pattern> patterns = {Pattern{}};
    std::vector<Instrument> instruments;

    std::vector<uint8_t> build() const
    {
        ModuleHeader h{};
        h.magic = ModuleMagic;
        h.songLength = static_cast<uint32_t>(orders.size());
        h.restartPosition = restart;
        h.channelCount = channels;
        h.patternCount = static_cast<uint32_t>(patterns.size());
        h.instrumentCount = static_cast<uint32_t>(instruments.size());
        h.initialSpeed = speed;
        h.initialTempo = tempo;
        h.flags = flags;
        h.minimumPitch = minimumPitch;
        h.maximumPitch = maximumPitch;
        std::memset(h.initialPanning, 128, sizeof h.initialPanning);
        for (std::size_t i = 0; i < orders.size(); ++i)
            h.orders[i] = orders[i];
        std::vector<uint8_t> image(sizeof h);
        auto append = [&](const void* p, std::size_t n) {
            const uint8_t* b = static_cast<const uint8_t*>(p);
            image.insert(image.end(), b, b + n);
        };
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            h.patternOffsets[p] = static_cast<uint32_t>(image.size());
            append(&patterns[p].rows, 4);
            for (uint32_t r = 0; r < patterns[p].rows; ++r) {
                if (r < patterns[p].events.size())
                    for (const Event& e : patterns[p].events[r]) {
                        uint8_t head = static_cast<uint8_t>(e.channel | (e.note >= 0 ? EventHasNote : 0) |
                                                            (e.volume >= 0 ? EventHasVolume : 0) |
                                                            (e.effect >= 0 ? EventHasEffect : 0));
                        image.push_back(head);
                        if (e.note >= 0) {
                            image.push_back(static_cast<uint8_t>(e.note));
                            image.push_back(e.instrument);
                        }
                        if (e.volume >= 0)
                            image.push_back(static_cast<uint8_t>(e.volume));
                        if (e.effect >= 0) {
                            image.push_back(static_cast<uint8_t>(e.effect));
                            image.push_back(e.parameter);
                        }
                    }
                image.push_back(0);
            }
        }
        // Sample numbers in instrument order; the data area holds the 8-bit samples, then the 16-bit ones.
        std::vector<const Sample*> all;
        for (std::size_t k = 0; k < instruments.size(); ++k) {
            const Instrument& in = instruments[k];
            InstrumentHeader ih{};
            ih.sampleCount = static_cast<uint32_t>(in.samples.size());
            std::memcpy(ih.keyMap, in.keyMap, 96);
            ih.fadeOut = in.fadeOut;
            ih.vibratoWaveform = in.vibratoWaveform;
            ih.vibratoSweep = in.vibratoSweep;
            ih.vibratoDepth = in.vibratoDepth;
            ih.vibratoRate = in.vibratoRate;
            ih.volume = in.volume;
            ih.panning = in.panning;
            h.instrumentOffsets[k] = static_cast<uint32_t>(image.size());
            append(&ih, sizeof ih);
            for (const Sample& s : in.samples) {
                SampleHeader sh{};
                sh.loopStart = s.loopStart;
                sh.end = s.end;
                sh.flags = static_cast<uint8_t>(s.flags | (s.is16 ? Sample16Bit : 0));
                sh.defaultVolume = s.volume;
                sh.defaultPanning = s.panning;
                sh.relativePitch = s.relativePitch;
                sh.sampleNumber = static_cast<uint16_t>(all.size());
                all.push_back(&s);
                append(&sh, sizeof sh);
            }
        }
        h.sampleDataOffset = static_cast<uint32_t>(image.size());
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t n = 0; n < all.size(); ++n) {
                const Sample& s = *all[n];
                if (s.is16 != (pass == 1))
                    continue;
                h.sampleOffsets[n] = static_cast<uint32_t>(image.size());
                for (int16_t v : s.values) {
                    if (s.is16) {
                        append(&v, 2);
                        h.sampleValues16++;
                    } else {
                        image.push_back(static_cast<uint8_t>(v));
                        h.sampleBytes8++;
                    }
                }
            }
        std::memcpy(image.data(), &h, sizeof h);
        return image;
    }
};

inline ModuleHeader headerOf(const std::vector<uint8_t>& image)
{
    ModuleHeader h;
    std::memcpy(&h, image.data(), sizeof h);
    return h;
}

inline void setHeader(std::vector<uint8_t>& image, const ModuleHeader& h) { std::memcpy(image.data(), &h, sizeof h); }

// ---- The one-instrument shorthand ----------------------------------------------------------

struct RowEvent {
    uint8_t row = 0;
    uint8_t channel = 0;
    uint8_t note = 0;   // 0 none, 1 to 96, 97 key release
    uint8_t instrument = 0;
    int volume = -1;   // volume column byte, -1 for none
    int effect = -1;   // effect code, -1 for none
    uint8_t parameter = 0;
};

struct OneSampleSong {
    uint32_t channels = 2;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint16_t flags = ModuleLinearFrequencies;
    int16_t relativePitch = 0;
    uint8_t defaultVolume = 64;
    uint8_t defaultPanning = 128;
    int32_t minimumPitch = -18432;
    int32_t maximumPitch = 24576;
    uint32_t rows = 64;                            // rows of every pattern
    std::vector<std::vector<RowEvent>> patterns;   // pattern number -> its events
    std::vector<uint8_t> orders;                   // empty: one order per pattern, in turn
    std::vector<int8_t> sample;                    // the looped sample's values; empty for a square wave

    // The same song as a Module: each row's events in channel order, channels beyond the song's
    // left out; the two values stored after the sample's end are its first two, as the loop
    // goes on.
    Module module() const
    {
        Module m;
        m.channels = channels;
        m.speed = speed;
        m.tempo = tempo;
        m.flags = flags;
        m.minimumPitch = minimumPitch;
        m.maximumPitch = maximumPitch;
        m.orders = orders;
        if (m.orders.empty())
            for (size_t i = 0; i < patterns.size(); ++i)
                m.orders.push_back(static_cast<uint8_t>(i));
        m.patterns.clear();
        for (const std::vector<RowEvent>& events : patterns) {
            Pattern p;
            p.rows = rows;
            p.events.resize(rows);
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < channels; ++c)
                    for (const RowEvent& e : events) {
                        if (e.row != r || e.channel != c)
                            continue;
                        const bool hasNote = e.note || e.instrument;
                        p.events[r].push_back(
                            Event{e.channel, hasNote ? e.note : -1, e.instrument, e.volume, e.effect, e.parameter});
                    }
            m.patterns.push_back(p);
        }

        std::vector<int8_t> values = sample;
        if (values.empty())   // a square wave
            for (uint32_t i = 0; i < 32; ++i)
                values.push_back(static_cast<int8_t>(i < 16 ? 100 : -100));
        Sample s;
        s.is16 = false;
        s.end = static_cast<uint32_t>(values.size());
        for (uint32_t i = 0; i < s.end + 2; ++i)
            s.values.push_back(values[i % s.end]);
        s.flags = SampleLooped;
        s.volume = defaultVolume;
        s.panning = defaultPanning;
        s.relativePitch = relativePitch;
        Instrument in;
        in.samples = {s};
        m.instruments = {in};
        return m;
    }
};

inline std::vector<uint8_t> buildImage(const OneSampleSong& song) { return song.module().build(); }

// A loaded and started player for one song; tick() advances it exactly one tick.
struct Player {
    std::vector<uint8_t> image;
    std::unique_ptr<PlayerState> state = std::make_unique<PlayerState>();

    explicit Player(const OneSampleSong& song) : image(buildImage(song))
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
        do
            tick();
        while (!state->rowTick);
    }
};

// The pitch a note gets from the replayer: linear pitch, or a period without linear frequencies.
inline int32_t notePitch(const OneSampleSong& song, int note)
{
    int32_t p = static_cast<int16_t>(12288 - ((note - 1) * 256 + song.relativePitch));
    return (song.flags & ModuleLinearFrequencies) ? p : static_cast<int32_t>(pitchToLinear(-p));
}

}   // namespace testmodule
