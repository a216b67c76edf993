// `korvex new NAME [DIR]`: writes a small intro project built on the SDK: NAME.cpp with the four
// hooks (a plasma and a line of text), NAME.song (its own song in the song notation), data/ with a
// font copied from the system's fonts, a CMakeLists.txt that uses find_package(Korvex) or a source
// tree, and a README with the commands that build and run it.
#include "command.h"
#include "common/command_line.h"
#include "new/template_files.h"
#include "platform/system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

using namespace korvex::tool;
namespace fs = std::filesystem;

namespace {

const char* const Usage =
    "usage: korvex new [--font FILE.ttf] NAME [DIR]\n"
    "\n"
    "Writes an intro project called NAME into DIR (./NAME unless given; a folder that is missing or\n"
    "empty): NAME.cpp with the four hooks drawing a plasma and a line of text, NAME.song with its\n"
    "song in Korvex's song notation, data/ with the font the text is drawn in, a CMakeLists.txt\n"
    "that finds the installed Korvex (find_package) or builds a Korvex source tree with it, and a\n"
    "README.md with the two commands that build and start it. NAME starts with a letter and holds\n"
    "letters, digits, '_' and '-' (at most 64); it names the program, its archive and its targets.\n"
    "\n"
    "  --font FILE.ttf   the TrueType font to copy into data/ (otherwise DejaVu Sans Bold or\n"
    "                    FreeSans Bold from the system's fonts: packages fonts-dejavu-core,\n"
    "                    fonts-freefont-ttf)\n";

struct Font {
    std::string path, name, license;
};

// The system's fonts the template's text may be drawn in, the first present taken.
const Font SystemFonts[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans Bold",
     "/usr/share/doc/fonts-dejavu-core/copyright"},
    {"/usr/share/fonts/truetype/freefont/FreeSansBold.ttf", "FreeSans Bold (GNU FreeFont)",
     "/usr/share/doc/fonts-freefont-ttf/copyright"},
};

// A name that is a file name, a CMake target and a C string alike, and clashes with no target of
// CMake's own or of Korvex's.
std::string checkName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return "NAME must start with a letter and hold at most 64 characters, not '" + name + "'";
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return "NAME holds only letters, digits, '_' and '-', not '" + name + "'";
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* reserved : {"all", "clean", "help", "install", "test", "package", "uninstall", "edit_cache",
                                 "rebuild_cache", "list_install_components"})
        if (lower == reserved)
            return "'" + name + "' is a name CMake keeps for itself";
    if (lower.rfind("korvex", 0) == 0)
        return "'" + name + "' would clash with Korvex's own targets (korvex...)";
    return "";
}

std::string replaceAll(std::string text, const std::string& word, const std::string& by)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
    return text;
}

// The prefix the SDK is installed in, when this toolbox is the installed one (PREFIX/bin/korvex
// beside PREFIX/lib/cmake/Korvex); "" when it runs from a build folder.
std::string installedPrefix()
{
    const std::string exe = sys::executablePath();
    if (exe.empty())
        return "";
    const fs::path prefix = sys::toPath(exe).parent_path().parent_path();
    std::error_code ec;
    if (!fs::exists(prefix / "lib" / "cmake" / "Korvex" / "KorvexConfig.cmake", ec))
        return "";
    return sys::fromPath(prefix);
}

// The file name a template file is written under.
std::string projectFileName(const std::string& templateName, const std::string& name)
{
    if (templateName == "intro.cpp")
        return name + ".cpp";
    if (templateName == "song.song")
        return name + ".song";
    if (templateName == "gitignore")
        return ".gitignore";
    return templateName;
}

bool writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return !out.fail();
}

int runNew(int argc, char** argv)
{
    const CommandSpec spec{"new", Usage, {"--font"}, {}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    const auto& ops = args.operands();
    if (ops.empty() || ops.size() > 2)
        return args.usageError("give NAME and at most one DIR");
    const std::string& name = ops[0];
    if (std::string why = checkName(name); !why.empty())
        return args.usageError(why);
    const fs::path dir = sys::toPath(ops.size() == 2 ? ops[1] : name);

    Font font;
    if (args.has("--font")) {
        font = {args.value("--font"), sys::fromPath(sys::toPath(args.value("--font")).filename()),
                "the one that came with it"};
        std::error_code ec;
        if (!fs::is_regular_file(sys::toPath(font.path), ec))
            return fail("new", "no font file '" + font.path + "'");
    } else {
        for (const Font& f : SystemFonts) {
            std::error_code ec;
            if (fs::is_regular_file(f.path, ec)) {
                font = f;
                break;
            }
        }
        if (font.path.empty())
            return fail("new", "found none of the system's fonts the text is drawn in (install fonts-dejavu-core, "
                               "or give one with --font FILE.ttf)");
    }

    std::error_code ec;
    const bool existed = fs::exists(dir, ec);
    if (existed && (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec)))
        return fail("new", "'" + sys::fromPath(dir) + "' exists and is not an empty folder");
    // Anything short of the whole project leaves nothing behind.
    auto undo = [&](const std::string& message) {
        std::error_code ignored;
        if (existed) {
            for (const auto& entry : fs::directory_iterator(dir, ignored))
                fs::remove_all(entry.path(), ignored);
        } else {
            fs::remove_all(dir, ignored);
        }
        return fail("new", message);
    };
    if (!fs::create_directories(dir / "data", ec) && ec)
        return undo("cannot make '" + sys::fromPath(dir / "data") + "': " + ec.message());

    const std::string prefix = installedPrefix();
    for (const TemplateFile& file : templateFiles()) {
        std::string text = replaceAll(file.text, "@NAME@", name);
        text = replaceAll(text, "@PREFIX@", prefix.empty() ? "/where/korvex/is/installed" : prefix);
        text = replaceAll(text, "@FONT_NAME@", font.name);
        text = replaceAll(text, "@FONT_LICENSE@", font.license);
        const fs::path path = dir / projectFileName(file.name, name);
        if (!writeText(path, text))
            return undo("cannot write '" + sys::fromPath(path) + "'");
    }
    if (!fs::copy_file(sys::toPath(font.path), dir / "data" / "font.ttf", ec))
        return undo("cannot copy '" + font.path + "' into data/: " + ec.message());

    std::printf("Wrote the intro %s into %s. Build and start it:\n\n", name.c_str(), sys::fromPath(dir).c_str());
    std::printf("    cd %s\n", sys::fromPath(dir).c_str());
    if (prefix.empty())
        std::printf("    cmake -S . -B build -DKORVEX_SOURCE_DIR=/path/to/korvex\n");
    else
        std::printf("    cmake -S . -B build -DCMAKE_PREFIX_PATH=%s\n", prefix.c_str());
    std::printf("    cmake --build build --target %s_run\n", name.c_str());
    return 0;
}

}   // namespace

KORVEX_COMMAND(new, "write a new intro project built on Korvex", runNew);
