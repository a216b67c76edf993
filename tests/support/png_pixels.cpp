// Reads a PNG through libpng's simplified API into 0xRRGGBB pixels.
#include "support/png_pixels.h"

#include <png.h>

namespace testsupport {

std::vector<uint32_t> readPngPixels(const std::filesystem::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.string().c_str()))
        return {};
    // The format has to be set between the two libpng calls: the finish step converts whatever the
    // file holds to three bytes per pixel, and PNG_IMAGE_SIZE uses the same field to size the
    // buffer below.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    std::vector<uint32_t> out(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return out;
}

}   // namespace testsupport
