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
using korvex::tool::Outputs;
using korvex::tool::padToWidth;

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool readArchive(const char* command, const std::string& path, std::vector<uint8_t>& image, Listing& listing)
{
    std::string error;
    if (!readWholeFile(path, image, error)) {
        fail(command, error);
        return false;
    }
    listing = listEntries(image);
    if (!listing.magicOk) {
        fail(command, (path == "-" ? "standard input" : path) + ": not an archive (no VARC20 magic)");
        return false;
    }
    return true;
}

// --- pack -----------------------------------------------------------------------------------

const char* packUsage =
    "usage: korvex pack [--key KEY] [--force] ARCHIVE FILE...\n"
    "\n"
    "Packs the files into a new resource archive. Each entry is named after its file's base name;\n"
    "NAME=FILE stores FILE as NAME (an argument that names an existing file is always taken as a\n"
    "file), and NAME=- stores standard input. Names are looked up without case, so two names that\n"
    "differ only in case are refused, as are names of 200 bytes or more, empty files and names\n"
    "holding '/'. ARCHIVE '-' writes to standard output. An existing ARCHIVE is replaced only with\n"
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
    explicit PackPrinter(const std::vector<Input>& inputs) : inputs_(inputs) {}

    void operator()(const EntryProgress& p)
    {
        const Input& in = inputs_[p.entry];
        const double total = double(in.data.size());
        char line[320];
        if (p.packed) {
            std::snprintf(line, sizeof line, "packed %s  %zu -> %zu (%.1f%%)", in.name.c_str(), in.data.size(),
                          p.packed, 100.0 * double(p.packed) / total);
        } else if (in.data.size() >= 1000000) {
            std::snprintf(line, sizeof line, "packing %s  %.1f/%.1f MB", in.name.c_str(), double(p.done) / 1e6,
                          total / 1e6);
        } else {
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        const std::string text = line;
        if (text == last_)
            return;
        last_ = text;
        // Blanks over what is left of a longer line before.
        const size_t pad = shown_ > text.size() ? shown_ - text.size() : 0;
        std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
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
        std::lock_guard<std::mutex> hold(lock_);
        if (shown_)
            std::fputc('\n', stderr);
        shown_ = 0;
    }

private:
    const std::vector<Input>& inputs_;
    std::mutex lock_;
    size_t shown_ = 0;   // characters of the line being rewritten
    std::string last_;
};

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
        outputs.addInput(eq != std::string::npos && !std::filesystem::is_regular_file(sys::toPath(arg), ec)
                             ? arg.substr(eq + 1)
                             : arg);
    }
    if (std::string why = outputs.check(archivePath); !why.empty()) {
        // An existing file that is no archive is most likely a FILE given without an ARCHIVE.
        std::vector<uint8_t> magic(ArchiveMagicSize);
        if (FILE* old = why.find("(--force") != std::string::npos ? std::fopen(archivePath.c_str(), "rb") : nullptr) {
            magic.resize(std::fread(magic.data(), 1, magic.size(), old));
            std::fclose(old);
            if (!listEntries(magic).magicOk)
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
            name = sys::fromPath(sys::toPath(arg).filename());
        }
        if (file == "-") {
            if (arg == "-")
                return args.usageError("standard input needs a name: NAME=-");
            if (standardInput)
                return args.usageError("standard input can be stored once");
            standardInput = true;
        }
        if (std::string problem = nameProblem(name); !problem.empty())
            return fail("pack", file + ": " + problem);
        if (std::find(seen.begin(), seen.end(), lower(name)) != seen.end())
            return fail("pack", file + ": the name '" + name + "' is already in the archive");
        seen.push_back(lower(name));
        if (std::filesystem::is_directory(sys::toPath(file), ec))
            return fail("pack", file + ": is a folder");
        Input in{name, {}};
        std::string error;
        if (!readWholeFile(file, in.data, error))
            return fail("pack", error);
        if (in.data.empty())
            return fail("pack", file + ": empty file (an entry of 0 bytes cannot be loaded)");
        if (in.data.size() > static_cast<size_t>(INT32_MAX))
            return fail("pack", file + ": too large for a resource (2 GiB at most)");
        inputs.push_back(std::move(in));
    }

    std::vector<uint8_t> image;
    PackPrinter printer(inputs);
    PackProgress progress;
    if (sys::isTerminal(sys::StandardError))
        progress = [&printer](const EntryProgress& p) { printer(p); };
    try {
        image = buildArchive(inputs, args.value("--key"), options, std::min(4u, std::thread::hardware_concurrency()),
                             progress);
    } catch (const std::bad_alloc&) {
        printer.end();
        throw;   // reported as running out of memory
    } catch (const std::exception& e) {
        printer.end();
        return fail("pack", e.what());
    }
    std::string error;
    if (!outputs.write(archivePath, image.data(), image.size(), error))
        return fail("pack", error);
    if (verbose) {
        // The sizes go to standard error when standard output carries the archive.
        FILE* report = archivePath == "-" ? stderr : stdout;
        Listing listing = listEntries(image);
        for (const auto& e : listing.entries)
            std::fprintf(report, "%s %10u -> %10u\n", padToWidth(e.name, 40).c_str(), e.header.unpackedSize,
                         e.header.packedSize);
    }
    return 0;
}

// --- list -----------------------------------------------------------------------------------

const char* listUsage = "usage: korvex list ARCHIVE\n"
                        "\n"
                        "Lists the entries of a resource archive (ARCHIVE '-' reads standard input): name, unpacked\n"
                        "and packed size, and ratio.\n";

int runList(int argc, char** argv)
{
    const CommandSpec spec{"list", listUsage, {}, {}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    if (args.operands().size() != 1)
        return args.usageError("give one archive");
    std::vector<uint8_t> image;
    Listing listing;
    if (!readArchive("list", args.operands()[0], image, listing))
        return 1;
    std::printf("%-40s %12s %12s %7s\n", "name", "unpacked", "packed", "ratio");
    uint64_t unpacked = 0, packed = 0;
    for (const auto& e : listing.entries) {
        double ratio = e.header.unpackedSize ? double(e.header.packedSize) / e.header.unpackedSize : 0.0;
        // Padded by the columns the name takes on a terminal, not by its bytes.
        std::printf("%s %12u %12u %6.1f%%\n", padToWidth(e.name, 40).c_str(), e.header.unpackedSize,
                    e.header.packedSize, 100.0 * ratio);
        unpacked += e.header.unpackedSize;
        packed += e.header.packedSize;
    }
    std::printf("%-40s %12llu %12llu %6.1f%%\n", counted(listing.entries.size(), "entry", "entries").c_str(),
                static_cast<unsigned long long>(unpacked), static_cast<unsigned long long>(packed),
                unpacked ? 100.0 * double(packed) / double(unpacked) : 0.0);
    if (!listing.entries.empty() && !listing.entries.back().complete)
        return fail("list", "entry '" + listing.entries.back().name + "' is cut short");
    if (listing.trailingBytes)
        return fail("list", counted(listing.trailingBytes, "byte", "bytes") + " after the last entry");
    return 0;
}

// --- extract --------------------------------------------------------------------------------

const char* extractUsage =
    "usage: korvex extract [--key KEY] [--force] ARCHIVE [NAME...] [-C DIR]\n"
    "\n"
    "Unpacks the named entries (all when none is named) into DIR (default: the current folder),\n"
    "checking each as the intro's loader does; ARCHIVE '-' reads standard input. Of entries with\n"
    "the same name, the first is the one a lookup finds and the one extracted. Names that would\n"
    "leave DIR are refused, and on Windows device names (CON, NUL.txt, COM1, ...) too. Nothing is\n"
    "written when a file to write exists, unless --force.\n"
    "\n"
    "  -C DIR           the folder to write to (made when missing)\n"
    "  --key KEY        the key the archive was packed with\n"
    "  --force          replace existing files\n";

int runExtract(int argc, char** argv)
{
    const CommandSpec spec{"extract", extractUsage, {"--key", "-C"}, {"--force"}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    const auto& ops = args.operands();
    if (ops.empty())
        return args.usageError("no archive given");
    std::vector<uint8_t> image;
    Listing listing;
    if (!readArchive("extract", ops[0], image, listing))
        return 1;
    const std::filesystem::path dir = sys::toPath(args.value("-C", "."));
    std::vector<std::string> wanted(ops.begin() + 1, ops.end());
    std::vector<bool> found(wanted.size(), false);
    std::vector<std::string> done;
    std::vector<const Entry*> chosen;
    for (const auto& e : listing.entries) {
        const std::string key = lower(e.name);
        if (std::find(done.begin(), done.end(), key) != done.end())
            continue;   // a later duplicate, which no lookup reaches
        bool take = wanted.empty();
        for (size_t i = 0; i < wanted.size(); ++i)
            if (lower(wanted[i]) == key)
                take = found[i] = true;
        if (!take)
            continue;
        done.push_back(key);
        if (std::string problem = nameProblem(e.name); !problem.empty())
            return fail("extract", "entry '" + e.name + "': refused, " + problem);
        chosen.push_back(&e);
    }
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!found[i])
            return fail("extract", "no entry named '" + wanted[i] + "'");

    // The nearest part of -C that exists must be a folder: a file there is said to be one, on
    // every system (Windows would find no path through it, POSIX a path that is not a folder).
    for (std::filesystem::path part = dir; !part.empty(); part = part.parent_path()) {
        sys::FileStatus status;
        if (sys::pathStatus(sys::fromPath(part).c_str(), status)) {
            if (status.kind != sys::FileKind::Folder)
                return fail("extract", sys::fromPath(part) + ": not a folder");
            break;
        }
        if (part.parent_path() == part)
            break;
    }
    // Every file is checked before the first is written, so a refusal writes nothing.
    Outputs outputs(args.has("--force"));
    outputs.addInput(ops[0]);
    for (const Entry* e : chosen)
        if (std::string why = outputs.check(sys::fromPath(dir / sys::toPath(e->name))); !why.empty())
            return fail("extract", why);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const Entry* e : chosen) {
        std::vector<uint8_t> data;
        int code = loadEntry(image, *e, args.value("--key"), &data);
        if (code != 0)
            return fail("extract", "entry '" + e->name + "': code " + std::to_string(code) + ", " + resultText(code));
        std::string error;
        if (!outputs.write(sys::fromPath(dir / sys::toPath(e->name)), data.data(), data.size(), error))
            return fail("extract", error);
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

int runVerify(int argc, char** argv)
{
    const CommandSpec spec{"verify", verifyUsage, {"--key"}, {}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    if (args.operands().size() != 1)
        return args.usageError("give one archive");
    std::vector<uint8_t> image;
    Listing listing;
    if (!readArchive("verify", args.operands()[0], image, listing))
        return 1;
    for (const auto& e : listing.entries) {
        int code = loadEntry(image, e, args.value("--key"), nullptr);
        if (code != 0)
            return fail("verify", "entry '" + e.name + "': code " + std::to_string(code) + ", " + resultText(code));
    }
    if (listing.trailingBytes)
        return fail("verify",
                    counted(listing.trailingBytes, "byte", "bytes") + " after the last entry (a header cut short)");
    const std::string& path = args.operands()[0];
    std::printf("%s: %s ok\n", path == "-" ? "standard input" : path.c_str(),
                counted(listing.entries.size(), "entry", "entries").c_str());
    return 0;
}

}   // namespace

KORVEX_COMMAND(pack, "pack files into a resource archive", runPack);
KORVEX_COMMAND(list, "list the entries of a resource archive", runList);
KORVEX_COMMAND(extract, "unpack entries of a resource archive into a folder", runExtract);
KORVEX_COMMAND(verify, "check every entry of a resource archive", runVerify);
