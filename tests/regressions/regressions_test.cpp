// Inputs that once broke a reader, each run through the reader its fuzz target calls (a broken
// invariant there aborts, so a failure here is a crash with the reader's message). Tiny inputs are
// hex strings; larger ones are files under inputs/READER/. Each line says what the input caught.
#include "../../fuzz/readers.h"
#ifdef KORVEX_PROGRAM_READERS
#include "../../fuzz/programs.h"
#endif

#include "support/sanitizer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Reader = int (*)(const uint8_t*, std::size_t);

struct Regression {
    const char* reader;   // the fuzz target's name
    const char* input;    // hex digits (spaces allowed), or "file:NAME" for inputs/READER/NAME
    const char* caught;
};

const Regression regressions[] = {
    {"unpack", "020000 4f4101ffffffffffffffb800",
     "a near long match of gamma 0xFFFFFFFF wrapped to length 1 and unpacked as \"AA\""},
    {"archive", "file:claims-4gib.pak",
     "223 bytes whose entry claims 4 GiB from one stored byte made the load allocate the 4 GiB"},
    {"xm", "file:key-release-beside-k00.xm",
     "a key release note beside K00 reached the key map as note 97, one past its 96 entries"},
    {"picture", "50360a3120310a3330300affff00000000",
     "a PPM sample above its maxval scaled past 255 into the next channel of the pixel"},
#ifdef KORVEX_PROGRAM_READERS
    {"intro_options", "00 2d2d78 1b5b33316d 00 0a",
     "an unknown option's escape sequence and a newline went raw into the intro's one-line refusal"},
#endif
};

Reader readerNamed(const std::string& name)
{
    if (name == "archive")
        return fuzzreaders::readArchive;
    if (name == "archive_key")
        return fuzzreaders::readArchiveWithKey;
    if (name == "unpack")
        return fuzzreaders::readPackedStream;
    if (name == "pcx")
        return fuzzreaders::readPcx;
    if (name == "module")
        return fuzzreaders::readModule;
    if (name == "xm")
        return fuzzreaders::readXm;
    if (name == "font")
        return fuzzreaders::readFont;
    if (name == "picture")
        return fuzzreaders::readPicture;
#ifdef KORVEX_PROGRAM_READERS
    if (name == "headless_input")
        return fuzzreaders::readHeadlessInput;
    if (name == "intro_options")
        return fuzzreaders::readIntroOptions;
    if (name == "tool_command_line")
        return fuzzreaders::readToolCommandLine;
    if (name == "page_text")
        return fuzzreaders::readPageText;
    if (name == "capture_folder")
        return fuzzreaders::readCaptureFolder;
#endif
    return nullptr;
}

std::vector<uint8_t> inputOf(const Regression& r)
{
    const std::string input = r.input;
    std::vector<uint8_t> bytes;
    if (input.rfind("file:", 0) == 0) {
        const std::string folder = std::string(KORVEX_SOURCE_DIR) + "/tests/regressions/inputs/" + r.reader;
        std::ifstream in(folder + "/" + input.substr(5), std::ios::binary);
        EXPECT_TRUE(in.good()) << input;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return bytes;
    }
    std::string digits;
    for (char c : input)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    EXPECT_EQ(digits.size() % 2, 0u) << input;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

void readAll(const Regression* begin, const Regression* end)
{
    for (const Regression* r = begin; r != end; ++r) {
        SCOPED_TRACE(std::string(r->reader) + ": " + r->caught);
        const Reader reader = readerNamed(r->reader);
        ASSERT_NE(reader, nullptr);
        const std::vector<uint8_t> bytes = inputOf(*r);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(reader(bytes.data(), bytes.size()), 0);
    }
}

}   // namespace

TEST(Regressions, EveryInputThatBrokeAReaderIsReadCleanly)
{
    // A reader that sought a block for a claim it should have refused runs out of memory under
    // this limit, as it would under the fuzzer's. The sanitizers need more address space; Windows
    // has no limit of the kind.
#if !defined(KORVEX_UNDER_SANITIZER) && !defined(_WIN32)
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t{3} << 30;
    setrlimit(RLIMIT_AS, &limit);
#endif
    readAll(std::begin(regressions), std::end(regressions));
}
