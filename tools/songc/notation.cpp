// Reader of the song's text notation: one statement per line, ';' starts a comment; instruments and
// patterns are blocks that run until the next top-level statement.
#include "notation.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace song {

namespace {

// Parses the song notation into a Song and turns note numbers back into text. parseSong feeds a
// Reader line by line; the Reader remembers which instrument or pattern block is open and picks
// the handler for the line, while the free functions decode single words. A mistake throws
// ParseError through fail, and parseSong turns it into an error message. References that may point
// forward, such as orders to patterns and cells to instruments, are checked in finish after the
// last line.
struct ParseError {
    std::string message;
};

// Being noreturn lets parsers that return a value end in a call to it without a return statement.
[[noreturn]] void fail(const std::string& message) { throw ParseError{message}; }

std::vector<std::string> splitWords(std::string_view line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        // Whitespace at the end of the line leaves start == i, which must not add an empty word.
        if (i > start)
            words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Accepts a word only if from_chars consumes all of it, so "12x", an empty word and, in base 16, a
// "0x" prefix are refused. A value too large for long also ends in the "not a number" message,
// since from_chars reports it through ec. Both limits are inclusive; what names the value in the
// messages.
long parseInt(std::string_view word, long low, long high, const char* what, int base = 10)
{
    long value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (ec != std::errc() || end != word.data() + word.size())
        fail(std::string(what) + " '" + std::string(word) + "' is not a number");
    if (value < low || value > high)
        fail(std::string(what) + " " + std::string(word) + " is outside " + std::to_string(low) + ".." +
             std::to_string(high));
    return value;
}

double parseReal(std::string_view word, const char* what)
{
    // strtod needs a terminated string, which a string_view does not promise.
    std::string copy(word);
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0')
        fail(std::string(what) + " '" + copy + "' is not a number");
    return value;
}

// "C-4" -> 49, "C#4" -> 50, "OFF" / "===" -> 97, "..." -> 0.
uint8_t parseNote(std::string_view word)
{
    if (word == "..." || word == "---")
        return 0;
    if (word == "OFF" || word == "===" || word == "^^^")
        return 97;
    static const char names[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
    if (word.size() == 3) {
        for (int semitone = 0; semitone < 12; ++semitone) {
            // The table holds two characters per semitone, so semitone 1 is "C#" at index 2. The
            // highest note, B-7, gives 7 * 12 + 11 + 1 = 96, just below the 97 used for note off;
            // a higher octave would run into it.
            if (word[0] == names[semitone * 2] && word[1] == names[semitone * 2 + 1] && word[2] >= '0' &&
                word[2] <= '7')
                return static_cast<uint8_t>((word[2] - '0') * 12 + semitone + 1);
        }
    }
    fail("note '" + std::string(word) + "' is not C-0..B-7, OFF or ...");
}

// Volume column: ".." none, "00".."40" set volume (hex), or a command letter and a hex digit.
uint8_t parseVolume(std::string_view word)
{
    if (word == "..")
        return 0;
    if (word.size() != 2)
        fail("volume '" + std::string(word) + "' is not two characters");
    // The digits 0 to 4 cannot start a command, so the first character alone decides the case.
    // "40" becomes 0x10 + 0x40 = 0x50, the top of the range, while "4F" is 79 and fails the limit
    // of 64.
    if (word[0] >= '0' && word[0] <= '4')
        return static_cast<uint8_t>(0x10 + parseInt(word, 0, 0x40, "volume", 16));
    static const std::string_view commands = "-+DUSVPLRM";
    size_t command = commands.find(word[0]);
    if (command == std::string_view::npos)
        fail("volume command '" + std::string(word) + "' is not one of - + D U S V P L R M");
    long x = parseInt(word.substr(1), 0, 15, "volume command argument", 16);
    // The order of the letters in commands is the encoding: index plus 6 is the high nibble. '-'
    // gives 0x60 and 'M' gives 0xF0, so "P8" (index 6) becomes 0xC8. Reordering the string would
    // change the commands written to the song.
    return static_cast<uint8_t>(((command + 6) << 4) | static_cast<size_t>(x));
}

// Effect: "..." none, else an effect letter (0-9, A-Z) and a two-digit hex parameter.
void parseEffect(std::string_view word, Cell& cell)
{
    if (word == "...")
        return;
    if (word.size() != 3)
        fail("effect '" + std::string(word) + "' is not three characters");
    // Letters continue after the digits: "A0F" is effect 10 with parameter 15. Lower case is not
    // accepted for the letter.
    char c = word[0];
    int code = -1;
    if (c >= '0' && c <= '9')
        code = c - '0';
    else if (c >= 'A' && c <= 'Z')
        code = c - 'A' + 10;
    if (code < 0)
        fail("effect '" + std::string(word) + "' has no effect letter");
    cell.effect = static_cast<uint8_t>(code);
    cell.param = static_cast<uint8_t>(parseInt(word.substr(1), 0, 255, "effect parameter", 16));
    if (cell.effect == 0 && cell.param == 0)
        fail("effect 000 does nothing; write ... instead");
}

// A blank cell yields a default Cell; otherwise all four columns must be written, with dots for
// the unused ones. The instrument is hexadecimal, so "1F" means 31, and ".." leaves the default in
// place. Whether that instrument exists is left to Reader::finish, as it may be defined further
// down.
Cell parseCell(std::string_view text)
{
    Cell cell;
    text = trim(text);
    if (text.empty())
        return cell;
    std::vector<std::string> words = splitWords(text);
    if (words.size() != 4)
        fail("cell '" + std::string(text) + "' needs note, instrument, volume and effect");
    cell.note = parseNote(words[0]);
    if (words[1] != "..")
        cell.instrument = static_cast<uint8_t>(parseInt(words[1], 1, 128, "instrument", 16));
    cell.volume = parseVolume(words[2]);
    parseEffect(words[3], cell);
    return cell;
}

// Replaces the envelope as a whole, so a second line for the same envelope does not add to the
// first. Points and the sustain and loop words may be mixed in any order; scanning starts at index
// 2, after "envelope" and its kind.
void parseEnvelope(const std::vector<std::string>& words, Envelope& envelope)
{
    envelope = Envelope{};
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "sustain") {
            if (++i >= words.size())
                fail("sustain needs a point index");
            envelope.sustain = static_cast<int>(parseInt(words[i], 0, 11, "sustain point"));
        } else if (w == "loop") {
            if (i + 2 >= words.size())
                fail("loop needs a start and an end point index");
            envelope.loopStart = static_cast<int>(parseInt(words[i + 1], 0, 11, "loop start point"));
            envelope.loopEnd = static_cast<int>(parseInt(words[i + 2], 0, 11, "loop end point"));
            i += 2;
        } else {
            size_t colon = w.find(':');
            if (colon == std::string::npos)
                fail("envelope point '" + w + "' is not ticks:value");
            EnvelopePoint p;
            p.x = static_cast<uint16_t>(parseInt(std::string_view(w).substr(0, colon), 0, 65535, "envelope tick"));
            p.y = static_cast<uint16_t>(parseInt(std::string_view(w).substr(colon + 1), 0, 64, "envelope value"));
            // Ticks must rise strictly: a point at the same tick as the one before is refused as
            // well.
            if (!envelope.points.empty() && p.x <= envelope.points.back().x)
                fail("envelope ticks must increase ('" + w + "')");
            if (envelope.points.size() == 12)
                fail("an envelope has at most 12 points");
            envelope.points.push_back(p);
        }
    }
    // Indices are compared with the count only now, because sustain or loop may be written before
    // the points they name. With "0:64 10:32" the count is 2, so "sustain 1" passes and "sustain
    // 2" fails. A loop may start and end on the same point.
    int count = static_cast<int>(envelope.points.size());
    if (count == 0)
        fail("envelope has no points");
    if (envelope.points.front().x != 0)
        fail("an envelope's first point is at tick 0");
    if (envelope.sustain >= count)
        fail("sustain point is past the last point");
    if (envelope.loopStart >= 0 && (envelope.loopEnd >= count || envelope.loopStart > envelope.loopEnd))
        fail("envelope loop points are out of order or past the last point");
}

VibratoWave parseWave(const std::string& w)
{
    if (w == "sine")
        return VibratoWave::Sine;
    if (w == "square")
        return VibratoWave::Square;
    if (w == "rampdown")
        return VibratoWave::RampDown;
    if (w == "rampup")
        return VibratoWave::RampUp;
    fail("vibrato wave '" + w + "' is not sine, square, rampdown or rampup");
}

// Line-driven state machine over the Song it is given, which must outlive it. At most one block is
// open at a time: instrument_ is set inside an instrument, pattern_ is 0 or more inside a pattern,
// and a header statement closes both. Call line for each line in order, then finish once.
class Reader {
public:
    explicit Reader(Song& song) : song_(song) {}

    void line(std::string_view raw)
    {
        size_t comment = raw.find(';');
        // The comment is cut before anything else is looked at, so a title cannot contain ';'. The
        // trim also drops the carriage return of a CRLF line.
        std::string_view text = trim(raw.substr(0, comment == std::string_view::npos ? raw.size() : comment));
        if (text.empty())
            return;
        // No keyword starts with a digit, so a leading digit is enough to tell a row line.
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            rowLine(text);
            return;
        }
        std::vector<std::string> w = splitWords(text);
        const std::string& key = w[0];
        if (key == "instrument")
            return openInstrument(w);
        if (key == "pattern")
            return openPattern(w);
        // An open instrument gets the first look at the statement. A false result means the
        // keyword is not one of its own, and the line falls through to end the block and be read
        // as a header statement.
        if (instrument_ && instrumentStatement(w))
            return;
        instrument_ = nullptr;
        pattern_ = -1;
        headerStatement(w, text);
    }

    // Checks what no single line can decide. Numbered blocks may come in any order and leave gaps,
    // and those gaps show up here as entries with an empty voice or no cells.
    void finish()
    {
        if (song_.channels == 0)
            fail("the song has no 'channels' line");
        if (song_.orders.empty())
            fail("the song has no 'order' line");
        if (song_.patterns.empty())
            fail("the song has no patterns");
        // Only the size of the list is tested here; an order pointing at a gap is caught by the
        // pattern loop below.
        for (uint8_t p : song_.orders)
            if (p >= song_.patterns.size())
                fail("order refers to pattern " + std::to_string(p) + ", which is not defined");
        if (song_.restart >= static_cast<int>(song_.orders.size()))
            fail("restart position is past the order list");
        for (size_t i = 0; i < song_.instruments.size(); ++i) {
            if (song_.instruments[i].voice.empty())
                fail("instrument " + std::to_string(i + 1) + " is not defined");
            if (song_.instruments[i].voice == "?")
                fail("instrument " + std::to_string(i + 1) + " has no 'voice' line");
        }
        for (size_t p = 0; p < song_.patterns.size(); ++p) {
            if (song_.patterns[p].cells.empty())
                fail("pattern " + std::to_string(p) + " is not defined");
            // Instrument numbers in cells count from 1, so a number equal to the size is still
            // valid.
            for (const Cell& c : song_.patterns[p].cells)
                if (c.instrument > song_.instruments.size())
                    fail("pattern " + std::to_string(p) + " uses instrument " + std::to_string(c.instrument) +
                         ", which is not defined");
        }
    }

private:
    void headerStatement(const std::vector<std::string>& w, std::string_view text)
    {
        const std::string& key = w[0];
        auto one = [&](long low, long high) {
            if (w.size() != 2)
                fail("'" + key + "' takes one value");
            return static_cast<int>(parseInt(w[1], low, high, key.c_str()));
        };
        // The title is taken from the raw text after the five letters of the keyword, which keeps
        // the spacing between its words.
        if (key == "title") {
            song_.title = std::string(trim(text.substr(5)));
            if (song_.title.size() > 20)
                fail("title is longer than 20 characters");
        } else if (key == "channels") {
            // Each pattern's cells are laid out for the channel count at the time it is opened, so
            // changing it afterwards would break their indexing.
            if (!song_.patterns.empty())
                fail("'channels' must come before the patterns");
            song_.channels = one(1, 32);
        } else if (key == "speed") {
            song_.speed = one(1, 31);
        } else if (key == "tempo") {
            song_.tempo = one(32, 255);
        } else if (key == "restart") {
            song_.restart = one(0, 255);
        } else if (key == "frequencies") {
            if (w.size() != 2 || (w[1] != "linear" && w[1] != "amiga"))
                fail("'frequencies' is linear or amiga");
            song_.linear = w[1] == "linear";
        } else if (key == "order") {
            // Entries are appended, so a long order list can be spread over several 'order' lines.
            for (size_t i = 1; i < w.size(); ++i) {
                if (song_.orders.size() == 256)
                    fail("the order list holds at most 256 entries");
                song_.orders.push_back(static_cast<uint8_t>(parseInt(w[i], 0, 255, "pattern number")));
            }
        } else {
            fail("unknown statement '" + key + "'");
        }
    }

    // Opens the block for a hexadecimal number counted from 1: "instrument 10" is the sixteenth.
    // The list grows to reach it, so starting with "instrument 3" creates entries 1 and 2 with
    // empty voices, which must be defined before the end.
    void openInstrument(const std::vector<std::string>& w)
    {
        pattern_ = -1;
        if (w.size() < 2)
            fail("'instrument' needs a number");
        size_t number = static_cast<size_t>(parseInt(w[1], 1, 128, "instrument number", 16));
        if (song_.instruments.size() < number)
            song_.instruments.resize(number);
        // The resize above may move the instruments, so the pointer is taken after it. It stays
        // valid while the block is open, as nothing else resizes the list.
        instrument_ = &song_.instruments[number - 1];
        if (!instrument_->voice.empty())
            fail("instrument " + w[1] + " is defined twice");
        instrument_->name = w.size() > 2 ? w[2] : std::string();
        // The name was split into words, so runs of spaces inside it come back as single ones.
        for (size_t i = 3; i < w.size(); ++i)
            instrument_->name += " " + w[i];
        if (instrument_->name.size() > 22)
            fail("instrument name is longer than 22 characters");
        instrument_->voice = "?";   // marks it defined until its voice line arrives
    }

    // Returns false only for a keyword that is not an instrument's; a known keyword with a bad
    // value throws instead. Keep these keywords distinct from the header's, since a name used in
    // both would be taken here whenever an instrument is open.
    bool instrumentStatement(const std::vector<std::string>& w)
    {
        Instrument& in = *instrument_;
        const std::string& key = w[0];
        auto one = [&](long low, long high) {
            if (w.size() != 2)
                fail("'" + key + "' takes one value");
            return parseInt(w[1], low, high, key.c_str());
        };
        if (key == "voice") {
            if (w.size() < 2)
                fail("'voice' needs a name");
            in.voice = w[1];
            for (size_t i = 2; i < w.size(); ++i) {
                // Splits at the first '=': "decay=0.5" stores 0.5 under "decay". Neither the
                // voice's name nor its parameters' names are checked here.
                size_t eq = w[i].find('=');
                if (eq == std::string::npos)
                    fail("voice parameter '" + w[i] + "' is not name=value");
                in.voiceParams[w[i].substr(0, eq)] =
                    parseReal(std::string_view(w[i]).substr(eq + 1), "voice parameter");
            }
        } else if (key == "volume") {
            in.sample.volume = static_cast<uint8_t>(one(0, 64));
        } else if (key == "panning") {
            in.sample.panning = static_cast<uint8_t>(one(0, 255));
        } else if (key == "finetune") {
            in.sample.finetune = static_cast<int8_t>(one(-128, 127));
        } else if (key == "fadeout") {
            in.fadeout = static_cast<uint16_t>(one(0, 4095));
        } else if (key == "envelope") {
            if (w.size() < 3 || (w[1] != "volume" && w[1] != "panning"))
                fail("'envelope' is volume or panning, then points");
            parseEnvelope(w, w[1] == "volume" ? in.volumeEnvelope : in.panningEnvelope);
        } else if (key == "vibrato") {
            if (w.size() != 5)
                fail("'vibrato' takes a wave, sweep, depth and rate");
            in.vibratoWave = parseWave(w[1]);
            in.vibratoSweep = static_cast<uint8_t>(parseInt(w[2], 0, 255, "vibrato sweep"));
            in.vibratoDepth = static_cast<uint8_t>(parseInt(w[3], 0, 15, "vibrato depth"));
            in.vibratoRate = static_cast<uint8_t>(parseInt(w[4], 0, 63, "vibrato rate"));
        } else {
            return false;
        }
        return true;
    }

    // Opens a pattern, numbered from 0 in decimal, with 64 rows unless given. All its cells are
    // created at once, so rows that are never written stay empty.
    void openPattern(const std::vector<std::string>& w)
    {
        instrument_ = nullptr;
        if (song_.channels == 0)
            fail("'channels' must come before the first pattern");
        if (w.size() != 2 && !(w.size() == 4 && w[2] == "rows"))
            fail("'pattern' is: pattern N [rows R]");
        size_t number = static_cast<size_t>(parseInt(w[1], 0, 255, "pattern number"));
        int rows = w.size() == 4 ? static_cast<int>(parseInt(w[3], 1, 256, "row count")) : 64;
        if (song_.patterns.size() <= number)
            song_.patterns.resize(number + 1);
        Pattern& p = song_.patterns[number];
        // Rows and channels are both at least 1, so an opened pattern always has cells; that makes
        // an empty list the mark of an undefined one, here and in finish.
        if (!p.cells.empty())
            fail("pattern " + w[1] + " is defined twice");
        p.rows = rows;
        p.cells.assign(size_t(rows) * size_t(song_.channels), Cell{});
        pattern_ = static_cast<int>(number);
        lastRow_ = -1;
    }

    // Fills one row of the open pattern, the row number being decimal. Rows may be skipped but not
    // repeated or written backwards; lastRow_ starts at -1 so that row 0 is accepted.
    void rowLine(std::string_view text)
    {
        if (pattern_ < 0)
            fail("a row line outside a pattern");
        size_t bar = text.find('|');
        if (bar == std::string_view::npos)
            fail("a row line is: row | cell | cell ...");
        int row = static_cast<int>(parseInt(trim(text.substr(0, bar)), 0, 255, "row"));
        if (row >= song_.patterns[pattern_].rows)
            fail("row " + std::to_string(row) + " is past the pattern's end");
        if (row <= lastRow_)
            fail("rows must be written in increasing order");
        lastRow_ = row;
        std::string_view rest = text.substr(bar + 1);
        int channel = 0;
        while (!rest.empty()) {
            size_t next = rest.find('|');
            std::string_view cellText = rest.substr(0, next);
            // Blank text after the last bar is a closing bar, not another cell. A blank cell
            // between two bars still counts and moves on to the next channel.
            if (next == std::string_view::npos && trim(cellText).empty())
                break;
            // Surplus columns are tolerated while blank, and never stored, as they would index
            // past the row.
            if (channel >= song_.channels) {
                if (!trim(cellText).empty())
                    fail("more cells than channels");
            } else {
                song_.cell(pattern_, row, channel) = parseCell(cellText);
            }
            ++channel;
            if (next == std::string_view::npos)
                break;
            rest.remove_prefix(next + 1);
        }
    }

    Song& song_;
    Instrument* instrument_ = nullptr;
    int pattern_ = -1;
    int lastRow_ = -1;
};

}   // namespace

// Resets out first, so nothing from an earlier song survives; after a failure it holds whatever
// was read up to the mistake. On success error is left untouched. Lines are counted from 1, blank
// and comment lines included.
bool parseSong(std::string_view text, Song& out, std::string& error)
{
    out = Song{};
    Reader reader(out);
    int lineNumber = 0;
    try {
        while (!text.empty()) {
            ++lineNumber;
            size_t end = text.find('\n');
            reader.line(text.substr(0, end));
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        // Errors from finish belong to no single line; 0 makes the handler leave out the "line N"
        // prefix.
        lineNumber = 0;
        reader.finish();
    } catch (const ParseError& e) {
        error = lineNumber > 0 ? "line " + std::to_string(lineNumber) + ": " + e.message : e.message;
        return false;
    }
    return true;
}

// Inverse of parseNote for 0 to 97: 50 gives n = 49, so 49 % 12 = 1 picks "C#" and 49 / 12 = 4 is
// the octave, "C#4". Larger values are not checked for.
std::string noteName(uint8_t note)
{
    if (note == 0)
        return "...";
    if (note == 97)
        return "OFF";
    static const char* names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    int n = note - 1;
    return std::string(names[n % 12]) + static_cast<char>('0' + n / 12);
}

}   // namespace song
