// Small fixtures for the resource tests and the archive tools' tests: a scratch folder, files
// written from bytes, and archives built entry by entry from already packed streams.
#pragma once

#include "resources/archive.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A folder of its own per test process, removed at exit.
inline const std::filesystem::path& scratch()
{
    static const testsupport::ScratchFolder dir("korvex-res");
    return dir.path();
}

// Writes the bytes into the scratch folder; the file's path.
inline std::string writeFile(const std::string& name, const Bytes& data)
{
    const std::string path = (scratch() / name).string();
    testsupport::writeFile(path, data);
    return path;
}

inline Bytes readFile(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

inline void putLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct RawEntry {
    std::string name;
    uint32_t unpackedSize;
    Bytes packed;   // the packed stream before the key
};

// An archive image: the magic, then each entry's header and its key-scrambled stored bytes.
inline Bytes archiveImage(const std::vector<RawEntry>& entries, const std::string& key = "")
{
    Bytes out(ArchiveMagic, ArchiveMagic + ArchiveMagicSize);
    for (const auto& e : entries) {
        Bytes stored = e.packed;
        applyKey(stored.data(), stored.size(), key.c_str());
        Bytes name(ArchiveNameSize, 0);
        std::copy(e.name.begin(), e.name.end(), name.begin());
        out.insert(out.end(), name.begin(), name.end());
        putLe32(out, e.unpackedSize);
        putLe32(out, static_cast<uint32_t>(stored.size()));
        putLe32(out, archiveChecksum(stored.data(), stored.size()));
        putLe32(out, archiveChecksum(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

}   // namespace fixtures
