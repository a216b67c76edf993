// The resource archive: a "VARC20" file of named entries, each stored packed, scrambled with
// a key and guarded by two check values. One archive is open per process.
//
//   archiveOpen(path, key)              0, 1 (cannot open or read) or 2 (not an archive)
//   archiveFindEntry(name, &entry)      0 when found; the file then stands at the stored data
//   archiveLoadEntry(&entry, &code)     malloc'd block of entry.unpackedSize bytes, or nullptr
//   archiveChecksum(bytes, count)       complemented CRC-32 ("abc" -> 0xCADBBE3D, none -> 0)
//   applyKey(bytes, count, key)         XOR with the key's characters, in place
//   archiveClose()                      resources come from disk again
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char ArchiveMagic[6] = {'V', 'A', 'R', 'C', '2', '0'};
inline constexpr size_t ArchiveMagicSize = 6;
inline constexpr size_t ArchiveNameSize = 200;    // NUL-terminated, so at most 199 characters
inline constexpr size_t ArchiveEntrySize = 216;   // the header's size in the file

// One entry's header as it stands in the file (little-endian numbers).
struct ArchiveEntry {
    char name[ArchiveNameSize];
    uint32_t unpackedSize;
    uint32_t packedSize;
    uint32_t packedCheck;   // archiveChecksum of the stored bytes as they are in the file
    uint32_t keyCheck;      // archiveChecksum of the key's characters; 0 for an empty key
};
static_assert(sizeof(ArchiveEntry) == ArchiveEntrySize);

// Result codes of the archive operations.
enum ArchiveResult : int {
    ArchiveOk = 0,
    ArchiveReadFailed = 1,   // cannot open, position or read; or the name is missing
    ArchiveBadMagic = 2,
    ArchiveDamagedStream = 3,   // the stored bytes pass their check but do not unpack to unpackedSize bytes
    ArchiveNoMemory = 4,        // also: an entry of 0 packed or 0 unpacked bytes
    ArchiveKeyMismatch = 5,
    ArchiveDataMismatch = 6,
};

int archiveOpen(const char* path, const char* key);
// Whether an archive is open (resource streams then read only from it).
bool archiveIsOpen();
int archiveFindEntry(const char* name, ArchiveEntry* entry);
uint8_t* archiveLoadEntry(const ArchiveEntry* entry, int* result);
void archiveClose();

uint32_t archiveChecksum(const uint8_t* bytes, size_t count);
// The check value of bytes that come in pieces: the register starts at ArchiveChecksumStart and
// goes through every piece; the check value is the register, or 0 when no byte came.
inline constexpr uint32_t ArchiveChecksumStart = 0xFFFFFFFFu;
uint32_t archiveChecksumUpdate(uint32_t reg, const uint8_t* bytes, size_t count);
void applyKey(uint8_t* bytes, size_t count, const char* key);
