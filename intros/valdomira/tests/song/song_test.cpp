// The intro's song as built: its shape (what the title and tube scenes count on), and a render by
// libopenmpt that must be loud enough, never silent for long, hardly clipping, with the title's
// fade-in and build where the picture fades; libxmp must read the same file.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loudness.h"
#include "support/scratch.h"

namespace {

std::vector<char> readSong()
{
    const std::string bytes = testsupport::readFile(KORVEX_SONG_XM);
    return {bytes.begin(), bytes.end()};
}

void collectLog(const char* message, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(message); }

// Renders `seconds` of the song with libopenmpt, looping as the song does.
songcheck::Render render(openmpt_module* mod, double seconds)
{
    songcheck::Render r;
    std::vector<int16_t> block(songcheck::BlockFrames * 2);
    size_t blocks = static_cast<size_t>(seconds * 100);
    for (size_t b = 0; b < blocks; ++b) {
        r.position.emplace_back(openmpt_module_get_current_order(mod), openmpt_module_get_current_row(mod));
        size_t got = openmpt_module_read_interleaved_stereo(mod, 44100, songcheck::BlockFrames, block.data());
        r.sums.insert(r.sums.end(), block.begin(), block.begin() + static_cast<long>(got * 2));
        if (got < songcheck::BlockFrames)
            break;
    }
    return r;
}

class BuiltSong : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = readSong();
        ASSERT_FALSE(bytes.empty()) << "cannot read " << KORVEX_SONG_XM;
    }
    std::vector<char> bytes;
};

TEST_F(BuiltSong, HasTheShapeTheIntroCountsOn)
{
    EXPECT_LT(bytes.size(), 160000u);
    xmp_context c = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size())), 0);
    xmp_module_info info;
    xmp_get_module_info(c, &info);
    const xmp_module& m = *info.mod;
    EXPECT_LE(m.chn, 18);
    EXPECT_EQ(m.len, 22);
    EXPECT_EQ(m.rst, 0);
    EXPECT_EQ(m.spd, 6);
    EXPECT_EQ(m.bpm, 120);
    int patterns = 0;   // the song's own (libxmp adds an empty one)
    for (int i = 0; i < m.len; ++i)
        patterns = std::max(patterns, m.xxo[i] + 1);
    EXPECT_GE(patterns, 14);
    EXPECT_LE(patterns, 18);
    for (int p = 0; p < patterns; ++p)
        EXPECT_EQ(m.xxp[p]->rows, 64) << "pattern " << p;
    EXPECT_NE(m.xxo[0], m.xxo[1]);   // the title's fade-in and its build are two patterns

    // Every row sets the swing speed (6 on even rows, 3 on odd), and the last pattern's last row
    // jumps back to song position 2; no other row jumps or breaks.
    int last = m.xxo[m.len - 1];
    for (int p = 0; p < patterns; ++p) {
        for (int row = 0; row < 64; ++row) {
            int speed = 0, jump = -1;
            for (int ch = 0; ch < m.chn; ++ch) {
                const xmp_event& e = m.xxt[m.xxp[p]->index[ch]]->event[row];
                for (auto [t, v] : {std::pair{e.fxt, e.fxp}, std::pair{e.f2t, e.f2p}}) {
                    if (t == 0x0F && v < 32)
                        speed = v;
                    if (t == 0x0B)
                        jump = v;
                    EXPECT_NE(t, 0x0D) << "pattern " << p << " row " << row;
                }
            }
            EXPECT_EQ(speed, row % 2 == 0 ? 6 : 3) << "pattern " << p << " row " << row;
            EXPECT_EQ(jump, p == last && row == 63 ? 2 : -1) << "pattern " << p << " row " << row;
        }
    }

    // Loops wrap without a click: the step from the loop's last value to its first is no larger
    // than the largest step inside the loop.
    for (int i = 0; i < m.smp; ++i) {
        const xmp_sample& s = m.xxs[i];
        if (!(s.flg & XMP_SAMPLE_LOOP) || s.len == 0)
            continue;
        auto value = [&](int k) {
            return s.flg & XMP_SAMPLE_16BIT ? reinterpret_cast<const int16_t*>(s.data)[k] / 32768.0
                                            : reinterpret_cast<const int8_t*>(s.data)[k] / 128.0;
        };
        double largest = 0;
        for (int k = s.lps; k + 1 < s.lpe; ++k)
            largest = std::max(largest, std::fabs(value(k + 1) - value(k)));
        EXPECT_LE(std::fabs(value(s.lpe - 1) - value(s.lps)), largest * 1.05 + 1e-4) << "sample " << i;
    }
    xmp_release_module(c);
    xmp_free_context(c);
}

TEST_F(BuiltSong, RendersCleanlyInLibopenmpt)
{
    std::vector<std::string> log;
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), collectLog, &log, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mod, nullptr);
    for (const std::string& line : log)
        ADD_FAILURE() << "libopenmpt: " << line;
    EXPECT_EQ(openmpt_module_get_num_orders(mod), 22);
    EXPECT_LE(openmpt_module_get_num_channels(mod), 18);
    // 22 positions of 64 rows at 9 ticks per two rows, tempo 120: 6 s a pattern.
    EXPECT_NEAR(openmpt_module_get_duration_seconds(mod), 132.0, 0.5);
    openmpt_module_set_repeat_count(mod, -1);
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    songcheck::Render r = render(mod, 240.0);
    openmpt_module_destroy(mod);
    ASSERT_EQ(r.sums.size(), size_t(240 * 44100 * 2));
    songcheck::expectListenable(r);
}

}   // namespace
