// The PCX loader: small pictures made here for every check and failure, and pictures written
// by ImageMagick that must load to the pixels of the picture they came from.
#include "resources/pcx.h"

#include "support/archive_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace fixtures;

namespace {

struct PcxFile {
    int manufacturer = 10, version = 5, encoding = 1, bitsPerPixel = 8;
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int planes = 1, bytesPerLine = 1;
    Bytes data;            // the coded scan lines
    bool palette = true;   // one-plane files: the marker 12 and 256 entries (entry i = i, 2i, 255 - i)
    int paletteMarker = 12;

    Bytes image() const
    {
        Bytes out;
        out.reserve(128 + data.size() + 769);
        out.resize(128);
        out[0] = static_cast<uint8_t>(manufacturer);
        out[1] = static_cast<uint8_t>(version);
        out[2] = static_cast<uint8_t>(encoding);
        out[3] = static_cast<uint8_t>(bitsPerPixel);
        auto put16 = [&](size_t at, int v) {
            out[at] = static_cast<uint8_t>(v);
            out[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(4, xmin);
        put16(6, ymin);
        put16(8, xmax);
        put16(10, ymax);
        out[65] = static_cast<uint8_t>(planes);
        put16(66, bytesPerLine);
        out.insert(out.end(), data.begin(), data.end());
        if (palette) {
            out.push_back(static_cast<uint8_t>(paletteMarker));
            for (int i = 0; i < 256; ++i)
                for (int v : {i, 2 * i, 255 - i})
                    out.push_back(static_cast<uint8_t>(v));
        }
        return out;
    }
};

uint32_t paletteColour(int i) { return uint32_t(i) << 16 | uint32_t((2 * i) & 0xFF) << 8 | uint32_t(255 - i); }

struct Picture {
    uint32_t* pixels = nullptr;
    int width = -7, height = -7;
    ~Picture() { std::free(pixels); }
    std::vector<uint32_t> vector() const
    {
        return pixels ? std::vector<uint32_t>(pixels, pixels + width * height) : std::vector<uint32_t>{};
    }
};

void loadInto(Picture& p, const Bytes& file)
{
    p.pixels = loadPcx(writeFile("picture.pcx", file).c_str(), &p.width, &p.height);
}

PcxFile onePlane3x2()
{
    PcxFile f;
    f.xmax = 2;
    f.ymax = 1;
    f.bytesPerLine = 4;                                     // one padding byte per line
    f.data = bytes({1, 2, 3, 0x77, 0xC3, 9, 0xC1, 0xC8});   // row 2: a run of three 9s, then a coded 0xC8
    return f;
}

}   // namespace

TEST(Pcx, OnePlaneUsesThePalette)
{
    Picture p;
    loadInto(p, onePlane3x2().image());
    ASSERT_NE(p.pixels, nullptr);
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.height, 2);
    EXPECT_EQ(p.vector(), (std::vector<uint32_t>{paletteColour(1), paletteColour(2), paletteColour(3), paletteColour(9),
                                                 paletteColour(9), paletteColour(9)}));
}

TEST(Pcx, ThreePlanesAreRedGreenBlue)
{
    PcxFile f;
    f.planes = 3;
    f.xmin = 10;
    f.xmax = 11;          // width 2 from a non-zero Xmin
    f.bytesPerLine = 3;   // one padding byte in each plane
    f.palette = false;
    f.data = bytes({0x10, 0x11, 0x5E, 0xC2, 0x20, 0x5E, 0x30, 0xC1, 0xC0, 0xC0, 0x99, 0x5E});
    Picture p;
    loadInto(p, f.image());
    ASSERT_NE(p.pixels, nullptr);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(p.vector(), (std::vector<uint32_t>{0x102030, 0x1120C0}));
}

TEST(Pcx, Failures)
{
    auto with = [](auto change) {
        PcxFile f = onePlane3x2();
        change(f);
        return f.image();
    };
    Bytes full = onePlane3x2().image();
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"manufacturer", with([](PcxFile& f) { f.manufacturer = 11; })},
        {"version 3", with([](PcxFile& f) { f.version = 3; })},
        {"4 bits per pixel", with([](PcxFile& f) { f.bitsPerPixel = 4; })},
        {"two planes", with([](PcxFile& f) { f.planes = 2; })},
        {"no run-length coding", with([](PcxFile& f) { f.encoding = 0; })},
        {"negative width", with([](PcxFile& f) { f.xmin = 4; })},
        {"zero width", with([](PcxFile& f) { f.xmin = 3; })},
        {"zero height", with([](PcxFile& f) { f.ymin = 2; })},
        {"bytes per line below the width", with([](PcxFile& f) { f.bytesPerLine = 2; })},
        {"wrong palette marker", with([](PcxFile& f) { f.paletteMarker = 10; })},
        {"a run past the scan line", with([](PcxFile& f) {
             f.data = bytes({1, 2, 0xC3, 3, 0xC4, 9});
         })},
        {"data end inside the last row", with([](PcxFile& f) {
             f.data.resize(6);
             f.palette = false;
         })},
        {"huge size claimed by a short file", with([](PcxFile& f) { f.xmax = f.ymax = f.bytesPerLine = 65535; })},
        {"header cut short", Bytes(full.begin(), full.begin() + 100)},
        {"no palette room", Bytes(full.begin(), full.begin() + 128 + 8)},
    };
    for (const auto& c : cases) {
        Picture p;
        loadInto(p, c.file);
        EXPECT_EQ(p.pixels, nullptr) << c.what;
        EXPECT_EQ(p.width, -7) << c.what;   // nothing stored on failure
    }
    int w = 0, h = 0;
    EXPECT_EQ(loadPcx(nullptr, &w, &h), nullptr);
    EXPECT_EQ(loadPcx((scratch() / "none.pcx").string().c_str(), &w, &h), nullptr);
}

TEST(Pcx, TheDensestCodingStillLoads)
{
    // Three planes of 64 bytes: each scan line is three runs of 63 and a run of 3, eight bytes,
    // the least any line of 192 bytes can take; one byte fewer cannot hold the picture.
    PcxFile f;
    f.xmax = 63;
    f.ymax = 1;
    f.planes = 3;
    f.bytesPerLine = 64;
    f.palette = false;
    for (int row = 0; row < 2; ++row)
        for (int v : {0xFF, 1, 0xFF, 2, 0xFF, 3, 0xC3, 4})
            f.data.push_back(static_cast<uint8_t>(v));
    Picture p;
    loadInto(p, f.image());
    ASSERT_NE(p.pixels, nullptr);
    EXPECT_EQ(p.width * p.height, 128);
    EXPECT_EQ(p.pixels[64], 0x010203u);    // line bytes 0, 64 and 128 of the second row
    EXPECT_EQ(p.pixels[127], 0x020304u);   // 63, 127 and 191
    Bytes cut = f.image();
    cut.pop_back();
    Picture q;
    loadInto(q, cut);
    EXPECT_EQ(q.pixels, nullptr);
}

TEST(Pcx, DamagedFilesFailCleanly)
{
    // Every truncation and every single flipped bit of a small picture either loads or fails
    // without touching memory it does not own (run under the sanitizers to see the latter).
    const Bytes file = onePlane3x2().image();
    for (size_t n = 0; n < file.size(); n += (n < 160 ? 1 : 97)) {
        Picture p;
        loadInto(p, Bytes(file.begin(), file.begin() + static_cast<long>(n)));
        EXPECT_EQ(p.pixels, nullptr) << n;
    }
    for (size_t bit = 0; bit < 8 * (128 + 16); ++bit) {
        Bytes damaged = file;
        damaged[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        Picture p;
        loadInto(p, damaged);
        if (p.pixels) {
            EXPECT_GT(p.width * p.height, 0);
        }
    }
}

namespace {

// Reads a binary PPM of 8-bit samples.
std::vector<uint32_t> readPpm(const std::string& path, int* width, int* height)
{
    Bytes file = readFile(path);
    std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    in >> magic >> *width >> *height >> maxval;
    size_t at = static_cast<size_t>(in.tellg()) + 1;
    std::vector<uint32_t> pixels;
    if (magic != "P6" || maxval != 255)
        return pixels;
    for (size_t i = at; i + 2 < file.size() + 0 && pixels.size() < size_t(*width) * size_t(*height); i += 3)
        pixels.push_back(uint32_t(file[i]) << 16 | uint32_t(file[i + 1]) << 8 | file[i + 2]);
    return pixels;
}

int run(const std::string& command) { return std::system(command.c_str()); }

}   // namespace

TEST(Pcx, PicturesWrittenByImageMagick)
{
#ifdef _WIN32
    GTEST_SKIP() << "ImageMagick here is the build machine's Linux program";
#endif
    const char* convert = "/usr/bin/convert";
    if (access(convert, X_OK) != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    const std::string dir = scratch().string();
    // An odd width, so that ImageMagick's padding (or its lack) is exercised.
    ASSERT_EQ(run(std::string(convert) + " -size 37x23 -seed 7 plasma:fractal -colors 40 -depth 8 " + dir + "/src.png"),
              0);
    ASSERT_EQ(run(std::string(convert) + " " + dir + "/src.png " + dir + "/src.ppm"), 0);
    int w = 0, h = 0;
    const std::vector<uint32_t> expected = readPpm(dir + "/src.ppm", &w, &h);
    ASSERT_EQ(expected.size(), 37u * 23u);
    for (const auto& [type, planes] : {std::pair{"Palette", 1}, std::pair{"TrueColor", 3}}) {
        const std::string pcx = dir + "/im-" + type + ".pcx";
        ASSERT_EQ(run(std::string(convert) + " " + dir + "/src.png -type " + type + " " + pcx), 0);
        ASSERT_EQ(readFile(pcx).at(65), planes) << type;
        Picture p;
        p.pixels = loadPcx(pcx.c_str(), &p.width, &p.height);
        ASSERT_NE(p.pixels, nullptr) << type;
        EXPECT_EQ(p.width, 37);
        EXPECT_EQ(p.height, 23);
        EXPECT_EQ(p.vector(), expected) << type;
    }
}
