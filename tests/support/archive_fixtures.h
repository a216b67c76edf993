// Small fixtures for the resource tests: a scratch folder, files written from bytes, and
// archives built entry by entry from already packed streams.
#pragma once

#include "resources/archive.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/system.h"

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
    static const std::filesystem::path dir = [] {
        auto p = std::filesystem::temp_directory_path() / ("korvex-res-" + std::to_string(testsystem::processId()));
        std::filesystem::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("korvex-res-" + std::to_string(testsystem::processId())), ec);
        });
        return p;
    }();
    return dir;
}

inline std::string writeFile(const std::string& name, const Bytes& data)
{
    std::string path = (scratch() / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (data.size())
        std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

inline Bytes readFile(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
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
