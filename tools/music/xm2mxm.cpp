// `korvex xm2mxm`: converts an Extended Module (.xm) into a module image, or prints its summary.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "music/xm.h"
#include "sound/module.h"

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: korvex xm2mxm IN.xm OUT.mxm\n"
                 "       korvex xm2mxm --info IN.xm\n"
                 "\n"
                 "Converts an Extended Module into a module image (the format the replayer plays in place).\n"
                 "What the image cannot express is reported as a warning; a damaged file is an error.\n"
                 "--info prints a summary: channels, orders, patterns, instruments, samples, speed, tempo,\n"
                 "flags and the bytes of the image.\n");
}

bool readFile(const char* path, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "korvex xm2mxm: %s: cannot open: %s\n", path, std::strerror(errno));
        return false;
    }
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        std::fprintf(stderr, "korvex xm2mxm: %s: read error\n", path);
    return ok;
}

int runXm2mxm(int argc, char** argv)
{
    bool info = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--info"))
            info = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "korvex xm2mxm: unknown option '%s' (see --help)\n", argv[i]);
            return 2;
        } else
            files.push_back(argv[i]);
    }
    if (files.size() != (info ? 1u : 2u)) {
        usage(stderr);
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!readFile(files[0], bytes))
        return 1;
    music::XmConversion c = music::convertXm(bytes.data(), bytes.size());
    if (!c.error.empty()) {
        std::fprintf(stderr, "korvex xm2mxm: %s: %s\n", files[0], c.error.c_str());
        return 1;
    }
    for (const std::string& w : c.warnings)
        std::fprintf(stderr, "korvex xm2mxm: %s: warning: %s\n", files[0], w.c_str());
    // The converter establishes what validation checks; a failure here is the converter's fault.
    if (std::string fault = validateModule(c.image.data(), c.image.size()); !fault.empty()) {
        std::fprintf(stderr, "korvex xm2mxm: %s: the converted image does not validate: %s\n", files[0], fault.c_str());
        return 1;
    }
    const music::XmSummary& s = c.summary;
    if (info) {
        std::printf("title        %s\n", s.title.c_str());
        std::printf("tracker      %s (format %X.%02X)\n", s.tracker.c_str(), s.version >> 8, s.version & 0xFF);
        std::printf("channels     %u\n", s.channels);
        std::printf("orders       %u (restart at %u)\n", s.orders, s.restart);
        std::printf("patterns     %u\n", s.patterns);
        std::printf("instruments  %u\n", s.instruments);
        std::printf("samples      %u\n", s.samples);
        std::printf("speed        %u\n", s.speed);
        std::printf("tempo        %u\n", s.tempo);
        std::printf("flags        0x%04X (%s frequencies)\n", s.flags, s.flags & 1 ? "linear" : "period");
        std::printf("bytes        %zu of module image\n", s.bytes);
        return 0;
    }
    FILE* f = std::fopen(files[1], "wb");
    if (!f) {
        std::fprintf(stderr, "korvex xm2mxm: %s: cannot create: %s\n", files[1], std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(c.image.data(), 1, c.image.size(), f) == c.image.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "korvex xm2mxm: %s: write error\n", files[1]);
        std::remove(files[1]);
        return 1;
    }
    return 0;
}

}  // namespace

KORVEX_COMMAND(xm2mxm, "convert an Extended Module (.xm) into a module image", runXm2mxm);
