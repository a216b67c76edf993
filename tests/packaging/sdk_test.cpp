// The SDK as a newcomer meets it. Installed into a fresh prefix: `korvex new` writes a project that
// configures with nothing but CMAKE_PREFIX_PATH, builds, and captures drawn pictures and playing
// sound; every installed header stands alone with pkg-config's flags and opens with what it
// offers, and the same intro links through pkg-config; the uninstall leaves nothing of the prefix.
// Against this source tree (add_subdirectory), the same project builds and captures, and the
// subproject configures none of Korvex's tests, benchmarks or fuzzers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/wait.h>

#include "support/png_pixels.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path work = fs::path(KORVEX_BINARY_DIR) / "tests" / "packaging" / "out";

struct Result {
    int status = -1;
    std::string output;   // standard output and error together
};

Result run(const std::string& command)
{
    const testsupport::ProgramRun r = testsupport::runCommand(command + " 2>&1");
    return {r.status, r.out};
}

std::string q(const fs::path& path) { return "'" + path.string() + "'"; }

using testsupport::readFile;
using testsupport::readPngPixels;

std::string frameName(int frame)
{
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", frame);
    return name;
}

// A folder capture of the template at 10 fps: the host's black second, then from frame 12 on
// every picture drawn (almost no black pixel, hundreds of colours) and moving, and the song
// audible after the first second.
void expectTemplateDrawnAndPlaying(const fs::path& frames, int count)
{
    int pngs = 0;
    for (const auto& e : fs::directory_iterator(frames))
        pngs += e.path().extension() == ".png";
    ASSERT_EQ(pngs, count);
    std::vector<uint32_t> previous;
    for (int frame = 12; frame < count; frame += 6) {
        const std::vector<uint32_t> pixels = readPngPixels(frames / frameName(frame));
        ASSERT_EQ(pixels.size(), 320u * 200u) << frameName(frame);
        const auto black = std::count(pixels.begin(), pixels.end(), 0u);
        const std::unordered_set<uint32_t> colours(pixels.begin(), pixels.end());
        EXPECT_LT(black, 640) << frameName(frame) << " is not drawn";
        EXPECT_GT(colours.size(), 500u) << frameName(frame) << " has few colours";
        EXPECT_NE(pixels, previous) << frameName(frame) << " does not move";
        previous = pixels;
    }
    const std::string wav = readFile(frames / "audio.wav");
    ASSERT_GT(wav.size(), 44u + 44100u * 4u);
    int peak = 0;
    for (size_t at = 44 + 44100 * 4; at + 1 < wav.size(); at += 2)
        peak = std::max(peak, std::abs(int(int16_t(uint16_t(uint8_t(wav[at])) | uint16_t(uint8_t(wav[at + 1])) << 8))));
    EXPECT_GT(peak, 4000) << "the song is silent";
}

}   // namespace

TEST(Sdk, NewIntroBuildsAndCapturesAgainstAFreshPrefixAndUninstallsWithoutTrace)
{
    const fs::path prefix = work / "prefix";
    const fs::path project = work / "installed" / "hello";
    fs::remove_all(prefix);
    fs::remove_all(work / "installed");
    fs::create_directories(work / "installed");
    // An install of its own component writes a manifest of its own, so that another install from
    // this build at the same time (and a developer's own install_manifest.txt) stays apart.
    const fs::path manifest = fs::path(KORVEX_BINARY_DIR) / "install_manifest_Unspecified.txt";
    Result install = run(std::string(KORVEX_CMAKE) + " --install " + KORVEX_BINARY_DIR +
                         " --component Unspecified --prefix " + q(prefix));
    ASSERT_EQ(install.status, 0) << install.output;
    for (const char* file : {"bin/korvex", "bin/korvex_songc", "lib/cmake/Korvex/KorvexConfig.cmake",
                             "lib/cmake/Korvex/KorvexIntro.cmake", "lib/pkgconfig/korvex.pc",
                             "lib/libkorvex_hostmain.a", "include/korvex/host/intro.h", "include/korvex/version.h"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;

    Result made = run("cd " + q(work / "installed") + " && " + q(prefix / "bin" / "korvex") + " new hello");
    ASSERT_EQ(made.status, 0) << made.output;
    for (const char* file : {"hello.cpp", "hello.song", "CMakeLists.txt", "README.md", "data/font.ttf"})
        EXPECT_TRUE(fs::is_regular_file(project / file)) << file;
    EXPECT_NE(readFile(project / "README.md").find("CMAKE_PREFIX_PATH=" + prefix.string()), std::string::npos);

    // Configured on the compiler's own default standard: C++20 comes from the package's targets.
    Result configured = run(std::string(KORVEX_CMAKE) + " -S " + q(project) + " -B " + q(project / "build") +
                            " -DCMAKE_PREFIX_PATH=" + q(prefix));
    ASSERT_EQ(configured.status, 0) << configured.output;
    Result built = run(std::string(KORVEX_CMAKE) + " --build " + q(project / "build") + " -j4");
    ASSERT_EQ(built.status, 0) << built.output;
    Result captured = run("cd / && KORVEX_BACKEND=headless " + q(project / "build" / "hello") + " --capture " +
                          q(project / "frames") + " --seconds 5 --fps 10");
    ASSERT_EQ(captured.status, 0) << captured.output;
    expectTemplateDrawnAndPlaying(project / "frames", 50);

    // The song given as the Extended Module and as the module image the build made of it: two more
    // programs of the same sources, which sound as the one built from the song notation.
    const fs::path songs = work / "installed" / "songs";
    fs::create_directories(songs);
    std::ofstream(songs / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(songs LANGUAGES CXX)\nfind_package(Korvex REQUIRED)\n"
           "foreach(form xm mxm)\n  korvex_add_intro(from_${form} SOURCES "
        << (project / "hello.cpp").string() << " DATA " << (project / "data").string() << " SONG "
        << (project / "build" / "hello_song").string() << "/hello.${form})\nendforeach()\n";
    Result songsBuilt =
        run(std::string(KORVEX_CMAKE) + " -S " + q(songs) + " -B " + q(songs / "build") +
            " -DCMAKE_PREFIX_PATH=" + q(prefix) + " && " + KORVEX_CMAKE + " --build " + q(songs / "build") + " -j4");
    ASSERT_EQ(songsBuilt.status, 0) << songsBuilt.output;
    const auto soundOf = [&](const fs::path& program, const fs::path& frames) {
        Result r = run("KORVEX_BACKEND=headless " + q(program) + " --capture " + q(frames) + " --seconds 2 --fps 5");
        EXPECT_EQ(r.status, 0) << r.output;
        return readFile(frames / "audio.wav");
    };
    const std::string fromSong = soundOf(project / "build" / "hello", songs / "song");
    EXPECT_GT(fromSong.size(), 44u);
    EXPECT_EQ(soundOf(songs / "build" / "from_xm", songs / "xm"), fromSong);
    EXPECT_EQ(soundOf(songs / "build" / "from_mxm", songs / "mxm"), fromSong);

    // The installed headers, each alone with the flags pkg-config gives.
    const std::string pkgConfig = "PKG_CONFIG_PATH=" + q(prefix / "lib" / "pkgconfig") + " pkg-config";
    Result flags = run(pkgConfig + " --cflags --libs korvex");
    ASSERT_EQ(flags.status, 0) << flags.output;
    std::string headerList;
    int headers = 0;
    for (const auto& e : fs::recursive_directory_iterator(prefix / "include" / "korvex")) {
        if (e.path().extension() != ".h")
            continue;
        ++headers;
        headerList += e.path().string() + "\n";
        const std::string text = readFile(e.path());
        // A line comment, or the reference's file comment ("/// @file" and what it offers).
        EXPECT_TRUE(text.rfind("// ", 0) == 0 || text.rfind("/// @file\n/// ", 0) == 0)
            << e.path() << " does not open with what it offers";
    }
    EXPECT_GT(headers, 20);
    std::ofstream(work / "installed" / "headers.txt") << headerList;
    Result alone = run("xargs -P 8 -I@ sh -c 'c++ -fsyntax-only -x c++ @ $(" + pkgConfig +
                       " --cflags korvex) || echo \"FAILED: @\"' < " + q(work / "installed" / "headers.txt"));
    EXPECT_EQ(alone.output.find("FAILED"), std::string::npos) << alone.output;

    // The same intro through pkg-config alone, with the placeholder tone for a song, beside the archive
    // the CMake build packed.
    Result linked = run("c++ -o " + q(project / "build" / "hello-pc") + " " + q(project / "hello.cpp") +
                        " '-DKORVEX_INTRO_ARCHIVE=\"hello.pak\"' $(" + pkgConfig + " --cflags --libs korvex)");
    ASSERT_EQ(linked.status, 0) << linked.output;
    Result pcCaptured = run("KORVEX_BACKEND=headless " + q(project / "build" / "hello-pc") + " --capture " +
                            q(project / "frames-pc") + " --seconds 2 --fps 10");
    EXPECT_EQ(pcCaptured.status, 0) << pcCaptured.output;
    const std::vector<uint32_t> pcFrame = readPngPixels(project / "frames-pc" / frameName(15));
    EXPECT_GT(std::unordered_set<uint32_t>(pcFrame.begin(), pcFrame.end()).size(), 500u);

    Result uninstall = run(std::string(KORVEX_CMAKE) + " -DMANIFEST=" + q(manifest) + " -P " + KORVEX_SOURCE_DIR +
                           "/packaging/uninstall.cmake");
    EXPECT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_FALSE(fs::exists(prefix)) << "the uninstall left files or folders in " << prefix;
}

TEST(Sdk, NewIntroBuildsOnASourceTreeWithoutKorvexsTests)
{
    const fs::path project = work / "tree" / "hello";
    fs::remove_all(work / "tree");
    fs::create_directories(work / "tree");
    Result made = run("cd " + q(work / "tree") + " && " + KORVEX_TOOLBOX + " new hello");
    ASSERT_EQ(made.status, 0) << made.output;
    Result configured = run(std::string(KORVEX_CMAKE) + " -S " + q(project) + " -B " + q(project / "build") +
                            " -DKORVEX_SOURCE_DIR=" + KORVEX_SOURCE_DIR);
    ASSERT_EQ(configured.status, 0) << configured.output;
    for (const char* folder : {"tests", "bench", "fuzz", "intros"})
        EXPECT_FALSE(fs::exists(project / "build" / "korvex" / folder)) << folder << " is configured in a subproject";
    Result built = run(std::string(KORVEX_CMAKE) + " --build " + q(project / "build") + " -j4 --target hello");
    ASSERT_EQ(built.status, 0) << built.output;
    Result captured = run("KORVEX_BACKEND=headless " + q(project / "build" / "hello") + " --capture " +
                          q(project / "frames") + " --seconds 3 --fps 10");
    ASSERT_EQ(captured.status, 0) << captured.output;
    expectTemplateDrawnAndPlaying(project / "frames", 30);
}

// What `korvex new` refuses: a name that is no file name, CMake target and C string alike, or that
// clashes with CMake's or Korvex's own targets (status 2, one line); a folder that holds something,
// and a font that is not there (status 1, one line): each leaves the disk as it was.
TEST(Sdk, NewRefusesWhatItCannotMakeAndLeavesNothing)
{
    const fs::path dir = work / "refused";
    fs::remove_all(dir);
    fs::create_directories(dir / "full");
    std::ofstream(dir / "full" / "notes.txt") << "kept\n";
    struct Case {
        const char* args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"new 9lives", 2, "must start with a letter"},
        {"new 'two words'", 2, "only letters, digits"},
        {"new a/b", 2, "only letters, digits"},
        {"new test", 2, "CMake keeps for itself"},
        {"new KorvexDemo", 2, "clash with Korvex's own targets"},
        {"new", 2, "give NAME"},
        {"new hello full", 1, "exists and is not an empty folder"},
        {"new --font missing.ttf hello fresh", 1, "no font file"},
    };
    for (const Case& c : cases) {
        Result r = run("cd " + q(dir) + " && " + KORVEX_TOOLBOX + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.args << ": " << r.output;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        left.push_back(fs::relative(e.path(), dir).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"full", "full/notes.txt"}));
}
