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
#include <cstring>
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

// A small Extended Module written here, so the music targets have a seed without the shared
// files: two channels, one four-row pattern (a note, a volume slide, a key release), one
// instrument with a volume envelope and a looped 8-bit sample.
Bytes smallXm()
{
    Bytes b;
    auto text = [&](const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            b.push_back(i < std::strlen(s) ? uint8_t(s[i]) : 0);
    };
    auto u8 = [&](unsigned v) { b.push_back(uint8_t(v)); };
    auto u16 = [&](unsigned v) {
        u8(v & 255);
        u8(v >> 8);
    };
    auto u32 = [&](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    text("Extended Module: ", 17);
    text("seed", 20);
    u8(0x1A);
    text("make_seeds", 20);
    u16(0x0104);
    u32(276);
    u16(1), u16(0), u16(2), u16(1), u16(1), u16(1), u16(6), u16(125);
    for (int i = 0; i < 256; ++i)
        u8(0);
    // The pattern, unpacked: note, instrument, volume column, effect, parameter per channel.
    const uint8_t rows[4][2][5] = {
        {{49, 1, 0x50, 0, 0}, {0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0}, {61, 1, 0x40, 0x0A, 0x0F}},
        {{97, 0, 0, 0, 0}, {0, 0, 0, 0x04, 0x44}},
        {{0, 0, 0, 0, 0}, {97, 0, 0, 0x14, 0x00}},
    };
    u32(9), u8(0), u16(4), u16(sizeof rows);
    for (const auto& row : rows)
        for (const auto& cell : row)
            for (uint8_t v : cell)
                u8(v);
    // The instrument: header of 263 bytes, then one 40-byte sample header and the sample.
    u32(263);
    text("seed instrument", 22);
    u8(0), u16(1), u32(40);
    for (int i = 0; i < 96; ++i)
        u8(0);
    const unsigned envelope[12][2] = {{0, 64}, {8, 40}, {20, 0}};
    for (const auto& point : envelope)
        u16(point[0]), u16(point[1]);
    for (int i = 0; i < 12; ++i)
        u16(0), u16(32);
    u8(3), u8(0), u8(1), u8(0), u8(2), u8(0), u8(0), u8(0), u8(1 | 2), u8(0);
    u8(0), u8(0), u8(0), u8(0), u16(256), u16(0);
    for (int i = 0; i < 20; ++i)
        u8(0);
    const unsigned length = 64;
    u32(length), u32(0), u32(length), u8(48), u8(0), u8(1), u8(128), u8(0), u8(0);
    text("seed sample", 22);
    int last = 0;
    for (unsigned i = 0; i < length; ++i) {
        const int value = i < length / 2 ? 80 : -80;   // a square wave, stored as deltas
        u8(unsigned(value - last) & 255);
        last = value;
    }
    return b;
}

}   // namespace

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
                                       0,   1,   2,    3,   4,   5,   6,    7,   8,   9,   10,  11});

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

    const Bytes seedXm = smallXm();
    write("xm", "seed.xm", seedXm);
    if (music::XmConversion c = music::convertXm(seedXm.data(), seedXm.size()); c.error.empty())
        write("module", "seed.mxm", c.image);
    else
        std::fprintf(stderr, "make_seeds: the small module did not convert: %s\n", c.error.c_str());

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

    // The programs' own inputs: lines for the headless input, command lines (words split at NUL),
    // a page text with every control byte the layout knows, and a few capture folders.
    auto text = [](std::initializer_list<uint8_t> head, const std::string& rest) {
        Bytes b(head);
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    write("headless_input", "keys",
          text({7}, std::string("escape\nalt+enter\nclose\nbogus\n\x1b[31m\n") + std::string(80, 'x') + "\nescape"));
    write("intro_options", "capture",
          text({1}, std::string("--capture\0c\0--seconds=2\0--fps\0005\0--size\0640x480\0--force\0-log", 51)));
    write("intro_options", "bad", text({0}, std::string("--scale\0003\0--size=2x2\0--help=x\0word", 33)));
    write("tool_command_line", "pack",
          text({}, std::string("--key=k\0a.pak\0-C\0dir\0--force\0--\0--verbose\0-\0n\x1b]0;t\x07", 52)));
    write("page_text", "page", text({}, "Hello\r\n|World~again`\x01\xff\r\r\r\r\r\r\r\r\r\r\r\r"));
    for (uint8_t mode : {0, 1, 2, 3, 5, 6, 13, 14})
        write("capture_folder", "folder-" + std::to_string(mode),
              Bytes{mode, 3, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0, 6, 0, 0, 9});
    return 0;
}
