// The song compiler: turns the song's text into an Extended Module (.xm), and turns a module image
// into the C++ source that embeds it as the intro's built-in song.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "notation.h"
#include "synth.h"
#include "xmwriter.h"

namespace {

void usage(FILE* out)
{
    std::fprintf(out, "usage: korvex_songc xm SONG.song OUT.xm      compile the song text into an Extended Module\n"
                      "       korvex_songc embed IMAGE OUT.cpp      write a C++ source defining builtinModule[] and\n"
                      "                                             builtinModuleSize from a module image\n"
                      "voices:");
    for (const std::string& name : song::voiceNames())
        std::fprintf(out, " %s", name.c_str());
    std::fprintf(out, "\n");
}

bool readFile(const char* path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const char* path, const void* data, size_t size)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

int compileXm(const char* in, const char* out)
{
    std::string text;
    if (!readFile(in, text)) {
        std::fprintf(stderr, "korvex_songc: cannot read %s\n", in);
        return 1;
    }
    song::Song s;
    std::string error;
    if (!song::parseSong(text, s, error) || !song::synthesiseSamples(s, error)) {
        std::fprintf(stderr, "%s: %s\n", in, error.c_str());
        return 1;
    }
    std::vector<uint8_t> xm = song::writeXm(s, error);
    if (xm.empty()) {
        std::fprintf(stderr, "%s: %s\n", in, error.c_str());
        return 1;
    }
    if (!writeFile(out, xm.data(), xm.size())) {
        std::fprintf(stderr, "korvex_songc: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

int embed(const char* in, const char* out)
{
    std::string image;
    if (!readFile(in, image) || image.empty()) {
        std::fprintf(stderr, "korvex_songc: cannot read %s (or it is empty)\n", in);
        return 1;
    }
    std::ostringstream src;
    src << "// The built-in song, a module image embedded by the build; do not edit.\n"
           "#include \"sound/builtin.h\"\n\n"
           "// Writable: loading the image decodes its samples in place.\n"
           "alignas(16) uint8_t builtinModule[] = {\n";
    for (size_t i = 0; i < image.size(); ++i) {
        src << static_cast<unsigned>(static_cast<unsigned char>(image[i])) << ',';
        if (i % 24 == 23)
            src << '\n';
    }
    src << "};\n\nconst uint32_t builtinModuleSize = " << image.size() << ";\n";
    std::string text = src.str();
    if (!writeFile(out, text.data(), text.size())) {
        std::fprintf(stderr, "korvex_songc: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "xm") == 0)
        return compileXm(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "embed") == 0)
        return embed(argv[2], argv[3]);
    std::fprintf(stderr, "korvex_songc: expected 'xm SONG OUT.xm' or 'embed IMAGE OUT.cpp' (see --help)\n");
    return 2;
}
