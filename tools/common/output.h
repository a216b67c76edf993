// Safe output for the korvex subcommands: no output is one of the inputs, nothing existing is
// replaced without --force, and a failure leaves the old file (or nothing) where the output goes.
//
//   Outputs outputs(args.has("--force"));
//   outputs.addInput(in);                              // every file read, before checking outputs
//   if (std::string why = outputs.check(out); !why.empty()) return fail(cmd, why);   // before working
//   outputs.write(out, bytes.data(), bytes.size(), error)                            // a whole file
// or, for output made piece by piece:
//   OutputFile file;
//   file.open(out, outputs, error); file.write(p, n) ...; [file.writeAt(0, header, size)]
//   file.commit(error);                                // anything short of this leaves no trace
//
// How a path is written:
// - "-": standard output, in place.
// - a missing path or a regular file: a temporary file beside it, written and renamed over it on
//   success (keeping the old file's permissions, and its owner where allowed); a symbolic link to a
//   regular file has its target replaced that way, the link stays. A file that replaces another is
//   on the disk before the rename (its bytes sent on their way as they are written, then synced),
//   so that a crash of the system leaves the old file or the whole new one; a new file has no old
//   one to lose and is not synced (a crash may leave it short).
// - a character device or a FIFO (/dev/null, a pipe): opened and written in place, never removed
//   or replaced; --force is not needed, there is nothing in it to lose.
// - anything else (folder, block device, socket, dangling link): refused.
// Outputs(force, Links::Replace), for files written inside a folder (extract): a symbolic link at
// the path is never followed; it counts as an existing file, and --force replaces the link itself.
// An output that is the same file as an input (same device and inode: a hard link, a symbolic link
// or another spelling of it) is refused even with --force. Every write, sync and close is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvex::tool {

enum class Links { Follow, Replace };

class Outputs {
public:
    explicit Outputs(bool force = false, Links links = Links::Follow) : force_(force), links_(links) {}

    // Remembers a file the command reads; standard input stands for "-". Missing files are ignored.
    void addInput(const std::string& path);
    // "" when path may be written, otherwise a one-line reason that names it.
    std::string check(const std::string& path) const;
    // Checks path, then writes size bytes to it as described above.
    bool write(const std::string& path, const void* data, size_t size, std::string& error) const;

private:
    friend class OutputFile;
    bool force_;
    Links links_;
    std::vector<std::pair<uint64_t, uint64_t>> inputs_;   // device and file number
};

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();   // an output not committed is abandoned

    // Checks path against the rules and opens it (a temporary file for a regular one).
    bool open(const std::string& path, const Outputs& rules, std::string& error);
    // Appends; false from the first failure on (commit then reports it).
    bool write(const void* data, size_t size);
    // Overwrites bytes already written (a header filled in at the end); only when seekable().
    bool writeAt(uint64_t offset, const void* data, size_t size);
    // Reads back bytes already written; only when seekable().
    bool readAt(uint64_t offset, void* data, size_t size);
    // True for a temporary file; false for standard output, devices and FIFOs.
    bool seekable() const { return !temp_.empty(); }
    // Syncs (when it replaces a file) and closes, leaving the temporary file to commit, so that many
    // outputs can be made before the first is renamed into place.
    bool finish(std::string& error);
    // Finishes as above and renames the temporary file into place. The first failure of any write,
    // the sync, the close or the rename is the error.
    bool commit(std::string& error);
    // The first failure of a write so far, as commit would name it; "" when none.
    std::string failure() const;
    // Closes and removes the temporary file; the old file stays as it was.
    void abandon();

private:
    int fd_ = -1;
    bool ownsFd_ = false;
    bool replaces_ = false;   // a file existed at target_ when opened
    bool finished_ = false;
    uint64_t appended_ = 0;      // bytes written by write(), in order
    uint64_t writtenBack_ = 0;   // of those, how many were sent to the disk ahead of the sync
    std::string shown_;          // the path as given, for messages
    std::string target_;         // where the temporary file goes on commit
    std::string temp_;
    int errno_ = 0;   // the first failure's error number
};

// Columns of text for a terminal: the width a UTF-8 string takes there (East Asian wide and full-width
// characters take two columns, combining marks and zero-width characters none; a byte that is not
// UTF-8 counts as one, as the terminal's replacement character does), and the string followed by
// blanks up to `width` columns (as it is when wider), so that columns after a name line up.
size_t displayWidth(const std::string& text);
std::string padToWidth(const std::string& text, size_t width);

}   // namespace korvex::tool
