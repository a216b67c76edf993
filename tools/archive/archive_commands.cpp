// The archive subcommands of the toolbox: pack, list, extract and verify.
#include "archive/archive_file.h"

#include "command.h"
#include "common/command_line.h"
#include "common/output.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

using namespace archivefile;
using korvex::tool::CommandLine;
using korvex::tool::CommandSpec;
using korvex::tool::counted;
using korvex::tool::fail;
using korvex::tool::OutputFile;
using korvex::tool::Outputs;
using korvex::tool::padToWidth;

namespace {

// Folds ASCII letters and leaves other bytes alone, so "LOGO.BIN" becomes "logo.bin" while
// accented letters in UTF-8 keep their case. Pack's duplicate test and extract's name matching
// both go through it, so the two agree on which names are equal.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Entry names as messages and listings show them: control characters escaped.
std::string shownName(const std::string& name) { return korvex::tool::escapeControls(name); }

// --- pack -----------------------------------------------------------------------------------

constexpr uint64_t MaxEntryBytes = INT32_MAX;   // the most one entry holds

// The archive written through a safe output file.
struct FileOutput : ArchiveOutput {
    // Borrowed, not owned: the OutputFile has to outlive this adapter, and opening and committing
    // it stay with runPack.
    OutputFile& file;
    explicit FileOutput(OutputFile& f) : file(f) {}
    bool write(const uint8_t* data, size_t size) override { return file.write(data, size); }
    // The answer decides how writeArchive treats large entries: with a seekable output they are
    // streamed and their header is filled in afterwards through writeAt.
    bool seekable() const override { return file.seekable(); }
    bool writeAt(uint64_t offset, const uint8_t* data, size_t size) override
    {
        return file.writeAt(offset, data, size);
    }
    bool readAt(uint64_t offset, uint8_t* data, size_t size) override { return file.readAt(offset, data, size); }
};

const char* packUsage = "usage: korvex pack [--key KEY] [--force] ARCHIVE FILE...\n"
                        "\n"
                        "Packs the files into a new resource archive. Each entry is named after its file's base name;\n"
                        "NAME=FILE stores FILE as NAME (an argument that names an existing file is always taken as a\n"
                        "file), and NAME=- stores standard input. Names are looked up without case, so two names that\n"
                        "differ only in case are refused, as are names of 200 bytes or more, empty files and names\n"
                        "holding '/', '\\' or a control character. ARCHIVE '-' writes to standard output (not to a\n"
                        "terminal). An existing ARCHIVE is replaced only with\n"
                        "--force, and only when all went well; it may never be one of the FILEs. Options may stand\n"
                        "anywhere among the operands.\n"
                        "\n"
                        "  --key KEY        scramble the stored data with KEY (readers must give the same key)\n"
                        "  --force          replace an existing ARCHIVE\n"
                        "  --verbose        print each entry's sizes\n"
                        "  --depth N        match candidates weighed per position (default 24; more is slower)\n"
                        "\n"
                        "On a terminal, the entries' progress is shown on stderr.\n";

// Progress of `korvex pack` on a terminal's stderr: one line, rewritten in place, for the entry
// being packed (in megabytes, for entries of a megabyte or more), and a line for each entry done.
class PackPrinter {
public:
    // Keeps a reference, so the vector must be complete and stay alive while progress is reported;
    // operator() indexes it by entry number.
    explicit PackPrinter(const std::vector<Input>& inputs) : inputs_(inputs) {}

    // Called from the packing threads as well as from the writing thread. The text is formatted in
    // a local buffer first, and the lock is taken just for comparing and drawing it.
    void operator()(const EntryProgress& p)
    {
        const Input& in = inputs_[p.entry];
        const double total = double(in.data.size());
        // snprintf cuts the text to 319 characters, so a long name whose control characters were
        // escaped shortens the line instead of overrunning the buffer.
        char line[320];
        // A packed size other than zero marks the entry as done. An entry of 2000 bytes packed to
        // 500 gives "2000 -> 500 (25.0%)"; the division by total is sound because runPack refuses
        // empty files.
        if (p.packed) {
            std::snprintf(line, sizeof line, "packed %s  %zu -> %zu (%.1f%%)", shownName(in.name).c_str(),
                          in.data.size(), p.packed, 100.0 * double(p.packed) / total);
        } else if (in.data.size() >= 1000000) {
            std::snprintf(line, sizeof line, "packing %s  %.1f/%.1f MB", shownName(in.name).c_str(),
                          double(p.done) / 1e6, total / 1e6);
        } else {
            // Entries under a million bytes get no running line, just the line printed once they
            // are done.
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        const std::string text = line;
        // Reports that round to the same tenth of a megabyte give the same text; drawing it again
        // would change nothing.
        if (text == last_)
            return;
        last_ = text;
        // Blanks over what is left of a longer line before.
        const size_t pad = shown_ > text.size() ? shown_ - text.size() : 0;
        // The carriage return goes back to the line's start, and the empty string in a field of
        // pad columns yields the blanks: after 40 characters, a text of 33 is followed by 7
        // blanks.
        std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
        // A finished entry keeps its line. The newline moves on to a fresh one, which has no older
        // text to blank out, hence the zero.
        if (p.packed) {
            std::fputc('\n', stderr);
            shown_ = 0;
        } else {
            shown_ = text.size();
        }
        std::fflush(stderr);
    }

    // Ends a line left open, before an error message.
    void end()
    {
        // The same lock as in operator(), so the newline cannot land in the middle of a line being
        // drawn.
        std::lock_guard<std::mutex> hold(lock_);
        // Nonzero only while a line without its newline is on the screen, so calling this with no
        // progress shown prints nothing.
        if (shown_)
            std::fputc('\n', stderr);
        shown_ = 0;
    }

private:
    const std::vector<Input>& inputs_;
    // Guards shown_ and last_, and keeps the lines of several packing threads from mixing on
    // stderr.
    std::mutex lock_;
    size_t shown_ = 0;   // characters of the line being rewritten
    // The text drawn last, by whichever entry; operator() compares the next one with it.
    std::string last_;
};

// Goes over the operands twice: first to register the input paths, so that the archive's path can
// be checked against them, then to read each file into memory. The output is opened after all
// inputs have been read and accepted, so a bad operand is reported before any archive is begun.
int runPack(int argc, char** argv)
{
    const CommandSpec spec{"pack", packUsage, {"--key", "--depth"}, {"--verbose", "--force"}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    const bool verbose = args.has("--verbose");
    const auto& ops = args.operands();
    if (ops.size() < 2)
        return args.usageError(ops.empty() ? "no archive given" : "no files given");
    PackOptions options;
    if (args.has("--depth")) {
        int64_t n = 0;
        // The upper bound 1 << 20 is the 1048576 of the message; the two have to change together,
        // as does the cast to unsigned if the range grows.
        if (!korvex::tool::parseInteger(args.value("--depth"), 1, 1 << 20, n))
            return args.usageError("--depth takes a number from 1 to 1048576");
        options.depth = static_cast<unsigned>(n);
    }

    const std::string archivePath = ops[0];
    Outputs outputs(args.has("--force"));
    bool standardInput = false;
    for (size_t i = 1; i < ops.size(); ++i) {
        std::error_code ec;
        const std::string& arg = ops[i];
        const auto eq = arg.find('=');
        // Must split an operand exactly as the reading loop below does, or the wrong path would be
        // registered. "logo=art/a.bin" registers "art/a.bin" unless a regular file has that whole
        // name; the first '=' is the one that counts, so "a=b=c" registers "b=c".
        outputs.addInput(eq != std::string::npos && !std::filesystem::is_regular_file(sys::toPath(arg), ec)
                             ? arg.substr(eq + 1)
                             : arg);
    }
    if (archivePath == "-" && sys::isTerminal(sys::StandardOutput))
        return fail("pack", "standard output is a terminal; the archive is binary (redirect it, or name a file)");
    if (std::string why = outputs.check(archivePath); !why.empty()) {
        // An existing file that is no archive is most likely a FILE given without an ARCHIVE.
        uint8_t magic[ArchiveMagicSize];
        // The file is opened just when the refusal mentions --force, that is, when an existing
        // file is in the way. A file shorter than the magic counts as no archive, too.
        if (FILE* old = why.find("(--force") != std::string::npos ? std::fopen(archivePath.c_str(), "rb") : nullptr) {
            const size_t n = std::fread(magic, 1, sizeof magic, old);
            std::fclose(old);
            if (n < sizeof magic || std::memcmp(magic, ArchiveMagic, sizeof magic) != 0)
                why += "; it is not an archive: is the archive's name missing?";
        }
        return fail("pack", why);
    }

    std::vector<Input> inputs;
    std::vector<std::string> seen;
    for (size_t i = 1; i < ops.size(); ++i) {
        std::string arg = ops[i], name, file = arg;
        std::error_code ec;
        auto eq = arg.find('=');
        if (eq != std::string::npos && !std::filesystem::is_regular_file(sys::toPath(arg), ec)) {
            name = arg.substr(0, eq);
            file = arg.substr(eq + 1);
        } else {
            // The base name alone is stored: "art/logo.bin" becomes "logo.bin". Going through
            // sys::toPath and sys::fromPath keeps the conversion between strings and paths in one
            // place.
            name = sys::fromPath(sys::toPath(arg).filename());
        }
        if (file == "-") {
            // A bare "-" has no name to be stored under. For "x=-" the operand differs from its
            // file part, so it passes.
            if (arg == "-")
                return args.usageError("standard input needs a name: NAME=-");
            // Standard input can be read through just once; a second entry would find it already
            // at its end.
            if (standardInput)
                return args.usageError("standard input can be stored once");
            standardInput = true;
        }
        // nameProblem's texts start with "the name ", 9 characters that are dropped here so the
        // name itself can be put in: "the name is empty" turns into "the name '' is empty".
        if (std::string problem = nameProblem(name); !problem.empty())
            return fail("pack",
                        file + ": the name '" + name + "' " + problem.substr(problem.find("the name ") == 0 ? 9 : 0));
        // The list holds folded names, so "Logo.bin" after "logo.bin" is refused even when the two
        // come from different folders.
        if (std::find(seen.begin(), seen.end(), lower(name)) != seen.end())
            return fail("pack", file + ": the name '" + shownName(name) + "' is already in the archive");
        seen.push_back(lower(name));
        if (std::filesystem::is_directory(sys::toPath(file), ec))
            return fail("pack", file + ": is a folder");
        Input in{name, {}};
        std::string error;
        // A file's size is checked before it is read, an endless input stops at the limit.
        if (!korvex::tool::readInput(file, in.data, error, MaxEntryBytes)) {
            // The size limit is recognised by the wording of readInput's message. If that wording
            // changes, the raw message is shown instead of this one.
            if (error.find(": larger than ") != std::string::npos)
                return fail("pack",
                            (file == "-" ? "standard input" : file) + ": too large for a resource (2 GiB at most)");
            return fail("pack", error);
        }
        // ArchiveReader::load answers ArchiveNoMemory for an entry whose unpacked size is 0, so
        // such an entry could be stored but not loaded.
        if (in.data.empty())
            return fail("pack", file + ": empty file (an entry of 0 bytes cannot be loaded)");
        inputs.push_back(std::move(in));
    }

    // Made after the last push_back, since the printer refers to this vector and looks entries up
    // by index.
    PackPrinter printer(inputs);
    PackProgress progress;
    // Without a terminal the function stays empty, and writeArchive tests it before each call, so
    // redirected output gets no carriage returns.
    if (sys::isTerminal(sys::StandardError))
        progress = [&printer](const EntryProgress& p) { printer(p); };
    OutputFile file;
    std::string error;
    if (!file.open(archivePath, outputs, error))
        return fail("pack", error);
    FileOutput out(file);
    std::vector<uint64_t> packedSizes;
    bool written;
    try {
        // hardware_concurrency may return 0 when the count is unknown; writeArchive raises that to
        // one thread. More than four are not used.
        written = writeArchive(inputs, args.value("--key"), options, std::min(4u, std::thread::hardware_concurrency()),
                               progress, out, error, &packedSizes);
    } catch (const std::bad_alloc&) {
        // The error message printed next would otherwise be appended to a progress line still open
        // on the terminal.
        printer.end();
        throw;   // reported as running out of memory
    }
    if (!written) {
        printer.end();
        // A failed write is the file's own error.
        if (std::string why = file.failure(); !why.empty())
            error = why;
        return fail("pack", error);
    }
    // Reached only after writeArchive has unpacked each entry again and compared it with its
    // input.
    if (!file.commit(error))
        return fail("pack", error);
    if (verbose) {
        // The sizes go to standard error when standard output carries the archive.
        FILE* report = archivePath == "-" ? stderr : stdout;
        // writeArchive fills packedSizes in the order of inputs, so one index serves both. An
        // entry's size is set by the time it returns true.
        for (size_t i = 0; i < inputs.size(); ++i)
            std::fprintf(report, "%s %10zu -> %10llu\n", padToWidth(shownName(inputs[i].name), 40).c_str(),
                         inputs[i].data.size(), static_cast<unsigned long long>(packedSizes[i]));
    }
    return 0;
}

// --- list -----------------------------------------------------------------------------------

const char* listUsage = "usage: korvex list ARCHIVE\n"
                        "\n"
                        "Lists the entries of a resource archive (ARCHIVE '-' reads standard input): name, unpacked\n"
                        "and packed size, and ratio.\n";

// Walks the headers and passes over the packed data, so it needs no key and checks no data.
// Problems are reported after the table, which therefore still shows the entries that could be
// read.
int runList(int argc, char** argv)
{
    const CommandSpec spec{"list", listUsage, {}, {}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    if (args.operands().size() != 1)
        return args.usageError("give one archive");
    ArchiveReader reader;
    std::string error;
    if (!reader.open(args.operands()[0], error))
        return fail("list", error);
    std::printf("%-40s %12s %12s %7s\n", "name", "unpacked", "packed", "ratio");
    uint64_t unpacked = 0, packed = 0, count = 0;
    std::string cut;
    Entry e;
    ArchiveReader::Next next;
    // The loop ends with next at End or Trailing, or through the break below with next still
    // Found; the checks after the table tell these cases apart.
    while ((next = reader.next(e)) == ArchiveReader::Found) {
        // A header may record an unpacked size of 0; the ratio is then given as 0 rather than
        // divided. 250 packed bytes for 1000 unpacked print as 25.0%.
        double ratio = e.header.unpackedSize ? double(e.header.packedSize) / e.header.unpackedSize : 0.0;
        // Padded by the columns the name takes on a terminal, not by its bytes.
        std::printf("%s %12u %12u %6.1f%%\n", padToWidth(shownName(e.name), 40).c_str(), e.header.unpackedSize,
                    e.header.packedSize, 100.0 * ratio);
        // The sums come from the headers, so an entry whose data is cut short is still counted
        // with its full recorded sizes. They are 64 bits wide because several 32-bit sizes can
        // exceed 4 GiB.
        unpacked += e.header.unpackedSize;
        packed += e.header.packedSize;
        ++count;
        // False when the archive ends inside this entry's data. There is no further header to find
        // then, so the walk stops and the name is kept for the message.
        if (!reader.skip(e)) {
            cut = e.name;
            break;
        }
    }
    std::printf("%-40s %12llu %12llu %6.1f%%\n", counted(count, "entry", "entries").c_str(),
                static_cast<unsigned long long>(unpacked), static_cast<unsigned long long>(packed),
                unpacked ? 100.0 * double(packed) / double(unpacked) : 0.0);
    // printf's output may sit in a buffer, so a full disk can show up as late as this flush.
    // ferror also catches a write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("list", std::string("standard output: ") + std::strerror(errno));
    if (!cut.empty())
        return fail("list", "entry '" + cut + "' is cut short");
    // Fewer bytes than a full header were left after the last entry, so they cannot be listed as
    // one.
    if (next == ArchiveReader::Trailing)
        return fail("list", counted(reader.trailingBytes(), "byte", "bytes") + " after the last entry");
    return 0;
}

// --- extract --------------------------------------------------------------------------------

const char* extractUsage =
    "usage: korvex extract [--key KEY] [--force] ARCHIVE [NAME...] [-C DIR]\n"
    "\n"
    "Unpacks the named entries (all when none is named) into DIR (default: the current folder),\n"
    "checking each as the intro's loader does; ARCHIVE '-' reads standard input. Of entries with\n"
    "the same name, the first is the one a lookup finds and the one extracted. Names that would\n"
    "leave DIR or hold control characters are refused, and on Windows device names (CON, NUL.txt,\n"
    "COM1, ...) too. Every entry is unpacked and checked before the first file takes its place:\n"
    "a damaged entry, or a file to write that exists (unless --force), writes nothing. A symbolic\n"
    "link in DIR is never followed: --force replaces the link itself.\n"
    "\n"
    "  -C DIR           the folder to write to (made when missing)\n"
    "  --key KEY        the key the archive was packed with\n"
    "  --force          replace existing files\n";

// The unpacked bytes of an entry written to its file, and read back for far matches.
struct FileSink : UnpackSink {
    // Borrowed: runExtract keeps the OutputFile in its list, beyond the life of this sink, until
    // it is committed or abandoned.
    OutputFile& file;
    explicit FileSink(OutputFile& f) : file(f) {}
    bool write(const uint8_t* data, size_t size) override { return file.write(data, size); }
    bool readBack(uint64_t offset, uint8_t* to, size_t size) override { return file.readAt(offset, to, size); }
};

// Makes a folder and its missing parents, remembering which it made so that a failure can take
// them away again.
bool makeFolders(const std::filesystem::path& dir, std::vector<std::filesystem::path>& made, std::string& error)
{
    // Collected from the deepest folder upwards: for "a/b/c" with just "a" present it holds
    // "a/b/c" and "a/b", and the reverse walk below creates "a/b" first.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
        if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found)
            break;   // there, or not to be made here (the error comes from creating below it)
        missing.push_back(p);
        // The parent of a root is the root itself, so without this stop the loop would not end
        // when even the root is reported missing.
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // False without an error code means the folder was already there, which is no failure.
        // "out/" leads to it: its parent path is "out", so both are in the list and the second
        // finds what the first created.
        if (!std::filesystem::create_directory(*it, ec) && ec) {
            error = "cannot create the folder " + sys::fromPath(*it) + ": " + ec.message();
            return false;
        }
        // Recorded one by one, so that the caller can also undo a chain of folders that broke off
        // half way.
        made.push_back(*it);
    }
    // The walk above stops at anything that exists, so dir itself may still be a file or a link to
    // nothing.
    if (!std::filesystem::is_directory(dir, ec)) {
        error = sys::fromPath(dir) + ": " + (ec ? ec.message() : std::string("not a folder"));
        return false;
    }
    return true;
}

// Goes backwards because a parent can be removed only after its children. Errors are ignored: a
// folder that has come to hold something else simply stays.
void removeFolders(const std::vector<std::filesystem::path>& made)
{
    std::error_code ec;
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        std::filesystem::remove(*it, ec);   // only when empty
}

// Reads the archive in one forward pass, which also works for standard input. Each wanted entry is
// unpacked into its own OutputFile, and the commits come after the whole walk, so a damaged entry
// late in the archive still stops the earlier ones from taking their places.
int runExtract(int argc, char** argv)
{
    const CommandSpec spec{"extract", extractUsage, {"--key", "-C"}, {"--force"}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    const auto& ops = args.operands();
    if (ops.empty())
        return args.usageError("no archive given");
    ArchiveReader reader;
    std::string error;
    if (!reader.open(ops[0], error))
        return fail("extract", error);
    const std::string key = args.value("--key");
    const std::filesystem::path dir = sys::toPath(args.value("-C", "."));
    std::vector<std::string> wanted(ops.begin() + 1, ops.end());
    // Runs parallel to wanted; names still false after the walk are not in the archive.
    std::vector<bool> found(wanted.size(), false);
    // Folded names already taken. It is what makes the first of several equal names win.
    std::vector<std::string> done;
    // The nearest part of -C that exists must be a folder: a file there is said to be one, on
    // every system (Windows would find no path through it, POSIX a path that is not a folder).
    for (std::filesystem::path part = dir; !part.empty(); part = part.parent_path()) {
        sys::FileStatus status;
        // A path that cannot be queried is taken as missing, and the search goes on with its
        // parent. For "a/b/c" with just "a" present, "a" is the one examined.
        if (sys::pathStatus(sys::fromPath(part).c_str(), status)) {
            if (status.kind != sys::FileKind::Folder)
                return fail("extract", sys::fromPath(part) + ": not a folder");
            break;
        }
        if (part.parent_path() == part)
            break;
    }
    Outputs outputs(args.has("--force"), korvex::tool::Links::Replace);
    // Registered as an input so that the checks on each output path know the archive that is being
    // read.
    outputs.addInput(ops[0]);

    // Each entry goes to a temporary file beside its place; only when all are unpacked and checked
    // do they take their places. Anything short of that leaves DIR as it was.
    std::vector<std::filesystem::path> made;
    std::vector<std::unique_ptr<OutputFile>> files;
    // The order matters: the temporary files lie in the folders made here, and a folder can be
    // removed only when empty. Used for failures up to the first commit.
    auto failed = [&](const std::string& message) {
        files.clear();   // abandoned: the temporary files go
        removeFolders(made);
        return fail("extract", message);
    };
    // Folders are created when the first entry is accepted, so a refused name or an unknown entry
    // before that leaves nothing to undo.
    bool folderReady = false;
    Entry e;
    while (reader.next(e) == ArchiveReader::Found) {
        const std::string lowered = lower(e.name);
        bool take = wanted.empty() && std::find(done.begin(), done.end(), lowered) == done.end();
        // Goes through all wanted names without stopping at a match, so "Logo" and "logo" given
        // together are both marked as found by the one entry.
        if (!wanted.empty() && std::find(done.begin(), done.end(), lowered) == done.end())
            for (size_t i = 0; i < wanted.size(); ++i)
                if (lower(wanted[i]) == lowered)
                    take = found[i] = true;
        if (!take) {   // not asked for, or a later duplicate, which no lookup reaches
            // Skipping is not optional: next() takes whatever comes next in the stream as a
            // header, so the data of this entry has to be passed first.
            if (!reader.skip(e))
                break;
            continue;
        }
        done.push_back(lowered);
        // The name comes from the archive and is joined to DIR below. It is tested before that,
        // since "../x" would lead out of the folder.
        if (std::string problem = nameProblem(e.name); !problem.empty())
            return failed("entry '" + shownName(e.name) + "': refused, " + problem + "; nothing extracted");
        if (!folderReady) {
            if (!makeFolders(dir, made, error))
                return failed(error);
            folderReady = true;
        }
        const std::string path = sys::fromPath(dir / sys::toPath(e.name));
        if (std::string why = outputs.check(path); !why.empty())
            return failed(why + "; nothing extracted");
        // Held by pointer, so the address taken on the next line stays valid when the vector
        // grows.
        files.push_back(std::make_unique<OutputFile>());
        OutputFile* file = files.back().get();
        if (!file->open(path, outputs, error))
            return failed(error + "; nothing extracted");
        FileSink sink(*file);
        // load writes to the sink while it is still reading and knows the check value's verdict at
        // the end, so a damaged entry may have left bytes behind. That is why they go to a file
        // not yet in place.
        const int code = reader.load(e, key, &sink);
        // Asked before the other codes, since a failing file is no fault of the archive. When the
        // file has no reason of its own, what failed is reading back earlier output.
        if (code == ArchiveSinkFailed || !file->failure().empty()) {
            const std::string why = file->failure();
            return failed((why.empty() ? path + ": the output cannot be read back" : why) + "; nothing extracted");
        }
        if (code != 0)
            return failed("entry '" + shownName(e.name) + "': code " + std::to_string(code) + ", " + resultText(code) +
                          "; nothing extracted");
        // Done inside the loop so that whatever it reports still comes before the first commit.
        if (!file->finish(error))
            return failed(error + "; nothing extracted");
    }
    // An entry may be the last one in the archive, so a missing name is known only after the whole
    // walk.
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!found[i])
            return failed("no entry named '" + wanted[i] + "'; nothing extracted");
    // An archive without entries, extracted in full, still leaves DIR in existence.
    if (!folderReady && !makeFolders(dir, made, error))
        return failed(error);
    // Files already committed stay, so a failure here reports how many there are: if the third
    // commit fails, i is 2.
    for (size_t i = 0; i < files.size(); ++i)
        if (!files[i]->commit(error)) {
            const std::string message = i ? error + " (" + counted(i, "file", "files") + " extracted before it)"
                                          : error + "; nothing extracted";
            return fail("extract", message);
        }
    return 0;
}

// --- verify ---------------------------------------------------------------------------------

const char* verifyUsage = "usage: korvex verify [--key KEY] ARCHIVE\n"
                          "\n"
                          "Checks every entry's key check value and data check value and unpacks it to its recorded\n"
                          "size (ARCHIVE '-' reads standard input). Exits 1 naming the first bad entry and its result\n"
                          "code:\n"
                          "  1 cut short, 3 damaged packed stream, 4 empty entry, 5 wrong key, 6 damaged data.\n"
                          "\n"
                          "  --key KEY        the key the archive was packed with\n";

// Unpacks each entry without a sink, so the output is checked for its length and thrown away.
// Stops at the first entry that fails.
int runVerify(int argc, char** argv)
{
    const CommandSpec spec{"verify", verifyUsage, {"--key"}, {}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    if (args.operands().size() != 1)
        return args.usageError("give one archive");
    ArchiveReader reader;
    std::string error;
    if (!reader.open(args.operands()[0], error))
        return fail("verify", error);
    const std::string key = args.value("--key");
    size_t count = 0;
    Entry e;
    ArchiveReader::Next next;
    while ((next = reader.next(e)) == ArchiveReader::Found) {
        // Success leaves the reader just after the entry's data, where next() expects the
        // following header.
        const int code = reader.load(e, key, nullptr);
        if (code != 0)
            return fail("verify",
                        "entry '" + shownName(e.name) + "': code " + std::to_string(code) + ", " + resultText(code));
        ++count;
    }
    // Data cut short is caught by load with its own code; what arrives here is an incomplete
    // header, from 1 to 215 bytes of the 216.
    if (next == ArchiveReader::Trailing)
        return fail("verify",
                    counted(reader.trailingBytes(), "byte", "bytes") + " after the last entry (a header cut short)");
    std::printf("%s: %s ok\n", shownName(reader.shown()).c_str(), counted(count, "entry", "entries").c_str());
    return 0;
}

}   // namespace

// The run functions sit in the unnamed namespace and cannot be named from other files; these lines
// pass them on together with each command's summary.
KORVEX_COMMAND(pack, "pack files into a resource archive", runPack);
KORVEX_COMMAND(list, "list the entries of a resource archive", runList);
KORVEX_COMMAND(extract, "unpack entries of a resource archive into a folder", runExtract);
KORVEX_COMMAND(verify, "check every entry of a resource archive", runVerify);
