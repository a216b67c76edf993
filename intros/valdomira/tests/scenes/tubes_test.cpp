// The tube scene over its stand-in pictures, rendered at fixed times and compared with stored
// pictures; a mismatch saves the rendered and the expected picture into the build folder.
#include "scenes/standin.h"

#include "render3d/fill.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = ScreenWidth, H = ScreenHeight;

// Returns false when the file cannot be opened, is not exactly W by H, or fails to decode. The
// vector is resized only after decoding has succeeded, so a failed call leaves it as it was.
bool readPng(const std::string& path, std::vector<uint32_t>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    if (image.width != W || image.height != H) {
        // A successful begin leaves libpng holding memory and the open file. The finish call would
        // release them, but this path never reaches it.
        png_image_free(&image);
        return false;
    }
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return false;
    // Packs three bytes into 0x00RRGGBB: the bytes 0x12, 0x34, 0x56 become 0x123456, with the top
    // byte zero.
    pixels.resize(W * H);
    for (int i = 0; i < W * H; ++i)
        pixels[i] =
            static_cast<uint32_t>(rgb[i * 3]) << 16 | static_cast<uint32_t>(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return true;
}

void writePng(const std::string& path, const std::vector<uint32_t>& pixels)
{
    std::vector<png_byte> rgb(W * H * 3);
    for (int i = 0; i < W * H; ++i) {
        // The cast keeps only the low eight bits, so the shift alone picks out a channel and
        // whatever is in the top byte is dropped.
        rgb[i * 3] = static_cast<png_byte>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<png_byte>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<png_byte>(pixels[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

class TubeFrames : public testing::Test {
protected:
    static void SetUpTestSuite() { initStandInTubes(s); }
    static void TearDownTestSuite() { releaseStandInTubes(s); }
    static std::vector<uint32_t> render(uint32_t ms)
    {
        std::vector<uint32_t> frame(W * H);
        drawTubes(s.tubes, frame.data(), s.background.data(), ms);
        return frame;
    }
    static StandInTubes s;
};
StandInTubes TubeFrames::s;

// The stored pictures were made with valdomira-tubes (`korvex tubes` before it) tubes_MS.png --time MS.
TEST_F(TubeFrames, MatchTheStoredPictures)
{
    for (uint32_t ms : {0u, 5000u, 20000u}) {
        const std::string name = "tubes_" + std::to_string(ms);
        std::vector<uint32_t> expected;
        // A fatal assertion, because the loop below indexes W * H expected pixels and a failed
        // read leaves the vector empty.
        ASSERT_TRUE(
            readPng(std::string(KORVEX_SOURCE_DIR) + "/intros/valdomira/tests/scenes/data/" + name + ".png", expected))
            << name;
        const std::vector<uint32_t> actual = render(ms);
        int differing = 0;
        // Compares whole words and adds 0 or 1 per pixel. The stored side has a zero top byte, so
        // a rendered pixel with anything there counts as different.
        for (int i = 0; i < W * H; ++i)
            differing += actual[i] != expected[i];
        // Not fatal, so the pictures below still get saved and the remaining times still run.
        EXPECT_EQ(differing, 0) << name << ": " << differing << " pixels differ; see " << KORVEX_BINARY_DIR << "/"
                                << name << "_actual.png and _expected.png";
        if (differing) {
            writePng(std::string(KORVEX_BINARY_DIR) + "/" + name + "_actual.png", actual);
            writePng(std::string(KORVEX_BINARY_DIR) + "/" + name + "_expected.png", expected);
        }
    }
}

// Nothing carries over between frames: a time drawn again after others gives the same picture.
TEST_F(TubeFrames, AFrameDependsOnlyOnItsTime)
{
    const std::vector<uint32_t> first = render(7300);
    // Only the effect on the shared scene matters here: one earlier and one much later time, with
    // the pictures thrown away.
    render(100);
    render(123456);
    EXPECT_TRUE(render(7300) == first);
}

}   // namespace
