// Option reading, usage errors and the small message helpers of the korvex subcommands.
#include "common/command_line.h"

#include "korvex/version.h"
#include "platform/system.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvex::tool {

namespace {

// Exact, case-sensitive comparison: option names must match the spec letter for letter, and format
// lists must hold lower-case extensions with their dot.
bool listed(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}   // namespace

namespace {

// Shared by all messages of the program. It carries its own trailing space because the format
// strings put the command's name directly after it.
std::string commandPrefix = "korvex ";

}   // namespace

// The text is copied into the string, so the caller's buffer need not outlive the call. Null
// counts as an empty prefix.
void setCommandPrefix(const char* prefix) { commandPrefix = prefix ? prefix : ""; }

// Reads left to right and stops at the first help, version or usage error. Operands and options
// found before that point stay stored, so a caller must test handled() before using them.
CommandLine::CommandLine(int argc, char** argv, const CommandSpec& spec) : spec_(spec)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Only the first "--" is dropped; a second one arrives with options already false and
        // becomes an operand.
        if (options && a == "--") {
            options = false;
            continue;
        }
        // The size test makes "-" and an empty argument operands. A negative number such as "-5"
        // is looked up as an option, so as an operand it has to follow "--".
        if (!options || a.size() < 2 || a[0] != '-') {
            operands_.push_back(a);
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(spec_.usage, stdout);
            handled_ = true;
            status_ = 0;
            return;
        }
        if (a == "--version") {
            std::printf("%s %s\n", commandPrefix.empty() ? spec_.name : "korvex", korvex::versionString);
            handled_ = true;
            status_ = 0;
            return;
        }
        std::string name = a, value;
        bool inline_ = false;
        // Only names starting with "--" are split, at the first '=': "--key=a=b" gives "--key" and
        // "a=b", while "-C=x" is looked up whole. inline_ is separate from value because "--key="
        // gives an empty value and must not consume the next argument.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_ = true;
        }
        if (listed(spec_.flags, name)) {
            if (inline_) {
                status_ = usageError("option '" + name + "' takes no value");
                handled_ = true;
                return;
            }
            // Indexing alone creates an entry with an empty value, which is what has() looks for.
            values_[name];
            continue;
        }
        if (!listed(spec_.withValue, name)) {
            status_ = usageError("unknown option '" + name + "'");
            handled_ = true;
            return;
        }
        if (!inline_) {
            if (i + 1 >= argc) {
                status_ = usageError("option '" + name + "' needs a value");
                handled_ = true;
                return;
            }
            // The next argument is taken whatever it looks like, so "--key --help" stores "--help"
            // as the value and prints no usage.
            value = argv[++i];
        }
        // A repeated option keeps its last value.
        values_[name] = value;
    }
}

bool CommandLine::has(const std::string& option) const { return values_.count(option) > 0; }

// The fallback serves only an option that was not given: a flag that was given, or "--key=",
// returns the empty string.
std::string CommandLine::value(const std::string& option, const std::string& otherwise) const
{
    const auto it = values_.find(option);
    return it == values_.end() ? otherwise : it->second;
}

int CommandLine::usageError(const std::string& message) const
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s: %s (see '%s%s --help')\n", commandPrefix.c_str(), spec_.name,
                 escapeControls(message).c_str(), commandPrefix.c_str(), spec_.name);
    std::fflush(stderr);
    return ExitUsage;
}

std::string escapeControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Writes one byte as four characters: 0x1B becomes \x1b.
    auto escape = [&out](unsigned char c) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence passes, but for the C1 controls (U+0080 to U+009F), which
        // terminals obey as they obey ESC; any other byte of 0x80 or more is escaped.
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The bound comes first, so a sequence cut off by the end of the text is never read past
        // it; the tests below may then read p[i + 1] freely.
        bool whole = length > 0 && i + length <= n;
        for (size_t k = 1; whole && k < length; ++k)
            whole = (p[i + k] & 0xC0) == 0x80;
        if (whole && length == 3)   // no overlong forms, no surrogates
            whole = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
        // F0 followed by less than 0x90 would encode a value below U+10000, and F4 followed by
        // 0x90 or more one above U+10FFFF.
        if (whole && length == 4)
            whole = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
        if (whole && c == 0xC2 && p[i + 1] < 0xA0)
            whole = false;
        // Only the lead byte is consumed, and the next pass judges the following byte afresh. C2
        // 9B thus comes out as \xc2\x9b, since 9B cannot start a sequence.
        if (!whole) {
            escape(c);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

int fail(const char* command, const std::string& message)
{
    note(command, message);
    return ExitFailure;
}

void note(const char* command, const std::string& message)
{
    // After what standard output holds so far, and at once: the order of the lines stays where
    // both streams are buffered (a Windows console).
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s: %s\n", commandPrefix.c_str(), command, escapeControls(message).c_str());
    std::fflush(stderr);
}

bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    // strtoll itself would skip leading spaces and accept a '+', so the first character is checked
    // here.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches values beyond long long, and *end catches trailing text as well as a lone "-",
    // where nothing is converted. value is left untouched on failure.
    if (errno || *end || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool parseReal(const std::string& text, double low, double high, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // isfinite is needed beside the range test: NaN compares false with both bounds and would pass
    // them.
    if (errno || *end || !std::isfinite(v) || v < low || v > high)
        return false;
    value = v;
    return true;
}

std::string counted(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

size_t lastSeparator(const std::string& path)
{
#ifdef _WIN32
    return path.find_last_of("/\\:");   // C:name is a name in C:'s current folder
#else
    return path.rfind('/');
#endif
}

std::string extensionOf(const std::string& path)
{
    const size_t slash = lastSeparator(path);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".profile" has none, while "a.tar.GZ"
    // gives ".gz".
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string e = base.substr(dot);
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

std::string outputFormat(const std::string& path, const std::vector<std::string>& written, const std::string& forced,
                         std::string& error)
{
    // Joins the list for the messages: three entries read ".png, .jpg or .bmp".
    std::string list;
    for (size_t i = 0; i < written.size(); ++i)
        list += (i == 0 ? "" : i + 1 == written.size() ? " or " : ", ") + written[i];
    // A forced format wins over the path's extension, even when the two disagree, and is the only
    // way to choose one for "-".
    if (!forced.empty()) {
        std::string e = "." + forced;
        for (char& c : e)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (listed(written, e))
            return e;
        error = "unknown format '" + forced + "' (this command writes " + list + ")";
        return {};
    }
    if (path == "-") {
        error = "standard output has no extension to choose the format by; give --format (" + list + ")";
        return {};
    }
    const std::string e = extensionOf(path);
    if (listed(written, e))
        return e;
    error = path + ": the extension does not name a format this command writes (" + list + ")";
    return {};
}

bool readInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t limit,
               const InputCheck* check)
{
    const bool standard = path == "-";
    const std::string shown = standard ? "standard input" : path;
    // A folder is named as one: Windows opens none (EACCES), and POSIX fails only at the first read.
    sys::FileStatus status;
    if (!standard && sys::pathStatus(path.c_str(), status) && status.kind == sys::FileKind::Folder) {
        error = path + ": is a folder";
        return false;
    }
    FILE* f = standard ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    const std::string tooLarge = shown + ": larger than " + std::to_string(limit) + " bytes";
    sys::FileStatus st;
    // Only a regular file, which may also be redirected standard input, has a size to go by. It
    // serves for early refusal and as a reservation; the loop still counts what really arrives.
    if (sys::descriptorStatus(fileno(f), st) && st.kind == sys::FileKind::Regular) {
        const int64_t size = sys::fileSize(f);
        if (size >= 0 && static_cast<uint64_t>(size) > limit) {
            error = tooLarge;
            if (!standard)
                std::fclose(f);
            return false;
        }
        if (size > 0)
            bytes.reserve(static_cast<size_t>(size));
    }
    // Pieces of a known size's worth (a file), or of 16 MiB (a stream of unknown length), joined
    // at the end: no piece is copied while the input grows.
    const size_t pieceBytes = bytes.capacity() ? bytes.capacity() + 1 : size_t(16) << 20;
    std::vector<std::vector<uint8_t>> pieces;
    uint64_t total = 0;
    bool ok = true;
    bool checked = !check;
    for (;;) {
        // The first read stops at the head, so that a wrong input is refused after a few bytes.
        size_t want = size_t(1) << 20;
        if (!checked && total < check->headBytes)
            want = std::min<size_t>(want, check->headBytes - static_cast<size_t>(total));
        if (pieces.empty() || pieces.back().size() == pieceBytes) {
            pieces.emplace_back();
            pieces.back().reserve(pieceBytes);
        }
        std::vector<uint8_t>& piece = pieces.back();
        const size_t old = piece.size();
        // The piece was reserved at pieceBytes, so capping the read there keeps resize from
        // reallocating. A full piece was replaced above, so want stays above zero.
        want = std::min(want, pieceBytes - old);
        piece.resize(old + want);
        const size_t n = std::fread(piece.data() + old, 1, want, f);
        piece.resize(old + n);
        // Leaves with ok still true, before the head check, so that a read error is not reported
        // as a wrong kind of input. The ferror test after the loop turns it into the message.
        if (n == 0 && std::ferror(f))
            break;
        if (total + n > limit) {
            error = tooLarge;
            ok = false;
            break;
        }
        total += n;
        // n == 0 covers an input shorter than the head, including an empty one: the check then
        // gets what there is.
        if (!checked && (total >= check->headBytes || n == 0)) {
            checked = true;
            if (std::string problem = check->problem(pieces.front().data(), pieces.front().size()); !problem.empty()) {
                error = shown + ": " + problem;
                ok = false;
                break;
            }
        }
        // Only a read of zero bytes ends the loop; a short read just leads to another.
        if (n == 0)
            break;
    }
    if (ok && pieces.size() == 1) {
        bytes = std::move(pieces.front());
    } else if (ok) {
        bytes.reserve(static_cast<size_t>(total));
        for (auto& piece : pieces) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            piece = {};
        }
    }
    if (ok && std::ferror(f)) {
        error = shown + ": " + std::strerror(errno);
        ok = false;
    }
    if (!standard)
        std::fclose(f);
    // What was read before a failure is not handed to the caller.
    if (!ok)
        bytes = {};
    return ok;
}

}   // namespace korvex::tool
