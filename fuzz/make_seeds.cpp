// Writes the fuzz targets' seed corpora into a folder, one subfolder per target: small archives,
// packed streams, pictures and the test suites' documented streams, made here with the toolbox's
// own writers; the shared Extended Modules (small ones) and their module images; one font.
//
//   make_seeds OUT_DIR SHARED_XM_DIR FONT
#include "archive/archive_file.h"
#include "archive/packer.h"
#include "archive/picture_file.h"
#include "music/xm.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path out;

void write(const std::string& target, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(out / target);
    std::ofstream(out / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes prefixed(std::initializer_list<uint8_t> prefix, const Bytes& rest)
{
    Bytes b(prefix);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

picturefile::Picture gradient(int w, int h, bool manyColours)
{
    picturefile::Picture p;
    p.width = w;
    p.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels.push_back(manyColours ? uint32_t(x * 7) << 16 | uint32_t(y * 5) << 8 | uint32_t((x ^ y) & 255)
                                           : uint32_t((x / 3 + y) % 5) * 0x332211u);
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_seeds OUT_DIR SHARED_XM_DIR FONT\n");
        return 2;
    }
    out = argv[1];
    const fs::path shared = argv[2];
    std::string error;

    // Pictures: both PCX forms, an odd width (padded lines), PNG, PPM and PGM.
    const picturefile::Picture pictures[] = {gradient(7, 5, false), gradient(33, 9, true), gradient(64, 3, false)};
    std::vector<archivefile::Input> inputs = {
        {"tekst", Bytes{'H', 'e', 'l', 'l', 'o', ' ', 'H', 'e', 'l', 'l', 'o', '\n', 96}},
        {"zeros", Bytes(300, 0)},
    };
    int n = 0;
    for (const auto& picture : pictures) {
        for (int planes : {1, 3}) {
            Bytes pcx;
            if (!picturefile::encodePcx(picture, planes, pcx, error))
                continue;
            write("pcx", "picture" + std::to_string(n) + "-" + std::to_string(planes) + ".pcx", pcx);
            inputs.push_back({"pic" + std::to_string(n) + std::to_string(planes) + ".pcx", pcx});
        }
        const fs::path base = out / "picture";
        fs::create_directories(base);
        picturefile::writePng((base / ("picture" + std::to_string(n) + ".png")).string(), picture, error);
        picturefile::writePpm((base / ("picture" + std::to_string(n) + ".ppm")).string(), picture, error);
        ++n;
    }
    write("picture", "gray.pgm", Bytes{'P', '5', '\n', '3', ' ', '2', '\n', '6', '5', '5', '3', '5', '\n',
                                       0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});

    // Archives (mode byte 0: the checks as written; 1: the reader rewrites them) and packed streams.
    for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
        write("archive", "archive-" + std::to_string(mode), prefixed({mode}, archivefile::buildArchive(inputs, "")));
        write("archive_key", "archive-" + std::to_string(mode),
              prefixed({mode}, archivefile::buildArchive(inputs, "k3y")));
    }
    write("archive", "empty", prefixed({0}, Bytes{'V', 'A', 'R', 'C', '2', '0'}));
    for (const auto& input : inputs) {
        const Bytes packed = packData(input.data.data(), input.data.size());
        const size_t size = input.data.size();
        write("unpack", input.name, prefixed({uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)}, packed));
    }
    // The decompressor tests' documented streams.
    const struct {
        const char* name;
        Bytes stream;
    } documented[] = {
        {"aaaa", {4, 0, 0, 0x6C, 0x61, 0x03, 0x00}},
        {"abc9", {9, 0, 0, 0x13, 0x61, 0x62, 0x63, 0x03, 0x18, 0x00}},
        {"abc12", {12, 0, 0, 0x13, 0x61, 0x62, 0x63, 0x03, 0x10, 0xE0, 0x00}},
        {"single", {4, 0, 0, 0x39, 0x61, 0x62, 0x70, 0xC0, 0x00}},
    };
    for (const auto& d : documented)
        write("unpack", d.name, d.stream);

    // The shared Extended Modules of at most 64 KiB, and their module images.
    for (const char* folder : {"songs", "tests"}) {
        std::error_code ec;
        for (const auto& file : fs::directory_iterator(shared / folder, ec)) {
            if (file.path().extension() != ".xm" || file.file_size() > 64 * 1024)
                continue;
            const Bytes xm = readAll(file.path());
            write("xm", file.path().filename().string(), xm);
            music::XmConversion c = music::convertXm(xm.data(), xm.size());
            if (c.error.empty())
                write("module", file.path().stem().string() + ".mxm", c.image);
        }
    }

    write("font", fs::path(argv[3]).filename().string(), readAll(argv[3]));
    return 0;
}
