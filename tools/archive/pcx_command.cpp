// The picture subcommand: PNG or PPM to PCX, and PCX (read with the intro's own loader) to PNG or
// PPM. The input's format is told by its content, the output's by its extension (or --format).
#include "archive/picture_file.h"

#include "command.h"
#include "common/command_line.h"
#include "common/output.h"
#include "resources/pcx.h"

#include <cstdio>
#include <cstdlib>

using namespace korvex::tool;
using namespace picturefile;

namespace {

// Turns one picture file into another through a single in-memory Picture, whichever way the
// conversion goes. runPcx settles the options, the output format and the output path before it
// reads any input. The bytes then go either to loadPcx or to decodePicture, and both branches fill
// the same Picture for encodePicture. Output is written last, from a finished buffer, so a failed
// decode or encode ends the run before outputs.write is called.
const char* pcxUsage =
    "usage: korvex pcx [--planes 1|3] [--background COLOR] [--format F] [--force] IN OUT\n"
    "\n"
    "Converts a picture: PNG, PPM or PGM (IN may be '-', standard input) to PCX, or PCX to PNG or\n"
    "PPM. The input's format is read from its content; the output's follows OUT's extension, .pcx,\n"
    ".png or .ppm, unless --format names it (OUT '-' is standard output and needs --format). A PCX\n"
    "is written in the 256-colour palette form when the picture has at most 256 colours and in the\n"
    "three-plane form otherwise. Pictures of more than 16384 pixels a side or 67108864 pixels in\n"
    "all are refused. An existing OUT is replaced only with --force.\n"
    "\n"
    "  --planes 1|3        force the palette form (fails above 256 colours) or the three-plane form\n"
    "  --background COLOR  what transparent PNG pixels are composited onto, #rrggbb or black, white,\n"
    "                      red, green, blue (default black); a note says when this happened\n"
    "  --format F          pcx, png or ppm, whatever OUT's extension\n"
    "  --force             replace an existing OUT\n";

// Largest input read: a PPM of the most pixels read, at 16 bits a sample, and its header.
constexpr uint64_t MaxInputBytes = uint64_t(MaxPicturePixels) * 6 + 4096;

// Accepts a colour name or # with six hex digits, in either case, and sets `colour` only on
// success. For example, "#FF8000" is lowered to "#ff8000" and gives 0xFF8000, the 0x00RRGGBB
// layout of Picture pixels.
bool parseColour(const std::string& text, uint32_t& colour)
{
    static const struct {
        const char* name;
        uint32_t value;
    } names[] = {{"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x008000}, {"blue", 0x0000FF}};
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names are matched whole. "green" is 0x008000, so full-strength green has to be given as
    // #00ff00.
    for (const auto& n : names)
        if (lower == n.name) {
            colour = n.value;
            return true;
        }
    // strtoul alone would accept a sign, leading spaces or a 0x prefix and stop quietly at the
    // first bad character, so length and digits are checked first. Six digits also keep the value
    // within 0xFFFFFF.
    if (lower.size() != 7 || lower[0] != '#' || lower.find_first_not_of("0123456789abcdef", 1) != std::string::npos)
        return false;
    colour = static_cast<uint32_t>(std::strtoul(lower.c_str() + 1, nullptr, 16));
    return true;
}

int runPcx(int argc, char** argv)
{
    const CommandSpec spec{"pcx", pcxUsage, {"--planes", "--background", "--format"}, {"--force"}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    // "0" stands for an absent option and reaches the encoder as its choice by colour count.
    const std::string planesText = args.value("--planes", "0");
    if (planesText != "0" && planesText != "1" && planesText != "3")
        return args.usageError("--planes takes 1 or 3");
    ReadOptions options;
    if (args.has("--background") && !parseColour(args.value("--background"), options.background))
        return args.usageError("--background takes #rrggbb or black, white, red, green or blue, not '" +
                               args.value("--background") + "'");
    if (args.operands().size() != 2)
        return args.usageError("give one input and one output");
    const std::string& in = args.operands()[0];
    const std::string& out = args.operands()[1];
    const std::string shownIn = in == "-" ? "standard input" : in;
    std::string error;
    // An empty result means that no format could be settled, with the reason left in `error`.
    const std::string outKind = outputFormat(out, WrittenFormats, args.value("--format"), error);
    if (outKind.empty())
        return args.usageError(error);

    Outputs outputs(args.has("--force"));
    outputs.addInput(in);
    if (std::string why = outputs.check(out); !why.empty())
        return fail("pcx", why);

    std::vector<uint8_t> bytes;
    // The check returns an empty string for a recognised signature and the message to report
    // otherwise.
    const InputCheck signature{128, [](const uint8_t* head, size_t size) {
                                   return kindOf(std::vector<uint8_t>(head, head + size)) == PictureKind::Unknown
                                              ? std::string("not a PNG, PPM, PGM or PCX picture")
                                              : std::string();
                               }};
    if (!readInput(in, bytes, error, MaxInputBytes, &signature))
        return fail("pcx", error);
    Picture picture;
    if (kindOf(bytes) == PictureKind::Pcx) {
        // loadPcx takes a path and opens the picture itself rather than using `bytes`, so standard
        // input cannot serve it.
        if (in == "-")
            return fail("pcx", "a PCX picture is read from a file, not from standard input");
        int w = 0, h = 0;
        uint32_t* pixels = loadPcx(in.c_str(), &w, &h);
        if (!pixels)
            return fail("pcx", in + ": cannot be read as a PCX picture (8 bits, 1 or 3 planes)");
        picture.width = w;
        picture.height = h;
        // Both sides are widened before multiplying, so the pixel count is not computed in int.
        // The loader's buffer is copied here and then released with free.
        picture.pixels.assign(pixels, pixels + size_t(w) * size_t(h));
        std::free(pixels);
    } else {
        ReadReport report;
        if (!decodePicture(bytes, shownIn, options, picture, report, error))
            return fail("pcx", error);
        if (report.flattened) {
            // Eight characters hold '#', six digits and the terminator, which suffices because
            // parseColour never yields more than 0xFFFFFF.
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%06x", options.background);
            note("pcx", shownIn + ": transparent pixels composited onto " + colour);
        }
    }
    bytes = {};

    std::vector<uint8_t> encoded;
    // atoi needs no error handling, since planesText was limited to 0, 1 or 3 above. Forcing 1
    // fails here when the picture has more than 256 colours.
    if (!encodePicture(picture, outKind, std::atoi(planesText.c_str()), encoded, error))
        return fail("pcx", shownIn + ": " + error);
    if (!outputs.write(out, encoded.data(), encoded.size(), error))
        return fail("pcx", error);
    return 0;
}

}   // namespace

// runPcx has internal linkage, so it has to be registered from within this source file.
KORVEX_COMMAND(pcx, "convert pictures between PNG or PPM and PCX", runPcx);
