// Reads an Extended Module (versions 1.02 to 1.04, as FastTracker-compatible trackers save them) into
// the in-memory song: header, orders, patterns cell by cell, instruments, envelopes and sample data
// (delta-coded 8 or 16-bit, or 4-bit ADPCM). Every read is bounded by the file.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "music/xm_song.h"

namespace music::detail {

// Parses the bytes of an Extended Module into a Song. readSong checks the file header, then walks
// patterns, instruments and sample data in the order the format version dictates, passing one
// Reader along whose position all the helpers share and advance. Each header is left by skipping
// to its start plus its stored length, so longer headers than the known fields still work. A fault
// throws XmError through fail and abandons the song, while oddities that can be lived with go to
// Warnings and reading continues.
void fail(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw XmError(text);
}

namespace {

// A bounded cursor over the file; every read past the end is an error naming what was being read.
struct Reader {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    void need(std::size_t bytes, const char* what) const
    {
        // Written as a subtraction because at + bytes could wrap for a huge count. Testing at
        // first keeps size - at from wrapping. With at 90 and size 100, a request for 11 bytes
        // fails and one for 10 passes.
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
        // Low byte first, so the bytes 04 01 give 0x0104.
        uint16_t v = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32(const char* what)
    {
        need(4, what);
        // The top byte is widened to unsigned before its shift; as an int, a byte of 80 or more
        // moved up by 24 would run into the sign bit.
        uint32_t v = static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) |
                     static_cast<uint32_t>(data[at + 3]) << 24;
        at += 4;
        return v;
    }
    const uint8_t* bytes(std::size_t count, const char* what)
    {
        need(count, what);
        // The result points into the file's buffer and is not a copy, so it is usable only while
        // that buffer lives.
        const uint8_t* p = data + at;
        at += count;
        return p;
    }
    void skipTo(std::size_t offset, const char* what)
    {
        // An offset equal to the size is allowed: it is where the cursor stands after the last
        // byte of the file.
        if (offset > size)
            fail("truncated file: %s ends at offset %zu, the file has %zu", what, offset, size);
        at = offset;
    }
};

std::string text(const uint8_t* p, std::size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    // c_str ends with a NUL of its own, so a field without one keeps all its n bytes. "abc  "
    // followed by a NUL and leftovers becomes "abc", as the blanks are dropped after the cut.
    s.resize(std::strlen(s.c_str()));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

void readPattern(Reader& r, Song& song, uint32_t index, bool oldLayout, Warnings& warn)
{
    char what[64];
    std::snprintf(what, sizeof what, "pattern %u header", index);
    std::size_t start = r.at;
    uint32_t headerLength = r.u32(what);
    uint8_t packing = r.u8(what);
    // The old header stores the row count less one in a single byte, so 63 means 64 rows; the
    // later one stores the count itself in two. This is also why the shortest header is 8 bytes in
    // one case and 9 in the other.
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
    // With the rows checked above and the channels checked by readSong, this is at most 256 * 256
    // cells. They start zeroed, so fields absent from the packed data read as 0.
    pattern.cells.assign(std::size_t{rows} * song.channels, Cell{});
    std::size_t at = 0;
    // No packed data means an empty pattern, whose zeroed cells are already complete.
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
            // Takes the next byte of the current event. The reader has already moved past the
            // packed block, so packedSize is the bound that keeps one pattern from running into
            // the next.
            auto next = [&]() -> uint8_t {
                if (at >= packedSize)
                    fail("pattern %u: data ends inside an event of row %u channel %u", index, row, ch);
                return p[at++];
            };
            // A set high bit makes this a mask of the fields that follow, in the order note,
            // instrument, volume, effect, parameter. 0x83 is followed by a note and an instrument,
            // and 0x80 alone is an empty cell in one byte.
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
                // Without the high bit the byte is the note itself, and the other four fields all
                // follow.
                cell.note = b;
                cell.instrument = next();
                cell.volume = next();
                cell.effect = next();
                cell.parameter = next();
            }
            // Cells lie row by row: with 8 channels, row 2 channel 3 is cell 19.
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
    // All 12 points are copied, 4 bytes each, whatever the count says. The count and the indexes
    // are kept as stored, so code that indexes the points with them has to bound them itself.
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
    // A size of 0 is accepted and handled as the 29 bytes that every instrument has: size, name,
    // type and sample count.
    if (headerSize < 29 && headerSize != 0)
        fail("instrument %u: header size %u is too small", index + 1, headerSize);
    // The 4 bytes of the size field are already consumed, so a header of 263 bytes needs 259 more.
    // This check also covers the name, which is read directly from the data.
    r.need(std::max<uint32_t>(headerSize, 29) - 4, what);
    in.name = text(r.data + start + 4, 22);
    // Steps over the type byte at offset 26 to the sample count at 27.
    r.at = start + 27;
    uint16_t sampleCount = r.u16(what);
    uint32_t sampleHeaderSize = 40;
    if (sampleCount > 0) {
        if (headerSize < 241)
            fail("instrument %u: header of %u bytes is too short for its %u samples", index + 1, headerSize,
                 sampleCount);
        sampleHeaderSize = r.u32(what);
        // The rest of the known header, from offset 33 to 241: the key map (96 bytes), two point
        // tables (48 each), two point counts and the 14 bytes that v covers. The size check above
        // guarantees that it lies within this header.
        const uint8_t* p = r.bytes(241 - 33, what);
        std::memcpy(in.keyMap, p, 96);
        const uint8_t* v = p + 96 + 96 + 2;   // after the two point tables and the two point counts
        // The settings of the two envelopes alternate: sustain and loop of the volume, then those
        // of the panning, then both types.
        readEnvelope(p + 96, p[192], v[0], v[1], v[2], v[6], in.volume);
        readEnvelope(p + 144, p[193], v[3], v[4], v[5], v[7], in.panning);
        in.vibratoType = v[8];
        in.vibratoSweep = v[9];
        in.vibratoDepth = v[10];
        in.vibratoRate = v[11];
        in.fadeOut = static_cast<uint16_t>(v[12] | v[13] << 8);
        // 18 bytes is the sum of the fixed fields read below, three of 4 bytes and six of 1.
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
        // The name takes bytes 18 to 39, so a shorter sample header cannot hold it and the name
        // stays empty.
        if (sampleHeaderSize >= 40)
            sample.name = text(r.data + sampleStart + 18, 22);
        r.skipTo(sampleStart + sampleHeaderSize, what);
        sample.is16 = sample.type & 0x10;
        // The reserved byte marks the 4-bit packing, which applies to 8-bit samples only; a 16-bit
        // sample with the same byte is read as plain deltas.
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
        // Two values share a byte and an odd count rounds up: 5 values take 3 bytes. The bytes are
        // claimed before the values are allocated, so a false length fails as a truncated file
        // first.
        const uint8_t* p = r.bytes((std::size_t{bytes} + 1) / 2, what);
        sample.values.resize(bytes);
        int8_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i) {
            uint8_t nibble = i & 1 ? p[i / 2] >> 4 : p[i / 2] & 0x0F;
            // The running sum is meant to wrap within 8 bits: 120 plus a delta of 20 gives -116.
            // The 16-bit branch wraps in the same way at its own width.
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
    // The header counts in bytes but the Song counts in values, so a 16-bit sample of 1000 bytes
    // ends with length 500. This has to follow the reading above, which needs the byte length.
    if (sample.is16) {
        sample.length /= 2;
        sample.loopStart /= 2;
        sample.loopLength /= 2;
    }
}

}   // namespace

Song readSong(const uint8_t* data, std::size_t size, Warnings& warn)
{
    Song song;
    Reader r{data, size};
    // Tested before the magic, so a packed file gets a message that says what to do rather than
    // the general refusal.
    if (size >= 4 && std::memcmp(data, "Ice!", 4) == 0)
        fail("the file is packed with the \"Ice!\" compressor, not an Extended Module; unpack it first");
    if (!looksLikeXm(data, size))
        fail("not an Extended Module (no \"Extended Module: \" at the start)");
    const uint8_t* head = r.bytes(60, "file header");
    song.summary.title = text(head + 17, 20);
    song.summary.tracker = text(head + 38, 20);
    // The 60 bytes claimed above include the version at offset 58, so the cursor goes back to read
    // it as a number.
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
    // The size counts from its own field: 4 bytes plus eight 2-byte fields make 20, and what
    // follows is the order table.
    if (headerSize < 20 || headerSize > size)
        fail("file header size %u is not a header", headerSize);
    // A usual header of 276 bytes gives all 256 orders. A shorter table leaves the remaining
    // orders zero, and bytes beyond 256 are passed over by the skip below.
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
        // Version 1.03 shares the old order of the file but already has the later pattern header,
        // so only 1.02 asks for the short one.
        for (uint32_t p = 0; p < patterns; ++p)
            readPattern(r, song, p, version == 0x0102, warn);
        // Sample data comes last here, in the same instrument and sample order as the headers, so
        // all headers must have been read to know the lengths.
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
                // The remaining instruments keep their default state without samples, and
                // fillEmptyInstruments deals with them later.
                break;
            }
            readInstrumentHeader(r, song.instruments[i], i);
            for (uint32_t s = 0; s < song.instruments[i].samples.size(); ++s)
                readSampleData(r, song.instruments[i].samples[s], i, s);
        }
    }
    // Runs over all declared instruments, the empty ones too, so that the two name lists keep the
    // same length.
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

}   // namespace music::detail
