// The readers behind the fuzz targets and the regression test. Readers that take a path get the
// bytes through an anonymous memory file, so nothing is written to disk.
#include "readers.h"

#include "archive/picture_file.h"
#include "effects/text.h"
#include "music/xm.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "resources/stream.h"
#include "resources/unpack.h"
#include "resources/unpack_stream.h"
#include "sound/mixer.h"
#include "sound/module.h"
#include "sound/replayer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fuzzreaders {
namespace {

// Reports a broken invariant: the fuzzer sees the abort, a test sees the message first.
[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The bytes as a file that fopen can open by name, for readers that take a path: a memory file on
// Linux, a temporary file on Windows (which has no memory file with a name).
class MemoryFile {
public:
#ifdef _WIN32
    MemoryFile(const uint8_t* data, std::size_t size)
    {
        static int serial = 0;
        std::error_code ec;
        path_ = (std::filesystem::temp_directory_path(ec) /
                 ("korvex-fuzz-" + std::to_string(_getpid()) + "-" + std::to_string(serial++)))
                    .string();
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
            broken("writing the memory file failed");
    }
    ~MemoryFile() { std::remove(path_.c_str()); }
#else
    MemoryFile(const uint8_t* data, std::size_t size)
    {
        fd_ = memfd_create("korvex-fuzz", MFD_CLOEXEC);
        if (fd_ < 0)
            broken("memfd_create failed");
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0)
                broken("writing the memory file failed");
            done += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
#endif
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::string path_;
};

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads every byte of a block, so that a block shorter than it claims shows under the sanitizer.
uint32_t touch(const uint8_t* p, std::size_t n)
{
    uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

// Claims above this are loaded only when the stream cannot fill them: a genuine stream of that
// size would take seconds per input to unpack. Any other claim is loaded, and must not allocate.
constexpr uint32_t LargestUnpack = 64u << 20;

// Whether the entry whose header is at `at` (the first of its name, so the one a lookup finds)
// really unpacks to its claimed size.
bool genuineClaim(const std::vector<uint8_t>& image, std::size_t at, const char* key)
{
    const uint32_t claimed = le32(image.data() + at + 200), packed = le32(image.data() + at + 204);
    const std::size_t stored = at + ArchiveEntrySize;
    if (image.size() - stored < packed)
        return false;
    std::vector<uint8_t> bytes(image.begin() + static_cast<std::ptrdiff_t>(stored),
                               image.begin() + static_cast<std::ptrdiff_t>(stored + packed));
    applyKey(bytes.data(), bytes.size(), key);
    return unpackedLength(bytes.data(), bytes.size(), claimed) == static_cast<int64_t>(claimed);
}

int readArchiveKeyed(const uint8_t* data, std::size_t size, const char* key)
{
    if (size < 1)
        return 0;
    const bool fixChecks = data[0] & 1;
    std::vector<uint8_t> image(data + 1, data + size);

    // The entries' names (and, when asked, check values made to match) from a walk of our own.
    std::vector<std::string> names;
    std::vector<std::size_t> offsets;   // of each name's first header
    const uint32_t keyCheck = archiveChecksum(reinterpret_cast<const uint8_t*>(key), std::strlen(key));
    std::size_t at = ArchiveMagicSize;
    while (image.size() >= at && image.size() - at >= ArchiveEntrySize && names.size() < 8) {
        uint8_t* header = image.data() + at;
        const char* name = reinterpret_cast<const char*>(header);
        names.emplace_back(name, strnlen(name, ArchiveNameSize));
        offsets.push_back(at);
        const uint32_t packed = le32(header + 204);
        const std::size_t stored = at + ArchiveEntrySize;
        if (image.size() - stored < packed)
            break;
        if (fixChecks) {
            putLe32(header + 208, archiveChecksum(image.data() + stored, packed));
            putLe32(header + 212, keyCheck);
        }
        at = stored + packed;
    }
    names.emplace_back("missing.name");

    MemoryFile file(image.data(), image.size());
    if (archiveOpen(file.path(), key) != ArchiveOk)
        return 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ArchiveEntry entry;
        if (archiveFindEntry(names[i].c_str(), &entry) != ArchiveOk)
            continue;
        if (entry.unpackedSize > LargestUnpack && i < offsets.size() && genuineClaim(image, offsets[i], key))
            continue;
        int code = -1;
        uint8_t* block = archiveLoadEntry(&entry, &code);
        if ((block != nullptr) != (code == ArchiveOk))
            broken("archiveLoadEntry: a block without success, or success without a block");
        // Every claim here is small or one the stream cannot fill, and no input is large: running
        // out of memory means a block was sought for a size that was never confirmed.
        if (code == ArchiveNoMemory && entry.packedSize != 0 && entry.unpackedSize != 0)
            broken("archiveLoadEntry ran out of memory on a claim it should have refused");
        if (block)
            touch(block, entry.unpackedSize);
        std::free(block);
    }
    ArchiveEntry first;
    if (archiveFindEntry(names.front().c_str(), &first) != ArchiveOk || first.unpackedSize > LargestUnpack) {
        archiveClose();
        return 0;
    }
    if (ResourceStream* stream = resourceOpen(names.front().c_str(), "rb")) {
        uint8_t buffer[64];
        resourceRead(buffer, 7, 9, stream);
        resourceSeek(stream, -5, 2);
        while (resourceGetc(stream) >= 0) {}
        if (!resourceEof(stream))
            broken("resourceGetc ended before the end of the stream");
        resourceClose(stream);
    }
    archiveClose();
    return 0;
}

// Plays a validated image for a few thousand ticks, mixing a short stretch after each tick so
// that the mixer meets every state the ticks leave behind.
void play(std::vector<uint8_t> image)
{
    static auto* player = new PlayerState();   // kept: it is large, and the music calls point at it
    if (!loadModule(image.data(), player))
        return;
    musicStart(0);
    int32_t mix[2 * 8];
    for (int tick = 0; tick < 3000; ++tick) {
        playerTick(*player);
        std::memset(mix, 0, sizeof mix);
        mixChannels(*player, 8, mix);
    }
    musicStop();
    loadModule(nullptr, player);   // nothing refers to the image after this call
}

}   // namespace

int readArchive(const uint8_t* data, std::size_t size) { return readArchiveKeyed(data, size, ""); }

int readArchiveWithKey(const uint8_t* data, std::size_t size) { return readArchiveKeyed(data, size, "k3y"); }

namespace {

// The stream format decoded the plain way, one bit and one byte at a time with 64-bit numbers,
// as the reference that unpackData's fast paths are held to. -1 for damaged data.
int64_t referenceUnpack(const uint8_t* in, std::size_t size, std::vector<uint8_t>& out, std::size_t limit)
{
    std::size_t at = 0;
    unsigned tag = 0, left = 0;
    uint64_t lastOffset = 0;
    auto bit = [&](unsigned& b) {
        if (left == 0) {
            if (at == size)
                return false;
            tag = in[at++];
            left = 8;
        }
        b = (tag >> 7) & 1;
        tag = (tag << 1) & 0xFF;
        --left;
        return true;
    };
    auto byte = [&](uint64_t& v) {
        if (at == size)
            return false;
        v = in[at++];
        return true;
    };
    auto gamma = [&](uint64_t& v) {   // a 32-bit number: a longer code is damaged
        v = 1;
        unsigned more = 0, b = 0;
        do {
            if (!bit(more) || !bit(b))
                return false;
            v = 2 * v + b;
            if (v > 0xFFFFFFFFu)
                return false;
        } while (more);
        return true;
    };
    auto copy = [&](uint64_t distance, uint64_t length) {
        if (distance > out.size() || length > limit - out.size())
            return false;
        for (uint64_t i = 0; i < length; ++i)
            out.push_back(out[out.size() - static_cast<size_t>(distance)]);
        return true;
    };
    out.clear();
    for (;;) {
        unsigned b = 0;
        uint64_t v = 0, distance = 0, length = 0;
        if (!bit(b))
            return -1;
        if (b == 0) {   // literal
            if (!byte(v) || out.size() == limit)
                return -1;
            out.push_back(static_cast<uint8_t>(v));
            continue;
        }
        if (!bit(b))
            return -1;
        if (b == 0) {   // long match
            uint64_t g = 0;
            if (!gamma(g))
                return -1;
            if (g == 2) {
                if (lastOffset == 0 || !gamma(length))
                    return -1;
                distance = lastOffset;
            } else {
                if (!byte(v) || !gamma(length))
                    return -1;
                distance = (g - 3) * 256 + v;
                if (distance == 0)
                    return -1;
                if (distance <= 127)
                    length += 2;
                if (length > 0xFFFFFFFFu)
                    return -1;
                lastOffset = distance;
            }
            if (!copy(distance, length))
                return -1;
            continue;
        }
        if (!bit(b))
            return -1;
        if (b == 0) {   // short match or the end
            if (!byte(v))
                return -1;
            if ((v >> 1) == 0)
                return static_cast<int64_t>(out.size());
            if (!copy(v >> 1, 2 + (v & 1)))
                return -1;
            continue;
        }
        uint64_t d = 0;   // single byte
        for (int i = 0; i < 4; ++i) {
            if (!bit(b))
                return -1;
            d = 2 * d + b;
        }
        if (out.size() == limit || d > out.size())
            return -1;
        out.push_back(d ? out[out.size() - static_cast<size_t>(d)] : 0);
    }
}

}   // namespace

int readPackedStream(const uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t outputSize = std::size_t(data[0]) | std::size_t(data[1]) << 8 | std::size_t(data[2] & 0x0F) << 16;
    data += 3;
    size -= 3;
    // The input in a block of its own size and the output in one of exactly outputSize bytes, so
    // that the sanitizer sees a read or write one byte past either.
    std::vector<uint8_t> packed(data, data + size);
    std::unique_ptr<uint8_t[]> output(new uint8_t[outputSize ? outputSize : 1]);
    const int64_t counted = unpackedLength(packed.data(), packed.size(), outputSize);
    const int64_t produced = unpackData(packed.data(), packed.size(), output.get(), outputSize);
    if (counted != produced)
        broken("unpackedLength and unpackData disagree");
    std::vector<uint8_t> expected;
    if (referenceUnpack(packed.data(), packed.size(), expected, outputSize) != produced)
        broken("unpackData and the plain decoder disagree on the length");
    if (produced > 0 && std::memcmp(expected.data(), output.get(), static_cast<std::size_t>(produced)) != 0)
        broken("unpackData and the plain decoder disagree on the bytes");

    // The streaming decoder, fed odd pieces, must give the same count and bytes.
    struct Pieces : UnpackSource {
        const std::vector<uint8_t>& in;
        std::size_t at = 0, turn = 0;
        explicit Pieces(const std::vector<uint8_t>& bytes) : in(bytes) {}
        std::size_t read(uint8_t* to, std::size_t n) override
        {
            n = std::min({n, in.size() - at, std::size_t(1) + (turn++ % 7)});
            if (n)
                std::memcpy(to, in.data() + at, n);
            at += n;
            return n;
        }
    } pieces(packed);
    struct Keep : UnpackSink {
        std::vector<uint8_t> out;
        bool write(const uint8_t* p, std::size_t n) override
        {
            out.insert(out.end(), p, p + n);
            return true;
        }
        bool readBack(uint64_t offset, uint8_t* to, std::size_t n) override
        {
            if (offset + n > out.size())
                return false;
            if (n)
                std::memcpy(to, out.data() + offset, n);
            return true;
        }
    } kept;
    if (unpackStream(pieces, &kept, outputSize) != produced)
        broken("unpackStream and unpackData disagree on the length");
    if (produced > 0 && std::memcmp(kept.out.data(), output.get(), static_cast<std::size_t>(produced)) != 0)
        broken("unpackStream and unpackData disagree on the bytes");
    return 0;
}

int readPcx(const uint8_t* data, std::size_t size)
{
    MemoryFile file(data, size);
    int width = 0, height = 0;
    if (uint32_t* pixels = loadPcx(file.path(), &width, &height)) {
        if (width <= 0 || height <= 0)
            broken("loadPcx: a picture without pixels");
        touch(reinterpret_cast<const uint8_t*>(pixels), std::size_t(width) * std::size_t(height) * 4);
        std::free(pixels);
    }
    return 0;
}

int readModule(const uint8_t* data, std::size_t size)
{
    if (!validateModule(data, size).empty())
        return 0;
    play(std::vector<uint8_t>(data, data + size));
    return 0;
}

int readXm(const uint8_t* data, std::size_t size)
{
    music::XmConversion conversion = music::convertXm(data, size);
    if (!conversion.error.empty())
        return 0;
    const std::string problem = validateModule(conversion.image.data(), conversion.image.size());
    if (!problem.empty()) {
        std::fprintf(stderr, "validateModule: %s\n", problem.c_str());
        broken("convertXm wrote an image that validateModule refuses");
    }
    play(std::move(conversion.image));
    return 0;
}

int readFont(const uint8_t* data, std::size_t size)
{
    static const bool engine = initFontEngine() == 0;
    if (!engine)
        broken("the font engine cannot start");
    MemoryFile file(data, size);
    TrueTypeFont font;
    if (openFont(file.path(), &font) != 0)
        return 0;
    // Every byte value once, as the page text and the scroller draw them, and a string of 1,100.
    static const std::string everyByte = [] {
        std::string s;
        for (int c = 1; c < 256; ++c)
            s += static_cast<char>(c);
        return s;
    }();
    static const std::string long1100(1100, 'W');
    std::vector<uint32_t> page(320 * 200), texture(256 * 256);
    for (int points : {15, 45})   // the page text's and the scroller's sizes
        drawText(page.data(), everyByte.c_str(), 4, 100, points, 320, 200, 255, 200, 100, &font);
    drawText(texture.data(), long1100.c_str(), -300, 250, 45, 256, 256, 255, 255, 255, &font);
    for (int points : {1, 160})
        drawText(page.data(), "Valdomira", 300, 3, points, 320, 200, 10, 20, 30, &font);
    closeFont(&font);
    return 0;
}

int readPicture(const uint8_t* data, std::size_t size)
{
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    MemoryFile file(data, size);
    picturefile::Picture picture;
    std::string error;
    const bool png = size >= 8 && std::memcmp(data, pngSignature, 8) == 0;
    if (!(png ? picturefile::readPng(file.path(), picture, error) : picturefile::readPnm(file.path(), picture, error)))
        return 0;
    if (picture.pixels.size() != std::size_t(picture.width) * std::size_t(picture.height))
        broken("a picture whose pixels do not match its size");
    std::vector<uint8_t> pcx;
    if (!picturefile::encodePcx(picture, 0, pcx, error))
        return 0;
    MemoryFile back(pcx.data(), pcx.size());
    int width = 0, height = 0;
    uint32_t* pixels = loadPcx(back.path(), &width, &height);
    if (!pixels)
        broken("a PCX written by encodePcx does not load");
    const bool same = width == picture.width && height == picture.height &&
                      std::memcmp(pixels, picture.pixels.data(), picture.pixels.size() * 4) == 0;
    std::free(pixels);
    if (!same)
        broken("a PCX written by encodePcx loads to other pixels");
    return 0;
}

}   // namespace fuzzreaders
