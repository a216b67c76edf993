// The headless input's lines: the three words as messages however the bytes arrive, a line longer
// than 64 bytes or one that names nothing reported once (escaped) and then only counted; and the
// system layer's locks and regular-file opens that the capture and the archive rely on.
#include "platform/headless/input_lines.h"
#include "platform/system.h"

#include "support/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(HeadlessInput, LinesBecomeMessagesAndJunkIsReportedOnce)
{
    struct Case {
        std::string bytes;
        std::vector<uint32_t> messages;
        uint64_t bad;
        const char* report;   // in the first report; "" for none
    } cases[] = {
        {"escape\nalt+enter\nclose\n", {WM_KEYDOWN, WM_SYSKEYDOWN, WM_CLOSE}, 0, ""},
        {"escape", {}, 0, ""},   // not a line until its newline
        {"\n\n\nclose\n", {WM_CLOSE}, 0, ""},
        {"Escape\nescape \nescape\n", {WM_KEYDOWN}, 2, "unknown input \"Escape\""},
        {"\x1b]0;title\x07\nclose\n", {WM_CLOSE}, 1, "unknown input \"\\x1B]0;title\\x07\""},
        {std::string(64, 'x') + "\n", {}, 1, "unknown input \"xxxx"},
        // A long line that starts as a word is still junk, and so is the rest of it.
        {"escape" + std::string(100, ' ') + "\nescape\n", {WM_KEYDOWN}, 1, "(longer than 64 bytes)"},
        {std::string(100000, '\0') + "\n" + std::string(5, '\n') + "close\n", {WM_CLOSE}, 1, "\\x00\\x00"},
        // A lowercase letter alone is that key; two are no word.
        {"p\naa\nbb\ncc\ndd\n", {WM_KEYDOWN}, 4, "unknown input \"aa\""},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size()}) {
            SCOPED_TRACE(c.bytes.substr(0, 40) + " in pieces of " + std::to_string(piece));
            detail::InputLines lines;
            std::vector<Message> messages;
            std::string report;
            int reports = 0;
            for (size_t at = 0; at < c.bytes.size(); at += piece) {
                lines.feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at), messages);
                if (std::string r = lines.takeReport(); !r.empty()) {
                    report = r;
                    ++reports;
                }
            }
            std::vector<uint32_t> got;
            for (const Message& m : messages)
                got.push_back(m.message);
            EXPECT_EQ(got, c.messages);
            EXPECT_EQ(lines.bad(), c.bad);
            EXPECT_EQ(lines.ignored(), c.bad > 0 ? c.bad - 1 : 0);
            EXPECT_EQ(reports, c.bad > 0 ? 1 : 0);
            EXPECT_NE(report.find(c.report), std::string::npos) << report;
            EXPECT_LT(report.size(), 400u);
        }
    }
}

TEST(CaptureFiles, LocksAreExclusiveAndOnlyRegularFilesOpen)
{
    const fs::path dir = fs::temp_directory_path() / ("korvex-lock-" + std::to_string(testsystem::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string lock = (dir / "lock").string();
    bool created = false, again = true;
    const int64_t held = sys::lockFile(lock.c_str(), created);
    ASSERT_GE(held, 0);
    EXPECT_TRUE(created);
    // A second holder, even in this process (a lock is held per open file, as another process's).
    EXPECT_LT(sys::lockFile(lock.c_str(), again), 0);
    EXPECT_EQ(errno, EBUSY);
    sys::unlockFile(held, lock.c_str(), created);
    EXPECT_FALSE(fs::exists(lock));
    // A lock file someone else left is used and left as it was.
    std::ofstream(lock) << "left";
    const int64_t second = sys::lockFile(lock.c_str(), again);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(again);
    sys::unlockFile(second, lock.c_str(), again);
    EXPECT_TRUE(fs::exists(lock));

    const std::string file = (dir / "file").string();
    std::ofstream(file) << "x";
    std::FILE* f = sys::openRegularFile(file.c_str());
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(sys::openRegularFile(dir.string().c_str()), nullptr);
    EXPECT_EQ(sys::openRegularFile((dir / "missing").string().c_str()), nullptr);
    EXPECT_EQ(sys::createNewFile(file.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
#ifndef _WIN32
    // A fifo nobody writes fails at once; a dangling link is an existing name to an exclusive create.
    ASSERT_EQ(testsystem::runShell("mkfifo " + (dir / "fifo").string()), 0);
    EXPECT_EQ(sys::openRegularFile((dir / "fifo").string().c_str()), nullptr);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(sys::createNewFile((dir / "dangling").string().c_str()), -1);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
#endif
    fs::remove_all(dir);
}
