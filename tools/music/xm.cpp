// Reads an Extended Module (versions 1.02 to 1.04, as FastTracker-compatible trackers save them) and
// writes the module image: orders, patterns re-packed as events, instruments with per-point envelope
// tick counts, samples cut at their loop end with two values stored after each end, delta-coded.
#include "music/xm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/printf_format.h"
#include "platform/system.h"
#include "sound/effects.h"
#include "sound/module.h"

namespace music {

namespace {

struct XmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* format, ...) KORVEX_PRINTF_FORMAT(1, 2);
[[noreturn]] void fail(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw XmError(text);
}

// A bounded cursor over the file; every read past the end is an error naming what was being read.
struct Reader {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    void need(std::size_t bytes, const char* what) const
    {
        if (at > size || bytes > size - at)
            fail("truncated file: %s needs %zu bytes at offset %zu, the file has %zu", what, bytes, at, size);
    }
    uint8_t u8(const char* what)
    {
        need(1, what);
        return data[at++];
    }
    uint16_t u16(const char* what)
    {
        need(2, what);
        uint16_t v = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32(const char* what)
    {
        need(4, what);
        uint32_t v = static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) |
                     static_cast<uint32_t>(data[at + 3]) << 24;
        at += 4;
        return v;
    }
    const uint8_t* bytes(std::size_t count, const char* what)
    {
        need(count, what);
        const uint8_t* p = data + at;
        at += count;
        return p;
    }
    void skipTo(std::size_t offset, const char* what)
    {
        if (offset > size)
            fail("truncated file: %s ends at offset %zu, the file has %zu", what, offset, size);
        at = offset;
    }
};

std::string text(const uint8_t* p, std::size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    s.resize(std::strlen(s.c_str()));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

struct Cell {
    uint8_t note, instrument, volume, effect, parameter;
};

struct Pattern {
    uint32_t rows = 64;
    std::vector<Cell> cells;   // rows * channels
};

struct EnvelopeIn {
    uint16_t x[12], y[12];
    uint8_t count, sustain, loopStart, loopEnd, type;
};

struct Sample {
    uint32_t length = 0, loopStart = 0, loopLength = 0;   // in values
    uint8_t volume = 0, type = 0, panning = 128, reserved = 0;
    int8_t finetune = 0, relativeNote = 0;
    bool is16 = false;
    bool adpcm = false;
    std::string name;
    std::vector<int16_t> values;
};

struct Instrument {
    uint8_t keyMap[96] = {};
    EnvelopeIn volume{}, panning{};
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    uint16_t fadeOut = 0;
    std::string name;
    std::vector<Sample> samples;
};

struct Song {
    XmSummary summary;
    uint8_t orders[256] = {};
    uint32_t channels = 0;   // as in the file
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;
};

class Warnings {
public:
    explicit Warnings(std::vector<std::string>& out) : out_(out) {}
    void add(const std::string& message) { counts_[message]++; }
    ~Warnings()
    {
        for (const auto& [message, count] : counts_)
            out_.push_back(count == 1 ? message : message + " (" + std::to_string(count) + " times)");
    }

private:
    std::vector<std::string>& out_;
    std::map<std::string, int> counts_;
};

void readPattern(Reader& r, Song& song, uint32_t index, bool oldLayout, Warnings& warn)
{
    char what[64];
    std::snprintf(what, sizeof what, "pattern %u header", index);
    std::size_t start = r.at;
    uint32_t headerLength = r.u32(what);
    uint8_t packing = r.u8(what);
    uint32_t rows = oldLayout ? r.u8(what) + 1u : r.u16(what);
    uint32_t packedSize = r.u16(what);
    if (headerLength < (oldLayout ? 8u : 9u))
        fail("pattern %u: header length %u is not a pattern header", index, headerLength);
    if (packing != 0)
        fail("pattern %u: unknown packing type %u", index, packing);
    if (rows < 1 || rows > 256)
        fail("pattern %u: %u rows (1 to 256 allowed)", index, rows);
    r.skipTo(start + headerLength, what);
    std::snprintf(what, sizeof what, "pattern %u data", index);
    const uint8_t* p = r.bytes(packedSize, what);
    Pattern pattern;
    pattern.rows = rows;
    pattern.cells.assign(std::size_t{rows} * song.channels, Cell{});
    std::size_t at = 0;
    if (packedSize == 0)
        return song.patterns.push_back(std::move(pattern));
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t ch = 0; ch < song.channels; ++ch) {
            if (at >= packedSize) {
                fail("pattern %u: data ends inside row %u (%u bytes for %u rows of %u channels)", index, row,
                     packedSize, rows, song.channels);
            }
            Cell cell{};
            uint8_t b = p[at++];
            auto next = [&]() -> uint8_t {
                if (at >= packedSize)
                    fail("pattern %u: data ends inside an event of row %u channel %u", index, row, ch);
                return p[at++];
            };
            if (b & 0x80) {
                if (b & 0x01)
                    cell.note = next();
                if (b & 0x02)
                    cell.instrument = next();
                if (b & 0x04)
                    cell.volume = next();
                if (b & 0x08)
                    cell.effect = next();
                if (b & 0x10)
                    cell.parameter = next();
            } else {
                cell.note = b;
                cell.instrument = next();
                cell.volume = next();
                cell.effect = next();
                cell.parameter = next();
            }
            pattern.cells[std::size_t{row} * song.channels + ch] = cell;
        }
    }
    if (at < packedSize)
        warn.add("pattern " + std::to_string(index) + ": bytes after its last row ignored");
    song.patterns.push_back(std::move(pattern));
}

void readEnvelope(const uint8_t* points, uint8_t count, uint8_t sustain, uint8_t loopStart, uint8_t loopEnd,
                  uint8_t type, EnvelopeIn& e)
{
    for (int i = 0; i < 12; ++i) {
        e.x[i] = static_cast<uint16_t>(points[4 * i] | points[4 * i + 1] << 8);
        e.y[i] = static_cast<uint16_t>(points[4 * i + 2] | points[4 * i + 3] << 8);
    }
    e.count = count;
    e.sustain = sustain;
    e.loopStart = loopStart;
    e.loopEnd = loopEnd;
    e.type = type;
}

// Reads one instrument's header and its sample headers (the sample data comes later or right after).
void readInstrumentHeader(Reader& r, Instrument& in, uint32_t index)
{
    char what[64];
    std::snprintf(what, sizeof what, "instrument %u header", index + 1);
    std::size_t start = r.at;
    uint32_t headerSize = r.u32(what);
    if (headerSize < 29 && headerSize != 0)
        fail("instrument %u: header size %u is too small", index + 1, headerSize);
    r.need(std::max<uint32_t>(headerSize, 29) - 4, what);
    in.name = text(r.data + start + 4, 22);
    r.at = start + 27;
    uint16_t sampleCount = r.u16(what);
    uint32_t sampleHeaderSize = 40;
    if (sampleCount > 0) {
        if (headerSize < 241)
            fail("instrument %u: header of %u bytes is too short for its %u samples", index + 1, headerSize,
                 sampleCount);
        sampleHeaderSize = r.u32(what);
        const uint8_t* p = r.bytes(241 - 33, what);
        std::memcpy(in.keyMap, p, 96);
        const uint8_t* v = p + 96 + 96 + 2;   // after the two point tables and the two point counts
        readEnvelope(p + 96, p[192], v[0], v[1], v[2], v[6], in.volume);
        readEnvelope(p + 144, p[193], v[3], v[4], v[5], v[7], in.panning);
        in.vibratoType = v[8];
        in.vibratoSweep = v[9];
        in.vibratoDepth = v[10];
        in.vibratoRate = v[11];
        in.fadeOut = static_cast<uint16_t>(v[12] | v[13] << 8);
        if (sampleHeaderSize < 18 || sampleHeaderSize > 1024)
            fail("instrument %u: sample header size %u", index + 1, sampleHeaderSize);
    }
    r.skipTo(start + std::max<uint32_t>(headerSize, 29), what);
    in.samples.resize(sampleCount);
    for (uint32_t s = 0; s < sampleCount; ++s) {
        std::snprintf(what, sizeof what, "instrument %u sample %u header", index + 1, s + 1);
        std::size_t sampleStart = r.at;
        r.need(sampleHeaderSize, what);
        Sample& sample = in.samples[s];
        sample.length = r.u32(what);
        sample.loopStart = r.u32(what);
        sample.loopLength = r.u32(what);
        sample.volume = r.u8(what);
        sample.finetune = static_cast<int8_t>(r.u8(what));
        sample.type = r.u8(what);
        sample.panning = r.u8(what);
        sample.relativeNote = static_cast<int8_t>(r.u8(what));
        sample.reserved = r.u8(what);
        if (sampleHeaderSize >= 40)
            sample.name = text(r.data + sampleStart + 18, 22);
        r.skipTo(sampleStart + sampleHeaderSize, what);
        sample.is16 = sample.type & 0x10;
        sample.adpcm = sample.reserved == 0xAD && !sample.is16;
    }
}

// Sample data: delta-coded 8 or 16-bit values, or the 4-bit ADPCM packing (a 16-entry table of deltas,
// then two values per byte, low nibble first).
void readSampleData(Reader& r, Sample& sample, uint32_t instrument, uint32_t index)
{
    char what[64];
    std::snprintf(what, sizeof what, "instrument %u sample %u data", instrument + 1, index + 1);
    uint32_t bytes = sample.length;
    if (sample.adpcm) {
        const uint8_t* table = r.bytes(16, what);
        const uint8_t* p = r.bytes((std::size_t{bytes} + 1) / 2, what);
        sample.values.resize(bytes);
        int8_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i) {
            uint8_t nibble = i & 1 ? p[i / 2] >> 4 : p[i / 2] & 0x0F;
            v = static_cast<int8_t>(v + static_cast<int8_t>(table[nibble]));
            sample.values[i] = v;
        }
    } else if (sample.is16) {
        if (bytes % 2 != 0)
            fail("instrument %u sample %u: 16-bit sample of odd length %u bytes", instrument + 1, index + 1, bytes);
        const uint8_t* p = r.bytes(bytes, what);
        sample.values.resize(bytes / 2);
        int16_t v = 0;
        for (uint32_t i = 0; i < bytes / 2; ++i) {
            v = static_cast<int16_t>(v + static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8));
            sample.values[i] = v;
        }
    } else {
        const uint8_t* p = r.bytes(bytes, what);
        sample.values.resize(bytes);
        int8_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i) {
            v = static_cast<int8_t>(v + static_cast<int8_t>(p[i]));
            sample.values[i] = v;
        }
    }
    if (sample.is16) {
        sample.length /= 2;
        sample.loopStart /= 2;
        sample.loopLength /= 2;
    }
}

Song readSong(const uint8_t* data, std::size_t size, Warnings& warn)
{
    Song song;
    Reader r{data, size};
    if (size >= 4 && std::memcmp(data, "Ice!", 4) == 0)
        fail("the file is packed with the \"Ice!\" compressor, not an Extended Module; unpack it first");
    if (!looksLikeXm(data, size))
        fail("not an Extended Module (no \"Extended Module: \" at the start)");
    const uint8_t* head = r.bytes(60, "file header");
    song.summary.title = text(head + 17, 20);
    song.summary.tracker = text(head + 38, 20);
    r.at = 58;
    uint16_t version = r.u16("file header");
    song.summary.version = version;
    if (version < 0x0102 || version > 0x0104)
        fail("format version %X.%02X is not supported (1.02 to 1.04 are)", version >> 8, version & 0xFF);
    bool oldLayout = version < 0x0104;   // 1.02 and 1.03: instruments before patterns, sample data last
    std::size_t headerStart = r.at;
    uint32_t headerSize = r.u32("file header");
    uint32_t songLength = r.u16("file header");
    uint32_t restart = r.u16("file header");
    uint32_t channels = r.u16("file header");
    uint32_t patterns = r.u16("file header");
    uint32_t instruments = r.u16("file header");
    uint16_t flags = r.u16("file header");
    uint32_t speed = r.u16("file header");
    uint32_t tempo = r.u16("file header");
    if (headerSize < 20 || headerSize > size)
        fail("file header size %u is not a header", headerSize);
    uint32_t orderBytes = std::min<uint32_t>(headerSize - 20, 256);
    std::memcpy(song.orders, r.bytes(orderBytes, "order table"), orderBytes);
    r.skipTo(headerStart + headerSize, "file header");
    if (channels < 1 || channels > 256)
        fail("%u channels (1 to 256 allowed)", channels);
    if (patterns > 256)
        fail("%u patterns (up to 256 allowed)", patterns);
    if (songLength > 256)
        fail("song length %u (up to 256 allowed)", songLength);
    song.channels = channels;
    song.summary.channels = channels;
    song.summary.orders = songLength;
    song.summary.restart = restart;
    song.summary.patterns = patterns;
    song.summary.instruments = instruments;
    song.summary.speed = speed;
    song.summary.tempo = tempo;
    song.summary.flags = flags;

    song.instruments.resize(instruments);
    if (oldLayout) {
        for (uint32_t i = 0; i < instruments; ++i)
            readInstrumentHeader(r, song.instruments[i], i);
        for (uint32_t p = 0; p < patterns; ++p)
            readPattern(r, song, p, version == 0x0102, warn);
        for (uint32_t i = 0; i < instruments; ++i)
            for (uint32_t s = 0; s < song.instruments[i].samples.size(); ++s)
                readSampleData(r, song.instruments[i].samples[s], i, s);
    } else {
        for (uint32_t p = 0; p < patterns; ++p)
            readPattern(r, song, p, false, warn);
        for (uint32_t i = 0; i < instruments; ++i) {
            // Some trackers declare instruments that the file does not hold (it ends, or a few stray
            // bytes follow, before the next header could start): they stay empty.
            if (r.size - r.at < 29) {
                warn.add("the file ends before instrument " + std::to_string(i + 1) + "; instruments " +
                         std::to_string(i + 1) + " to " + std::to_string(instruments) + " are empty");
                break;
            }
            readInstrumentHeader(r, song.instruments[i], i);
            for (uint32_t s = 0; s < song.instruments[i].samples.size(); ++s)
                readSampleData(r, song.instruments[i].samples[s], i, s);
        }
    }
    for (const Instrument& in : song.instruments) {
        song.summary.samples += static_cast<uint32_t>(in.samples.size());
        song.summary.instrumentNames.push_back(in.name);
        song.summary.sampleNames.emplace_back();
        for (const Sample& sample : in.samples)
            song.summary.sampleNames.back().push_back(sample.name);
    }
    if (r.at < size)
        warn.add(std::to_string(size - r.at) + " bytes after the last sample ignored");
    return song;
}

// ---- Writing the image ----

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
bool convertEffect(uint8_t effect, uint8_t parameter, uint8_t& code, uint8_t& argument, Warnings& warn)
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
    // The waveform choices stay in the image, though the replayer's vibrato and tremolo always use
    // the sine table.
    if (code == EffectVibratoWaveform || code == EffectTremoloWaveform)
        warn.add(name() + " (waveform choice) has no effect in the replayer");
    return true;
}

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

struct SampleSlot {
    const Sample* sample;
    uint32_t end;   // values played: the loop end when looped, else the length
    uint32_t loopStart;
    uint8_t flags;
    uint32_t number;   // sample table index
};

void writeImage(const Song& song, XmConversion& out, Warnings& warn)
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
    h.flags = static_cast<uint16_t>((linear ? ModuleLinearFrequencies : 0) | ModuleDeltaCoded);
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
                bool effect = convertEffect(c.effect, c.parameter, code, argument, warn);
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

}   // namespace

bool loadSongFile(const std::string& path, std::vector<uint8_t>& image, std::string& error,
                  std::vector<std::string>* warnings)
{
    image.clear();
    sys::FileStatus status;
    if (sys::pathStatus(path.c_str(), status) && status.kind == sys::FileKind::Folder) {
        error = path + ": is a folder";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    bool readError = std::ferror(f);
    std::fclose(f);
    if (readError) {
        error = path + ": read error";
        return false;
    }
    return loadSong(std::move(bytes), path, image, error, warnings);
}

bool loadSong(std::vector<uint8_t> bytes, const std::string& path, std::vector<uint8_t>& image, std::string& error,
              std::vector<std::string>* warnings)
{
    image.clear();
    if (looksLikeXm(bytes.data(), bytes.size())) {
        XmConversion c = convertXm(bytes.data(), bytes.size());
        if (!c.error.empty()) {
            error = path + ": " + c.error;
            return false;
        }
        if (warnings)
            *warnings = c.warnings;
        bytes = std::move(c.image);
    }
    if (std::string fault = validateModule(bytes.data(), bytes.size()); !fault.empty()) {
        error = path + ": not a usable module image: " + fault;
        return false;
    }
    image = std::move(bytes);
    return true;
}

bool looksLikeXm(const uint8_t* data, std::size_t size)
{
    static const char magic[] = "Extended Module: ";
    if (size < 17)
        return false;
    for (int i = 0; i < 17; ++i)
        if (std::tolower(data[i]) != std::tolower(static_cast<unsigned char>(magic[i])))
            return false;
    return true;
}

XmConversion convertXm(const uint8_t* data, std::size_t size)
{
    XmConversion out;
    try {
        Warnings warn(out.warnings);
        Song song = readSong(data, size, warn);
        out.summary = song.summary;
        fillEmptyInstruments(song);
        writeImage(song, out, warn);
    } catch (const XmError& e) {
        out.error = e.what();
        out.image.clear();
    } catch (const std::bad_alloc&) {
        out.error = "out of memory";
        out.image.clear();
    }
    return out;
}

}   // namespace music
