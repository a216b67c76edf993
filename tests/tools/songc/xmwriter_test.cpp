// The XM writer, read back by libxmp: header fields, packed cells, instrument and sample headers,
// delta-coded data of both widths, and the songs the writer must refuse.
#include <gtest/gtest.h>
#include <xmp.h>

#include <string>
#include <vector>

#include "notation.h"
#include "synth.h"
#include "xmwriter.h"

namespace {

// The valid song both writer tests start from: the read-back test expects these values, and the
// refusal cases each spoil one part of it. It has to stay acceptable to writeXm, or a refusal
// would no longer show what caused it.
song::Song smallSong()
{
    song::Song s;
    s.title = "two";
    s.channels = 3;
    s.speed = 5;
    s.tempo = 140;
    s.restart = 1;
    s.linear = true;
    // Order 0 plays pattern 1, so the order list cannot be mistaken for the patterns in their
    // stored order; restart 1 is a position in this list.
    s.orders = {1, 0, 1};
    s.patterns.resize(2);
    s.patterns[0].rows = 4;
    // Cells number rows times channels: 4 x 3 = 12 here and 2 x 3 = 6 for the other pattern. A
    // count that disagrees with channels is refused.
    s.patterns[0].cells.assign(12, song::Cell{});
    s.patterns[1].rows = 2;
    s.patterns[1].cells.assign(6, song::Cell{});
    s.cell(0, 0, 0) = {49, 1, 0x50, 0x0F, 0x06};   // every field present: stored unpacked
    s.cell(0, 1, 2) = {97, 0, 0, 0, 0};            // key off alone
    s.cell(0, 3, 1) = {0, 2, 0x64, 0x0B, 0x00};    // effect with parameter 0
    s.cell(1, 1, 2) = {0, 0, 0, 0x0A, 0x0F};

    song::Instrument a;
    a.name = "eight";
    // Some steps are larger than a signed byte holds: 100 to -100 is -200, which wraps to 56. The
    // same goes for data16 below, where 32767 to -32768 is a step of -65535 that wraps to 1.
    a.sample.data8 = {0, 50, 100, -100, -128, 127};
    a.sample.loop = song::LoopKind::PingPong;
    // The loop ends at 1 + 4 = 5, within the six samples; the "loop past the end" case makes it 1
    // + 6 = 7.
    a.sample.loopStart = 1;
    a.sample.loopLength = 4;
    a.sample.volume = 33;
    a.sample.relativeNote = -12;
    a.sample.finetune = -16;
    a.volumeEnvelope.points = {{0, 64}, {5, 20}, {9, 0}};
    // An index into the points, not a tick: the sustain point is {5, 20}.
    a.volumeEnvelope.sustain = 1;
    a.fadeout = 400;
    a.vibratoWave = song::VibratoWave::RampUp;
    a.vibratoSweep = 7;
    a.vibratoDepth = 4;
    a.vibratoRate = 9;
    song::Instrument b;
    b.name = "sixteen";
    b.sample.is16 = true;
    b.sample.data16 = {32767, -32768, 1, -1, 0};
    b.sample.panning = 200;
    s.instruments = {a, b};
    return s;
}

// Keeps a module loaded for the length of a test. The context is made before the constructor body
// runs and freed in the destructor, after the module, which is released only if loading succeeded.
// A copy would free the same context twice.
struct Loaded {
    xmp_context context = xmp_create_context();
    xmp_module_info info{};
    bool ok = false;
    explicit Loaded(std::vector<uint8_t>& bytes)
    {
        ok = xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())) == 0;
        if (ok)
            xmp_get_module_info(context, &info);
    }
    ~Loaded()
    {
        if (ok)
            xmp_release_module(context);
        xmp_free_context(context);
    }
    // Goes from the pattern to the channel's track number, then to the row within that track.
    // Needs ok to be true, since info.mod stays null otherwise, and indices within the loaded
    // song.
    const xmp_event& event(int pattern, int row, int channel) const
    {
        const xmp_module* m = info.mod;
        return m->xxt[m->xxp[pattern]->index[channel]]->event[row];
    }
};

TEST(XmWriter, ReadsBackInLibxmp)
{
    song::Song s = smallSong();
    std::string error;
    std::vector<uint8_t> xm = song::writeXm(s, error);
    ASSERT_FALSE(xm.empty()) << error;
    Loaded l(xm);
    ASSERT_TRUE(l.ok);
    const xmp_module& m = *l.info.mod;
    EXPECT_STREQ(m.name, "two");
    EXPECT_EQ(m.chn, 3);
    EXPECT_GE(m.pat, 2);   // libxmp adds an empty pattern of its own
    EXPECT_EQ(m.len, 3);
    EXPECT_EQ(m.rst, 1);
    EXPECT_EQ(m.spd, 5);
    EXPECT_EQ(m.bpm, 140);
    EXPECT_EQ(m.xxo[0], 1);
    EXPECT_EQ(m.xxp[0]->rows, 4);
    EXPECT_EQ(m.xxp[1]->rows, 2);

    // libxmp numbers notes an octave higher, stores set-volume as volume + 1 and the fade-out doubled.
    const xmp_event& full = l.event(0, 0, 0);
    EXPECT_EQ(full.note, 49 + 12);
    EXPECT_EQ(full.ins, 1);
    // 0x50 sets volume 64 in XM's volume column; one more is 65, or 0x41.
    EXPECT_EQ(full.vol, 0x41);
    EXPECT_EQ(full.fxt, 0x0F);
    EXPECT_EQ(full.fxp, 0x06);
    EXPECT_EQ(l.event(0, 1, 2).note, XMP_KEY_OFF);
    EXPECT_EQ(l.event(0, 3, 1).ins, 2);
    EXPECT_EQ(l.event(0, 3, 1).fxt, 0x0B);
    EXPECT_EQ(l.event(0, 0, 1).note, 0);
    EXPECT_EQ(l.event(1, 1, 2).fxt, 0x0A);
    EXPECT_EQ(l.event(1, 1, 2).fxp, 0x0F);

    ASSERT_EQ(m.ins, 2);
    const xmp_instrument& a = m.xxi[0];
    EXPECT_STREQ(a.name, "eight");
    ASSERT_EQ(a.aei.npt, 3);
    EXPECT_EQ(a.aei.data[2], 5);   // tick, value pairs
    EXPECT_EQ(a.aei.data[3], 20);
    EXPECT_TRUE(a.aei.flg & XMP_ENVELOPE_ON);
    EXPECT_TRUE(a.aei.flg & XMP_ENVELOPE_SUS);
    EXPECT_EQ(a.aei.sus, 1);
    EXPECT_EQ(a.rls, 800);
    EXPECT_EQ(a.sub[0].vol, 33);
    EXPECT_EQ(a.sub[0].xpo, -12);
    EXPECT_EQ(a.sub[0].fin, -16);
    EXPECT_EQ(a.sub[0].vra, 9);
    EXPECT_EQ(a.sub[0].vsw, 7);
    EXPECT_EQ(m.xxi[1].sub[0].pan, 200);

    ASSERT_GE(m.smp, 2);
    // The sample is found through the instrument's own sid, not assumed to share the instrument's
    // number.
    const xmp_sample& s8 = m.xxs[a.sub[0].sid];
    EXPECT_EQ(s8.len, 6);
    EXPECT_EQ(s8.lps, 1);
    EXPECT_EQ(s8.lpe, 5);
    EXPECT_TRUE(s8.flg & XMP_SAMPLE_LOOP);
    EXPECT_TRUE(s8.flg & XMP_SAMPLE_LOOP_BIDIR);
    const int8_t* d8 = reinterpret_cast<const int8_t*>(s8.data);
    // libxmp overwrites what follows a ping-pong loop's end with its own guard values.
    const std::vector<int8_t>& written = s.instruments[0].sample.data8;
    EXPECT_EQ(std::vector<int8_t>(d8, d8 + 5), std::vector<int8_t>(written.begin(), written.begin() + 5));
    const xmp_sample& s16 = m.xxs[m.xxi[1].sub[0].sid];
    EXPECT_TRUE(s16.flg & XMP_SAMPLE_16BIT);
    EXPECT_EQ(s16.len, 5);
    const int16_t* d16 = reinterpret_cast<const int16_t*>(s16.data);
    EXPECT_EQ(std::vector<int16_t>(d16, d16 + 5), s.instruments[1].sample.data16);
}

TEST(XmWriter, RefusesWhatTheFormatCannotHold)
{
    struct Case {
        const char* what;
        void (*spoil)(song::Song&);
    } cases[] = {
        {"loop past the end", [](song::Song& s) { s.instruments[0].sample.loopLength = 6; }},
        {"empty loop", [](song::Song& s) { s.instruments[0].sample.loopLength = 0; }},
        {"33 channels", [](song::Song& s) { s.channels = 33; }},
        {"no orders", [](song::Song& s) { s.orders.clear(); }},
        {"cells of another channel count", [](song::Song& s) { s.patterns[1].cells.pop_back(); }},
    };
    for (const Case& c : cases) {
        // A fresh song per case, so one case's damage cannot cause the next refusal.
        song::Song s = smallSong();
        c.spoil(s);
        std::string error;
        EXPECT_TRUE(song::writeXm(s, error).empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(Synth, UnknownVoicesAndParametersAreErrors)
{
    struct Case {
        const char* voiceLine;
        const char* expect;
    } cases[] = {
        {"voice trumpet", "unknown voice 'trumpet'"},
        {"voice kick lenght=0.3", "unknown parameter 'lenght'"},
        {"voice wave n=4", "parameter n="},
        {"voice wave sub=1 loop=3", "sub needs an even loop"},
        {"voice fm ratio=1.5 loop=1", "ratio times loop"},
    };
    for (const Case& c : cases) {
        std::string text =
            std::string("channels 1\norder 0\ninstrument 01 x\n  ") + c.voiceLine + "\npattern 0 rows 1\n";
        song::Song s;
        std::string error;
        // The parser has to accept these voice lines as they stand: the complaint is expected from
        // synthesiseSamples, so a parse failure here ends the test.
        ASSERT_TRUE(song::parseSong(text, s, error)) << error;
        EXPECT_FALSE(song::synthesiseSamples(s, error)) << c.voiceLine;
        EXPECT_NE(error.find(c.expect), std::string::npos) << "got: " << error;
    }
}

}   // namespace
