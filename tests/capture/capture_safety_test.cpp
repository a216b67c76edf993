// What a capture may touch: never a file it did not write. An earlier capture or an existing video
// needs --force, and then only the names the new capture writes change; links are followed only
// where the user named them; a second capture into the same place is refused while the first runs;
// the frames of a video are checked even without ffprobe; an endless input or a fifo as the archive
// neither stalls nor blocks the intro.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Each test in a folder of its own: ctest runs them side by side.
fs::path work;
const std::string intro = KORVEX_INTRO_BINARY;

struct Result {
    int status = -1;
    std::string output;   // standard output and error together
};

Result run(const std::string& command)
{
    const testsupport::ProgramRun r = testsupport::runCommand("cd " + work.string() + " && " + command + " 2>&1");
    return {r.status, r.out};
}

using testsupport::readFile;

// Every name under the folder (links not followed) with what it holds: a link's target, a file's
// first bytes, "/" for a folder.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out.push_back(name + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_directory())
            out.push_back(name + "/");
        else
            out.push_back(name + " = " + readFile(it->path()).substr(0, 4));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool have(const char* program) { return run(std::string("command -v ") + program + " >/dev/null").status == 0; }

void fresh()
{
    work = fs::path(KORVEX_BINARY_DIR) / "tests" / "capture" / "safety" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(work);
    fs::create_directories(work);
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}   // namespace

// Each case: what is there before, the capture's words, and what must be there after (every name
// in the working folder). A refusal is one line and status 1 and changes nothing.
TEST(CaptureSafety, WritesNothingItMayNotAndFollowsLinksOnlyWhereNamed)
{
    struct Case {
        const char* what;
        const char* before;   // shell commands run in the working folder
        const char* words;
        int status;
        const char* message;              // in the output
        std::vector<std::string> after;   // tree() of the working folder; empty: not compared
        bool video = false;
    } cases[] = {
        {"an earlier capture without --force",
         "mkdir c; echo mine > c/000500.png; echo mine > c/audio.wav",
         "--capture c --seconds 2 --fps 2",
         1,
         "c: holds an earlier capture (000500.png and 1 more); --force",
         {"c/", "c/000500.png = mine", "c/audio.wav = mine"}},
        {"an earlier capture with --force",
         "mkdir c; echo mine > c/000500.png; echo mine > c/audio.wav",
         "--capture c --seconds 1 --fps 2 --force",
         0,
         "1 numbered picture of an earlier capture past the last",
         {"c/", "c/000000.png = \x89PNG", "c/000001.png = \x89PNG", "c/000500.png = mine", "c/audio.wav = RIFF"}},
        {"a link inside the folder is replaced, never followed",
         "mkdir c; echo mine > outside; ln -s ../outside c/000000.png",
         "--capture c --seconds 1 --fps 1 --force",
         0,
         "1 frames",
         {"c/", "c/000000.png = \x89PNG", "c/audio.wav = RIFF", "outside = mine"}},
        {"a link to nothing as the folder",
         "ln -s nowhere d5",
         "--capture d5 --seconds 1 --fps 1",
         1,
         "d5: a symbolic link to nothing; refused",
         {"d5 -> nowhere"}},
        {"a link to a folder is the folder",
         "mkdir real; ln -s real l",
         "--capture l --seconds 1 --fps 1",
         0,
         "1 frames",
         {"l -> real", "real/", "real/000000.png = \x89PNG", "real/audio.wav = RIFF"}},
        {"a file where the folder would go",
         "echo mine > plain",
         "--capture plain --seconds 1 --fps 1",
         1,
         "plain: exists and is not a folder",
         {"plain = mine"}},
        {"an existing video without --force",
         "echo precious > keep.mkv",
         "--capture keep.mkv --seconds 1 --fps 2",
         1,
         "keep.mkv: exists (--force replaces it)",
         {"keep.mkv = prec"},
         true},
        {"an existing video with --force",
         "echo precious > keep.mkv",
         "--capture keep.mkv --seconds 1 --fps 2 --force",
         0,
         "2 frames",
         {"keep.mkv = \x1a\x45\xdf\xa3"},
         true},
        {"a link to nothing as the video",
         "ln -s t4.mkv d4.mkv",
         "--capture d4.mkv --seconds 1 --fps 2",
         1,
         "d4.mkv: a symbolic link to nothing; refused",
         {"d4.mkv -> t4.mkv"},
         true},
        {"a link to a video: its target replaced, the link kept",
         "echo other > t6.mkv; ln -s t6.mkv l6.mkv",
         "--capture l6.mkv --seconds 1 --fps 2 --force",
         0,
         "2 frames",
         {"l6.mkv -> t6.mkv", "t6.mkv = \x1a\x45\xdf\xa3"},
         true},
        {"a link to a video without --force",
         "echo other > t6.mkv; ln -s t6.mkv l6.mkv",
         "--capture l6.mkv --seconds 1 --fps 2",
         1,
         "l6.mkv: exists (--force replaces it)",
         {"l6.mkv -> t6.mkv", "t6.mkv = othe"},
         true},
        {"a device as the video",
         "ln -s /dev/null n.mkv",
         "--capture n.mkv --seconds 1 --fps 2 --force",
         1,
         "n.mkv: not a regular file",
         {"n.mkv -> /dev/null"},
         true},
    };
    fresh();
    const bool ffmpeg = have("ffmpeg");
    for (const Case& c : cases) {
        if (c.video && !ffmpeg)
            continue;
        fresh();
        ASSERT_EQ(run(c.before).status, 0) << c.what;
        const Result r = run("KORVEX_BACKEND=headless " + intro + " " + c.words);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
        if (c.status != 0) {
            EXPECT_EQ(lines(r.output), 1) << c.what << ": " << r.output;
        }
        EXPECT_EQ(tree(work), c.after) << c.what << ": " << r.output;
    }
}

// Two captures into one folder (or one video) at once: the second is refused while the first
// runs, and the first keeps every frame. A lock left by a capture that was killed blocks nothing.
TEST(CaptureSafety, SecondCaptureIntoTheSamePlaceIsRefused)
{
    for (const char* out : {"two", "two.mkv"}) {
        fresh();
        if (fs::path(out).extension() == ".mkv" && !have("ffmpeg"))
            continue;
        auto first = std::async(std::launch::async, [&] {
            return run("KORVEX_BACKEND=headless " + intro + " --capture " + out + " --seconds 8 --fps 30");
        });
        // The second starts once the first has begun writing.
        for (int i = 0;
             i < 500 && !fs::exists(work / (std::string(out) == "two" ? "two/000001.png" : ".two.mkv.capture-lock"));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const Result second =
            run("KORVEX_BACKEND=headless " + intro + " --capture " + out + " --seconds 2 --fps 30 --force");
        const Result r = first.get();
        EXPECT_EQ(r.status, 0) << out << ": " << r.output;
        EXPECT_EQ(second.status, 1) << out << ": " << second.output;
        EXPECT_NE(second.output.find("another capture is writing"), std::string::npos) << second.output;
        if (std::string(out) == "two") {
            EXPECT_EQ(tree(work).size(), 1u + 240 + 1) << "the first capture's frames and sound, nothing else";
            EXPECT_TRUE(fs::exists(work / "two/000239.png"));
        }
    }
    fresh();
    fs::create_directories(work / "stale");
    std::ofstream(work / "stale" / ".korvex-capture.lock") << "";
    const Result r = run("KORVEX_BACKEND=headless " + intro + " --capture stale --seconds 1 --fps 1");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Without ffprobe the frames of a video are counted by ffmpeg: a whole video passes, a short one
// fails as it does with ffprobe, and nothing is reported written unchecked.
TEST(CaptureSafety, VideoFramesAreCheckedWithoutFfprobe)
{
    fresh();
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string ffmpeg = run("command -v ffmpeg").output.substr(0, run("command -v ffmpeg").output.find('\n'));
    const fs::path bin = work / "bin";
    fs::create_directories(bin);
    struct Case {
        const char* what;
        std::string script;
        int status;
        const char* message;
    } cases[] = {
        {"the real ffmpeg", "exec " + ffmpeg + " \"$@\"", 0, "valdomira: capture: 10 frames"},
        {"muxes half the frames",
         "for a; do out=$a; done\ncase $out in *.part-video.mkv|-) exec " + ffmpeg + " \"$@\";; esac\nexec " + ffmpeg +
             " -t 0.5 \"$@\"",
         1, " of the 10 frames to"},
        {"cannot list the packets", "case \"$*\" in *framecrc*) exit 1;; esac\nexec " + ffmpeg + " \"$@\"", 1,
         "an unreadable file"},
    };
    for (const Case& c : cases) {
        std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n" << c.script << "\n";
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        fs::remove(work / "v.mkv");
        // PATH holds nothing but this ffmpeg: no ffprobe.
        const Result r =
            run("PATH=" + bin.string() + " KORVEX_BACKEND=headless " + intro + " --capture v.mkv --seconds 1 --fps 10");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
        EXPECT_EQ(fs::exists(work / "v.mkv"), c.status == 0) << c.what;
    }
}

// An input that never ends (/dev/zero, /dev/urandom) costs a bounded read per pass: the capture
// runs to its end, and junk is reported once, then counted. A fifo named as the archive fails at
// once instead of waiting for a writer.
TEST(CaptureSafety, EndlessInputAndFifoArchiveNeitherStallNorBlock)
{
    for (const char* input : {"/dev/zero", "/dev/urandom"}) {
        fresh();
        const Result r = run(std::string("KORVEX_HEADLESS_INPUT=") + input + " KORVEX_BACKEND=headless timeout 60 " +
                             intro + " --capture hz --seconds 3 --fps 5");
        EXPECT_EQ(r.status, 0) << input << ": " << r.output.substr(0, 2000);
        EXPECT_NE(r.output.find("15 frames"), std::string::npos) << input << ": " << r.output.substr(0, 2000);
        EXPECT_LE(lines(r.output), 3) << input << ": " << r.output.substr(0, 2000);
    }
    fresh();
    fs::create_directories(work / "ff");
    fs::copy_file(intro, work / "ff" / "valdomira");
    ASSERT_EQ(run("mkfifo ff/valdo21.pak").status, 0);
    const Result r = run("KORVEX_BACKEND=headless timeout 20 ff/valdomira --capture ffc --seconds 1 --fps 1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error opening data file"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(work / "ffc")) << "the failed capture left its folder";
}
