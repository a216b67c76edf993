// A scratch folder for a test (made empty, removed with all it holds), and the whole-file reads and
// writes and the program runs the tests do in it.
//
//   readFile(path)                       the file's bytes; "" when it cannot be read
//   writeFile(path, bytes)               the file holds exactly these bytes
//   ScratchFolder folder("korvex-what")  a folder of its own (the process id in its name), removed
//                                        when it goes in the process that made it; path(), at(name)
//   ScratchTest                          a GoogleTest fixture with a scratch folder per test, named
//                                        for the test: dir, at(name), put(name, bytes), get(name)
//   runProgram(folder, program, args)    runs `program args` through the shell in folder, its
//                                        standard output and error caught: {status, out, err}
//   runCommand(command)                  runs a shell command, its standard output read through a
//                                        pipe: {status, out, ""}
//
// Names are UTF-8 on every system: at() makes the path from them and gives it back in UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The path of a UTF-8 name, and a path's UTF-8 spelling.
std::filesystem::path pathOf(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

class ScratchFolder {
public:
    // In the system's temporary folder: NAME-PID.
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::string at(const std::string& name) const { return utf8Of(dir_ / pathOf(name)); }

private:
    std::filesystem::path dir_;
    int owner_;   // the process that made it: a forked child (a death test) that exits leaves it
};

class ScratchTest : public ::testing::Test {
protected:
    // korvex-SUITE-TEST-PID, made empty before the test and removed after it.
    void SetUp() override;
    void TearDown() override;

    std::string at(const std::string& name) const { return utf8Of(dir / pathOf(name)); }
    void put(const std::string& name, std::string_view bytes) const { writeFile(dir / pathOf(name), bytes); }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) const { writeFile(dir / pathOf(name), bytes); }
    std::string get(const std::string& name) const { return readFile(dir / pathOf(name)); }

    std::filesystem::path dir;
};

struct ProgramRun {
    int status;   // the exit status, -1 when the program did not exit
    std::string out, err;
};

// Runs `BEFORE PROGRAM >OUT 2>ERR ARGS` through the shell with folder as its current folder, so
// that ARGS may hold redirections of its own (which override the catch) and BEFORE may set the
// environment. Standard error's lines end in "\n" on every system.
ProgramRun runProgram(const std::filesystem::path& folder, const std::string& program, const std::string& args,
                      const std::string& before = "");

// Runs COMMAND through the shell (add " 2>&1" to read standard error too).
ProgramRun runCommand(const std::string& command);

}   // namespace testsupport
