// The intro's executable captured end to end: two captures byte for byte the same, exact frame
// counts and sound lengths, the black first second and the song's start, the .mkv as ffprobe sees
// it, pictures sized for upload, the progress line on a terminal, captures whose files cannot be
// written or that ffmpeg does not write, the one-line errors of bad options, and installing.
#include "support/png_pixels.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path work = fs::path(KORVEX_BINARY_DIR) / "tests" / "capture" / "out";

struct Result {
    int status = -1;
    std::string output;   // standard output and error together
};

Result run(const std::string& command)
{
    const testsupport::ProgramRun r = testsupport::runCommand(command + " 2>&1");
    return {r.status, r.out};
}

Result capture(const fs::path& out, int seconds, int fps)
{
    return run(std::string(KORVEX_INTRO_BINARY) + " --capture " + out.string() + " --seconds " +
               std::to_string(seconds) + " --fps " + std::to_string(fps));
}

using testsupport::readFile;

using testsupport::readPngPixels;

size_t pngCount(const fs::path& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().extension() == ".png";
    return n;
}

// Largest absolute 16-bit sample from sound frame `from` on, in a WAV written by the capture.
int peakFrom(const std::string& wav, size_t from)
{
    int peak = 0;
    for (size_t at = 44 + from * 4; at + 1 < wav.size(); at += 2) {
        int v = int16_t(uint16_t(uint8_t(wav[at])) | uint16_t(uint8_t(wav[at + 1])) << 8);
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

}   // namespace

// Twelve seconds reach past the credits into the song: two captures run side by side (so each sees
// a different load on the machine) and still give the same bytes.
TEST(IntroCapture, TwoFolderCapturesAreIdenticalAndExact)
{
    const fs::path a = work / "a", b = work / "b";
    fs::create_directories(work);
    fs::remove_all(a);
    fs::remove_all(b);
    auto first = std::async(std::launch::async, [&] { return capture(a, 12, 30); });
    Result second = capture(b, 12, 30);
    Result firstRun = first.get();
    ASSERT_EQ(firstRun.status, 0) << firstRun.output;
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_NE(firstRun.output.find("360 frames at 30 fps and 529200 sound frames"), std::string::npos)
        << firstRun.output;

    EXPECT_EQ(pngCount(a), 360u);
    const std::string wavA = readFile(a / "audio.wav"), wavB = readFile(b / "audio.wav");
    EXPECT_EQ(wavA.size(), 44u + 12u * 44100u * 4u);
    EXPECT_TRUE(wavA == wavB) << "the sound differs";
    for (int k = 0; k < 360; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d.png", k);
        ASSERT_TRUE(readFile(a / name) == readFile(b / name)) << "frame " << k << " differs";
    }

    // The first second is black; the credits show from the first frames after the loading.
    for (int k : {0, 15, 29}) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d.png", k);
        auto f = readPngPixels(a / name);
        ASSERT_EQ(f.size(), 64000u);
        EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](uint32_t p) { return p == 0; })) << "frame " << k;
    }
    auto credits = readPngPixels(a / "000060.png");
    EXPECT_TRUE(std::any_of(credits.begin(), credits.end(), [](uint32_t p) { return p != 0; }));
    // Silence until the song, which the ring plays from about 11.4 s on.
    EXPECT_EQ(peakFrom(wavA.substr(0, 44 + 11 * 44100 * 4), 0), 0);
    EXPECT_GT(peakFrom(wavA, 44100 * 23 / 2), 1000);
}

// The video form: the right length and frame count, a 4:3 display aspect, every sound frame.
TEST(IntroCapture, MatroskaHasItsLengthAndAspect)
{
    if (run("ffprobe -version").status != 0)
        GTEST_SKIP() << "ffprobe is not installed";
    const fs::path out = work / "clip.mkv";
    fs::create_directories(work);
    fs::remove(out);   // a capture writes over no earlier one
    Result r = capture(out, 2, 60);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("capture: frame"), std::string::npos) << "progress shown in a pipe: " << r.output;
    Result probe =
        run("ffprobe -v error -count_frames -show_entries "
            "format=duration:stream=codec_type,display_aspect_ratio,nb_read_frames,sample_rate -of compact " +
            out.string());
    EXPECT_NE(probe.output.find("codec_type=video|display_aspect_ratio=4:3|nb_read_frames=120"), std::string::npos)
        << probe.output;
    EXPECT_NE(probe.output.find("codec_type=audio|sample_rate=44100"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("duration=2.000000"), std::string::npos) << probe.output;
    Result pcm = run("ffmpeg -v error -i " + out.string() + " -f s16le - | wc -c");
    EXPECT_EQ(std::stoul(pcm.output), 2u * 44100u * 4u);
    EXPECT_FALSE(fs::exists(out.string() + ".part-video.mkv"));
    EXPECT_FALSE(fs::exists(out.string() + ".part-audio.pcm"));
}

// Pictures for sites that ignore a display aspect: square pixels, the size asked for, 4:3 inside it.
struct UploadCase {
    const char* options;
    const char* output;
    const char* probed;   // what ffprobe reports of the video stream; "" for a folder of PNGs
    int width, height;
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << '"' << c.options << '"'; }

class IntroUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(IntroUpload, PicturesHaveTheirSizeAndSquarePixels)
{
    const UploadCase& c = GetParam();
    const bool folder = *c.probed == '\0';
    if (!folder && run("ffprobe -version").status != 0)
        GTEST_SKIP() << "ffprobe is not installed";
    fs::create_directories(work);
    const fs::path out = work / c.output;
    fs::remove_all(out);
    Result r =
        run(std::string(KORVEX_INTRO_BINARY) + " --capture " + out.string() + " --seconds 1 --fps 10 " + c.options);
    ASSERT_EQ(r.status, 0) << r.output;
    if (folder) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, (out / "000009.png").c_str()));
        EXPECT_EQ(int(image.width), c.width);
        EXPECT_EQ(int(image.height), c.height);
        png_image_free(&image);
        return;
    }
    Result probe = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                       "stream=width,height,sample_aspect_ratio,display_aspect_ratio,nb_read_frames -of compact " +
                       out.string());
    EXPECT_NE(probe.output.find(c.probed), std::string::npos) << probe.output;
}

INSTANTIATE_TEST_SUITE_P(
    Capture, IntroUpload,
    ::testing::Values(
        UploadCase{"--scale 2", "scale2.mkv",
                   "width=640|height=480|sample_aspect_ratio=1:1|display_aspect_ratio=4:3|nb_read_frames=10", 0, 0},
        UploadCase{"--size 1440x1080", "size1080.mkv",
                   "width=1440|height=1080|sample_aspect_ratio=1:1|display_aspect_ratio=4:3|nb_read_frames=10", 0, 0},
        UploadCase{"--size=1920x1080", "wide.mp4",
                   "width=1920|height=1080|sample_aspect_ratio=1:1|display_aspect_ratio=16:9|nb_read_frames=10", 0, 0},
        UploadCase{"--scale 3", "scale3", "", 960, 720}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// On a terminal the capture shows its progress on one line rewritten in place, ended by a newline
// before the summary; in a pipe it shows none (see MatroskaHasItsLengthAndAspect).
TEST(IntroCapture, ProgressOnATerminal)
{
    if (run("script --version").status != 0)
        GTEST_SKIP() << "script (bsdutils) is not installed";
    fs::create_directories(work);
    const fs::path out = work / "progress";
    fs::remove_all(out);   // a capture writes over no earlier one
    Result r = run("script -qec '" + std::string(KORVEX_INTRO_BINARY) + " --capture " + out.string() +
                   " --seconds 2 --fps 10' /dev/null </dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t last = r.output.rfind("\rcapture: frame 20/20  time 0:00:02.00/0:00:02.00  speed ");
    ASSERT_NE(last, std::string::npos) << r.output;
    const size_t summary = r.output.find("valdomira: capture: 20 frames");
    ASSERT_NE(summary, std::string::npos) << r.output;
    EXPECT_LT(last, summary);
    EXPECT_EQ(r.output.substr(0, last).find('\n'), std::string::npos) << "the progress took more than one line";
    EXPECT_NE(r.output.substr(last, summary - last).find('\n'), std::string::npos) << "no newline after the progress";
}

// An ffmpeg that ends well is not taken at its word: a file it did not write, or wrote short, is
// a failed capture, and nothing of it is left behind.
TEST(IntroCapture, VideoThatFfmpegDidNotWriteFails)
{
    const Result which = run("command -v ffmpeg");
    if (which.status != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string ffmpeg = which.output.substr(0, which.output.find('\n'));
    struct Case {
        const char* what;
        std::string script;   // the ffmpeg that the capture runs
        const char* message;
    } cases[] = {
        {"exits 0, writes nothing", "cat >/dev/null; exit 0", "ffmpeg reported success but wrote no"},
        {"leaves an empty file", "for a; do out=$a; done; cat >/dev/null; : > \"$out\"",
         "ffmpeg reported success but wrote no"},
        // Encodes as asked but muxes only the first half second of the video.
        {"muxes half the frames",
         "for a; do out=$a; done\ncase $out in *.part-video.mkv) exec " + ffmpeg + " \"$@\";; esac\nexec " + ffmpeg +
             " -t 0.5 \"$@\"",
         " of the 10 frames to"},
    };
    for (const Case& c : cases) {
        const fs::path bin = work / "fake-ffmpeg";
        fs::remove_all(bin);
        fs::create_directories(bin);
        std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n" << c.script << "\n";
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        const fs::path out = work / "unwritten.mkv";
        fs::remove(out);
        Result r = run("PATH=" + bin.string() + ":\"$PATH\" " + KORVEX_INTRO_BINARY + " --capture " + out.string() +
                       " --seconds 1 --fps 10");
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.what;
        EXPECT_FALSE(fs::exists(out.string() + ".part-video.mkv")) << c.what;
        EXPECT_FALSE(fs::exists(out.string() + ".part-audio.pcm")) << c.what;
    }
}

// Ctrl+C on a terminal signals the whole foreground process group: the capture ends in order and
// keeps what it recorded, because the encoder, in a group of its own, is not interrupted under it.
TEST(IntroCapture, InterruptedVideoKeepsWhatItRecorded)
{
    if (run("ffprobe -version").status != 0)
        GTEST_SKIP() << "ffprobe is not installed";
    fs::create_directories(work);
    const fs::path out = work / "interrupted.mkv";
    fs::remove(out);
    // The capture in a process group of its own, as a shell puts a terminal's foreground job.
    const fs::path log = work / "interrupted.out";
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "a", stderr);
        execl(KORVEX_INTRO_BINARY, KORVEX_INTRO_BINARY, "--capture", out.c_str(), "--seconds", "600", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    setpgid(pid, pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));   // into the capture, far from its end
    kill(-pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(log)};
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string ended = "the program ended before its capture did: ";
    const size_t at = r.output.find(ended);
    ASSERT_NE(at, std::string::npos) << r.output;
    const unsigned long frames = std::stoul(r.output.substr(at + ended.size()));
    EXPECT_GT(frames, 0u);
    Result probe = run("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                       "-of csv=p=0 " +
                       out.string());
    EXPECT_EQ(probe.output, std::to_string(frames) + "\n") << r.output;
}

// A folder capture whose disk fills (a file size limit stops audio.wav) fails and removes the
// frames and the sound it wrote; what else was in the folder stays, an earlier capture's files
// written over with --force included.
TEST(IntroCapture, FolderCaptureThatCannotWriteRemovesItsFiles)
{
    for (const bool force : {false, true}) {
        const fs::path out = work / "full";
        fs::remove_all(out);
        fs::create_directories(out);
        std::ofstream(out / "notes.txt") << "not the capture's\n";
        if (force)
            std::ofstream(out / "000001.png") << "an earlier capture's\n";
        // ulimit -f counts blocks of 512 bytes in sh: 64 KiB, past the first frames, short of the sound.
        Result r = run("ulimit -f 128; " + std::string(KORVEX_INTRO_BINARY) + " --capture " + out.string() +
                       " --seconds 2 --fps 5" + (force ? " --force" : ""));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("cannot write " + (out / "audio.wav").string()), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("removed"), std::string::npos) << r.output;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        const std::vector<std::string> kept =
            force ? std::vector<std::string>{"000001.png", "notes.txt"} : std::vector<std::string>{"notes.txt"};
        EXPECT_EQ(left, kept);
        if (force) {
            EXPECT_EQ(readFile(out / "000001.png"), "an earlier capture's\n");
        }
    }
}

// An install into a fresh prefix and the uninstall after it: the link in bin/ runs the intro,
// which finds its archive beside its real path (a capture of two seconds gets past the loading
// only with the archive); the toolbox, the man pages, the icons and the desktop entry are there,
// the binaries stripped, the entry and the pages clean for their checkers; the uninstall leaves
// nothing of the prefix.
TEST(IntroInstall, InstallsIntoAFreshPrefixAndUninstallsWithoutTrace)
{
    const fs::path prefix = work / "prefix";
    fs::remove_all(prefix);
    fs::create_directories(work);   // run alone, no capture before it has made the folder
    // The install writes the build's manifest; a developer's own is put back afterwards.
    const fs::path manifest = fs::path(KORVEX_BINARY_DIR) / "install_manifest.txt";
    const fs::path kept = work / "install_manifest.kept";
    fs::remove(kept);
    if (fs::exists(manifest))
        fs::copy_file(manifest, kept);
    struct PutBack {
        fs::path from, to;
        ~PutBack()
        {
            if (fs::exists(from))
                fs::rename(from, to);
        }
    } putBack{kept, manifest};

    Result install =
        run(std::string(KORVEX_CMAKE) + " --install " + KORVEX_BINARY_DIR + " --strip --prefix " + prefix.string());
    ASSERT_EQ(install.status, 0) << install.output;
    EXPECT_TRUE(fs::is_symlink(prefix / "bin" / "valdomira"));
    EXPECT_TRUE(fs::exists(prefix / "lib" / "valdomira" / "valdo21.pak"));
    for (const char* file :
         {"bin/korvex", "share/man/man6/valdomira.6", "share/man/man1/korvex.1",
          "share/icons/hicolor/256x256/apps/valdomira.png", "share/icons/hicolor/48x48/apps/valdomira.png"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    const std::string entry = readFile(prefix / "share" / "applications" / "valdomira.desktop");
    EXPECT_NE(entry.find("Exec=" + prefix.string() + "/bin/valdomira"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=valdomira\n"), std::string::npos) << entry;
    const std::string listed = readFile(manifest);
    for (const char* file : {"/bin/valdomira", "/bin/korvex", "/share/applications/valdomira.desktop"})
        EXPECT_NE(listed.find(prefix.string() + file), std::string::npos) << file << " is not in the manifest";

    if (run("desktop-file-validate --help").status == 0) {
        Result valid = run("desktop-file-validate " + (prefix / "share/applications/valdomira.desktop").string());
        EXPECT_TRUE(valid.status == 0 && valid.output.empty()) << valid.output;
    }
    if (run("man --version").status == 0)
        for (const char* page : {"share/man/man6/valdomira.6", "share/man/man1/korvex.1"}) {
            Result shown = run("man -l --warnings -E UTF-8 " + (prefix / page).string() + " >/dev/null");
            EXPECT_TRUE(shown.status == 0 && shown.output.empty()) << page << ": " << shown.output;
        }
    if (run("readelf --version").status == 0)
        for (const char* binary : {"bin/korvex", "lib/valdomira/valdomira"}) {
            Result sections = run("readelf -S " + (prefix / binary).string());
            EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << binary << " is not stripped";
        }

    fs::remove_all(work / "installed");   // a capture writes over no earlier one
    Result r = run("cd / && " + (prefix / "bin" / "valdomira").string() + " --capture " +
                   (work / "installed").string() + " --seconds 2 --fps 5");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Error opening data file"), std::string::npos) << r.output;
    EXPECT_EQ(pngCount(work / "installed"), 10u);

    Result uninstall = run(std::string(KORVEX_CMAKE) + " -DMANIFEST=" + manifest.string() + " -P " + KORVEX_SOURCE_DIR +
                           "/packaging/uninstall.cmake");
    EXPECT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_FALSE(fs::exists(prefix)) << "the uninstall left files or folders in " << prefix;
}

struct OptionCase {
    const char* args;
    int status;
    const char* message;
    const char* env = "";   // put before the command
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << '"' << c.args << '"'; }

class IntroOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(IntroOptions, RefusesWithOneLine)
{
    const OptionCase& c = GetParam();
    Result r = run(std::string(c.env) + " " + KORVEX_INTRO_BINARY + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    if (c.status == 2) {   // a usage error: one line that points at --help
        EXPECT_NE(r.output.find("(see 'valdomira --help')"), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Capture, IntroOptions,
    ::testing::Values(
        OptionCase{"--help", 0, "--capture OUT"},
        OptionCase{"--capture x --seconds 0", 2, "--seconds takes a whole number"},
        OptionCase{"--capture x --fps sixty", 2, "--fps takes a whole number"},
        OptionCase{"--seconds 5", 2, "--seconds needs --capture"},
        OptionCase{"--capture", 2, "--capture needs a value"},
        OptionCase{"--fullscreen", 2, "unknown option --fullscreen"},
        OptionCase{"--capture /tmp/korvex-capture-test.avi --seconds 1", 1, "a .mkv or .mp4 file, or a folder"},
        OptionCase{"--version", 0, "valdomira 0."}, OptionCase{"foo", 2, "takes no word \"foo\""},
        OptionCase{"-log", 2, "unknown option -log"},   // the intro does not read its own words
        OptionCase{"-log --version", 0, "valdomira 0.", "KORVEX_IGNORE_COMMAND_LINE=0"},
        OptionCase{"--help=yes", 2, "--help takes no value"},
        OptionCase{"--capture=x --size=640by480", 2, "--size takes WIDTHxHEIGHT"},
        OptionCase{"--capture x --scale 2 --size 640x480", 2, "give one of them"},
        OptionCase{"--capture=/tmp/korvex-capture-test.avi --seconds=1", 1, "a .mkv or .mp4 file"},
        OptionCase{"--capture /tmp/korvex-no-such-folder/c.mkv --seconds 1", 1, "no folder /tmp/korvex-no-such-folder"},
        OptionCase{"--capture /tmp/korvex-capture-day --seconds 86400", 1, "holds at most 24347 seconds"},
        OptionCase{"--capture /tmp/korvex-capture-odd.mkv --size 641x480", 1, "even width and height"},
        OptionCase{"--force", 2, "--force needs --capture"},
        OptionCase{"--capture x --force=yes", 2, "--force takes no value"},
        OptionCase{"$(printf -- '--x\\033]0;title\\007')", 2, "unknown option --x\\x1B]0;title\\x07"},
        // Without a display, nothing to capture to and no backend asked for: how to watch it.
        OptionCase{"", 1, "--capture", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u KORVEX_BACKEND"}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });
