// Archive files as the tools see them: building a whole archive from named inputs (packed,
// scrambled with the key, both check values), and walking and checking an archive's entries
// held in memory, whoever wrote it.
#pragma once

#include "archive/packer.h"
#include "resources/archive.h"

#include <functional>
#include <string>
#include <vector>

namespace archivefile {

struct Input {
    std::string name;
    std::vector<uint8_t> data;
};

// Why a name cannot be stored, or an empty string when it can.
std::string nameProblem(const std::string& name);

// True when Windows opens a device for this path component instead of a file: CON, PRN, AUX, NUL,
// COM1-9 or LPT1-9 in any case, with or without an extension, trailing dots and blanks ignored.
bool isDeviceName(const std::string& component);

// How far the packing of one input has come: `done` input bytes parsed; `packed` is 0 until
// the entry is finished (packed and checked), then its packed size.
struct EntryProgress {
    size_t entry;
    size_t done;
    size_t packed;
};
using PackProgress = std::function<void(const EntryProgress&)>;

// Packs every input (on up to `threads` threads) and returns the archive image. Each packed
// stream is unpacked again and compared before it is used; a mismatch throws std::runtime_error.
// `progress` is called from the packing threads, one call at a time per entry.
std::vector<uint8_t> buildArchive(const std::vector<Input>& inputs, const std::string& key,
                                  const PackOptions& options = {}, unsigned threads = 1,
                                  const PackProgress& progress = {});

struct Entry {
    ArchiveEntry header;
    std::string name;    // the name field up to its terminator
    size_t dataOffset;   // where the stored bytes start in the image
    bool complete;       // all packedSize stored bytes are in the image
};

struct Listing {
    bool magicOk = false;
    std::vector<Entry> entries;
    size_t trailingBytes = 0;   // bytes after the last whole header that do not make a header
};

Listing listEntries(const std::vector<uint8_t>& image);

// Checks and unpacks one entry as a load does; returns the archive result code (0 on success)
// and, on success, the unpacked bytes in `out` when it is given.
int loadEntry(const std::vector<uint8_t>& image, const Entry& entry, const std::string& key, std::vector<uint8_t>* out);

// A short description of an archive result code.
const char* resultText(int code);

// A whole file, or standard input for "-".
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);

}   // namespace archivefile
