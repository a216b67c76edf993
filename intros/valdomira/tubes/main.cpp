// `valdomira-tubes OUT [--time MS]`: draws the intro's two tubes as they stand at that time of the
// tube scene (generated light map, texture and background) into a 320x200 PNG, PPM or PCX picture.
// A program of its own on the toolbox's command-line conventions and picture writers.
#include "archive/picture_file.h"
#include "common/command_line.h"
#include "common/output.h"
#include "render3d/fill.h"
#include "scenes/standin.h"

#include <new>
#include <vector>

using namespace korvex::tool;

namespace {

const char* const Usage =
    "usage: valdomira-tubes [--time MS] [--format F] [--force] OUT\n"
    "\n"
    "Renders the tube scene's two tubes, deformed and turned as at MS milliseconds into the scene\n"
    "(default 0), into a 320x200 picture written as .png, .ppm or .pcx by OUT's extension (or\n"
    "--format; OUT '-' is standard output and needs it). An existing OUT is replaced only with\n"
    "--force.\n"
    "\n"
    "  --time MS     0 to 4294967295\n"
    "  --format F    pcx, png or ppm, whatever OUT's extension\n"
    "  --force       replace an existing OUT\n";

// Settles the arguments, the format and the output's availability before anything is drawn, so a
// bad command or a refused file costs no rendering and leaves nothing behind.
int runTubes(int argc, char** argv)
{
    // The first list holds the options that take a value, the second the plain switches.
    const CommandSpec spec{"valdomira-tubes", Usage, {"--time", "--format"}, {"--force"}};
    CommandLine args(argc, argv, spec);
    // The command line may already have been answered in full, as with --help, and then its status
    // is the exit status.
    if (args.handled())
        return args.status();
    // Wider than the scene's 32-bit time, so the upper limit fits with its sign; the range check
    // is what makes the later cast to uint32_t lossless.
    int64_t time = 0;
    if (args.has("--time") && !parseInteger(args.value("--time"), 0, 4294967295LL, time))
        return args.usageError("--time takes milliseconds from 0 to 4294967295, not '" + args.value("--time") + "'");
    if (args.operands().size() != 1)
        return args.usageError(args.operands().empty() ? "no output file given" : "give one output file");
    const std::string& out = args.operands()[0];
    std::string error;
    const std::string format = outputFormat(out, picturefile::WrittenFormats, args.value("--format"), error);
    // An empty format means that none could be settled, and `error` then holds the reason.
    if (format.empty())
        return args.usageError(error);
    Outputs outputs(args.has("--force"));
    if (std::string why = outputs.check(out); !why.empty())
        return fail("valdomira-tubes", why);

    StandInTubes s;
    initStandInTubes(s);
    // One 32-bit pixel for each point of the screen, which drawTubes fills directly with no copy
    // in between.
    picturefile::Picture picture{ScreenWidth, ScreenHeight, std::vector<uint32_t>(ScreenWidth * ScreenHeight)};
    drawTubes(s.tubes, picture.pixels.data(), s.background.data(), static_cast<uint32_t>(time));
    releaseStandInTubes(s);
    std::vector<uint8_t> bytes;
    // The picture is encoded in memory first, and the || skips the write if that fails, so a
    // failed encoding never touches OUT. Either step leaves its reason in `error`.
    if (!picturefile::encodePicture(picture, format, 0, bytes, error) ||
        !outputs.write(out, bytes.data(), bytes.size(), error))
        return fail("valdomira-tubes", error);
    return 0;
}

}   // namespace

int main(int argc, char** argv)
{
    // Set before any message can be printed: errors have to begin with "valdomira-tubes: " and
    // nothing ahead of it.
    setCommandPrefix("");
    try {
        return runTubes(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("valdomira-tubes", "out of memory");
    }
}
