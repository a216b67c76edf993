// The resource archive: opening it, walking its entry headers, loading and unpacking one entry,
// and the two check values (complemented CRC-32 and the key's XOR).
#include "resources/archive.h"

#include "resources/unpack.h"
#include "platform/system.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The one open archive of the process.
struct ResourceArchive {
    FILE* file = nullptr;
    std::string key;
};

ResourceArchive archive;

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads one 216-byte header at the current position; false at the end of the file or on error.
bool readHeader(FILE* file, ArchiveEntry* entry)
{
    uint8_t raw[ArchiveEntrySize];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw)
        return false;
    std::memcpy(entry->name, raw, ArchiveNameSize);
    entry->unpackedSize = readLe32(raw + 200);
    entry->packedSize = readLe32(raw + 204);
    entry->packedCheck = readLe32(raw + 208);
    entry->keyCheck = readLe32(raw + 212);
    return true;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares the wanted name with a header's name field, which need not hold a terminator.
bool sameName(const char* wanted, const char* field)
{
    size_t i = 0;
    for (; i < ArchiveNameSize; ++i) {
        if (lowerAscii(wanted[i]) != lowerAscii(field[i]))
            return false;
        if (wanted[i] == '\0')
            return true;
    }
    return false;   // a field without a terminator matches nothing
}

}   // namespace

uint32_t archiveChecksum(const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0)
        return 0;
    return archiveChecksumUpdate(ArchiveChecksumStart, bytes, count);   // no final inversion
}

uint32_t archiveChecksumUpdate(uint32_t reg, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        reg = (reg >> 8) ^ crcTable[(reg ^ bytes[i]) & 0xFF];
    return reg;
}

void applyKey(uint8_t* bytes, size_t count, const char* key)
{
    size_t length = key ? std::strlen(key) : 0;
    if (!bytes || length == 0)
        return;
    for (size_t i = 0; i < count; ++i)
        bytes[i] ^= static_cast<uint8_t>(key[i % length]);
}

void archiveClose()
{
    if (archive.file)
        std::fclose(archive.file);
    archive.file = nullptr;
    archive.key.clear();
}

bool archiveIsOpen() { return archive.file != nullptr; }

int archiveOpen(const char* path, const char* key)
{
    archiveClose();
    if (!path)
        return ArchiveReadFailed;
    // Only a regular file: a fifo named as the archive would hold the open until someone wrote.
    FILE* file = sys::openRegularFile(path);
    if (!file)
        return ArchiveReadFailed;
    char magic[ArchiveMagicSize];
    if (std::fread(magic, 1, sizeof magic, file) != sizeof magic) {
        std::fclose(file);
        return ArchiveReadFailed;
    }
    if (std::memcmp(magic, ArchiveMagic, ArchiveMagicSize) != 0) {
        std::fclose(file);
        return ArchiveBadMagic;
    }
    archive.file = file;
    archive.key = key ? key : "";
    return ArchiveOk;
}

int archiveFindEntry(const char* name, ArchiveEntry* entry)
{
    if (!archive.file || !name || !entry)
        return ArchiveReadFailed;
    FILE* file = archive.file;
    if (sys::fileSeek(file, ArchiveMagicSize, SEEK_SET) != 0)
        return ArchiveReadFailed;
    for (;;) {
        if (!readHeader(file, entry))
            return ArchiveReadFailed;
        if (sameName(name, entry->name))
            return ArchiveOk;
        if (sys::fileSeek(file, entry->packedSize, SEEK_CUR) != 0)
            return ArchiveReadFailed;
    }
}

uint8_t* archiveLoadEntry(const ArchiveEntry* entry, int* result)
{
    int unused;
    int& code = result ? *result : unused;
    if (!archive.file || !entry) {
        code = ArchiveReadFailed;
        return nullptr;
    }
    const std::string& key = archive.key;
    if (archiveChecksum(reinterpret_cast<const uint8_t*>(key.data()), key.size()) != entry->keyCheck) {
        code = ArchiveKeyMismatch;
        return nullptr;
    }
    // No block of 0 bytes is handed out, neither for the stored nor (below) for the unpacked data.
    if (entry->packedSize == 0) {
        code = ArchiveNoMemory;
        return nullptr;
    }
    // A stored size beyond the end of the file cannot be read; say so before allocating it.
    const int64_t here = sys::fileTell(archive.file);
    const int64_t end = sys::fileSize(archive.file);
    if (here < 0 || end < here || static_cast<uint64_t>(end - here) < entry->packedSize) {
        code = ArchiveReadFailed;
        return nullptr;
    }
    auto* stored = static_cast<uint8_t*>(std::malloc(entry->packedSize));
    if (!stored) {
        code = ArchiveNoMemory;
        return nullptr;
    }
    if (std::fread(stored, 1, entry->packedSize, archive.file) != entry->packedSize) {
        std::free(stored);
        code = ArchiveReadFailed;
        return nullptr;
    }
    if (archiveChecksum(stored, entry->packedSize) != entry->packedCheck) {
        std::free(stored);
        code = ArchiveDataMismatch;
        return nullptr;
    }
    applyKey(stored, entry->packedSize, key.c_str());
    if (entry->unpackedSize == 0) {
        std::free(stored);
        code = ArchiveNoMemory;
        return nullptr;
    }
    // A few stored bytes can claim 4 GiB: a claim out of proportion to them is confirmed by
    // following the stream before a block of that size is taken.
    if (!unpackClaimPlausible(stored, entry->packedSize, entry->unpackedSize)) {
        std::free(stored);
        code = ArchiveDamagedStream;
        return nullptr;
    }
    auto* data = static_cast<uint8_t*>(std::malloc(entry->unpackedSize));
    if (!data) {
        std::free(stored);
        code = ArchiveNoMemory;
        return nullptr;
    }
    int64_t produced = unpackData(stored, entry->packedSize, data, entry->unpackedSize);
    std::free(stored);
    // An end marker before unpackedSize bytes, like any broken bound, is damaged data.
    if (produced != static_cast<int64_t>(entry->unpackedSize)) {
        std::free(data);
        code = ArchiveDamagedStream;
        return nullptr;
    }
    code = ArchiveOk;
    return data;
}
