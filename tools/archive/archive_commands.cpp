// The archive subcommands of the toolbox: pack, list, extract and verify.
#include "archive/archive_file.h"
#include "archive/arguments.h"

#include "command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace archivefile;

namespace {

int fail(const char* command, const std::string& message)
{
    std::fprintf(stderr, "korvex %s: %s\n", command, message.c_str());
    return 1;
}

int usageError(const char* command, const std::string& message)
{
    std::fprintf(stderr, "korvex %s: %s (see 'korvex %s --help')\n", command, message.c_str(), command);
    return 2;
}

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
        fail(command, path + ": not an archive (no VARC20 magic)");
        return false;
    }
    return true;
}

// --- pack -----------------------------------------------------------------------------------

const char* packUsage =
    "usage: korvex pack [--key KEY] ARCHIVE FILE...\n"
    "\n"
    "Packs the files into a new resource archive (replacing ARCHIVE only when all went well).\n"
    "Each entry is named after its file's base name; NAME=FILE stores FILE as NAME (an argument\n"
    "that names an existing file is always taken as a file). Names are looked up without case,\n"
    "so two names that differ only in case are refused, as are names of 200 bytes or more,\n"
    "empty files and names holding '/'. Options may stand anywhere among the operands.\n"
    "\n"
    "  --key KEY        scramble the stored data with KEY (readers must give the same key)\n"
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
    Arguments args(argc, argv, {"--key", "--depth"}, {"--verbose"});
    const bool verbose = args.flags.count("--verbose") > 0;
    const auto& ops = args.operands;
    if (args.help) {
        std::fputs(packUsage, stdout);
        return 0;
    }
    if (!args.error.empty())
        return usageError("pack", args.error);
    if (ops.size() < 2)
        return usageError("pack", ops.empty() ? "no archive given" : "no files given");
    PackOptions options;
    if (std::string depth = args.value("--depth"); !depth.empty()) {
        char* end = nullptr;
        long n = std::strtol(depth.c_str(), &end, 10);
        if (*end || n < 1 || n > 1 << 20)
            return usageError("pack", "--depth takes a number from 1 to 1048576");
        options.depth = static_cast<unsigned>(n);
    }

    const std::string archivePath = ops[0];
    std::vector<Input> inputs;
    std::vector<std::string> seen;
    for (size_t i = 1; i < ops.size(); ++i) {
        std::string arg = ops[i], name, file = arg;
        std::error_code ec;
        auto eq = arg.find('=');
        if (eq != std::string::npos && !std::filesystem::is_regular_file(arg, ec)) {
            name = arg.substr(0, eq);
            file = arg.substr(eq + 1);
        } else {
            name = std::filesystem::path(arg).filename().string();
        }
        if (std::string problem = nameProblem(name); !problem.empty())
            return fail("pack", file + ": " + problem);
        if (std::find(seen.begin(), seen.end(), lower(name)) != seen.end())
            return fail("pack", file + ": the name '" + name + "' is already in the archive");
        seen.push_back(lower(name));
        if (std::filesystem::is_directory(file, ec))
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
    if (isatty(STDERR_FILENO))
        progress = [&printer](const EntryProgress& p) { printer(p); };
    try {
        image = buildArchive(inputs, args.value("--key"), options, std::min(4u, std::thread::hardware_concurrency()),
                             progress);
    } catch (const std::exception& e) {
        printer.end();
        return fail("pack", e.what());
    }
    std::string error;
    if (!writeFileAtomically(archivePath, image, error))
        return fail("pack", error);
    if (verbose) {
        Listing listing = listEntries(image);
        for (const auto& e : listing.entries)
            std::printf("%-40s %10u -> %10u\n", e.name.c_str(), e.header.unpackedSize, e.header.packedSize);
    }
    return 0;
}

// --- list -----------------------------------------------------------------------------------

const char* listUsage =
    "usage: korvex list ARCHIVE\n"
    "\n"
    "Lists the entries of a resource archive: name, unpacked and packed size, and ratio.\n";

int runList(int argc, char** argv)
{
    Arguments args(argc, argv, {});
    if (args.help) {
        std::fputs(listUsage, stdout);
        return 0;
    }
    if (!args.error.empty())
        return usageError("list", args.error);
    if (args.operands.size() != 1)
        return usageError("list", "give one archive");
    std::vector<uint8_t> image;
    Listing listing;
    if (!readArchive("list", args.operands[0], image, listing))
        return 1;
    std::printf("%-40s %12s %12s %7s\n", "name", "unpacked", "packed", "ratio");
    uint64_t unpacked = 0, packed = 0;
    for (const auto& e : listing.entries) {
        double ratio = e.header.unpackedSize ? double(e.header.packedSize) / e.header.unpackedSize : 0.0;
        std::printf("%-40s %12u %12u %6.1f%%\n", e.name.c_str(), e.header.unpackedSize, e.header.packedSize,
                    100.0 * ratio);
        unpacked += e.header.unpackedSize;
        packed += e.header.packedSize;
    }
    std::printf("%-40s %12llu %12llu %6.1f%%\n", (std::to_string(listing.entries.size()) + " entries").c_str(),
                static_cast<unsigned long long>(unpacked), static_cast<unsigned long long>(packed),
                unpacked ? 100.0 * double(packed) / double(unpacked) : 0.0);
    if (!listing.entries.empty() && !listing.entries.back().complete)
        return fail("list", "entry '" + listing.entries.back().name + "' is cut short");
    if (listing.trailingBytes)
        return fail("list", std::to_string(listing.trailingBytes) + " bytes after the last entry");
    return 0;
}

// --- extract --------------------------------------------------------------------------------

const char* extractUsage =
    "usage: korvex extract [--key KEY] ARCHIVE [NAME...] [-C DIR]\n"
    "\n"
    "Unpacks the named entries (all when none is named) into DIR (default: the current folder),\n"
    "checking each as the intro's loader does. Of entries with the same name, the first is the\n"
    "one a lookup finds and the one extracted. Names that would leave DIR are refused.\n"
    "\n"
    "  -C DIR           the folder to write to (made when missing)\n"
    "  --key KEY        the key the archive was packed with\n";

int runExtract(int argc, char** argv)
{
    Arguments args(argc, argv, {"--key", "-C"});
    if (args.help) {
        std::fputs(extractUsage, stdout);
        return 0;
    }
    if (!args.error.empty())
        return usageError("extract", args.error);
    if (args.operands.empty())
        return usageError("extract", "no archive given");
    std::vector<uint8_t> image;
    Listing listing;
    if (!readArchive("extract", args.operands[0], image, listing))
        return 1;
    const std::filesystem::path dir = args.value("-C", ".");
    std::vector<std::string> wanted(args.operands.begin() + 1, args.operands.end());
    std::vector<bool> found(wanted.size(), false);
    std::vector<std::string> done;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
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
        std::vector<uint8_t> data;
        int code = loadEntry(image, e, args.value("--key"), &data);
        if (code != 0)
            return fail("extract", "entry '" + e.name + "': code " + std::to_string(code) + ", " + resultText(code));
        std::string error;
        if (!writeFileAtomically((dir / e.name).string(), data, error))
            return fail("extract", error);
    }
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!found[i])
            return fail("extract", "no entry named '" + wanted[i] + "'");
    return 0;
}

// --- verify ---------------------------------------------------------------------------------

const char* verifyUsage =
    "usage: korvex verify [--key KEY] ARCHIVE\n"
    "\n"
    "Checks every entry's key check value and data check value and unpacks it to its recorded\n"
    "size. Exits non-zero naming the first bad entry and its result code:\n"
    "  1 cut short, 3 damaged packed stream, 4 empty entry, 5 wrong key, 6 damaged data.\n"
    "\n"
    "  --key KEY        the key the archive was packed with\n";

int runVerify(int argc, char** argv)
{
    Arguments args(argc, argv, {"--key"});
    if (args.help) {
        std::fputs(verifyUsage, stdout);
        return 0;
    }
    if (!args.error.empty())
        return usageError("verify", args.error);
    if (args.operands.size() != 1)
        return usageError("verify", "give one archive");
    std::vector<uint8_t> image;
    Listing listing;
    if (!readArchive("verify", args.operands[0], image, listing))
        return 1;
    for (const auto& e : listing.entries) {
        int code = loadEntry(image, e, args.value("--key"), nullptr);
        if (code != 0)
            return fail("verify", "entry '" + e.name + "': code " + std::to_string(code) + ", " + resultText(code));
    }
    if (listing.trailingBytes)
        return fail("verify", std::to_string(listing.trailingBytes) + " bytes after the last entry (a header cut short)");
    std::printf("%s: %zu entries ok\n", args.operands[0].c_str(), listing.entries.size());
    return 0;
}

}  // namespace

KORVEX_COMMAND(pack, "pack files into a resource archive", runPack);
KORVEX_COMMAND(list, "list the entries of a resource archive", runList);
KORVEX_COMMAND(extract, "unpack entries of a resource archive into a folder", runExtract);
KORVEX_COMMAND(verify, "check every entry of a resource archive", runVerify);
