// PCX encoding and the PNG (libpng) and PPM readers and writers of the picture commands.
#include "archive/picture_file.h"

#include "common/command_line.h"
#include "common/output.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace picturefile {

namespace {

// Stores the low byte first, so 639 (0x27F) becomes 7F 02. It overwrites bytes in place: out must
// already reach at + 2.
void put16(std::vector<uint8_t>& out, size_t at, unsigned v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Run-length codes one plane's bytes of a scan line; runs never reach into the next plane.
void encodeRuns(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out)
{
    // A run stops at 63 because its length shares the marker byte with the two top bits, leaving
    // six bits. Five bytes of 0x20 become C5 20, a lone 0xC5 becomes C1 C5, and a hundred equal
    // bytes v become FF v E5 v (63 + 37).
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

}   // namespace

// With planes 1 or 3 the form is forced; with 0 the palette form is tried and the three-plane form
// is the fallback. Every failure returns before out is first touched, so out keeps its old content
// on error.
bool encodePcx(const Picture& picture, int planes, std::vector<uint8_t>& out, std::string& error)
{
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || picture.pixels.size() != size_t(w) * size_t(h)) {
        error = "the picture is empty";
        return false;
    }
    const int bytesPerLine = w + (w & 1);   // scan lines of an even length, padded with zeros
    // The line length has to fit a 16-bit header field. A width of 65535 would be padded to 65536,
    // which is why 65534 is the widest. The height is stored less one, so 65536 still fits.
    if (bytesPerLine > 65535 || h > 65536) {
        error = "the picture is larger than PCX allows (65534 x 65536)";
        return false;
    }
    std::vector<uint32_t> palette;
    std::unordered_map<uint32_t, uint8_t> index;
    // Colours are numbered in the order of their first appearance, and index maps each back to its
    // palette position for the pixel loop below.
    if (planes != 3) {
        for (uint32_t p : picture.pixels) {
            if (index.count(p))
                continue;
            // The count is tested before a colour is added, as a 257th index would wrap to 0 in
            // its byte. The emptied palette is the signal for too many colours; it cannot mean
            // anything else, because a picture that got here has at least one pixel.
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
    // The header holds the last column and row, not the size: 640 x 480 is stored as 639 and 479.
    // The first column and row, at offsets 4 and 6, stay 0 from the assign above.
    put16(out, 8, static_cast<unsigned>(w - 1));
    put16(out, 10, static_cast<unsigned>(h - 1));
    put16(out, 12, 72);
    put16(out, 14, 72);
    out[65] = static_cast<uint8_t>(planes);
    put16(out, 66, static_cast<unsigned>(bytesPerLine));
    put16(out, 68, 1);   // colour palette

    // Made once, filled with zeros. The loops write only the first w bytes, so the pad byte of an
    // odd width stays 0 on every line.
    std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine));
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = picture.pixels.data() + size_t(y) * size_t(w);
        for (int plane = 0; plane < planes; ++plane) {
            // Pixels are 0xRRGGBB, so shifts of 16, 8 and 0 pick red, green and blue for planes 0,
            // 1 and 2. In the palette form the one plane holds indices instead, and the lookup
            // finds every pixel since all were entered above.
            const int shift = 16 - 8 * plane;
            for (int x = 0; x < w; ++x)
                line[size_t(x)] = planes == 1 ? index[row[x]] : static_cast<uint8_t>(row[x] >> shift);
            // The pad byte is coded too, so each plane unpacks to exactly the bytesPerLine given
            // in the header.
            encodeRuns(line.data(), line.size(), out);
        }
    }
    if (planes == 1) {
        // The palette follows the pixel data uncoded, behind this marker byte. It is filled up to
        // 256 entries with black because readers look for the marker 769 bytes before the end of
        // the file.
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

namespace {

// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A claimed size within the caps, or why not.
std::string sizeProblem(int64_t w, int64_t h)
{
    if (w < 1 || h < 1)
        return "claims an empty picture (" + std::to_string(w) + " x " + std::to_string(h) + ")";
    // The sides are tested before the product, which is therefore computed only for sides within
    // the cap. Two sides near 2^32, as a PNG header can claim, would overflow 64 signed bits.
    if (w > MaxPictureSide || h > MaxPictureSide || w * h > MaxPicturePixels)
        return "claims " + std::to_string(w) + " x " + std::to_string(h) + " pixels; at most " +
               std::to_string(MaxPictureSide) + " a side and " + std::to_string(MaxPicturePixels) + " in all are read";
    return {};
}

// Deflate gives at most about 1,032 bytes for one, so a PNG whose scan lines would need more than
// that of its size is damaged; refusing it early saves allocating the pixels of a 69-byte file.
constexpr uint64_t DeflateMaxRatio = 1040;

// The header is read by hand first, so an oversized or implausible claim is refused before libpng
// runs or the pixel buffer is allocated.
bool decodePng(const std::vector<uint8_t>& bytes, const std::string& what, const ReadOptions& options, Picture& picture,
               ReadReport& report, std::string& error)
{
    // 33 bytes are the 8-byte signature and the whole first chunk: length, type, 13 bytes of data
    // and checksum. The fixed offsets read below, up to 25, lie inside them.
    if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        error = what + ": not a PNG picture (no header chunk)";
        return false;
    }
    const int64_t w = be32(bytes.data() + 16), h = be32(bytes.data() + 20);
    if (std::string problem = sizeProblem(w, h); !problem.empty()) {
        error = what + ": " + problem;
        return false;
    }
    const unsigned depth = bytes[24], colour = bytes[25];
    // Colour type 2 is RGB, 4 grey with alpha and 6 RGBA; grey and palette pictures have one
    // channel.
    const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    // Bits are rounded up to whole bytes, and each line has one more byte for its filter type: 100
    // pixels of 1 bit take 13 + 1 = 14 bytes.
    const uint64_t rowBytes = (uint64_t(w) * channels * depth + 7) / 8 + 1;
    // The fixed 65536 leaves room for small pictures. A 69-byte file may claim up to 1040 * 69 +
    // 65536 = 137296 bytes of lines, so 1000 x 1000 in 8-bit RGB, 3001000 bytes, is refused.
    if (rowBytes * uint64_t(h) > DeflateMaxRatio * bytes.size() + 65536) {
        error = what + ": claims " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than its " +
                std::to_string(bytes.size()) + " bytes can hold";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = what + ": " + image.message;
        return false;
    }
    // Set after the header has been read, since that call fills in the format itself, and before
    // PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;   // 8-bit sRGB values, alpha not premultiplied
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        error = what + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(size_t(image.width) * image.height);
    const uint32_t bg[3] = {options.background >> 16 & 0xFF, options.background >> 8 & 0xFF, options.background & 0xFF};
    bool flattened = false;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const uint8_t* p = rgba.data() + 4 * i;
        const uint32_t a = p[3];
        // Blends channel by channel, red first, each result shifted in below the last. Alpha 255
        // gives the pixel and alpha 0 the background exactly; a value of 200 at alpha 128 over
        // black gives 25600 / 255 = 100.
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c)
            out = out << 8 | (p[c] * a + bg[c] * (255 - a)) / 255;   // truncated, as ImageMagick's -flatten gives
        flattened |= a != 255;
        picture.pixels[i] = out;
    }
    report.flattened = flattened;
    return true;
}

bool decodePnm(const std::vector<uint8_t>& bytes, const std::string& what, Picture& picture, std::string& error)
{
    size_t at = 2;
    // Reads one decimal number of the header, skipping any mix of blanks and '#' comments before
    // it. A blank must follow the digits; it is checked but not consumed, so the caller can step
    // over just one after the last number.
    auto number = [&](int64_t& v) {
        for (;;) {
            while (at < bytes.size() && std::isspace(bytes[at]))
                ++at;
            if (at >= bytes.size() || bytes[at] != '#')
                break;
            while (at < bytes.size() && bytes[at] != '\n')
                ++at;
        }
        if (at >= bytes.size() || !std::isdigit(bytes[at]))
            return false;
        v = 0;
        while (at < bytes.size() && std::isdigit(bytes[at])) {
            v = v * 10 + (bytes[at++] - '0');
            // Tested after every digit, so v never gets far past 2^31 and a long row of digits
            // cannot overflow it.
            if (v > int64_t(1) << 31)
                return false;
        }
        return at < bytes.size() && std::isspace(bytes[at]);
    };
    int64_t w = 0, h = 0, maxval = 0;
    // The order of the && terms is the order of reading: each call to number moves on to the next
    // field, and the first failure ends the parse.
    const bool ok = bytes.size() > 2 && bytes[0] == 'P' && (bytes[1] == '6' || bytes[1] == '5') && number(w) &&
                    number(h) && number(maxval) && maxval > 0 && maxval <= 65535;
    if (!ok) {
        error = what + ": not a binary PPM or PGM picture";
        return false;
    }
    // Further blanks must not be skipped, because the first sample may itself have the value of a
    // space or newline.
    ++at;   // one blank ends the header's last number
    if (std::string problem = sizeProblem(w, h); !problem.empty()) {
        error = what + ": " + problem;
        return false;
    }
    const size_t channels = bytes[1] == '6' ? 3 : 1;
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    // Computed after the size check, so the sides are within the caps. Bytes beyond this need are
    // ignored.
    const size_t need = size_t(w) * size_t(h) * channels * sampleBytes;
    if (bytes.size() - at < need) {
        error = what + ": the picture data are cut short (" + std::to_string(w) + " x " + std::to_string(h) +
                " pixels need " + std::to_string(need) + " bytes, " + std::to_string(bytes.size() - at) + " follow)";
        return false;
    }
    const uint8_t* raw = bytes.data() + at;
    // Gives sample i scaled to 0..255 and rounded to nearest: with a maxval of 15, a 7 becomes
    // (1785 + 7) / 15 = 119. Two-byte samples are stored high byte first, and even 65535 * 255 +
    // 32767 fits in 32 bits.
    auto sample = [&](size_t i) -> uint32_t {
        const uint32_t stored = sampleBytes == 2 ? uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1] : raw[i];
        // A sample above maxval is out of range; clamped, it cannot carry into the next channel.
        const uint32_t v = std::min(stored, uint32_t(maxval));
        return (v * 255 + uint32_t(maxval) / 2) / uint32_t(maxval);
    };
    picture.width = static_cast<int>(w);
    picture.height = static_cast<int>(h);
    picture.pixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // A grey sample is repeated in all three channels by the multiplication: 0x80 becomes
        // 0x808080.
        if (channels == 3)
            picture.pixels[i] = sample(3 * i) << 16 | sample(3 * i + 1) << 8 | sample(3 * i + 2);
        else
            picture.pixels[i] = sample(i) * 0x010101u;
    }
    return true;
}

// Unpacks the pixels to R, G, B bytes with no padding between rows, the layout that both the PNG
// writer and the PPM body take.
std::vector<uint8_t> rgbOf(const Picture& picture)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (uint32_t p : picture.pixels) {
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    return rgb;
}

bool readFile(const std::string& path, PictureKind kind, Picture& picture, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!korvex::tool::readInput(path, bytes, error))
        return false;
    // decodePicture would take either kind, so the caller's kind is enforced here: readPng refuses
    // a PPM, and readPnm a PNG.
    if (kindOf(bytes) != kind) {
        error = path + (kind == PictureKind::Png ? ": not a PNG picture" : ": not a binary PPM or PGM picture");
        return false;
    }
    // The report is dropped, so callers of readPng are not told when transparent pixels were
    // blended onto the default background.
    ReadReport report;
    return decodePicture(bytes, path, {}, picture, report, error);
}

// Passes true where the command passes the state of --force, so an existing file is replaced
// without asking.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    return korvex::tool::Outputs(true).write(path, bytes.data(), bytes.size(), error);
}

}   // namespace

// Judges by the leading bytes alone, with each length tested before the bytes are looked at. The
// three kinds differ in their first byte, so the order of the tests does not matter.
PictureKind kindOf(const std::vector<uint8_t>& bytes)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png, 8) == 0)
        return PictureKind::Png;
    if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6'))
        return PictureKind::Pnm;
    // Asks for a full 128-byte header, the manufacturer byte and run-length coding; version, depth
    // and planes are left for the loader to judge.
    if (bytes.size() >= 128 && bytes[0] == 10 && bytes[2] == 1)
        return PictureKind::Pcx;
    return PictureKind::Unknown;
}

// Clears the report first, so flattened stays false for a PPM or PGM, which have no alpha. A
// recognised PCX ends in the default case as well: its pixels come from loadPcx, not from here.
bool decodePicture(const std::vector<uint8_t>& bytes, const std::string& what, const ReadOptions& options,
                   Picture& picture, ReadReport& report, std::string& error)
{
    report = {};
    switch (kindOf(bytes)) {
    case PictureKind::Png: return decodePng(bytes, what, options, picture, report, error);
    case PictureKind::Pnm: return decodePnm(bytes, what, picture, error);
    default: error = what + ": not a PNG, PPM or PGM picture"; return false;
    }
}

bool encodePng(const Picture& picture, std::vector<uint8_t>& out, std::string& error)
{
    if (picture.width <= 0 || picture.height <= 0) {
        error = "the picture is empty";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    const std::vector<uint8_t> rgb = rgbOf(picture);
    png_alloc_size_t size = 0;
    // With no buffer this call only works out the size; the second one writes into the buffer
    // sized from it. The picture is thus compressed twice.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    // The second call sets size to the bytes actually written, and out is cut to that.
    out.resize(size);
    return true;
}

bool encodePpm(const Picture& picture, std::vector<uint8_t>& out, std::string& error)
{
    if (picture.width <= 0 || picture.height <= 0) {
        error = "the picture is empty";
        return false;
    }
    // One newline ends the header and the samples follow at once. A 640 x 480 picture gets a
    // 15-byte header and 921600 bytes of samples.
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    out.assign(header.begin(), header.end());
    const std::vector<uint8_t> rgb = rgbOf(picture);
    out.insert(out.end(), rgb.begin(), rgb.end());
    return true;
}

// The extension is matched exactly, in lower case and with its dot. Only the PCX writer looks at
// planes.
bool encodePicture(const Picture& picture, const std::string& extension, int planes, std::vector<uint8_t>& out,
                   std::string& error)
{
    if (extension == ".pcx")
        return encodePcx(picture, planes, out, error);
    if (extension == ".png")
        return encodePng(picture, out, error);
    if (extension == ".ppm")
        return encodePpm(picture, out, error);
    error = "no writer for '" + extension + "' pictures";
    return false;
}

bool readPng(const std::string& path, Picture& picture, std::string& error)
{
    return readFile(path, PictureKind::Png, picture, error);
}

bool readPnm(const std::string& path, Picture& picture, std::string& error)
{
    return readFile(path, PictureKind::Pnm, picture, error);
}

// The picture is encoded completely before the file is touched, so a failed encoding leaves an
// existing file as it was.
bool writePng(const std::string& path, const Picture& picture, std::string& error)
{
    std::vector<uint8_t> bytes;
    return encodePng(picture, bytes, error) && writeFile(path, bytes, error);
}

bool writePpm(const std::string& path, const Picture& picture, std::string& error)
{
    std::vector<uint8_t> bytes;
    return encodePpm(picture, bytes, error) && writeFile(path, bytes, error);
}

}   // namespace picturefile
