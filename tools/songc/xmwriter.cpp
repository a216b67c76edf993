// Extended Module writer: header, packed patterns, instruments with one sample each, delta-coded data.
#include "xmwriter.h"

#include <algorithm>
#include <cstring>

namespace song {

namespace {

// Turns a finished Song into the bytes of an Extended Module. writeXm runs check first and stops
// on its message, then appends the header, the patterns and the instruments, in that order, to one
// Bytes buffer that stores wider values low byte first. The pattern and instrument writers do not
// test their input again, so they rely on the limits check has established. A pattern's packed
// size is known only once its cells are written, so it is patched in afterwards.
class Bytes {
public:
    void u8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // A fixed-size text field, padded with `pad`.
    void text(const std::string& s, size_t size, char pad = ' ')
    {
        // Longer strings are cut at `size` and get no terminator, so the fields after this one
        // keep their offsets.
        for (size_t i = 0; i < size; ++i)
            u8(static_cast<uint8_t>(i < s.size() ? s[i] : pad));
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    // Overwrites two bytes already in the buffer; `at` is not bounds-checked, so the space must
    // have been written first.
    void patch16(size_t at, uint32_t v)
    {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }

    std::vector<uint8_t> out;
};

void writePattern(Bytes& b, const Song& song, const Pattern& pattern)
{
    // 9 = 4 + 1 + 2 + 2: this field itself, packing type, row count and packed size.
    b.u32(9);   // pattern header length
    b.u8(0);    // packing type
    b.u16(static_cast<uint32_t>(pattern.rows));
    size_t sizeAt = b.out.size();
    b.u16(0);
    size_t start = b.out.size();
    // Packed form: a cell with every field present is written as five bytes; otherwise a mask byte
    // (0x80 | one bit per present field) and the present fields.
    for (int row = 0; row < pattern.rows; ++row) {
        for (int ch = 0; ch < song.channels; ++ch) {
            const Cell& c = pattern.cells[size_t(row) * size_t(song.channels) + size_t(ch)];
            // A cell with only note 49 and instrument 1 gives mask 3 and is stored as 0x83, 49, 1;
            // an empty cell is the single byte 0x80.
            uint8_t mask = static_cast<uint8_t>((c.note ? 1 : 0) | (c.instrument ? 2 : 0) | (c.volume ? 4 : 0) |
                                                (c.effect ? 8 : 0) | (c.param ? 16 : 0));
            // No mask byte is needed here: notes end at 97, so the top bit is clear and a reader
            // can tell the note from a mask.
            if (mask == 31) {
                b.u8(c.note);
                b.u8(c.instrument);
                b.u8(c.volume);
                b.u8(c.effect);
                b.u8(c.param);
                continue;
            }
            b.u8(0x80u | mask);
            if (mask & 1)
                b.u8(c.note);
            if (mask & 2)
                b.u8(c.instrument);
            if (mask & 4)
                b.u8(c.volume);
            if (mask & 8)
                b.u8(c.effect);
            if (mask & 16)
                b.u8(c.param);
        }
    }
    // Counts the cell data only, not the header. A cell takes at most five bytes, so 256 rows of
    // 32 channels need 40,960, which fits 16 bits.
    b.patch16(sizeAt, static_cast<uint32_t>(b.out.size() - start));
}

void writeEnvelope(Bytes& b, const Envelope& e)
{
    // All twelve slots are written, unused ones as zeros, because the field has a fixed size; the
    // real point count is stored separately.
    for (size_t i = 0; i < 12; ++i) {
        EnvelopePoint p = i < e.points.size() ? e.points[i] : EnvelopePoint{};
        b.u16(p.x);
        b.u16(p.y);
    }
}

uint8_t envelopeType(const Envelope& e)
{
    if (e.points.empty())
        return 0;
    // Bit 0 is on, bit 1 sustain, bit 2 loop. The index fields store -1 as 0, so only these bits
    // tell "none" from point 0.
    return static_cast<uint8_t>(1 | (e.sustain >= 0 ? 2 : 0) | (e.loopStart >= 0 ? 4 : 0));
}

void writeInstrument(Bytes& b, const Instrument& in)
{
    const Sample& s = in.sample;
    // Covers everything from this field through the 22 reserved bytes; adding or removing a field
    // before the sample header breaks that sum.
    b.u32(263);   // instrument header size, FastTracker 2's
    b.text(in.name, 22, '\0');
    b.u8(0);
    b.u16(1);      // one sample
    b.u32(40);     // sample header size
    b.zeros(96);   // every note plays sample 0
    writeEnvelope(b, in.volumeEnvelope);
    writeEnvelope(b, in.panningEnvelope);
    b.u8(static_cast<uint32_t>(in.volumeEnvelope.points.size()));
    b.u8(static_cast<uint32_t>(in.panningEnvelope.points.size()));
    for (const Envelope* e : {&in.volumeEnvelope, &in.panningEnvelope}) {
        b.u8(static_cast<uint32_t>(std::max(e->sustain, 0)));
        b.u8(static_cast<uint32_t>(std::max(e->loopStart, 0)));
        b.u8(static_cast<uint32_t>(std::max(e->loopEnd, 0)));
    }
    b.u8(envelopeType(in.volumeEnvelope));
    b.u8(envelopeType(in.panningEnvelope));
    b.u8(static_cast<uint32_t>(in.vibratoWave));
    b.u8(in.vibratoSweep);
    b.u8(in.vibratoDepth);
    b.u8(in.vibratoRate);
    b.u16(in.fadeout);
    b.zeros(22);   // reserved

    uint32_t unit = s.is16 ? 2 : 1;   // lengths and loops are stored in bytes
    uint32_t loopStart = s.loop == LoopKind::None ? 0 : s.loopStart;
    uint32_t loopLength = s.loop == LoopKind::None ? 0 : s.loopLength;
    b.u32(s.length() * unit);
    b.u32(loopStart * unit);
    b.u32(loopLength * unit);
    b.u8(s.volume);
    b.u8(static_cast<uint8_t>(s.finetune));
    // Loop kind in the low bits, 0x10 for 16-bit data: a forward-looped 16-bit sample gives 0x11.
    b.u8(static_cast<uint32_t>(s.loop) | (s.is16 ? 0x10u : 0u));
    b.u8(s.panning);
    b.u8(static_cast<uint8_t>(s.relativeNote));
    b.u8(0);
    b.text(s.name, 22, '\0');

    // Sample data as differences from the previous value, starting from 0.
    if (s.is16) {
        int16_t previous = 0;
        for (int16_t v : s.data16) {
            // Unsigned subtraction wraps: going from -32000 to 32000 stores 64000, and adding that
            // modulo 65536 restores 32000.
            b.u16(static_cast<uint16_t>(static_cast<uint16_t>(v) - static_cast<uint16_t>(previous)));
            previous = v;
        }
    } else {
        int8_t previous = 0;
        for (int8_t v : s.data8) {
            b.u8(static_cast<uint8_t>(static_cast<uint8_t>(v) - static_cast<uint8_t>(previous)));
            previous = v;
        }
    }
}

std::string check(const Song& song)
{
    if (song.channels < 1 || song.channels > 32)
        return "the channel count must be 1 to 32";
    if (song.orders.empty() || song.orders.size() > 256)
        return "the order list must hold 1 to 256 entries";
    if (song.patterns.empty() || song.patterns.size() > 256)
        return "the song must have 1 to 256 patterns";
    if (song.instruments.size() > 128)
        return "the song has more than 128 instruments";
    // writePattern indexes cells by row and channel without a bounds check, so the count must
    // match exactly.
    for (const Pattern& p : song.patterns)
        if (p.rows < 1 || p.rows > 256 || p.cells.size() != size_t(p.rows) * size_t(song.channels))
            return "a pattern has a bad row count";
    for (const Instrument& in : song.instruments) {
        const Sample& s = in.sample;
        if (s.loop != LoopKind::None && (s.loopLength == 0 || s.loopStart + s.loopLength > s.length()))
            return "instrument '" + in.name + "' has a loop outside its sample";
        if (in.volumeEnvelope.points.size() > 12 || in.panningEnvelope.points.size() > 12)
            return "instrument '" + in.name + "' has an envelope of more than 12 points";
    }
    return {};
}

}   // namespace

// On failure the result is empty and `error` holds the reason; on success `error` is cleared.
std::vector<uint8_t> writeXm(const Song& song, std::string& error)
{
    error = check(song);
    if (!error.empty())
        return {};
    Bytes b;
    b.text("Extended Module: ", 17);
    b.text(song.title, 20, ' ');
    b.u8(0x1A);
    b.text("korvex song compiler", 20, ' ');
    b.u16(0x0104);
    // 276 = 4 for this field + 8 two-byte values + the 256-byte order table.
    b.u32(276);   // header size, counted from this field
    b.u16(static_cast<uint32_t>(song.orders.size()));
    b.u16(static_cast<uint32_t>(song.restart));
    b.u16(static_cast<uint32_t>(song.channels));
    b.u16(static_cast<uint32_t>(song.patterns.size()));
    b.u16(static_cast<uint32_t>(song.instruments.size()));
    b.u16(song.linear ? 1 : 0);
    b.u16(static_cast<uint32_t>(song.speed));
    b.u16(static_cast<uint32_t>(song.tempo));
    for (size_t i = 0; i < 256; ++i)
        b.u8(i < song.orders.size() ? song.orders[i] : 0);
    for (const Pattern& p : song.patterns)
        writePattern(b, song, p);
    for (const Instrument& in : song.instruments)
        writeInstrument(b, in);
    // A member is not moved implicitly on return, so without std::move the whole buffer would be
    // copied.
    return std::move(b.out);
}

}   // namespace song
