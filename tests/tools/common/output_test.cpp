// Safe output: what an output may be, and what a failure leaves behind.
#include "common/output.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "support/scratch.h"
#include "support/system.h"

namespace fs = std::filesystem;
using korvex::tool::OutputFile;
using korvex::tool::Outputs;

namespace {

// Writes files, devices and pipes through Outputs and OutputFile, then looks at what is on the
// disk. Outputs holds the force setting and the inputs, and decides whether a path may be written;
// OutputFile is opened against it, takes write and writeAt calls, and ends in commit or abandon.
// After successes and failures alike, the tests compare the old contents and the folder's listing,
// which would show a leftover temporary file. The last test is separate and checks the column
// widths used to pad text.
class SafeOutput : public testsupport::ScratchTest {
protected:
    // Nothing but the named files: no temporary file was left.
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(dir))
            all.push_back(e.path().filename().string());
        // Directory iteration has no set order; sorting lets the tests compare whole lists.
        std::sort(all.begin(), all.end());
        return all;
    }
};

}   // namespace

TEST_F(SafeOutput, RefusesInputsAndExistingFiles)
{
    put("in.txt", "input");
    put("old.txt", "old");
    // The hard link shares no part of its file name with the input, so comparing paths would miss
    // it; the two must be recognised as the same file.
    fs::create_hard_link(at("in.txt"), at("hard.txt"));
#ifndef _WIN32   // symbolic links are an administrator's right on Windows
    fs::create_symlink(at("in.txt"), at("link.txt"));
    fs::create_symlink(at("missing"), at("dangling"));
#endif
    fs::create_directory(at("folder"));
    // The input cases are forced, so their refusal can't come from the rule about existing files:
    // force replaces an old file but never an input.
    const struct {
        const char* what;
        std::string path;
        bool force;
        const char* reason;   // empty: may be written
    } cases[] = {
        {"the input itself", at("in.txt"), true, "is one of the inputs"},
        {"another spelling", (dir / "folder" / ".." / "in.txt").string(), true, "is one of the inputs"},
        {"a hard link to it", at("hard.txt"), true, "is one of the inputs"},
#ifndef _WIN32
        {"a symbolic link to it", at("link.txt"), true, "is one of the inputs"},
#endif
        {"an existing file", at("old.txt"), false, "exists (--force replaces it)"},
        {"an existing file, forced", at("old.txt"), true, ""},
        {"a new file", at("new.txt"), false, ""},
#ifndef _WIN32
        {"a dangling link", at("dangling"), true, "a symbolic link to nothing"},
#endif
        {"a folder", at("folder"), true, "is a folder"},
        {"a device", testsystem::NullDevice, false, ""},
        {"standard output", "-", false, ""},
    };
    for (const auto& c : cases) {
        Outputs outputs(c.force);
        outputs.addInput(at("in.txt"));
        const std::string why = outputs.check(c.path);
        // Allowed paths are only checked, not written, which is why old.txt keeps its text and
        // new.txt is absent from the listings below.
        if (!*c.reason) {
            EXPECT_EQ(why, "") << c.what;
            continue;
        }
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        std::string error;
        // The write itself must refuse too, for a caller that didn't ask check() first.
        EXPECT_FALSE(outputs.write(c.path, "x", 1, error)) << c.what;
    }
    // This also covers the links: a write through hard.txt or link.txt would have changed in.txt.
    EXPECT_EQ(get("in.txt"), "input");
    EXPECT_EQ(get("old.txt"), "old");
#ifdef _WIN32
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "hard.txt", "in.txt", "old.txt"}));
#else
    EXPECT_TRUE(fs::is_symlink(at("dangling")));
    // Had the dangling link been followed, its target would have been created here.
    EXPECT_FALSE(fs::exists(at("missing")));
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "folder", "hard.txt", "in.txt", "link.txt", "old.txt"}));
#endif
}

TEST_F(SafeOutput, ReplacesThroughATemporaryFile)
{
    put("old.txt", "old");
    Outputs outputs(true);
    std::string error;
#ifndef _WIN32   // Windows has neither the permission bits nor (for users) symbolic links
    // A replacement is a new file with a mode of its own, so 0640 survives only if it is carried
    // over from the old file; the permissions are compared after the write.
    chmod(at("old.txt").c_str(), 0640);
    put("target.txt", "target");
    fs::create_symlink(at("target.txt"), at("link.txt"));
    ASSERT_TRUE(outputs.write(at("link.txt"), "through", 7, error)) << error;
    EXPECT_TRUE(fs::is_symlink(at("link.txt")));   // the link stays, its target is replaced
    EXPECT_EQ(get("target.txt"), "through");
#endif
    ASSERT_TRUE(outputs.write(at("old.txt"), "new", 3, error)) << error;
    EXPECT_EQ(get("old.txt"), "new");
#ifndef _WIN32
    EXPECT_EQ(fs::status(at("old.txt")).permissions(), fs::perms(0640));
#endif

    // Until commit the old file is untouched; abandoning leaves it so.
    {
        // The checks run while the file is still open, so they see the state a reader would meet
        // in the middle of a write.
        OutputFile file;
        ASSERT_TRUE(file.open(at("old.txt"), outputs, error)) << error;
        ASSERT_TRUE(file.seekable());
        file.write("0123456789", 10);
        file.writeAt(0, "AB", 2);
        EXPECT_EQ(get("old.txt"), "new");
        file.abandon();
    }
    EXPECT_EQ(get("old.txt"), "new");
    {
        // The same writes, committed this time: ten digits, then "AB" over the first two, give
        // "AB23456789".
        OutputFile file;
        ASSERT_TRUE(file.open(at("old.txt"), outputs, error)) << error;
        file.write("0123456789", 10);
        file.writeAt(0, "AB", 2);
        ASSERT_TRUE(file.commit(error)) << error;
    }
    EXPECT_EQ(get("old.txt"), "AB23456789");
#ifdef _WIN32
    EXPECT_EQ(names(), (std::vector<std::string>{"old.txt"}));
#else
    EXPECT_EQ(names(), (std::vector<std::string>{"link.txt", "old.txt", "target.txt"}));
#endif
}

#ifndef _WIN32   // a file size limit (setrlimit): POSIX's
TEST_F(SafeOutput, AFailedWriteLeavesTheOldFile)
{
    put("old.txt", "old");
    Outputs outputs(true);
    std::string error;
    // A file size limit makes the write fail part way, as a full disk would.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit
    // again.
    small.rlim_cur = 4096;
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with EFBIG, the "File too large" expected below.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(100000, 'b');
    const bool written = outputs.write(at("old.txt"), big.data(), big.size(), error);
    const bool created = outputs.write(at("new.txt"), big.data(), big.size(), error);
    // The limit and the handler are restored before the checks, so that the test's own output and
    // later tests don't run under them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_FALSE(created);
    // Both writes share error, so it holds the message of the second one, for new.txt.
    EXPECT_NE(error.find("new.txt: File too large"), std::string::npos) << error;
    EXPECT_EQ(get("old.txt"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"old.txt"});
}
#endif

#ifndef _WIN32   // a file size limit (setrlimit): POSIX's
// Large outputs, written in pieces: a replacement is sent to the disk while it is written, a new file
// is not synced; both arrive whole, and a failure past the first stretches sent still leaves the old
// file and no temporary one.
TEST_F(SafeOutput, LargeOutputsArriveWholeOrNotAtAll)
{
    put("old.bin", "old");
    Outputs outputs(true);
    std::string error;
    std::string piece(1 << 20, '\0');
    // The low byte repeats every 256 bytes and shifts by one every 4096: offset 0 holds 0, offset
    // 4096 holds 28672 + 1, cut to 1. A 4096-byte block that lands in its neighbour's place
    // therefore shows.
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i * 7 + i / 4096);
    constexpr int Pieces = 12;   // beyond the stretches sent ahead of the sync
    // The results of the single writes are ignored on purpose: an earlier failure must still be
    // reported by commit, even after the further writes and the writeAt that follow it.
    auto writeBig = [&](const std::string& name) {
        OutputFile file;
        if (!file.open(at(name), outputs, error))
            return false;
        for (int i = 0; i < Pieces; ++i)
            file.write(piece.data(), piece.size());
        file.writeAt(0, "HEAD", 4);
        return file.commit(error);
    };
    std::string expected;
    for (int i = 0; i < Pieces; ++i)
        expected += piece;
    // The header written last over offset 0 replaces four bytes and leaves the length at 12 MiB.
    expected.replace(0, 4, "HEAD");

    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    // Nine pieces of 1 MiB just fit, and the tenth of the twelve fails.
    limit.rlim_cur = 9 << 20;   // fails after several stretches have gone to the disk
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool replacedPastLimit = writeBig("old.bin");
    const bool createdPastLimit = writeBig("new.bin");
    // The limit must be lifted before the same two files are written in full below.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(replacedPastLimit);
    EXPECT_FALSE(createdPastLimit);
    EXPECT_NE(error.find("new.bin: File too large"), std::string::npos) << error;
    EXPECT_EQ(get("old.bin"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"old.bin"});

    ASSERT_TRUE(writeBig("old.bin")) << error;
    ASSERT_TRUE(writeBig("new.bin")) << error;
    EXPECT_TRUE(get("old.bin") == expected);
    EXPECT_TRUE(get("new.bin") == expected);
    EXPECT_EQ(names(), (std::vector<std::string>{"new.bin", "old.bin"}));
}
#endif

#ifndef _WIN32   // /dev/full and FIFOs: POSIX's
TEST_F(SafeOutput, WritesDevicesAndFifosInPlace)
{
    // Without force, an existing regular file would be refused; a device or a FIFO is written
    // although it exists.
    Outputs outputs;
    std::string error;
    EXPECT_TRUE(outputs.write("/dev/null", "x", 1, error)) << error;
    // Renaming a temporary file over the path would have left a regular file here.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // Every write to /dev/full fails with ENOSPC, but not every POSIX system has the device.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(outputs.write("/dev/full", "x", 1, error));
        EXPECT_NE(error.find("/dev/full: No space left on device"), std::string::npos) << error;
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }

    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing normally blocks until a reader opens it, so the reader needs a
    // thread of its own. It reads until the writer closes the pipe.
    std::thread reader([&] {
        std::ifstream f(at("pipe"));
        received.assign(std::istreambuf_iterator<char>(f), {});
    });
    const bool ok = outputs.write(at("pipe"), "through the pipe", 16, error);
    // Joining first makes received complete and free of a data race when it is compared.
    reader.join();
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(at("pipe")));
    OutputFile file;
    ASSERT_TRUE(file.open("/dev/null", outputs, error));
    EXPECT_FALSE(file.seekable());
    // A device can't go back to an earlier offset, so writeAt reports failure; callers ask
    // seekable() first.
    EXPECT_FALSE(file.writeAt(0, "x", 1));
}
#endif

TEST_F(SafeOutput, AFileThatAppearsWhileWritingIsKept)
{
    Outputs outputs;
    std::string error;
    OutputFile file;
    ASSERT_TRUE(file.open(at("new.txt"), outputs, error)) << error;
    file.write("ours", 4);
    // The path was free at open and is taken before commit. Without force, commit must look again
    // and refuse, and must still remove its own temporary file.
    put("new.txt", "theirs");
    EXPECT_FALSE(file.commit(error));
    EXPECT_EQ(get("new.txt"), "theirs");
    EXPECT_EQ(names(), std::vector<std::string>{"new.txt"});
}

#ifndef _WIN32   // fork and termination signals: POSIX's
// A termination signal during a write removes the temporary file and still ends the program by that
// signal; a handler the program installed itself is left in place.
TEST_F(SafeOutput, ASignalDuringAWriteLeavesNoTemporaryFile)
{
    // The signal has to end a process, so a child takes it. The child leaves through _exit, which
    // skips the fixture's cleanup and the test framework's; 2 means the open failed, 3 that the
    // signal didn't end it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Outputs outputs;
        std::string error;
        OutputFile file;
        if (!file.open(at("big.bin"), outputs, error))
            _exit(2);
        file.write("partial", 7);
        // No destructor runs when a signal ends the process, so the temporary file must be removed
        // while the signal is being handled.
        raise(SIGTERM);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(names().empty());

    const pid_t handled = fork();
    ASSERT_GE(handled, 0);
    if (handled == 0) {
        // Installed before the open, so that an open which replaced the handler would be noticed:
        // the child would then not exit with 4.
        std::signal(SIGTERM, [](int) { _exit(4); });
        Outputs outputs;
        std::string error;
        OutputFile file;
        if (!file.open(at("kept.bin"), outputs, error))
            _exit(2);
        raise(SIGTERM);
        _exit(3);
    }
    ASSERT_EQ(waitpid(handled, &status, 0), handled);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);   // the program's own handler ran
}
#endif

TEST(DisplayWidth, CountsTheColumnsATerminalGives)
{
    using korvex::tool::displayWidth;
    using korvex::tool::padToWidth;
    // Malformed UTF-8 counts one column per byte: "a" and two bytes of a cut sequence make 3. Some
    // literals are split because a hex escape takes in every hex digit that follows, and the "b"
    // would become part of it.
    const struct {
        const char* what;
        std::string text;
        size_t width;
    } cases[] = {
        {"ASCII", "hello.txt", 9},
        {"two-byte letters", "Ääkköset-ñ", 10},
        {"CJK, two columns each", "日本.txt", 8},
        {"Hangul and full-width forms", "한Ａ", 4},
        {"an emoji", "\xF0\x9F\x8E\xB5", 2},
        {"a combining accent adds none", "e\xCC\x81", 1},
        {"a zero-width joiner adds none",
         "a\xE2\x80\x8D"
         "b",
         2},
        {"a lone continuation byte",
         "a\x80"
         "b",
         3},
        {"a sequence cut short", "a\xE6\x97", 3},
        {"an overlong slash", "\xC0\xAF", 2},
        {"a surrogate", "\xED\xA0\x80", 3},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayWidth(c.text), c.width) << c.what;
        // Padding counts columns, not bytes: the CJK name has 10 bytes but 8 columns, so it gains
        // 4 columns. The text itself must stay unchanged in front.
        const std::string padded = padToWidth(c.text, 12);
        EXPECT_EQ(displayWidth(padded), std::max<size_t>(c.width, 12)) << c.what;
        EXPECT_EQ(padded.substr(0, c.text.size()), c.text) << c.what;
    }
    // Text wider than asked for, here 16 columns against 4, is returned whole and not cut.
    EXPECT_EQ(padToWidth("longer than four", 4), "longer than four");
}
