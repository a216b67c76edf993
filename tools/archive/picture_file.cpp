// PCX encoding and the PNG (libpng) and PPM readers and writers of the picture subcommand.
#include "archive/picture_file.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace picturefile {

namespace {

void put16(std::vector<uint8_t>& out, size_t at, unsigned v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Run-length codes one plane's bytes of a scan line; runs never reach into the next plane.
void encodeRuns(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out)
{
    for (size_t i = 0; i < count;) {
        const uint8_t v = bytes[i];
        size_t run = 1;
        while (i + run < count && run < 63 && bytes[i + run] == v)
            ++run;
        // A lone byte below 0xC0 stands for itself; anything else needs a marker.
        if (run > 1 || v >= 0xC0)
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(v);
        i += run;
    }
}

}  // namespace

bool encodePcx(const Picture& picture, int planes, std::vector<uint8_t>& out, std::string& error)
{
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || picture.pixels.size() != size_t(w) * size_t(h)) {
        error = "the picture is empty";
        return false;
    }
    const int bytesPerLine = w + (w & 1);   // scan lines of an even length, padded with zeros
    if (bytesPerLine > 65535 || h > 65536) {
        error = "the picture is larger than PCX allows (65534 x 65536)";
        return false;
    }
    std::vector<uint32_t> palette;
    std::unordered_map<uint32_t, uint8_t> index;
    if (planes != 3) {
        for (uint32_t p : picture.pixels) {
            if (index.count(p))
                continue;
            if (palette.size() == 256) {
                palette.clear();
                break;
            }
            index[p] = static_cast<uint8_t>(palette.size());
            palette.push_back(p);
        }
        if (palette.empty()) {
            if (planes == 1) {
                error = "the picture has more than 256 colours; a one-plane PCX holds 256";
                return false;
            }
            planes = 3;
        } else {
            planes = 1;
        }
    }

    out.assign(128, 0);
    out[0] = 10;   // manufacturer
    out[1] = 5;    // version
    out[2] = 1;    // run-length coded
    out[3] = 8;    // bits per pixel per plane
    put16(out, 8, static_cast<unsigned>(w - 1));
    put16(out, 10, static_cast<unsigned>(h - 1));
    put16(out, 12, 72);
    put16(out, 14, 72);
    out[65] = static_cast<uint8_t>(planes);
    put16(out, 66, static_cast<unsigned>(bytesPerLine));
    put16(out, 68, 1);   // colour palette

    std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine));
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = picture.pixels.data() + size_t(y) * size_t(w);
        for (int plane = 0; plane < planes; ++plane) {
            const int shift = 16 - 8 * plane;
            for (int x = 0; x < w; ++x)
                line[size_t(x)] = planes == 1 ? index[row[x]] : static_cast<uint8_t>(row[x] >> shift);
            encodeRuns(line.data(), line.size(), out);
        }
    }
    if (planes == 1) {
        out.push_back(12);
        for (size_t i = 0; i < 256; ++i) {
            const uint32_t c = i < palette.size() ? palette[i] : 0;
            out.push_back(static_cast<uint8_t>(c >> 16));
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c));
        }
    }
    return true;
}

bool readPng(const std::string& path, Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;   // transparency is composited onto black
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(size_t(image.width) * image.height);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return true;
}

bool writePng(const std::string& path, const Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (uint32_t p : picture.pixels) {
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    return true;
}

bool readPnm(const std::string& path, Picture& picture, std::string& error)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    auto number = [&](long& v) {
        int c = std::fgetc(f);
        for (;;) {
            while (c != EOF && std::isspace(c))
                c = std::fgetc(f);
            if (c != '#')
                break;
            while (c != EOF && c != '\n')
                c = std::fgetc(f);
        }
        if (c == EOF || !std::isdigit(c))
            return false;
        v = 0;
        while (c != EOF && std::isdigit(c)) {
            v = v * 10 + (c - '0');
            if (v > 1 << 24)
                return false;
            c = std::fgetc(f);
        }
        return c != EOF && std::isspace(c);   // one blank ends the header's last number
    };
    char magic[2] = {};
    long w = 0, h = 0, maxval = 0;
    bool ok = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '6' || magic[1] == '5') &&
              number(w) && number(h) && number(maxval) && w > 0 && h > 0 && maxval > 0 && maxval <= 65535;
    if (!ok) {
        std::fclose(f);
        error = path + ": not a binary PPM or PGM picture";
        return false;
    }
    const size_t channels = magic[1] == '6' ? 3 : 1;
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    std::vector<uint8_t> raw(size_t(w) * size_t(h) * channels * sampleBytes);
    ok = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
    std::fclose(f);
    if (!ok) {
        error = path + ": the picture data are cut short";
        return false;
    }
    auto sample = [&](size_t i) -> uint32_t {
        uint32_t v = sampleBytes == 2 ? uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1] : raw[i];
        return (v * 255 + uint32_t(maxval) / 2) / uint32_t(maxval);
    };
    picture.width = static_cast<int>(w);
    picture.height = static_cast<int>(h);
    picture.pixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        if (channels == 3)
            picture.pixels[i] = sample(3 * i) << 16 | sample(3 * i + 1) << 8 | sample(3 * i + 2);
        else
            picture.pixels[i] = sample(i) * 0x010101u;
    }
    return true;
}

bool writePpm(const std::string& path, const Picture& picture, std::string& error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", picture.width, picture.height);
    std::vector<uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (uint32_t p : picture.pixels) {
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        error = path + ": " + std::strerror(errno);
    return ok;
}

}  // namespace picturefile
