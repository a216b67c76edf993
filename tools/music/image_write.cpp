// Writes the module image from the in-memory song: orders, patterns re-packed as events, instruments
// with per-point envelope tick counts, samples cut at their loop end with two values stored after each
// end, delta-coded.
#include <algorithm>
#include <cstring>
#include <map>

#include "music/xm_song.h"
#include "sound/effects.h"
#include "sound/module.h"

namespace music::detail {

namespace {

void put32(std::vector<uint8_t>& image, std::size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

// XM's auto-vibrato types (sine, square, ramp down, ramp up) onto the wave tables by shape.
uint8_t vibratoWaveform(uint8_t xmType, Warnings& warn)
{
    static const uint8_t map[4] = {0, 2, 3, 1};
    if (xmType > 3) {
        warn.add("auto-vibrato type " + std::to_string(xmType) + " is not one of 0 to 3; sine used");
        return 0;
    }
    return map[xmType];
}

Envelope convertEnvelope(const EnvelopeIn& in, bool isVolume, uint32_t instrument, Warnings& warn)
{
    Envelope e{};
    e.sustain = 255;
    e.loopEnd = 255;
    const uint16_t neutral = isVolume ? 64 : 32;
    const char* which = isVolume ? "volume" : "panning";
    std::string where = "instrument " + std::to_string(instrument) + ": " + which + " envelope";
    if (!(in.type & 0x01) || in.count == 0) {
        e.points[0].value = neutral;
        return e;
    }
    uint32_t count = in.count;
    if (count > 12) {
        warn.add(where + " has more than 12 points; the first 12 kept");
        count = 12;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t value = in.y[i];
        if (value > 64) {
            warn.add(where + " value above 64 clamped");
            value = 64;
        }
        e.points[i].value = value;
        if (i + 1 < count) {
            if (in.x[i + 1] < in.x[i]) {
                warn.add(where + " point positions going backwards taken as 0 ticks");
                e.points[i].ticks = 0;
            } else {
                e.points[i].ticks = static_cast<uint16_t>(in.x[i + 1] - in.x[i]);
            }
        }
    }
    if (count == 1) {
        // One point that holds for ever; a second equal point keeps it an envelope (so a key release
        // fades the note instead of cutting it).
        e.points[0].ticks = 1;
        e.points[1].value = e.points[0].value;
        count = 2;
    }
    e.last = static_cast<uint8_t>(count - 1);
    if (in.type & 0x02) {
        if (in.sustain <= e.last)
            e.sustain = in.sustain;
        else
            warn.add(where + " sustain point beyond its last point dropped");
    }
    if (in.type & 0x04) {
        if (in.loopStart <= in.loopEnd && in.loopEnd <= e.last) {
            e.loopStart = in.loopStart;
            e.loopEnd = in.loopEnd;
        } else {
            warn.add(where + " loop outside its points dropped");
        }
    }
    return e;
}

// Maps an XM effect onto the image's codes; false when the replayer would ignore it.
bool convertEffect(uint8_t effect, uint8_t parameter, const XmOptions& options, uint8_t& code, uint8_t& argument,
                   Warnings& warn)
{
    if (effect == 0 && parameter == 0)
        return false;
    if (effect == 0x0E) {
        code = static_cast<uint8_t>(EffectExtended + (parameter >> 4));
        argument = parameter & 0x0F;
    } else if (effect == EffectPanningSlide) {
        // The tracker slides right by x when x is set (y is then ignored) and left by y otherwise;
        // the replayer reads the nibbles the other way round, so they swap (Pxy with both set keeps
        // only its right slide).
        code = effect;
        argument = static_cast<uint8_t>(parameter >> 4 ? parameter >> 4 : parameter << 4);
    } else {
        code = effect;
        argument = parameter;
    }
    static const char* const names = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    auto name = [&] {
        if (effect == 0x0E)
            return std::string("E") + names[parameter >> 4] + "x";
        return effect < 36 ? std::string(1, names[effect]) + "xx" : "effect " + std::to_string(effect);
    };
    if (effect > 0x23) {
        warn.add(name() + " is not an XM effect; dropped");
        return false;
    }
    if (!effectIsPlayed(code)) {
        warn.add(name() + " is not played by the replayer; dropped");
        return false;
    }
    // The waveform choices stay in the image; without tracker playback vibrato and tremolo always use
    // the sine table.
    if (!options.trackerPlayback && (code == EffectVibratoWaveform || code == EffectTremoloWaveform))
        warn.add(name() + " (waveform choice) has no effect in the replayer");
    return true;
}

}   // namespace

// In the tracker every instrument number from 1 to 128 names an instrument, and one without
// samples plays silence: its note stops the channel's sound, and later notes without an instrument
// number stay silent. The image keeps that by giving each such instrument, up to the highest number
// the patterns use, one empty sample.
void fillEmptyInstruments(Song& song)
{
    std::size_t highest = song.instruments.size();
    for (const Pattern& pattern : song.patterns)
        for (const Cell& c : pattern.cells)
            highest = std::max<std::size_t>(highest, std::min<std::size_t>(c.instrument, ModuleMaxInstruments));
    song.instruments.resize(highest);
    for (Instrument& in : song.instruments)
        if (in.samples.empty()) {
            in.samples.emplace_back();
            std::memset(in.keyMap, 0, sizeof in.keyMap);
        }
}

void applyFinetunes(Song& song, Warnings& warn)
{
    std::map<std::pair<uint32_t, int8_t>, uint8_t> copies;   // (instrument number, finetune) -> the copy's number
    for (Pattern& pattern : song.patterns)
        for (Cell& c : pattern.cells) {
            if (c.effect != 0x0E || c.parameter >> 4 != 5)
                continue;
            const int8_t finetune = static_cast<int8_t>((c.parameter & 0x0F) * 16 - 128);
            if (c.note == 0 || c.note > 96 || c.instrument == 0 || c.instrument > song.instruments.size()) {
                warn.add(c.note == 0 || c.note > 96
                             ? "E5x without a note beside it has no effect; dropped"
                             : "E5x beside a note without instrument number is not played; dropped");
                c.effect = c.parameter = 0;
                continue;
            }
            const auto key = std::make_pair(uint32_t{c.instrument}, finetune);
            auto found = copies.find(key);
            if (found == copies.end()) {
                const Instrument& original = song.instruments[c.instrument - 1];
                bool same = true;
                for (const Sample& s : original.samples)
                    same = same && s.finetune == finetune;
                if (same) {
                    found = copies.emplace(key, c.instrument).first;
                } else if (song.instruments.size() >= ModuleMaxInstruments) {
                    warn.add("E5x needs more instruments than the image's 128; the rest play without their finetune");
                    c.effect = c.parameter = 0;
                    continue;
                } else {
                    Instrument copy = original;
                    for (Sample& s : copy.samples)
                        s.finetune = finetune;
                    song.instruments.push_back(std::move(copy));
                    found = copies.emplace(key, static_cast<uint8_t>(song.instruments.size())).first;
                }
            }
            c.instrument = found->second;
            c.effect = c.parameter = 0;
        }
}

struct SampleSlot {
    const Sample* sample;
    uint32_t end;   // values played: the loop end when looped, else the length
    uint32_t loopStart;
    uint8_t flags;
    uint32_t number;   // sample table index
};

void writeImage(const Song& song, const XmOptions& options, XmConversion& out, Warnings& warn)
{
    XmSummary& s = out.summary;
    ModuleHeader h{};
    h.magic = ModuleMagic;
    uint32_t channels = song.channels;
    if (channels > ModuleMaxChannels) {
        warn.add(std::to_string(channels) + " channels: channels 33 and above dropped");
        channels = ModuleMaxChannels;
    }
    uint32_t songLength = s.orders;
    if (songLength == 0) {
        warn.add("empty order table: pattern 0 played once");
        songLength = 1;
    }
    uint32_t restart = s.restart;
    if (restart >= songLength) {
        warn.add("restart position " + std::to_string(restart) + " is beyond the song; 0 used");
        restart = 0;
    }
    uint32_t speed = s.speed, tempo = s.tempo;
    if (speed == 0 || speed > 255) {
        warn.add("initial speed " + std::to_string(speed) + " replaced by 6");
        speed = 6;
    }
    if (tempo == 0 || tempo > 255) {
        warn.add("initial tempo " + std::to_string(tempo) + " replaced by 125");
        tempo = 125;
    }
    uint32_t instruments = static_cast<uint32_t>(song.instruments.size());
    if (instruments > ModuleMaxInstruments) {
        warn.add(std::to_string(instruments) + " instruments: instruments 129 and above dropped");
        instruments = ModuleMaxInstruments;
    }
    const bool linear = s.flags & 1;
    h.songLength = songLength;
    h.restartPosition = restart;
    h.channelCount = channels;
    h.instrumentCount = instruments;
    h.initialSpeed = static_cast<uint8_t>(speed);
    h.initialTempo = static_cast<uint8_t>(tempo);
    h.flags = static_cast<uint16_t>((linear ? ModuleLinearFrequencies : 0) | ModuleDeltaCoded |
                                    (options.trackerPlayback ? ModuleTrackerPlayback : 0));
    // The pitch range the effects keep to: linear pitches -18,432 to 24,576, or the periods of the same
    // pitches (pitchToLinear of their negation: 107 to 1,753,088).
    h.minimumPitch = linear ? -18432 : 107;
    h.maximumPitch = linear ? 24576 : 1753088;
    std::memset(h.initialPanning, 128, sizeof h.initialPanning);

    // Orders: patterns that the file does not have play as one empty pattern of 64 rows.
    uint32_t patternCount = static_cast<uint32_t>(song.patterns.size());
    bool needEmpty = false;
    for (uint32_t i = 0; i < songLength; ++i) {
        h.orders[i] = song.orders[i];
        if (song.orders[i] >= patternCount)
            needEmpty = true;
    }
    if (needEmpty)
        warn.add("the order table names patterns the file does not have; they play as empty patterns");

    std::vector<uint8_t> image(sizeof(ModuleHeader));

    // Instruments and their sample headers; sample numbers in the order samples are stored.
    std::vector<SampleSlot> slots8, slots16;
    std::vector<std::vector<SampleSlot*>> perInstrument(instruments);
    std::vector<SampleSlot> allSlots;
    allSlots.reserve(s.samples);
    uint32_t nextNumber = 0;
    for (uint32_t k = 0; k < instruments; ++k) {
        const Instrument& in = song.instruments[k];
        for (uint32_t si = 0; si < in.samples.size(); ++si) {
            if (nextNumber >= ModuleMaxSamples) {
                warn.add("more than 2,048 samples: the rest dropped");
                break;
            }
            const Sample& smp = in.samples[si];
            SampleSlot slot{&smp, static_cast<uint32_t>(smp.values.size()), 0, 0, nextNumber++};
            if (smp.is16)
                slot.flags |= Sample16Bit;
            uint32_t loopType = smp.type & 3;
            if (loopType != 0) {
                uint32_t start = smp.loopStart, length = smp.loopLength;
                std::string where = "instrument " + std::to_string(k + 1) + " sample " + std::to_string(si + 1);
                if (start >= slot.end) {
                    if (length != 0)
                        warn.add(where + ": loop starts beyond the sample; loop dropped");
                    length = 0;
                } else if (length > slot.end - start) {
                    warn.add(where + ": loop runs past the sample; cut at its end");
                    length = slot.end - start;
                }
                if (length > 0) {
                    slot.loopStart = start;
                    slot.end = start + length;   // what lies after the loop is never played
                    slot.flags |= SampleLooped;
                    if (loopType >= 2)
                        slot.flags |= SamplePingPong;
                }
            }
            allSlots.push_back(slot);
        }
    }
    {
        std::size_t at = 0;
        for (uint32_t k = 0; k < instruments; ++k) {
            const Instrument& in = song.instruments[k];
            for (uint32_t si = 0; si < in.samples.size() && at < allSlots.size(); ++si)
                perInstrument[k].push_back(&allSlots[at++]);
        }
    }

    for (uint32_t k = 0; k < instruments; ++k) {
        const Instrument& in = song.instruments[k];
        InstrumentHeader ih{};
        ih.sampleCount = static_cast<uint32_t>(perInstrument[k].size());
        std::memcpy(ih.keyMap, in.keyMap, 96);
        ih.fadeOut = in.fadeOut;
        ih.vibratoWaveform = vibratoWaveform(in.vibratoType, warn);
        ih.vibratoSweep = in.vibratoSweep;
        ih.vibratoDepth = in.vibratoDepth;
        ih.vibratoRate = in.vibratoRate;
        ih.volume = convertEnvelope(in.volume, true, k + 1, warn);
        ih.panning = convertEnvelope(in.panning, false, k + 1, warn);
        h.instrumentOffsets[k] = static_cast<uint32_t>(image.size());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&ih);
        image.insert(image.end(), p, p + sizeof ih);
        for (const SampleSlot* slot : perInstrument[k]) {
            const Sample& smp = *slot->sample;
            SampleHeader sh{};
            sh.loopStart = slot->loopStart;
            sh.end = slot->end;
            sh.flags = slot->flags;
            sh.defaultVolume = std::min<uint8_t>(smp.volume, 64);
            if (smp.volume > 64)
                warn.add("sample volume above 64 clamped");
            sh.defaultPanning = smp.panning;
            sh.relativePitch = static_cast<int16_t>(smp.relativeNote * 256 + smp.finetune * 2);
            sh.sampleNumber = static_cast<uint16_t>(slot->number);
            const uint8_t* q = reinterpret_cast<const uint8_t*>(&sh);
            image.insert(image.end(), q, q + sizeof sh);
        }
    }

    // Patterns, re-packed as events; an empty one stands in for missing patterns.
    auto writePattern = [&](const Pattern* pattern) {
        uint32_t offset = static_cast<uint32_t>(image.size());
        uint32_t rows = pattern ? pattern->rows : 64;
        image.resize(image.size() + 4);
        put32(image, offset, rows);
        for (uint32_t row = 0; pattern && row < rows; ++row) {
            for (uint32_t ch = 0; ch < std::min(song.channels, channels); ++ch) {
                const Cell& c = pattern->cells[std::size_t{row} * song.channels + ch];
                uint8_t note = c.note;
                if (note > NoteKeyRelease) {
                    warn.add("notes above 97 dropped");
                    note = 0;
                }
                uint8_t code = 0, argument = 0;
                bool effect = convertEffect(c.effect, c.parameter, options, code, argument, warn);
                // Beside a volume column tone portamento the tracker ignores the speed of 3xx: the
                // two slide at the volume column's speed, each once per tick.
                if (effect && code == EffectTonePortamento && c.volume >= 0xF0)
                    argument = 0;
                bool hasNote = note != 0 || c.instrument != 0;
                bool hasVolume = c.volume >= 0x10;
                if (!hasNote && !hasVolume && !effect)
                    continue;
                uint8_t head = static_cast<uint8_t>(ch | (hasNote ? EventHasNote : 0) |
                                                    (hasVolume ? EventHasVolume : 0) | (effect ? EventHasEffect : 0));
                image.push_back(head);
                if (hasNote) {
                    image.push_back(note);
                    image.push_back(c.instrument);
                }
                if (hasVolume)
                    image.push_back(c.volume);
                if (effect) {
                    image.push_back(code);
                    image.push_back(argument);
                }
            }
            image.push_back(0);
        }
        if (!pattern)
            image.insert(image.end(), rows, 0);
        return offset;
    };
    if (song.channels > channels) {
        for (const Pattern& pattern : song.patterns)
            for (uint32_t row = 0; row < pattern.rows; ++row)
                for (uint32_t ch = channels; ch < song.channels; ++ch) {
                    const Cell& c = pattern.cells[std::size_t{row} * song.channels + ch];
                    if (c.note || c.instrument || c.volume || c.effect || c.parameter) {
                        warn.add("events in channels 33 and above dropped");
                        row = pattern.rows - 1;
                        break;
                    }
                }
    }
    for (uint32_t p = 0; p < patternCount; ++p)
        h.patternOffsets[p] = writePattern(&song.patterns[p]);
    if (needEmpty) {
        uint32_t empty = writePattern(nullptr);
        for (uint32_t i = 0; i < songLength; ++i)
            if (song.orders[i] >= patternCount)
                h.patternOffsets[song.orders[i]] = empty;
    }
    h.patternCount = patternCount;

    // Sample data: all 8-bit samples, then (from an even offset) all 16-bit samples. After each end two
    // more values: the loop start's value for a forward loop, else the last value, twice.
    auto stored = [](const SampleSlot& slot, uint32_t i) -> int32_t {
        const std::vector<int16_t>& v = slot.sample->values;
        if (i < slot.end)
            return v[i];
        if (slot.end == 0)
            return 0;
        if ((slot.flags & SampleLooped) && !(slot.flags & SamplePingPong))
            return v[slot.loopStart];
        return v[slot.end - 1];
    };
    h.sampleDataOffset = static_cast<uint32_t>(image.size());
    uint32_t bytes8 = 0;
    uint8_t previous8 = 0;
    for (const SampleSlot& slot : allSlots) {
        if (slot.flags & Sample16Bit)
            continue;
        h.sampleOffsets[slot.number] = static_cast<uint32_t>(image.size());
        for (uint32_t i = 0; i < slot.end + 2; ++i) {
            uint8_t v = static_cast<uint8_t>(stored(slot, i));
            image.push_back(static_cast<uint8_t>(v - previous8));
            previous8 = v;
        }
        bytes8 += slot.end + 2;
    }
    if (bytes8 % 2 != 0) {
        image.push_back(0);   // the difference 0 keeps the stream's last value
        ++bytes8;
    }
    uint32_t values16 = 0;
    uint16_t previous16 = 0;
    for (const SampleSlot& slot : allSlots) {
        if (!(slot.flags & Sample16Bit))
            continue;
        h.sampleOffsets[slot.number] = static_cast<uint32_t>(image.size());
        for (uint32_t i = 0; i < slot.end + 2; ++i) {
            uint16_t v = static_cast<uint16_t>(stored(slot, i));
            uint16_t d = static_cast<uint16_t>(v - previous16);
            image.push_back(static_cast<uint8_t>(d));
            image.push_back(static_cast<uint8_t>(d >> 8));
            previous16 = v;
        }
        values16 += slot.end + 2;
    }
    h.sampleBytes8 = bytes8;
    h.sampleValues16 = values16;
    std::memcpy(image.data(), &h, sizeof h);
    s.bytes = image.size();
    out.image = std::move(image);
}

}   // namespace music::detail
