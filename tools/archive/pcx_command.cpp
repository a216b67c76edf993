// The picture subcommand: PNG or PPM to PCX, and PCX (read with the intro's own loader) to
// PNG or PPM, the formats chosen by the file extensions.
#include "archive/archive_file.h"
#include "archive/arguments.h"
#include "archive/picture_file.h"

#include "command.h"
#include "resources/pcx.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace picturefile;

namespace {

const char* pcxUsage =
    "usage: korvex pcx [--planes 1|3] IN OUT\n"
    "\n"
    "Converts a picture; the formats follow the extensions .png, .ppm (or .pgm / .pnm to read)\n"
    "and .pcx. A PCX is written in the 256-colour palette form when the picture has at most 256\n"
    "colours and in the three-plane form otherwise.\n"
    "\n"
    "  --planes 1|3     force the palette form (fails above 256 colours) or the three-plane form\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "korvex pcx: %s\n", message.c_str());
    return 1;
}

std::string extension(const std::string& path)
{
    std::string e = std::filesystem::path(path).extension().string();
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

int runPcx(int argc, char** argv)
{
    archivefile::Arguments args(argc, argv, {"--planes"});
    if (args.help) {
        std::fputs(pcxUsage, stdout);
        return 0;
    }
    const std::string planesText = args.value("--planes", "0");
    if (args.error.empty() && planesText != "0" && planesText != "1" && planesText != "3")
        args.error = "--planes takes 1 or 3";
    if (args.error.empty() && args.operands.size() != 2)
        args.error = "give one input and one output";
    if (!args.error.empty()) {
        std::fprintf(stderr, "korvex pcx: %s (see 'korvex pcx --help')\n", args.error.c_str());
        return 2;
    }
    const std::string& in = args.operands[0];
    const std::string& out = args.operands[1];
    const std::string inKind = extension(in), outKind = extension(out);

    Picture picture;
    std::string error;
    if (inKind == ".pcx") {
        int w = 0, h = 0;
        uint32_t* pixels = loadPcx(in.c_str(), &w, &h);
        if (!pixels)
            return fail(in + ": cannot be read as a PCX picture (8 bits, 1 or 3 planes)");
        picture.width = w;
        picture.height = h;
        picture.pixels.assign(pixels, pixels + size_t(w) * size_t(h));
        std::free(pixels);
    } else if (inKind == ".png") {
        if (!readPng(in, picture, error))
            return fail(error);
    } else if (inKind == ".ppm" || inKind == ".pgm" || inKind == ".pnm") {
        if (!readPnm(in, picture, error))
            return fail(error);
    } else {
        return fail(in + ": unknown picture type (use .png, .ppm or .pcx)");
    }

    if (outKind == ".pcx") {
        std::vector<uint8_t> bytes;
        if (!encodePcx(picture, std::atoi(planesText.c_str()), bytes, error))
            return fail(in + ": " + error);
        if (!archivefile::writeFileAtomically(out, bytes, error))
            return fail(error);
    } else if (outKind == ".png") {
        if (!writePng(out, picture, error))
            return fail(error);
    } else if (outKind == ".ppm") {
        if (!writePpm(out, picture, error))
            return fail(error);
    } else {
        return fail(out + ": unknown picture type (use .png, .ppm or .pcx)");
    }
    return 0;
}

}  // namespace

KORVEX_COMMAND(pcx, "convert pictures between PNG or PPM and PCX", runPcx);
