// The song notation reader: what a well-formed song turns into, and the line it blames for a fault.
#include <gtest/gtest.h>

#include <string>

#include "notation.h"

namespace {

// Feeds song texts held in string literals to song::parseSong, then checks either the filled
// song::Song or the error text. Texts for cells, volume commands and line faults start with this
// shared header, while whole-song faults bring their own complete text. The header ends inside
// instrument 01, so a test can append more indented instrument lines or go straight on to a
// pattern. Adding or removing a line here shifts the line numbers expected in FaultsNameTheirLine.
const char* const Header = "title T\nchannels 3\nspeed 6\ntempo 120\norder 0\n"
                           "instrument 01 a\n  voice kick\n";

TEST(Notation, ReadsCellsHeaderAndInstruments)
{
    // The indented lines continue instrument 01, so they must come before the pattern line. Only
    // rows 00 and 05 of the eight are written, as rows may be skipped.
    std::string text = std::string(Header) + "  envelope volume 0:64 10:32 20:0 sustain 1 loop 0 1\n"
                                             "  vibrato square 8 3 12\n"
                                             "  fadeout 300\n"
                                             "pattern 0 rows 8\n"
                                             "00 | C-4 01 40 F06 |               | A#7 .. -3 ... ; comment\n"
                                             "05 |               | OFF .. .. E93\n";
    song::Song s;
    std::string error;
    // A failed parse ends the test here, because the checks below index into the parsed song.
    ASSERT_TRUE(song::parseSong(text, s, error)) << error;
    EXPECT_EQ(s.channels, 3);
    EXPECT_EQ(s.patterns.at(0).rows, 8);
    const song::Cell& a = s.cell(0, 0, 0);
    // Notes count semitones from 1 at C-0, so this is 4 * 12 + 0 + 1.
    EXPECT_EQ(a.note, 49);   // C-4
    EXPECT_EQ(a.instrument, 1);
    // The column is hexadecimal and a plain volume is stored with 0x10 added: 0x40 becomes 0x50.
    EXPECT_EQ(a.volume, 0x50);
    EXPECT_EQ(a.effect, 0x0F);
    EXPECT_EQ(a.param, 0x06);
    EXPECT_TRUE(s.cell(0, 0, 1).empty());
    // 7 * 12 + 10 + 1, with A# ten semitones above C.
    EXPECT_EQ(s.cell(0, 0, 2).note, 95);   // A#7
    EXPECT_EQ(s.cell(0, 0, 2).volume, 0x63);
    EXPECT_EQ(s.cell(0, 5, 1).note, 97);
    EXPECT_EQ(s.cell(0, 5, 1).effect, 0x0E);
    EXPECT_EQ(s.cell(0, 5, 1).param, 0x93);
    // Instrument numbers in the text start at 01, but the vector starts at 0.
    const song::Instrument& in = s.instruments.at(0);
    ASSERT_EQ(in.volumeEnvelope.points.size(), 3u);
    EXPECT_EQ(in.volumeEnvelope.points[1].x, 10);
    // Sustain and loop values are zero-based point indexes, not ticks: 1 means the point at tick
    // 10.
    EXPECT_EQ(in.volumeEnvelope.sustain, 1);
    EXPECT_EQ(in.volumeEnvelope.loopEnd, 1);
    EXPECT_EQ(in.vibratoWave, song::VibratoWave::Square);
    EXPECT_EQ(in.vibratoRate, 12);
    EXPECT_EQ(in.fadeout, 300);
}

TEST(Notation, VolumeColumnCommands)
{
    struct Case {
        const char* token;
        // An explicit volume "00" gives 0x10, which keeps it distinct from the empty column's
        // 0x00. For commands the high nibble selects the command and the low one holds its digit,
        // so D1 becomes 0x81.
        uint8_t byte;
    } cases[] = {{"..", 0x00}, {"00", 0x10}, {"2A", 0x3A}, {"40", 0x50}, {"-4", 0x64}, {"+F", 0x7F}, {"D1", 0x81},
                 {"U2", 0x92}, {"S3", 0xA3}, {"V4", 0xB4}, {"P8", 0xC8}, {"L1", 0xD1}, {"R2", 0xE2}, {"M9", 0xF9}};
    for (const Case& c : cases) {
        std::string text = std::string(Header) + "pattern 0 rows 1\n00 | C-4 01 " + c.token + " ...\n";
        song::Song s;
        std::string error;
        ASSERT_TRUE(song::parseSong(text, s, error)) << c.token << ": " << error;
        EXPECT_EQ(s.cell(0, 0, 0).volume, c.byte) << c.token;
    }
}

TEST(Notation, FaultsNameTheirLine)
{
    // Several cases sit just past a limit: row 04 when four rows end at 03, volume 41 when
    // hexadecimal 40 is accepted, and a fourth cell for three channels.
    struct Case {
        const char* body;     // after the header (5 + 2 lines) and "pattern 0 rows 4" on line 8
        const char* expect;   // part of the message, including the line
    } cases[] = {
        {"00 | H-4 01 .. ...\n", "line 9: note 'H-4'"},
        {"00 | C-4 01 ..\n", "line 9: cell 'C-4 01 ..' needs"},
        {"04 | C-4 01 .. ...\n", "line 9: row 4 is past"},
        {"02 | C-4 01 .. ...\n01 | C-4 01 .. ...\n", "line 10: rows must be written in increasing order"},
        {"00 | C-4 02 .. ...\n", "uses instrument 2"},
        {"00 | C-4 01 41 ...\n", "line 9: volume 41 is outside"},
        {"00 | C-4 01 X1 ...\n", "line 9: volume command 'X1'"},
        {"00 | C-4 01 .. 000\n", "line 9: effect 000 does nothing"},
        {"00 | | | | C-4 01 .. ...\n", "line 9: more cells than channels"},
        {"wobble 3\n", "line 9: unknown statement 'wobble'"},
        {"pattern 0\n", "line 9: pattern 0 is defined twice"},
    };
    for (const Case& c : cases) {
        std::string text = std::string(Header) + "pattern 0 rows 4\n" + c.body;
        song::Song s;
        std::string error;
        EXPECT_FALSE(song::parseSong(text, s, error)) << c.body;
        EXPECT_NE(error.find(c.expect), std::string::npos) << "got: " << error;
    }
}

TEST(Notation, FaultsInTheSongAsAWhole)
{
    // Line numbers count from the start of each text here, as the shared header is not added.
    // Faults found across statements, such as an order naming an absent pattern, are matched
    // without a line number.
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"channels 2\norder 1\npattern 0 rows 1\n", "order refers to pattern 1"},
        {"channels 2\npattern 0 rows 1\n", "no 'order' line"},
        {"channels 2\norder 0\nrestart 1\npattern 0 rows 1\n", "restart position is past"},
        {"channels 2\norder 0\ninstrument 02 b\n  voice kick\npattern 0 rows 1\n", "instrument 1 is not defined"},
        {"channels 2\norder 0\ninstrument 01 b\npattern 0 rows 1\n", "instrument 1 has no 'voice' line"},
        {"channels 2\norder 0\ninstrument 01 b\n  voice kick\n  envelope volume 0:64 0:32\n",
         "line 5: envelope ticks must increase"},
        {"channels 2\norder 0\ninstrument 01 b\n  voice kick\n  envelope volume 0:64 sustain 3\n",
         "line 5: sustain point is past"},
        {"channels 2\norder 0\npattern 0 rows 1\npattern 2 rows 1\n", "pattern 1 is not defined"},
        {"channels 40\n", "line 1: channels 40 is outside 1..32"},
    };
    for (const Case& c : cases) {
        song::Song s;
        std::string error;
        EXPECT_FALSE(song::parseSong(c.text, s, error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << "got: " << error;
    }
}

TEST(Notation, NoteNames)
{
    // 0 is the empty note, 1 to 96 cover eight octaves of twelve, and 97 is note off.
    EXPECT_EQ(song::noteName(0), "...");
    EXPECT_EQ(song::noteName(1), "C-0");
    EXPECT_EQ(song::noteName(49), "C-4");
    EXPECT_EQ(song::noteName(96), "B-7");
    EXPECT_EQ(song::noteName(97), "OFF");
}

}   // namespace
