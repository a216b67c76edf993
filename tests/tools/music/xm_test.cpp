// The XM converter: small files written here for what it must turn into the image, the real .xm
// files of the shared folder (every one converts or is refused by name, samples match an independent
// reader, renders sound), and damaged copies of them that must fail cleanly.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "music/xm.h"
#include "sound/module.h"
#include "sound/replayer.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// ---- A tiny XM writer for fixtures ----

struct XmSample {
    std::vector<int16_t> values;
    bool is16 = false;
    uint32_t loopStart = 0, loopLength = 0;   // in values
    uint8_t loopType = 0;                     // 0 none, 1 forward, 2 ping-pong
    uint8_t volume = 64, panning = 128;
    int8_t finetune = 0, relativeNote = 0;
    std::vector<uint8_t> adpcmCodes = {};   // when not empty: the 4-bit packing, codes into adpcmTable
    int8_t adpcmTable[16] = {};
};

struct XmInstrument {
    std::vector<XmSample> samples;
    std::vector<std::pair<uint16_t, uint16_t>> volumePoints;   // (tick position, value)
    uint8_t volumeType = 0, volumeSustain = 0, volumeLoopStart = 0, volumeLoopEnd = 0;
    uint8_t vibratoType = 0;
    uint16_t fadeOut = 0;
};

struct XmCell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};

struct XmSong {
    uint16_t channels = 8;
    uint16_t flags = 1;
    std::vector<uint8_t> orders = {0};
    uint16_t rows = 4;
    std::vector<std::vector<XmCell>> cells;   // one pattern: rows x channels
    std::vector<XmInstrument> instruments;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b;
        auto u8 = [&](unsigned v) { b.push_back(static_cast<uint8_t>(v)); };
        auto u16 = [&](unsigned v) {
            u8(v & 0xFF);
            u8(v >> 8 & 0xFF);
        };
        auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        auto text = [&](const char* s, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                u8(i < std::strlen(s) ? static_cast<unsigned char>(s[i]) : 0);
        };
        text("Extended Module: ", 17);
        text("fixture", 20);
        u8(0x1A);
        text("test writer", 20);
        u16(0x0104);
        u32(20 + 256);
        u16(static_cast<unsigned>(orders.size()));
        u16(0);
        u16(channels);
        u16(1);
        u16(static_cast<unsigned>(instruments.size()));
        u16(flags);
        u16(6);
        u16(125);
        for (int i = 0; i < 256; ++i)
            u8(i < static_cast<int>(orders.size()) ? orders[i] : 0);
        // One pattern, every cell unpacked (5 bytes).
        std::vector<uint8_t> data;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < channels; ++c) {
                XmCell x = r < cells.size() && c < cells[r].size() ? cells[r][c] : XmCell{};
                data.insert(data.end(), {x.note, x.instrument, x.volume, x.effect, x.parameter});
            }
        u32(9);
        u8(0);
        u16(rows);
        u16(static_cast<unsigned>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        for (const XmInstrument& in : instruments) {
            u32(263);
            text("instrument", 22);
            u8(0);
            u16(static_cast<unsigned>(in.samples.size()));
            u32(40);
            for (int i = 0; i < 96; ++i)
                u8(0);
            for (int i = 0; i < 12; ++i) {
                auto p =
                    i < static_cast<int>(in.volumePoints.size()) ? in.volumePoints[i] : std::pair<uint16_t, uint16_t>{};
                u16(p.first);
                u16(p.second);
            }
            for (int i = 0; i < 12; ++i)
                u32(0);
            u8(static_cast<unsigned>(in.volumePoints.size()));
            u8(0);
            u8(in.volumeSustain);
            u8(in.volumeLoopStart);
            u8(in.volumeLoopEnd);
            u8(0);
            u8(0);
            u8(0);
            u8(in.volumeType);
            u8(0);
            u8(in.vibratoType);
            u8(0);
            u8(0);
            u8(0);
            u16(in.fadeOut);
            for (int i = 0; i < 22; ++i)
                u8(0);
            for (const XmSample& s : in.samples) {
                uint32_t scale = s.is16 ? 2 : 1;
                u32(s.adpcmCodes.empty() ? static_cast<uint32_t>(s.values.size()) * scale
                                         : static_cast<uint32_t>(s.adpcmCodes.size()));
                u32(s.loopStart * scale);
                u32(s.loopLength * scale);
                u8(s.volume);
                u8(static_cast<uint8_t>(s.finetune));
                u8(s.loopType | (s.is16 ? 0x10 : 0));
                u8(s.panning);
                u8(static_cast<uint8_t>(s.relativeNote));
                u8(s.adpcmCodes.empty() ? 0 : 0xAD);
                text("sample", 22);
            }
            for (const XmSample& s : in.samples) {
                if (!s.adpcmCodes.empty()) {
                    for (int8_t t : s.adpcmTable)
                        u8(static_cast<uint8_t>(t));
                    for (std::size_t i = 0; i < s.adpcmCodes.size(); i += 2)
                        u8(s.adpcmCodes[i] | (i + 1 < s.adpcmCodes.size() ? s.adpcmCodes[i + 1] << 4 : 0));
                    continue;
                }
                int previous = 0;
                for (int16_t v : s.values) {
                    int d = v - previous;
                    previous = v;
                    if (s.is16)
                        u16(static_cast<unsigned>(d) & 0xFFFF);
                    else
                        u8(static_cast<unsigned>(d) & 0xFF);
                }
            }
        }
        return b;
    }
};

ModuleHeader headerOf(const std::vector<uint8_t>& image)
{
    ModuleHeader h;
    std::memcpy(&h, image.data(), sizeof h);
    return h;
}

InstrumentHeader instrumentOf(const std::vector<uint8_t>& image, int number)
{
    InstrumentHeader in;
    std::memcpy(&in, image.data() + headerOf(image).instrumentOffsets[number - 1], sizeof in);
    return in;
}

SampleHeader sampleOf(const std::vector<uint8_t>& image, int instrument, int index)
{
    SampleHeader s;
    std::memcpy(&s, image.data() + headerOf(image).instrumentOffsets[instrument - 1] + 256 + 16 * index, sizeof s);
    return s;
}

// The stored values of a sample after loading (decoded), the two after its end included.
std::vector<int> storedValues(std::vector<uint8_t> image, int instrument, int index)
{
    auto player = std::make_unique<PlayerState>();
    EXPECT_TRUE(loadModule(image.data(), player.get()));
    SampleHeader s = sampleOf(image, instrument, index);
    const uint8_t* p = moduleSample(*player, s.sampleNumber);
    std::vector<int> v;
    for (uint32_t i = 0; i < s.end + 2; ++i) {
        if (s.flags & Sample16Bit) {
            int16_t x;
            std::memcpy(&x, p + 2 * i, 2);
            v.push_back(x);
        } else {
            v.push_back(static_cast<int8_t>(p[i]));
        }
    }
    return v;
}

music::XmConversion convert(const std::vector<uint8_t>& bytes)
{
    music::XmConversion c = music::convertXm(bytes.data(), bytes.size());
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(validateModule(c.image.data(), c.image.size()), "");
    return c;
}

bool warned(const music::XmConversion& c, const std::string& text)
{
    return std::any_of(c.warnings.begin(), c.warnings.end(),
                       [&](const std::string& w) { return w.find(text) != std::string::npos; });
}

std::vector<uint8_t> readFile(const fs::path& path)
{
    const std::string bytes = testsupport::readFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<fs::path> sharedXmFiles()
{
    std::vector<fs::path> files;
    for (const char* dir : {"songs", "tests"}) {
        fs::path d = fs::path(KORVEX_SHARED_DIR) / "xm" / dir;
        if (fs::is_directory(d))
            for (const auto& e : fs::directory_iterator(d))
                if (e.path().extension() == ".xm")
                    files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The two files other players refuse too, and the start of the message each must get.
const std::vector<std::pair<std::string, std::string>> KnownBad = {
    {"ice21_ambiguous.xm", "the file is packed with the \"Ice!\" compressor"},
    {"format_xm_pattrunc.xm", "pattern 0: data ends inside row"},
};

// The complete songs among the shared files.
const char* const CompleteSongs[] = {
    "milky.xm",
    "slumberjack.xm",
    "sv_ttt.xm",
    "theday.xm",
    "universalnetwork2_real.xm",
    "JUHO - Ihana paiva.xm",
    "MRHPx-HBTN LUCiFER.xm",
    "ZALZA - Tekilla groove.xm",
    "dontyou.xm",
    "grass near the house.xm",
    "rhino sting.xm",
    "xyce-dans_la_rue.xm",
};

std::vector<int16_t> renderOurs(std::vector<uint8_t> image, uint32_t frames)
{
    auto player = std::make_unique<PlayerState>();
    loadModule(image.data(), player.get());
    musicStart(0);
    std::vector<int32_t> sums(2 * frames);
    renderMusic(frames, sums.data());
    musicStop();
    std::vector<int16_t> pcm(2 * frames);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::clamp(sums[i], -32500, 32500));
    return pcm;
}

}   // namespace

// ---- Fixtures ----

TEST(XmConvert, EventsArePackedPerChannelInOrder)
{
    // A row with events for channels 2 and 5: head 2 with its bytes, head 5 with its bytes, then 0.
    XmSong song;
    song.rows = 1;
    song.cells = {std::vector<XmCell>(8)};
    song.cells[0][2] = {49, 1, 0, 0, 0};
    song.cells[0][5] = {0, 0, 0x30, 0x0E, 0x62};   // volume 0x30, E62 (pattern loop 2)
    song.instruments = {XmInstrument{}};
    music::XmConversion c = convert(song.bytes());
    const uint8_t* p = c.image.data() + headerOf(c.image).patternOffsets[0];
    std::vector<uint8_t> row(p + 4, p + 4 + 8);
    EXPECT_EQ(row, (std::vector<uint8_t>{0x22, 49, 1, 0xC5, 0x30, EffectPatternLoop, 2, 0}));
}

// By default the image plays as the trackers play the song; --compat native writes the same bytes
// without the mark, and only there is a waveform choice (E4x, E7x) a thing the replayer ignores.
TEST(XmConvert, MarksTrackerPlaybackUnlessNative)
{
    XmSong song;
    song.rows = 2;
    song.cells = {std::vector<XmCell>(8), std::vector<XmCell>(8)};
    song.cells[0][0] = {49, 1, 0, 0x0E, 0x42};   // E42: square vibrato
    song.cells[1][0] = {0, 0, 0, 0x04, 0x88};
    XmInstrument tone;
    tone.samples = {XmSample{{0, 50, 100, -50}}};
    song.instruments = {tone};
    const std::vector<uint8_t> bytes = song.bytes();
    music::XmConversion tracker = convert(bytes);
    music::XmConversion native = music::convertXm(bytes.data(), bytes.size(), music::XmOptions{false});
    ASSERT_EQ(native.error, "");
    EXPECT_EQ(validateModule(native.image.data(), native.image.size()), "");
    EXPECT_TRUE(headerOf(tracker.image).flags & ModuleTrackerPlayback);
    EXPECT_FALSE(headerOf(native.image).flags & ModuleTrackerPlayback);
    ModuleHeader h = headerOf(tracker.image);
    h.flags = static_cast<uint16_t>(h.flags & ~ModuleTrackerPlayback);
    std::vector<uint8_t> unmarked = tracker.image;
    std::memcpy(unmarked.data(), &h, sizeof h);
    EXPECT_EQ(unmarked, native.image) << "the mark is the only difference";
    EXPECT_FALSE(warned(tracker, "waveform"));
    EXPECT_TRUE(warned(native, "waveform"));
}

// The report of what still plays differently: one line per kind with its first place (in the order
// list's order) and how many more; a native image also lists what tracker playback would change.
TEST(XmConvert, ReportsWhatStillPlaysDifferently)
{
    XmSong song;
    song.rows = 4;
    song.orders = {0, 0};
    song.cells.assign(4, std::vector<XmCell>(8));
    song.cells[1][0] = {49, 1, 0, 0x04, 0x88};   // vibrato
    song.cells[2][0] = {0, 0, 0, 0x1D, 0x21};    // tremor
    song.cells[3][2] = {49, 1, 0, 0x14, 0x00};   // a note beside K00
    song.cells[0][3] = {0, 0, 0, 0x09, 0x10};    // a sample offset without a note
    XmInstrument in;
    in.samples = {XmSample{{0, 50, 100, -50}}};
    song.instruments = {in};
    const std::vector<uint8_t> bytes = song.bytes();
    const music::XmConversion tracker = convert(bytes);
    const music::XmConversion native = music::convertXm(bytes.data(), bytes.size(), music::XmOptions{false});
    const std::string offset = "sample offset without a note at order 0, pattern 0, row 0 (and 1 more): ";
    ASSERT_EQ(tracker.differences.size(), 1u);
    EXPECT_EQ(tracker.differences[0].rfind(offset, 0), 0u) << tracker.differences[0];
    const std::vector<std::string> starts = {
        "vibrato at order 0, pattern 0, row 1 (and 1 more): ",
        "note beside K00 at order 0, pattern 0, row 3 (and 1 more): ",
        "key release without volume envelope at order 0, pattern 0, row 3 (and 1 more): ",
        "tremor Txy at order 0, pattern 0, row 2 (and 1 more): ",
        offset,
    };
    ASSERT_EQ(native.differences.size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(native.differences[i].rfind(starts[i], 0), 0u) << native.differences[i];
}

// The tracker's Pxy slides right by x when x is set and left by y otherwise; the image holds the
// replayer's reading (low nibble right, high nibble left).
TEST(XmConvert, PanningSlideTakesTheReplayersNibbleOrder)
{
    struct Case {
        uint8_t xm, image;
    };
    for (const Case& c : {Case{0x40, 0x04}, Case{0x04, 0x40}, Case{0x4F, 0x04}, Case{0x00, 0x00}}) {
        XmSong song;
        song.rows = 1;
        song.cells = {std::vector<XmCell>(1)};
        song.cells[0][0] = {0, 0, 0, 0x19, c.xm};
        music::XmConversion conversion = convert(song.bytes());
        const uint8_t* p = conversion.image.data() + headerOf(conversion.image).patternOffsets[0];
        EXPECT_EQ(std::vector<uint8_t>(p + 4, p + 8), (std::vector<uint8_t>{0x80, EffectPanningSlide, c.image, 0}))
            << "P" << std::hex << int(c.xm);
    }
}

// A volume column tone portamento (0xFx) beside 3xx: the tracker slides at the volume column's speed
// (twice per tick, once for each), so 3xx's speed is dropped; 5xy keeps its volume slide.
TEST(XmConvert, TonePortamentoSpeedBesideVolumeColumnPortamentoIsDropped)
{
    struct Case {
        uint8_t volume, effect, parameter, imageParameter;
    };
    for (const Case& c : {Case{0xF1, 0x03, 0xA4, 0x00}, Case{0xF0, 0x03, 0x01, 0x00}, Case{0xF3, 0x05, 0x08, 0x08},
                          Case{0x40, 0x03, 0xA4, 0xA4}, Case{0xE1, 0x03, 0xA4, 0xA4}}) {
        XmSong song;
        song.rows = 1;
        song.cells = {std::vector<XmCell>(1)};
        song.cells[0][0] = {0, 0, c.volume, c.effect, c.parameter};
        music::XmConversion conversion = convert(song.bytes());
        const uint8_t* p = conversion.image.data() + headerOf(conversion.image).patternOffsets[0];
        EXPECT_EQ(std::vector<uint8_t>(p + 4, p + 9),
                  (std::vector<uint8_t>{0xC0, c.volume, c.effect, c.imageParameter, 0}))
            << std::hex << int(c.volume) << " " << int(c.effect) << int(c.parameter);
    }
}

TEST(XmConvert, EnvelopesBecomeTicksPerPointWithIndices)
{
    XmSong song;
    XmInstrument in;
    in.volumePoints = {{0, 64}, {10, 32}, {25, 48}, {25, 0}};
    in.volumeType = 0x01 | 0x02 | 0x04;
    in.volumeSustain = 1;
    in.volumeLoopStart = 1;
    in.volumeLoopEnd = 2;
    in.vibratoType = 2;   // ramp down: the inverted ramp table
    in.samples = {XmSample{}};
    song.instruments = {in, XmInstrument{}};
    music::XmConversion c = convert(song.bytes());
    InstrumentHeader ih = instrumentOf(c.image, 1);
    EXPECT_EQ(ih.volume.last, 3);
    EXPECT_EQ(ih.volume.sustain, 1);
    EXPECT_EQ(ih.volume.loopStart, 1);
    EXPECT_EQ(ih.volume.loopEnd, 2);
    EXPECT_EQ(ih.vibratoWaveform, WaveInvertedRamp);
    const int ticks[] = {10, 15, 0, 0}, values[] = {64, 32, 48, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ih.volume.points[i].ticks, ticks[i]) << i;
        EXPECT_EQ(ih.volume.points[i].value, values[i]) << i;
    }
    // An instrument without envelopes: last point 0 holding 64 (volume) and 32 (panning), no sustain or loop.
    InstrumentHeader plain = instrumentOf(c.image, 2);
    EXPECT_EQ(plain.sampleCount, 1u);   // one empty sample: its notes play silence
    EXPECT_EQ(sampleOf(c.image, 2, 0).end, 0u);
    EXPECT_EQ(plain.volume.last, 0);
    EXPECT_EQ(plain.volume.points[0].value, 64);
    EXPECT_EQ(plain.panning.points[0].value, 32);
    EXPECT_EQ(plain.volume.sustain, 255);
    EXPECT_EQ(plain.volume.loopEnd, 255);
}

// In the tracker a note with an instrument that has no samples, one declared empty or one numbered
// above the file's count, stops the channel's sound; a later note without instrument number stays
// silent. (Such notes used to play the channel's previous instrument.)
TEST(XmConvert, NotesOfInstrumentsWithoutSamplesAreSilent)
{
    for (uint8_t silent : {uint8_t{2}, uint8_t{5}}) {
        XmSong song;
        song.channels = 1;
        song.cells = {{{49, 1, 0, 0, 0}}, {{49, silent, 0, 0, 0}}, {{52, 0, 0, 0, 0}}};
        XmInstrument in;
        in.samples = {XmSample{std::vector<int16_t>(64, 90), false, 0, 64, 1}};
        song.instruments = {in, XmInstrument{}};
        music::XmConversion c = convert(song.bytes());
        const uint32_t row = 6 * 882;   // speed 6, tempo 125
        std::vector<int16_t> pcm = renderOurs(c.image, 3 * row);
        auto loud = [&](uint32_t from, uint32_t to) {
            return std::any_of(pcm.begin() + 2 * from, pcm.begin() + 2 * to, [](int16_t v) { return v != 0; });
        };
        EXPECT_TRUE(loud(0, row)) << "instrument " << int(silent);
        EXPECT_FALSE(loud(row + 64, 3 * row)) << "instrument " << int(silent);
    }
}

TEST(XmConvert, SamplesAreCutAtTheLoopEndWithTwoValuesAfter)
{
    struct Case {
        const char* name;
        XmSample sample;
        std::vector<int> stored;
        uint8_t flags;
        uint32_t loopStart;
    };
    XmSample forward{{10, 20, 30, 40, 50, 60}, false, 1, 3, 1};
    XmSample pingPong{{10, 20, 30, 40, 50, 60}, true, 2, 2, 2};
    XmSample oneShot{{-5, 7, 9}, true};
    XmSample loopTooLong{{1, 2, 3, 4}, false, 2, 10, 1};
    XmSample emptyLoop{{1, 2, 3}, false, 1, 0, 1};
    const std::vector<Case> cases = {
        {"forward loop: the value after the end is the loop start's",
         forward,
         {10, 20, 30, 40, 20, 20},
         SampleLooped,
         1},
        {"ping-pong: the last value",
         pingPong,
         {10, 20, 30, 40, 40, 40},
         Sample16Bit | SampleLooped | SamplePingPong,
         2},
        {"one-shot: the last value", oneShot, {-5, 7, 9, 9, 9}, Sample16Bit, 0},
        {"a loop past the end is cut at the end", loopTooLong, {1, 2, 3, 4, 3, 3}, SampleLooped, 2},
        {"an empty loop is dropped", emptyLoop, {1, 2, 3, 3, 3}, 0, 0},
    };
    for (const Case& k : cases) {
        XmSong song;
        XmInstrument in;
        in.samples = {k.sample};
        song.instruments = {in};
        music::XmConversion c = convert(song.bytes());
        SampleHeader s = sampleOf(c.image, 1, 0);
        EXPECT_EQ(s.flags, k.flags) << k.name;
        EXPECT_EQ(s.loopStart, k.loopStart) << k.name;
        EXPECT_EQ(storedValues(c.image, 1, 0), k.stored) << k.name;
    }
}

// E5x beside a note plays the note with that finetune through a copy of its instrument, one per
// instrument and finetune; E58 (finetune 0) on an instrument of finetune 0 needs no copy.
TEST(XmConvert, SetFinetunePlaysThroughACopyOfTheInstrument)
{
    XmSong song;
    song.rows = 4;
    song.cells.assign(4, std::vector<XmCell>(8));
    song.cells[0][0] = {49, 1, 0, 0x0E, 0x5F};   // finetune +112
    song.cells[1][0] = {49, 1, 0, 0x0E, 0x58};   // finetune 0
    song.cells[2][1] = {49, 1, 0, 0x0E, 0x5F};   // the same copy
    song.cells[3][0] = {0, 0, 0, 0x0E, 0x54};    // no note: nothing to tune
    XmInstrument in;
    in.samples = {XmSample{{0, 50, 100, -50}}};
    in.samples[0].relativeNote = 2;
    song.instruments = {in};
    music::XmConversion c = convert(song.bytes());
    ASSERT_EQ(headerOf(c.image).instrumentCount, 2u);
    EXPECT_EQ(sampleOf(c.image, 1, 0).relativePitch, 2 * 256);
    EXPECT_EQ(sampleOf(c.image, 2, 0).relativePitch, 2 * 256 + 112 * 2);
    const uint8_t* p = c.image.data() + headerOf(c.image).patternOffsets[0] + 4;
    const std::vector<uint8_t> rows(p, p + 13);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0x20, 49, 2, 0, 0x20, 49, 1, 0, 0x21, 49, 2, 0, 0}))
        << "each note names its copy, the E5x itself is gone";
    EXPECT_TRUE(warned(c, "E5x without a note"));
}

TEST(XmConvert, RelativeNoteAndFinetuneGiveRelativePitch)
{
    XmSong song;
    XmInstrument in;
    XmSample a, b;
    a.relativeNote = -12;
    a.finetune = -128;
    b.relativeNote = 3;
    b.finetune = 16;
    in.samples = {a, b};
    song.instruments = {in};
    music::XmConversion c = convert(song.bytes());
    EXPECT_EQ(sampleOf(c.image, 1, 0).relativePitch, -12 * 256 - 256);
    EXPECT_EQ(sampleOf(c.image, 1, 1).relativePitch, 3 * 256 + 32);
}

TEST(XmConvert, DecodesTheFourBitSamplePacking)
{
    XmSong song;
    XmInstrument in;
    XmSample packed;
    const int8_t table[16] = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
    std::memcpy(packed.adpcmTable, table, sizeof table);
    packed.adpcmCodes = {3, 3, 7, 8, 15, 0, 2};   // an odd count: the last byte holds one code
    in.samples = {packed};
    song.instruments = {in};
    music::XmConversion c = convert(song.bytes());
    // Running sums of the table's deltas, wrapping at 8 bits; then the two values after the end.
    EXPECT_EQ(storedValues(c.image, 1, 0), (std::vector<int>{4, 8, 72, 71, -57, -57, -55, -55, -55}));
}

TEST(XmConvert, ReportsWhatTheImageCannotExpress)
{
    XmSong song;
    song.channels = 34;
    song.rows = 1;
    song.cells = {std::vector<XmCell>(34)};
    song.cells[0][33] = {49, 1, 0, 0, 0};
    song.cells[0][0] = {0, 0, 0, 0x0E, 0x50};   // E5x: set finetune
    song.cells[0][1] = {0, 0, 0, 0x12, 0x01};   // I: not an effect of the replayer
    song.instruments = {XmInstrument{}};
    music::XmConversion c = convert(song.bytes());
    EXPECT_EQ(headerOf(c.image).channelCount, 32u);
    EXPECT_TRUE(warned(c, "channels 33 and above"));
    EXPECT_TRUE(warned(c, "E5x"));
    EXPECT_TRUE(warned(c, "Ixx"));
}

TEST(XmConvert, DamagedFixturesGiveOneLineErrors)
{
    XmSong song;
    XmInstrument in;
    in.samples = {XmSample{{1, 2, 3, 4, 5, 6, 7, 8}}};
    song.instruments = {in};
    const std::vector<uint8_t> good = song.bytes();
    struct Case {
        const char* name;
        std::size_t keep;   // bytes kept
        const char* message;
    };
    for (const Case& k : {Case{"inside the header", 40, "truncated file: file header"},
                          Case{"inside the pattern", 336 + 20, "truncated file: pattern 0 data"},
                          Case{"inside the sample data", good.size() - 3, "instrument 1 sample 1 data"}}) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(k.keep));
        music::XmConversion c = music::convertXm(cut.data(), cut.size());
        EXPECT_NE(c.error.find(k.message), std::string::npos) << k.name << ": " << c.error;
        EXPECT_EQ(c.error.find('\n'), std::string::npos);
        EXPECT_TRUE(c.image.empty());
    }
    std::vector<uint8_t> notXm = good;
    notXm[0] = 'X';
    EXPECT_NE(music::convertXm(notXm.data(), notXm.size()).error.find("not an Extended Module"), std::string::npos);
}

// ---- The real files ----

TEST(XmRealFiles, EveryFileConvertsOrIsRefusedByName)
{
    std::vector<fs::path> files = sharedXmFiles();
    if (files.empty())
        GTEST_SKIP() << "no shared .xm files";
    int converted = 0;
    for (const fs::path& path : files) {
        std::vector<uint8_t> bytes = readFile(path);
        music::XmConversion c = music::convertXm(bytes.data(), bytes.size());
        auto bad =
            std::find_if(KnownBad.begin(), KnownBad.end(), [&](const auto& k) { return k.first == path.filename(); });
        if (bad != KnownBad.end()) {
            EXPECT_EQ(c.error.rfind(bad->second, 0), 0u) << path.filename() << ": " << c.error;
            continue;
        }
        ASSERT_EQ(c.error, "") << path.filename();
        ASSERT_EQ(validateModule(c.image.data(), c.image.size()), "") << path.filename();
        auto player = std::make_unique<PlayerState>();
        EXPECT_TRUE(loadModule(c.image.data(), player.get()));
        ++converted;
    }
    EXPECT_EQ(converted, static_cast<int>(files.size() - KnownBad.size()));
}

// libxmp reads the same files on its own: every sample's played values must match its data.
TEST(XmRealFiles, SampleDataRoundTrips)
{
    std::vector<fs::path> files = sharedXmFiles();
    if (files.empty())
        GTEST_SKIP() << "no shared .xm files";
    int compared = 0;
    for (const fs::path& path : files) {
        std::vector<uint8_t> bytes = readFile(path);
        music::XmConversion c = music::convertXm(bytes.data(), bytes.size());
        if (!c.error.empty())
            continue;
        xmp_context ctx = xmp_create_context();
        if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
            xmp_free_context(ctx);
            continue;
        }
        xmp_module_info info;
        xmp_get_module_info(ctx, &info);
        const xmp_module* mod = info.mod;
        std::vector<uint8_t> image = c.image;
        auto player = std::make_unique<PlayerState>();
        loadModule(image.data(), player.get());
        const uint32_t instruments =
            std::min<uint32_t>(player->header.instrumentCount, static_cast<uint32_t>(mod->ins));
        for (uint32_t k = 1; k <= instruments; ++k) {
            const InstrumentHeader* in = moduleInstrument(*player, k);
            const xmp_instrument& xi = mod->xxi[k - 1];
            for (uint32_t j = 0; j < in->sampleCount && j < static_cast<uint32_t>(xi.nsm); ++j) {
                const SampleHeader& s = instrumentSamples(in)[j];
                const xmp_sample& xs = mod->xxs[xi.sub[j].sid];
                const uint8_t* ours = moduleSample(*player, s.sampleNumber);
                const bool is16 = s.flags & Sample16Bit;
                ASSERT_EQ(is16, (xs.flg & XMP_SAMPLE_16BIT) != 0) << path.filename() << " instrument " << k;
                const uint32_t n = std::min<uint32_t>(s.end, static_cast<uint32_t>(xs.len));
                for (uint32_t i = 0; i < n; ++i) {
                    int a, b;
                    if (is16) {
                        int16_t x, y;
                        std::memcpy(&x, ours + 2 * i, 2);
                        std::memcpy(&y, xs.data + 2 * i, 2);
                        a = x, b = y;
                    } else {
                        a = static_cast<int8_t>(ours[i]), b = static_cast<int8_t>(xs.data[i]);
                    }
                    ASSERT_EQ(a, b) << path.filename() << " instrument " << k << " sample " << j << " value " << i;
                }
                ++compared;
            }
        }
        xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    EXPECT_GT(compared, 100);
}

// Ten seconds of each complete song: where libxmp's render sounds, ours must sound too, and the
// loudness envelopes move together (the players differ by design in places, so only the median is held).
TEST(XmRealFiles, RenderIsNotSilentWhereTheSongIsNot)
{
    const fs::path dir = fs::path(KORVEX_SHARED_DIR) / "xm";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no shared .xm files";
    constexpr uint32_t Frames = 44100 * 10, Window = 441;
    std::vector<double> correlations;
    for (const char* name : CompleteSongs) {
        fs::path path = fs::exists(dir / "songs" / name) ? dir / "songs" / name : dir / "tests" / name;
        std::vector<uint8_t> bytes = readFile(path);
        music::XmConversion c = music::convertXm(bytes.data(), bytes.size());
        ASSERT_EQ(c.error, "") << name;
        std::vector<int16_t> ours = renderOurs(c.image, Frames);
        std::vector<int16_t> theirs(2 * Frames);
        xmp_context ctx = xmp_create_context();
        ASSERT_EQ(xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())), 0) << name;
        xmp_start_player(ctx, 44100, 0);
        xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        xmp_play_buffer(ctx, theirs.data(), static_cast<int>(theirs.size() * 2), 0);
        xmp_end_player(ctx);
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        // Loudness envelopes: RMS of 10 ms windows of the mono sum.
        auto envelope = [&](const std::vector<int16_t>& pcm) {
            std::vector<double> e;
            for (uint32_t w = 0; w + Window <= Frames; w += Window) {
                double sum = 0;
                for (uint32_t i = w; i < w + Window; ++i) {
                    double m = (pcm[2 * i] + pcm[2 * i + 1]) / 2.0;
                    sum += m * m;
                }
                e.push_back(std::sqrt(sum / Window));
            }
            return e;
        };
        std::vector<double> a = envelope(ours), b = envelope(theirs);
        // Other players round a tick to whole frames, so over ten seconds they drift by a window or
        // two from this replayer's exact ticks: the best of a few small lags is compared.
        auto correlate = [](const double* x, const double* y, std::size_t n) {
            double mx = 0, my = 0;
            for (std::size_t i = 0; i < n; ++i)
                mx += x[i], my += y[i];
            mx /= static_cast<double>(n);
            my /= static_cast<double>(n);
            double sxy = 0, sxx = 0, syy = 0;
            for (std::size_t i = 0; i < n; ++i) {
                sxy += (x[i] - mx) * (y[i] - my);
                sxx += (x[i] - mx) * (x[i] - mx);
                syy += (y[i] - my) * (y[i] - my);
            }
            return sxy / std::sqrt(sxx * syy + 1e-9);
        };
        double correlation = -1;
        for (std::size_t lag = 0; lag <= 3; ++lag)
            correlation = std::max(correlation, correlate(a.data() + lag, b.data(), a.size() - lag));
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            ma += a[i], mb += b[i];
        ma /= static_cast<double>(a.size());
        mb /= static_cast<double>(b.size());
        if (mb > 100) {
            EXPECT_GT(ma, mb / 10) << name << ": our render is nearly silent where libxmp's is not";
        }
        correlations.push_back(correlation);
        std::printf("  %-28s loudness %7.0f vs %7.0f, envelope correlation %.2f\n", name, ma, mb, correlation);
    }
    std::sort(correlations.begin(), correlations.end());
    EXPECT_GT(correlations[correlations.size() / 2], 0.85) << "median loudness envelope correlation with libxmp";
}

// Damaged copies must give an error or an image that validates, never a crash or a read outside the
// file (run under ASan and UBSan).
TEST(XmRealFiles, TruncatedAndBitFlippedCopiesFailCleanly)
{
    std::vector<fs::path> files = sharedXmFiles();
    if (files.empty())
        GTEST_SKIP() << "no shared .xm files";
    std::mt19937 random(21);
    int errors = 0, survivors = 0;
    for (const fs::path& path : files) {
        const std::vector<uint8_t> bytes = readFile(path);
        if (bytes.size() > 200000)
            continue;   // the small files cover every part of the format; keep the test quick
        std::vector<std::vector<uint8_t>> copies;
        for (int k = 1; k <= 24; ++k)
            copies.emplace_back(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * k / 25));
        for (int k = 0; k < 24; ++k) {
            std::vector<uint8_t> flipped = bytes;
            for (int f = 0; f < 1 + k % 4; ++f) {
                // Most flips land in the first kilobytes, where the headers are.
                std::size_t at = random() % std::min<std::size_t>(flipped.size(), k % 2 ? 4096 : flipped.size());
                flipped[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            copies.push_back(std::move(flipped));
        }
        for (const std::vector<uint8_t>& copy : copies) {
            music::XmConversion c = music::convertXm(copy.data(), copy.size());
            if (!c.error.empty()) {
                ++errors;
                EXPECT_TRUE(c.image.empty());
                continue;
            }
            ASSERT_EQ(validateModule(c.image.data(), c.image.size()), "") << path.filename();
            renderOurs(c.image, 4410);
            ++survivors;
        }
    }
    EXPECT_GT(errors, 0);
    EXPECT_GT(survivors, 0);
}

// Damaged module images: whatever validation lets through must load and play without a read outside
// the image (run under ASan and UBSan); this is the path of `korvex play` with an image file.
TEST(XmRealFiles, BitFlippedImagesThatValidatePlaySafely)
{
    const fs::path dir = fs::path(KORVEX_SHARED_DIR) / "xm" / "tests";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no shared .xm files";
    std::mt19937 random(7);
    int refused = 0, played = 0;
    for (const char* name :
         {"JUHO - Ihana paiva.xm", "PatLoop-Nested.xm", "EnvLoops.xm", "bidi_sync.xm", "stereo.xm"}) {
        std::vector<uint8_t> bytes = readFile(dir / name);
        music::XmConversion c = music::convertXm(bytes.data(), bytes.size());
        ASSERT_EQ(c.error, "") << name;
        const std::size_t samples = headerOf(c.image).sampleDataOffset;   // flip in the tables, not the sound
        for (int k = 0; k < 300; ++k) {
            std::vector<uint8_t> image = c.image;
            for (int f = 0; f < 1 + k % 3; ++f)
                image[random() % samples] ^= static_cast<uint8_t>(1u << (random() % 8));
            if (!validateModule(image.data(), image.size()).empty()) {
                ++refused;
                continue;
            }
            renderOurs(image, 44100);
            ++played;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(played, 0);
}
