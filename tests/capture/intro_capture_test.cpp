// The intro's executable captured end to end: two captures byte for byte the same, exact frame
// counts and sound lengths, the black first second and the song's start, the .mkv as ffprobe sees
// it, and the one-line errors of bad options.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

const fs::path work = fs::path(KORVEX_BINARY_DIR) / "tests" / "capture" / "out";

struct Result {
    int status = -1;
    std::string output;   // standard output and error together
};

Result run(const std::string& command)
{
    Result r;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) r.output.append(buffer.data(), n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result capture(const fs::path& out, int seconds, int fps)
{
    return run(std::string(KORVEX_INTRO_BINARY) + " --capture " + out.string() + " --seconds " +
               std::to_string(seconds) + " --fps " + std::to_string(fps));
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pixels of a captured PNG as 0xRRGGBB; empty when it cannot be read.
std::vector<uint32_t> readPng(const fs::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    std::vector<uint32_t> out(image.width * image.height);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return out;
}

size_t pngCount(const fs::path& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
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

}  // namespace

// Twelve seconds reach past the credits into the song: two captures run side by side (so each sees
// a different load on the machine) and still give the same bytes.
TEST(IntroCapture, TwoFolderCapturesAreIdenticalAndExact) {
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
        auto f = readPng(a / name);
        ASSERT_EQ(f.size(), 64000u);
        EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](uint32_t p) { return p == 0; })) << "frame " << k;
    }
    auto credits = readPng(a / "000060.png");
    EXPECT_TRUE(std::any_of(credits.begin(), credits.end(), [](uint32_t p) { return p != 0; }));
    // Silence until the song, which the ring plays from about 11.4 s on.
    EXPECT_EQ(peakFrom(wavA.substr(0, 44 + 11 * 44100 * 4), 0), 0);
    EXPECT_GT(peakFrom(wavA, 44100 * 23 / 2), 1000);
}

// The video form: the right length and frame count, a 4:3 display aspect, every sound frame.
TEST(IntroCapture, MatroskaHasItsLengthAndAspect) {
    if (run("ffprobe -version").status != 0) GTEST_SKIP() << "ffprobe is not installed";
    const fs::path out = work / "clip.mkv";
    fs::create_directories(work);
    Result r = capture(out, 2, 60);
    ASSERT_EQ(r.status, 0) << r.output;
    Result probe = run("ffprobe -v error -count_frames -show_entries "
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

// An install into a fresh prefix: the link in bin/ runs the intro, which finds its archive beside
// its real path (a capture of two seconds gets past the loading only with the archive).
TEST(IntroInstall, InstalledLinkFindsItsArchive) {
    const fs::path prefix = work / "prefix";
    fs::remove_all(prefix);
    Result install = run(std::string(KORVEX_CMAKE) + " --install " + KORVEX_BINARY_DIR + " --prefix " + prefix.string());
    ASSERT_EQ(install.status, 0) << install.output;
    EXPECT_TRUE(fs::is_symlink(prefix / "bin" / "valdomira"));
    EXPECT_TRUE(fs::exists(prefix / "lib" / "valdomira" / "valdo21.pak"));
    EXPECT_NE(readFile(prefix / "share" / "applications" / "valdomira.desktop").find("Exec=" + prefix.string() + "/bin/valdomira"),
              std::string::npos);
    Result r = run("cd / && " + (prefix / "bin" / "valdomira").string() + " --capture " + (prefix / "c").string() +
                   " --seconds 2 --fps 5");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Error opening data file"), std::string::npos) << r.output;
    EXPECT_EQ(pngCount(prefix / "c"), 10u);
}

struct OptionCase {
    const char* args;
    int status;
    const char* message;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << '"' << c.args << '"'; }

class IntroOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(IntroOptions, RefusesWithOneLine) {
    const OptionCase& c = GetParam();
    Result r = run(std::string(KORVEX_INTRO_BINARY) + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Capture, IntroOptions,
    ::testing::Values(OptionCase{"--help", 0, "--capture OUT"},
                      OptionCase{"--capture x --seconds 0", 2, "--seconds takes a whole number"},
                      OptionCase{"--capture x --fps sixty", 2, "--fps takes a whole number"},
                      OptionCase{"--seconds 5", 2, "--seconds needs --capture"},
                      OptionCase{"--capture", 2, "--capture needs a value"},
                      OptionCase{"--fullscreen", 2, "unknown option --fullscreen"},
                      OptionCase{"--capture /tmp/korvex-capture-test.avi --seconds 1", 1, "a .mkv or .mp4 file, or a folder"}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });
