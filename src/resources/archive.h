/// @file
/// The resource archive: a "VARC20" file of named entries, each stored packed, scrambled with
/// a key and guarded by two check values. One archive is open per process.
///
/// @code
///   archiveOpen(path, key)              0, 1 (cannot open or read) or 2 (not an archive)
///   archiveFindEntry(name, &entry)      0 when found; the file then stands at the stored data
///   archiveLoadEntry(&entry, &code)     malloc'd block of entry.unpackedSize bytes, or nullptr
///   archiveChecksum(bytes, count)       complemented CRC-32 ("abc" -> 0xCADBBE3D, none -> 0)
///   applyKey(bytes, count, key)         XOR with the key's characters, in place
///   archiveClose()                      resources come from disk again
/// @endcode
///
/// The archive is process-wide state without a lock: open it, read from it and close it on one
/// thread at a time (an intro does so in introLoad and introUnload, on the main thread).
#pragma once

#include <cstddef>
#include <cstdint>

/// The six bytes an archive starts with.
inline constexpr char ArchiveMagic[6] = {'V', 'A', 'R', 'C', '2', '0'};
inline constexpr size_t ArchiveMagicSize = 6;     ///< bytes of ArchiveMagic
inline constexpr size_t ArchiveNameSize = 200;    ///< NUL-terminated, so at most 199 characters
inline constexpr size_t ArchiveEntrySize = 216;   ///< the header's size in the file

/// One entry's header as it stands in the file (little-endian numbers).
struct ArchiveEntry {
    char name[ArchiveNameSize];   ///< the entry's name, NUL-terminated, found without regard to case
    uint32_t unpackedSize;        ///< bytes the entry unpacks to
    uint32_t packedSize;          ///< bytes stored after the header
    uint32_t packedCheck;         ///< archiveChecksum of the stored bytes as they are in the file
    uint32_t keyCheck;            ///< archiveChecksum of the key's characters; 0 for an empty key
};
static_assert(sizeof(ArchiveEntry) == ArchiveEntrySize);

/// Result codes of the archive operations.
enum ArchiveResult : int {
    ArchiveOk = 0,              ///< success
    ArchiveReadFailed = 1,      ///< cannot open, position or read; or the name is missing
    ArchiveBadMagic = 2,        ///< the file does not start with ArchiveMagic
    ArchiveDamagedStream = 3,   ///< the stored bytes pass their check but do not unpack to unpackedSize bytes
    ArchiveNoMemory = 4,        ///< also: an entry of 0 packed or 0 unpacked bytes
    ArchiveKeyMismatch = 5,     ///< the key given to archiveOpen is not the one the entry was packed with
    ArchiveDataMismatch = 6,    ///< the stored bytes fail their check value
};

/// Opens the archive at path (closing one that is open) for entries scrambled with key ("" for
/// none; null counts as ""). Returns ArchiveOk, ArchiveReadFailed (cannot open or read) or
/// ArchiveBadMagic. While it is open, resource streams read only from it.
int archiveOpen(const char* path, const char* key);
/// Whether an archive is open (resource streams then read only from it).
bool archiveIsOpen();
/// Looks for the entry called name (letters compared without regard to case) and copies its header
/// into *entry. Returns ArchiveOk, the file then standing at the entry's stored data for
/// archiveLoadEntry, or ArchiveReadFailed when no archive is open or the name is missing.
int archiveFindEntry(const char* name, ArchiveEntry* entry);
/// Reads, checks, unscrambles and unpacks the entry archiveFindEntry found last. Returns a malloc'd
/// block of entry->unpackedSize bytes (the caller frees it with free()) and stores ArchiveOk in
/// *result, or returns nullptr with the ArchiveResult in *result (result may be null).
uint8_t* archiveLoadEntry(const ArchiveEntry* entry, int* result);
/// Closes the open archive, if any; resources then come from disk again.
void archiveClose();

/// The check value of count bytes: the complemented CRC-32 ("abc" gives 0xCADBBE3D), 0 for no byte.
uint32_t archiveChecksum(const uint8_t* bytes, size_t count);
/// The check value of bytes that come in pieces: the register starts at ArchiveChecksumStart and
/// goes through every piece; the check value is the register, or 0 when no byte came.
inline constexpr uint32_t ArchiveChecksumStart = 0xFFFFFFFFu;
/// Takes the register reg through count more bytes and returns it (see ArchiveChecksumStart).
uint32_t archiveChecksumUpdate(uint32_t reg, const uint8_t* bytes, size_t count);
/// XORs byte i with the key's character i modulo its length, in place (an empty key changes nothing);
/// applied twice it gives the bytes back.
void applyKey(uint8_t* bytes, size_t count, const char* key);
