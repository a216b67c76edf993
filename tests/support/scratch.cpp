// The scratch folders, whole-file reads and writes and program runs of support/scratch.h.
#include "support/scratch.h"

#include "support/system.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace testsupport {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8Of(const fs::path& path)
{
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

namespace {

fs::path emptyFolder(const std::string& name)
{
    // The process id keeps two test processes that run at once out of each other's folder, and
    // remove_all clears what an earlier process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / pathOf(name + "-" + std::to_string(testsystem::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A test's name as one word of a folder's name (a parameterised test's holds '/').
std::string wordOf(std::string name)
{
    // The cast matters for names with bytes above 0x7F: isalnum is undefined for a negative char.
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            c = '_';
    return name;
}

}   // namespace

ScratchFolder::ScratchFolder(const std::string& name) : dir_(emptyFolder(name)), owner_(testsystem::processId()) {}

ScratchFolder::~ScratchFolder()
{
    if (testsystem::processId() != owner_)
        return;
    // With an error_code a failed removal is ignored; the throwing overload would end the process
    // from a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void ScratchTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A test named Case/0 gives Case_0 here; with its slash kept, it would become a folder inside
    // a folder.
    dir = emptyFolder("korvex-" + wordOf(info->test_suite_name()) + "-" + wordOf(info->name()));
}

void ScratchTest::TearDown()
{
    std::error_code ec;
    fs::remove_all(dir, ec);
}

ProgramRun runProgram(const fs::path& folder, const std::string& program, const std::string& args,
                      const std::string& before)
{
    using namespace testsystem;
    const fs::path out = folder / ".out", err = folder / ".err";
    // The shell applies redirections from left to right, so one in args comes last and wins: with
    // "> piped.pak" in args, .out stays empty and so does the returned out.
    const std::string command = inFolder(utf8Of(folder)) + "(" + before + quoted(program) + " >" + quoted(utf8Of(out)) +
                                " 2>" + quoted(utf8Of(err)) + " " + args + ")";
    // Braced initialisers are evaluated in order, so the program has ended before its two output
    // files are read.
    ProgramRun r{runShell(command), readFile(out), readFile(err)};
#ifdef _WIN32
    // Standard error is a text stream there: its lines end in CR LF.
    for (size_t cr; (cr = r.err.find("\r\n")) != std::string::npos;)
        r.err.erase(cr, 1);
#endif
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(err, ec);
    return r;
}

ProgramRun runCommand(const std::string& command)
{
    ProgramRun r{-1, "", ""};
#ifdef _WIN32
    std::FILE* pipe = _popen(command.c_str(), "rb");
#else
    std::FILE* pipe = popen(command.c_str(), "r");
#endif
    if (!pipe)
        return r;
    char buffer[4096];
    size_t n;
    // Reads to the end of the output before closing: a program still writing to a closed pipe
    // would be cut off and its status would change.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
#ifdef _WIN32
    r.status = _pclose(pipe);
#else
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return r;
}

}   // namespace testsupport
