// `korvex xm2mxm`: converts an Extended Module (.xm) into a module image, or describes it (--info).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "platform/system.h"
#include "common/command_line.h"
#include "common/output.h"
#include "music/song_end.h"
#include "music/xm.h"
#include "sound/module.h"
#include "sound/replayer.h"

namespace {

using namespace korvex::tool;

// Implements the command that converts an Extended Module or describes it. runXm2mxm parses the
// options, checks the output name before it reads the input, converts the bytes with convertXm and
// validates the result; then it either prints a description through printInfo or notes the
// differences and writes the image. measure works out the song's length on a copy of the image,
// and both duration and differences use that result. Titles and names from the song pass through
// printable on their way to the terminal.
constexpr const char* Name = "xm2mxm";
constexpr uint64_t InputLimit = uint64_t{512} << 20;
// One day of output, in frames. A song that has not ended by then is shown by duration as "more
// than" the length reached.
constexpr uint64_t SearchLimitFrames = uint64_t{24} * 3600 * OutputRate;

const char* const Usage =
    "usage: korvex xm2mxm [--force] [--compat tracker|native] [-q] IN.xm OUT.mxm\n"
    "       korvex xm2mxm --info [--compat tracker|native] IN.xm\n"
    "\n"
    "Converts an Extended Module into a module image (the format the replayer plays in place); '-'\n"
    "reads standard input or writes standard output. An existing OUT.mxm is replaced only with --force.\n"
    "What the image cannot express is reported as a warning; a damaged file is an error.\n"
    "--compat tracker (the default) marks the image to play as the trackers play the song; --compat\n"
    "native leaves the mark out, so the image plays by the replayer's own rules (the intro's song).\n"
    "Then one line for each kind of thing that still plays differently from the trackers, with where it\n"
    "first occurs and how often; with --compat native also what the mark would have changed, and how far\n"
    "the song's ticks drift from the trackers'. -q (--quiet) leaves the lines out; --info lists them.\n"
    "--info describes the song: channels, orders, patterns, instruments, samples, speed, tempo, flags,\n"
    "the bytes of the image, its duration (from its first position to where it starts over), the names\n"
    "of its instruments and samples, and its message (the instrument names, which trackers use as the\n"
    "song's text).\n";

// Standard output, a device or a pipe takes the format as it comes; a file's name must say it (and
// the safe output refuses what is neither).
bool namesItsFormat(const std::string& path)
{
    // The overload with an error code reports a failure through its arguments instead of throwing;
    // a path that does not exist yet gives a status for which exists is false, so a new file
    // counts as one whose name must say the format.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(sys::toPath(path), error);
    return path != "-" && (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status));
}

bool validUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes. 80 to BF cannot start a character,
        // C0 and C1 would only start overlong forms, and F5 and above lie past the Unicode range;
        // these get 9, which marks the byte as invalid.
        const size_t extra = c < 0x80                 ? 0
                             : c >= 0xC2 && c <= 0xDF ? 1
                             : c >= 0xE0 && c <= 0xEF ? 2
                             : c >= 0xF0 && c <= 0xF4 ? 3
                                                      : 9;
        // i is below the size here, so the subtraction cannot wrap. A name that ends in a lone C3
        // has 0 bytes left where 1 is needed and is rejected.
        if (extra == 9 || text.size() - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += 1 + extra;
    }
    return true;
}

// A name for the terminal: valid UTF-8 stays as it is, other bytes above 127 are read as the DOS code
// page the old trackers wrote, and control characters (an escape sequence in a file) become dots.
std::string printable(const std::string& name)
{
    static const char* const cp437[128] = {
        "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö", "ò",
        "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½",
        "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴",
        "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",
        "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ",
        "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
    };
    // Decided once for the whole name: a single invalid sequence makes every byte from 80 up go
    // through the table. "Caf" followed by the byte 82 is not UTF-8, because 82 cannot start a
    // character, so it becomes entry 2, "é".
    const bool utf8 = validUtf8(name);
    std::string out;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            out += '.';
        else if (c >= 0x80 && !utf8)
            out += cp437[c - 0x80];
        else
            out += ch;
    }
    return out;
}

music::SongLength measure(const std::vector<uint8_t>& image)
{
    // A copy, because runXm2mxm still writes the image afterwards and needs its samples
    // delta-coded. It is declared before the player and so outlives it, which matters because the
    // replayer plays an image in place.
    std::vector<uint8_t> copy = image;   // loading decodes the samples in place
    auto player = std::make_unique<PlayerState>();
    loadModule(copy.data(), player.get());
    return music::measureSong(*player, 0, 1, SearchLimitFrames);
}

std::string duration(const music::SongLength& length)
{
    // Multiplying before dividing keeps the milliseconds; the rest is cut off, not rounded. 83456
    // ms prints as 1:23.456. Minutes are not carried into hours, so 3725000 ms prints as
    // 62:05.000.
    const uint64_t ms = length.frames * 1000 / OutputRate;
    char text[64];
    std::snprintf(text, sizeof text, "%s%u:%02u.%03u%s", length.ended ? "" : "more than ", unsigned(ms / 60000),
                  unsigned(ms / 1000 % 60), unsigned(ms % 1000), length.ended ? "" : " (it does not end)");
    return text;
}

ModuleHeader readHeader(const std::vector<uint8_t>& image)
{
    // Copying into a zeroed header avoids reading the byte buffer through a pointer of another
    // type, and an image shorter than the header leaves the remaining fields zero instead of
    // reading past its end.
    ModuleHeader h{};
    std::memcpy(&h, image.data(), std::min(sizeof h, image.size()));
    return h;
}

// What still plays differently from the trackers; for a native image also the tick timing.
std::vector<std::string> differences(const music::XmConversion& c, const music::SongLength& length)
{
    std::vector<std::string> lines = c.differences;
    // Only an image without the tracker mark gets the drift line, placed ahead of the converter's
    // own lines; an empty line from tickDriftLine adds nothing.
    if (!(readHeader(c.image).flags & ModuleTrackerPlayback))
        if (std::string drift = music::tickDriftLine(length); !drift.empty())
            lines.insert(lines.begin(), drift);
    return lines;
}

void printInfo(const music::XmConversion& c)
{
    const music::XmSummary& s = c.summary;
    const std::vector<uint8_t>& image = c.image;
    // Measured once and shared by the duration line and the differences below.
    const music::SongLength length = measure(image);
    std::printf("title        %s\n", printable(s.title).c_str());
    // The version holds the major number in its high byte and the minor in its low byte, both
    // shown in hexadecimal: 0x0104 prints as 1.04.
    std::printf("tracker      %s (format %X.%02X)\n", printable(s.tracker).c_str(), s.version >> 8, s.version & 0xFF);
    std::printf("channels     %u\n", s.channels);
    std::printf("orders       %u (restart at %u)\n", s.orders, s.restart);
    std::printf("patterns     %u\n", s.patterns);
    std::printf("instruments  %u\n", s.instruments);
    std::printf("samples      %u\n", s.samples);
    std::printf("speed        %u\n", s.speed);
    std::printf("tempo        %u\n", s.tempo);
    std::printf("flags        0x%04X (%s frequencies)\n", s.flags, s.flags & 1 ? "linear" : "period");
    const bool tracker = readHeader(image).flags & ModuleTrackerPlayback;
    std::printf("playback     %s\n", tracker ? "as the trackers play it" : "by the replayer's own rules (native)");
    std::printf("bytes        %zu of module image\n", s.bytes);
    std::printf("duration     %s\n", duration(length).c_str());
    for (const std::string& line : differences(c, length))
        std::printf("differs      %s\n", line.c_str());
    for (size_t i = 0; i < s.instrumentNames.size(); ++i) {
        std::printf("instrument   %zu \"%s\"\n", i + 1, printable(s.instrumentNames[i]).c_str());
        // Indexing sampleNames with the instrument's number is valid because readSong appends one
        // entry to both lists for each instrument.
        for (size_t k = 0; k < s.sampleNames[i].size(); ++k)
            std::printf("  sample     %zu.%zu \"%s\"\n", i + 1, k + 1, printable(s.sampleNames[i][k]).c_str());
    }
    // The message: the instrument names line by line as the tracker showed them, without the
    // empty names after the last one that holds text.
    size_t lines = s.instrumentNames.size();
    // Only the tail is trimmed. With the names "A", "", "B", "", "" the count drops from 5 to 3,
    // and the blank second line stays as part of the text.
    while (lines > 0 && s.instrumentNames[lines - 1].empty())
        --lines;
    std::printf("message\n");
    for (size_t i = 0; i < lines; ++i)
        std::printf("%s\n", printable(s.instrumentNames[i]).c_str());
}

int runXm2mxm(int argc, char** argv)
{
    const CommandSpec spec{Name, Usage, {"--compat"}, {"--info", "--force", "-q", "--quiet"}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    const bool info = args.has("--info");
    music::XmOptions options;
    // Anything but the two known words is refused, so a misspelt mode does not silently fall back
    // to the default.
    if (const std::string compat = args.value("--compat", "tracker"); compat == "native")
        options.trackerPlayback = false;
    else if (compat != "tracker")
        return args.usageError("--compat takes tracker or native, not '" + compat + "'");
    const std::vector<std::string>& files = args.operands();
    if (files.size() != (info ? 1u : 2u))
        return args.usageError(info ? "--info takes one IN.xm" : "give IN.xm and OUT.mxm");
    Outputs outputs(args.has("--force"));
    outputs.addInput(files[0]);
    // These checks come before the input is read, so a bad output name is reported without the
    // work of a conversion. With --info there is no second operand to look at.
    if (!info) {
        std::string error;
        if (namesItsFormat(files[1]) && outputFormat(files[1], {".mxm"}, "", error).empty())
            return args.usageError(error);
        if (std::string why = outputs.check(files[1]); !why.empty())
            return fail(Name, why);
    }
    const std::string shown = files[0] == "-" ? "standard input" : files[0];
    std::vector<uint8_t> bytes;
    std::string error;
    // An empty string accepts the input, any other is the reason for refusing it. 17 is the number
    // of bytes looksLikeXm compares. The comparison with "MXM" covers 4 bytes, so it includes the
    // literal's closing zero.
    const InputCheck xm{17, [](const uint8_t* head, size_t size) {
                            if (music::looksLikeXm(head, size))
                                return std::string();
                            if (size >= 4 && std::memcmp(head, "MXM", 4) == 0)
                                return std::string("a module image already, not an Extended Module (.xm)");
                            return std::string("not an Extended Module (no \"Extended Module: \" magic)");
                        }};
    if (!readInput(files[0], bytes, error, InputLimit, &xm))
        return fail(Name, error);
    music::XmConversion c = music::convertXm(bytes.data(), bytes.size(), options);
    if (!c.error.empty())
        return fail(Name, shown + ": " + c.error);
    // Reported before validation, so the warnings appear even when the converted image is then
    // refused.
    for (const std::string& w : c.warnings)
        note(Name, shown + ": warning: " + w);
    // The converter establishes what validation checks; a failure here is the converter's fault.
    if (std::string fault = validateModule(c.image.data(), c.image.size()); !fault.empty())
        return fail(Name, shown + ": the converted image does not validate: " + fault);
    if (info) {
        printInfo(c);
        return 0;
    }
    // The arguments are evaluated only here, so -q also saves the time that measuring the song
    // takes.
    if (!args.has("-q") && !args.has("--quiet"))
        for (const std::string& line : differences(c, measure(c.image)))
            note(Name, shown + ": plays differently: " + line);
    if (!outputs.write(files[1], c.image.data(), c.image.size(), error))
        return fail(Name, error);
    return 0;
}

}   // namespace

KORVEX_COMMAND(xm2mxm, "convert an Extended Module (.xm) into a module image", runXm2mxm);
