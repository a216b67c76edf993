// Archive files as the tools see them: writing a whole archive from named inputs (packed,
// scrambled with the key, both check values), and reading an archive entry by entry, whoever
// wrote it, with memory bounded whatever the size of an entry.
#pragma once

#include "archive/packer.h"
#include "resources/archive.h"
#include "resources/unpack_stream.h"

#include <cstdio>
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

// Where an archive goes: appended bytes and, when it is a file, bytes rewritten and read back.
class ArchiveOutput {
public:
    virtual ~ArchiveOutput() = default;
    virtual bool write(const uint8_t* data, size_t size) = 0;
    virtual bool seekable() const { return false; }
    virtual bool writeAt(uint64_t, const uint8_t*, size_t) { return false; }
    virtual bool readAt(uint64_t, uint8_t*, size_t) { return false; }
};

// Entries of at least this many bytes are packed one at a time, their packed bytes going straight
// to a seekable output (the header filled in after them); smaller ones are packed on up to
// `threads` threads, a few at a time, in memory.
inline constexpr size_t StreamedEntryBytes = size_t(8) << 20;

// Packs every input and writes the archive. Each packed stream is unpacked again and compared
// with its input before it counts; a mismatch or a failed write returns false with `error`.
// `progress` is called from the packing threads, one call at a time per entry; `packedSizes`
// receives each entry's stored size.
bool writeArchive(const std::vector<Input>& inputs, const std::string& key, const PackOptions& options,
                  unsigned threads, const PackProgress& progress, ArchiveOutput& out, std::string& error,
                  std::vector<uint64_t>* packedSizes = nullptr);

// The same archive as an image in memory; a mismatch throws std::runtime_error.
std::vector<uint8_t> buildArchive(const std::vector<Input>& inputs, const std::string& key,
                                  const PackOptions& options = {}, unsigned threads = 1,
                                  const PackProgress& progress = {});

struct Entry {
    ArchiveEntry header;
    std::string name;   // the name field up to its terminator
};

// The result code of a load whose sink refused a write (the output's own error says why).
inline constexpr int ArchiveSinkFailed = -2;

// An archive read from its start, entry by entry, the stored bytes streamed through the
// decompressor. A file is skipped through by seeking; standard input, a FIFO or a device by reading.
class ArchiveReader {
public:
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader();

    // Opens path ("-": standard input) and reads the magic; false with a one-line error, after
    // six bytes at most for an input that is not an archive.
    bool open(const std::string& path, std::string& error);
    // The archive as messages name it.
    const std::string& shown() const { return shown_; }

    enum Next { Found, End, Trailing };
    // The next entry's header; End after the last entry, Trailing when bytes follow it that make
    // no header (trailingBytes() of them). A read error counts as the end of the archive.
    Next next(Entry& entry);
    uint64_t trailingBytes() const { return trailing_; }

    // Checks and unpacks the entry next() found as the intro's load does (the same result codes:
    // 5 wrong key, 4 empty, 1 cut short, 6 damaged data, 4 no unpacked bytes, 3 damaged stream),
    // writing the bytes to `sink`, or with no sink only checking them; ArchiveSinkFailed when the
    // sink failed. The entry's stored bytes are read to their end in every case but that one.
    int load(const Entry& entry, const std::string& key, UnpackSink* sink);
    // Passes over the entry's stored bytes; false when the archive ends before them.
    bool skip(const Entry& entry);

private:
    size_t readSome(uint8_t* to, size_t size);

    std::FILE* file_ = nullptr;
    bool standard_ = false;
    bool seekable_ = false;
    int64_t size_ = -1;   // of a file, for skipping
    std::string shown_;
    uint64_t trailing_ = 0;
};

// A short description of an archive result code.
const char* resultText(int code);

}   // namespace archivefile
