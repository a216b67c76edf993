// Building, walking and checking archive images for the archive subcommands.
#include "archive/archive_file.h"

#include "common/command_line.h"
#include "resources/unpack.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace archivefile {

namespace {

void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, 0x80 shifted by 24
// would reach the sign bit.
uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

uint32_t keyCheckOf(const std::string& key)
{
    return archiveChecksum(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

}   // namespace

// 'NUL.tar.gz' is reduced to 'NUL' and 'com1 .txt' to 'com1', and both count as device names;
// 'com0' and 'console' do not.
bool isDeviceName(const std::string& component)
{
    // Windows reads the part before the first dot, less its trailing blanks and dots, as the name.
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.'))
        base.pop_back();
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
        const std::string stem = lowerAscii(base.substr(0, 3));
        return stem == "com" || stem == "lpt";
    }
    const std::string all = lowerAscii(base);
    return all == "con" || all == "prn" || all == "aux" || all == "nul";
}

// Returns an empty string for a usable name and otherwise the reason. Pack and extract both ask
// it. Colons and device names are refused only in a Windows build, so an archive packed elsewhere
// can hold names that extract refuses there.
std::string nameProblem(const std::string& name)
{
    if (name.empty())
        return "the name is empty";
    if (name.size() >= ArchiveNameSize)
        return "the name has " + std::to_string(name.size()) + " bytes; at most " +
               std::to_string(ArchiveNameSize - 1) + " fit";
    if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return "the name holds a path separator";
    if (name == "." || name == "..")
        return "the name is a folder reference";
#ifdef _WIN32
    // "C:name" is a file in drive C's current folder and "name:x" a stream of the file "name": both
    // would be written outside the folder an extract writes into.
    if (name.find(':') != std::string::npos)
        return "the name holds a drive or stream separator";
    // "nul.txt" would be written to the null device, "con" to the console.
    if (isDeviceName(name))
        return "the name is a device name";
#endif
    return {};
}

// Packs the entries on several threads, then lays them out on the calling thread in the order of
// the inputs, so their order in the image does not depend on which worker finished first.
std::vector<uint8_t> buildArchive(const std::vector<Input>& inputs, const std::string& key, const PackOptions& options,
                                  unsigned threads, const PackProgress& progress)
{
    std::vector<std::vector<uint8_t>> packed(inputs.size());
    std::vector<std::string> failures(inputs.size());
    // Hands out each index once. A worker writes only to packed[i] and failures[i] of its own
    // index, and neither vector is resized, so they need no lock.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < inputs.size();) {
            const auto& in = inputs[i];
            PackOptions entryOptions = options;
            if (progress)
                entryOptions.progress = [&progress, i](size_t done) { progress({i, done, 0}); };
            packed[i] = packData(in.data.data(), in.data.size(), entryOptions);
            // Unpacks the result again to prove that it gives the input back. The spare byte keeps
            // the buffer non-empty for an input of 0 bytes; unpackData is told the real size, and
            // the byte goes before the comparison.
            std::vector<uint8_t> back(in.data.size() + 1);
            int64_t produced = unpackData(packed[i].data(), packed[i].size(), back.data(), in.data.size());
            back.pop_back();
            if (produced != static_cast<int64_t>(in.data.size()) || back != in.data)
                failures[i] = "packed stream of '" + in.name + "' does not unpack to its data";
            else if (progress)
                progress({i, in.data.size(), packed[i].size()});
        }
    };
    // 4 threads and 2 inputs give 2, and 0 threads give 1. The calling thread is one of them, so
    // the loop that fills the pool starts at 1.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(inputs.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (auto& t : pool)
        t.join();
    // Thrown here, after the joins, because an exception that leaves a thread's function ends the
    // program. The first failure in input order is the one reported.
    for (const auto& f : failures)
        if (!f.empty())
            throw std::runtime_error(f);

    std::vector<uint8_t> image(ArchiveMagic, ArchiveMagic + ArchiveMagicSize);
    const uint32_t keyCheck = keyCheckOf(key);
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<uint8_t>& stored = packed[i];
        // Scrambles in place before the checksum is taken, so the check value covers the stored
        // bytes and loadEntry can test them before it applies the key.
        applyKey(stored.data(), stored.size(), key.c_str());
        char name[ArchiveNameSize] = {};
        std::memcpy(name, inputs[i].name.data(), std::min(inputs[i].name.size(), ArchiveNameSize - 1));
        image.insert(image.end(), name, name + ArchiveNameSize);
        // These four values must stay in the order that listEntries reads at 200, 204, 208 and
        // 212.
        putLe32(image, static_cast<uint32_t>(inputs[i].data.size()));
        putLe32(image, static_cast<uint32_t>(stored.size()));
        putLe32(image, archiveChecksum(stored.data(), stored.size()));
        putLe32(image, keyCheck);
        image.insert(image.end(), stored.begin(), stored.end());
    }
    return image;
}

Listing listEntries(const std::vector<uint8_t>& image)
{
    Listing listing;
    if (image.size() < ArchiveMagicSize || std::memcmp(image.data(), ArchiveMagic, ArchiveMagicSize) != 0)
        return listing;
    listing.magicOk = true;
    size_t at = ArchiveMagicSize;
    // The offset moves on only over complete entries and so cannot pass the end, which keeps this
    // subtraction from wrapping.
    while (image.size() - at >= ArchiveEntrySize) {
        Entry e{};
        const uint8_t* h = image.data() + at;
        std::memcpy(e.header.name, h, ArchiveNameSize);
        e.header.unpackedSize = readLe32(h + 200);
        e.header.packedSize = readLe32(h + 204);
        e.header.packedCheck = readLe32(h + 208);
        e.header.keyCheck = readLe32(h + 212);
        // The name field may be full, with no ending zero, so the length is bounded by its size.
        e.name.assign(e.header.name, strnlen(e.header.name, ArchiveNameSize));
        e.dataOffset = at + ArchiveEntrySize;
        // With 500 bytes in the image, data at 300 and a packed size of 250, only 200 are left and
        // the entry is incomplete; it is listed all the same, as the last.
        e.complete = image.size() - e.dataOffset >= e.header.packedSize;
        listing.entries.push_back(e);
        if (!e.complete)
            return listing;
        at = e.dataOffset + e.header.packedSize;
    }
    listing.trailingBytes = image.size() - at;
    return listing;
}

// The order decides which code is reported: an entry that is cut short and opened with the wrong
// key yields ArchiveKeyMismatch, not ArchiveReadFailed.
int loadEntry(const std::vector<uint8_t>& image, const Entry& entry, const std::string& key, std::vector<uint8_t>* out)
{
    // The same steps, in the same order, as the archive's own load.
    if (keyCheckOf(key) != entry.header.keyCheck)
        return ArchiveKeyMismatch;
    if (entry.header.packedSize == 0)
        return ArchiveNoMemory;
    // Has to come before the copy, whose end iterator would otherwise lie past the image.
    if (!entry.complete)
        return ArchiveReadFailed;
    std::vector<uint8_t> stored(image.begin() + static_cast<std::ptrdiff_t>(entry.dataOffset),
                                image.begin() +
                                    static_cast<std::ptrdiff_t>(entry.dataOffset + entry.header.packedSize));
    if (archiveChecksum(stored.data(), stored.size()) != entry.header.packedCheck)
        return ArchiveDataMismatch;
    applyKey(stored.data(), stored.size(), key.c_str());
    if (entry.header.unpackedSize == 0)
        return ArchiveNoMemory;
    // A few stored bytes can claim 4 GiB: such a claim is confirmed before it is allocated, and the
    // block is left uninitialised, so only the bytes the stream really produces are touched.
    if (!unpackClaimPlausible(stored.data(), stored.size(), entry.header.unpackedSize))
        return ArchiveDamagedStream;
    const size_t size = entry.header.unpackedSize;
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    if (unpackData(stored.data(), stored.size(), data.get(), size) != static_cast<int64_t>(size))
        return ArchiveDamagedStream;
    // Reached only after the checks have passed, so a failure leaves the caller's vector alone;
    // null asks for the checks without the data.
    if (out)
        out->assign(data.get(), data.get() + size);
    return ArchiveOk;
}

// The usage text of verify lists these codes by number and has to follow a change here.
const char* resultText(int code)
{
    switch (code) {
    case ArchiveOk: return "ok";
    case ArchiveReadFailed: return "cannot be read (cut short)";
    case ArchiveBadMagic: return "not an archive";
    case ArchiveDamagedStream: return "packed stream is damaged";
    case ArchiveNoMemory: return "empty entry, or out of memory";
    case ArchiveKeyMismatch: return "key check value differs (wrong key)";
    case ArchiveDataMismatch: return "data check value differs (damaged data)";
    default: return "unknown failure";
    }
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error)
{
    return korvex::tool::readInput(path, out, error);
}

}   // namespace archivefile
