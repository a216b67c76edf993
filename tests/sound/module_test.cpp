// The module image: loading (delta decoding once, an image without the magic) and the validation
// that refuses hostile images before they are loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "support/module_builder.h"
#include "sound/builtin.h"
#include "sound/module.h"
#include "sound/replayer.h"

using namespace testmodule;

namespace {

// One 8-bit and one 16-bit sample in one instrument: enough to place every kind of data.
Module twoSampleSong()
{
    Module m;
    m.channels = 2;
    m.patterns[0].rows = 2;
    // Row 0 holds one event on channel 0 and row 1 one on channel 1. The damage cases further down
    // address pattern bytes by this layout, so changing the events shifts the offsets they write
    // to.
    m.patterns[0].events = {{Event{0, 49, 1}}, {Event{1, 50, 1, 0x40, 0x0C, 32}}};
    Instrument in;
    // Sample headers follow the order of this list: the 8-bit sample comes first and the looped
    // 16-bit one second. The cases that patch a header count on that order.
    Sample s8 = sampleOf({5, 1, -1}, false);
    Sample s16 = sampleOf({0x7FFF, 0x0001});
    s16.loopStart = 0;
    s16.flags = SampleLooped;
    in.samples = {s8, s16};
    in.keyMap[49] = 1;
    m.instruments = {in};
    return m;
}

// Copies the two bytes out instead of casting the pointer, because a byte pointer into the image
// need not be aligned for a 16-bit read.
int16_t value16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}   // namespace

// Marks plain sample values as deltas, then loads the same image twice. The first load turns them
// into running sums in place, and the second must leave those sums alone.
TEST(ModuleLoad, DeltaDecodingRunsOnceAcrossBothAreas)
{
    std::vector<uint8_t> image = twoSampleSong().build();
    ModuleHeader h = headerOf(image);
    h.flags |= ModuleDeltaCoded;
    // headerOf returned a copy, so the changed flag reaches the image only through this write.
    setHeader(image, h);
    // The 8-bit stream 5, 1, 0xFF (and the two values after the end) decodes to 5, 6, 5, ...;
    // the 16-bit stream restarts from 0: 0x7FFF, 0x0001 gives 0x7FFF, 0x8000.
    const uint8_t* s8 = image.data() + h.sampleOffsets[0];
    // Both pointers look into the image itself and stay valid across the loads, since the vector
    // is not resized.
    const uint8_t* s16 = image.data() + h.sampleOffsets[1];
    auto player = std::make_unique<PlayerState>();
    // If the second pass decoded again, 5, 6, 5 would become 5, 11, 16, and the second 16-bit
    // value would become -1 instead of -32768.
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(loadModule(image.data(), player.get()));
        EXPECT_EQ(static_cast<int8_t>(s8[0]), 5);
        EXPECT_EQ(static_cast<int8_t>(s8[1]), 6);
        EXPECT_EQ(static_cast<int8_t>(s8[2]), 5);
        EXPECT_EQ(value16(s16), 0x7FFF);
        // 0x7FFF plus the delta 1 wraps around in 16 bits to 0x8000, which is -32768 when read as
        // signed.
        EXPECT_EQ(value16(s16 + 2), -32768);
        EXPECT_FALSE(headerOf(image).flags & ModuleDeltaCoded) << "decoded once, the flag is cleared";
        EXPECT_EQ(player->masterVolume, 64);
    }
}

// A refused load must still leave the replayer usable: starting and rendering afterwards give
// silence, not a read through a null image.
TEST(ModuleLoad, ImageWithoutMagicLeavesAnEmptySilentPlayer)
{
    std::vector<uint8_t> image = twoSampleSong().build();
    image[0] = 'X';
    auto player = std::make_unique<PlayerState>();
    EXPECT_FALSE(loadModule(image.data(), player.get()));
    EXPECT_EQ(player->image, nullptr);
    // musicStart and renderMusic take no player argument, so they act on the one handed to
    // loadModule, even though that load failed.
    musicStart(0);
    EXPECT_EQ(player->playing.load(), 0);
    // Filled with 1 so that the zeros checked below must have been written by renderMusic. There
    // are two values for each of the 500 frames.
    std::vector<int32_t> out(2 * 500, 1);
    renderMusic(500, out.data());
    for (int32_t v : out)
        ASSERT_EQ(v, 0);
}

// An empty string means that no fault was found. Any other result is the text of the fault.
TEST(ModuleValidate, AcceptsWellFormedImages)
{
    std::vector<uint8_t> image = twoSampleSong().build();
    EXPECT_EQ(validateModule(image.data(), image.size()), "");
    Module empty;   // no instruments, one empty row
    image = empty.build();
    EXPECT_EQ(validateModule(image.data(), image.size()), "");
    Module tracker = twoSampleSong();
    tracker.flags |= ModuleTrackerPlayback;
    image = tracker.build();
    EXPECT_EQ(validateModule(image.data(), image.size()), "") << "the tracker-playback flag";
}

// Each case damages a sound image in one way; validation must name the fault. The ones marked as
// reads would have sent the replayer or mixer outside the image.
TEST(ModuleValidate, RefusesHostileImages)
{
    struct Case {
        const char* name;
        // Header changes belong in the ModuleHeader copy, which is written over the image after
        // the damage runs. Header bytes patched directly in the image would be lost, while
        // patterns, instruments and samples are patched there directly.
        std::function<void(std::vector<uint8_t>&, ModuleHeader&)> damage;
        // A fragment that the fault text must contain. It ties each case to its own check, so a
        // refusal for some other reason fails the test.
        const char* message;
    };
    const std::vector<Case> cases = {
        {"shorter than the header", [](auto& i, auto&) { i.resize(100); }, "shorter than"},
        {"wrong magic", [](auto&, auto& h) { h.magic = 0x12345678; }, "magic"},
        {"no channels", [](auto&, auto& h) { h.channelCount = 0; }, "channel count 0"},
        {"33 channels (reads past the channel array)", [](auto&, auto& h) { h.channelCount = 33; }, "channel count 33"},
        {"speed 0", [](auto&, auto& h) { h.initialSpeed = 0; }, "speed is 0"},
        {"tempo 0 (divides by zero)", [](auto&, auto& h) { h.initialTempo = 0; }, "tempo is 0"},
        {"unknown header flag", [](auto&, auto& h) { h.flags |= 0x80; }, "header flags"},
        {"unknown header flag next to the known ones", [](auto&, auto& h) { h.flags |= 0x10; }, "header flags"},
        {"empty song", [](auto&, auto& h) { h.songLength = 0; }, "song length 0"},
        {"restart beyond the song", [](auto&, auto& h) { h.restartPosition = 1; }, "restart position"},
        {"too many instruments", [](auto&, auto& h) { h.instrumentCount = 129; }, "instrument count"},
        {"order plays a missing pattern", [](auto&, auto& h) { h.orders[0] = 7; }, "pattern 7"},
        {"pattern offset outside (reads past the image)",
         [](auto& i, auto& h) { h.patternOffsets[0] = static_cast<uint32_t>(i.size()); }, "outside the image"},
        {"pattern without rows", [](auto& i, auto& h) { std::memset(i.data() + h.patternOffsets[0], 0, 4); }, "0 rows"},
        {"more than 256 rows",
         [](auto& i, auto& h) {
             // The row count is the first 32-bit value of a pattern.
             uint32_t rows = 1000;
             std::memcpy(i.data() + h.patternOffsets[0], &rows, 4);
         },
         "1000 rows"},
        {"more rows than the pattern holds (row skipping reads past it)",
         [](auto& i, auto& h) {
             // 200 is within the limit of 256 rows, so the count alone is acceptable. The fault
             // appears only when the rows are walked, because the pattern data holds just two.
             uint32_t rows = 200;
             std::memcpy(i.data() + h.patternOffsets[0], &rows, 4);
         },
         "pattern 0 row"},
        {"channel order decreasing",
         [](auto& i, auto& h) {
             // row 1's event is for channel 1; make it channel 1 then 0
             uint8_t* row1 = i.data() + h.patternOffsets[0] + 4 + 4;   // row 0: head, note, instrument, 0
             // The low bits of the head byte carry the channel. This makes the row read as channel
             // 1 with note 49 and instrument 1, followed by a head for channel 0.
             row1[0] = 0x20 | 1;
             row1[1] = 49;
             row1[2] = 1;
             row1[3] = 0x20;   // channel 0 after channel 1
         },
         "does not follow"},
        {"channel above the count (writes past the channel array)",
         [](auto& i, auto& h) { i[h.patternOffsets[0] + 4] = 0x20 | 5; }, "not below the channel count"},
        {"note 98", [](auto& i, auto& h) { i[h.patternOffsets[0] + 5] = 98; }, "note 98"},
        {"instrument without an offset (reads the header as an instrument)",
         [](auto&, auto& h) { h.instrumentOffsets[0] = 0; }, "instrument 1 is missing"},
        {"instrument outside the image",
         [](auto& i, auto& h) { h.instrumentOffsets[0] = static_cast<uint32_t>(i.size() - 8); }, "outside the image"},
        {"sample headers past the end",
         [](auto& i, auto& h) {
             // An instrument begins with its 32-bit sample count. At 16 bytes per header, a
             // million of them reach far beyond this small image.
             uint32_t count = 1000000;
             std::memcpy(i.data() + h.instrumentOffsets[0], &count, 4);
         },
         "sample headers run past"},
        {"auto-vibrato waveform 4 (reads past the wave tables)",
         [](auto& i, auto& h) { i[h.instrumentOffsets[0] + offsetof(InstrumentHeader, vibratoWaveform)] = 4; },
         "waveform 4"},
        {"envelope last point 12 (reads past the points)",
         [](auto& i, auto& h) { i[h.instrumentOffsets[0] + offsetof(InstrumentHeader, volume)] = 12; },
         "last point 12"},
        {"envelope loop beyond its last point (walks past the points)",
         [](auto& i, auto& h) {
             // Within an envelope, byte 0 is the last point, and bytes 2 and 3 are the loop start
             // and end.
             uint8_t* e = i.data() + h.instrumentOffsets[0] + offsetof(InstrumentHeader, panning);
             e[2] = 3;   // loop start
             e[3] = 3;   // loop end, last point is 0
         },
         "loop 3 to 3"},
        {"envelope value 65",
         [](auto& i, auto& h) { i[h.instrumentOffsets[0] + offsetof(InstrumentHeader, volume) + 4 + 2] = 65; },
         "value 65"},
        {"sample number 2,048 (reads past the sample table)",
         [](auto& i, auto& h) {
             // The first number that is too large: sample numbers count from 0, so 2,047 is the
             // highest accepted. The sample headers start 256 bytes into the instrument.
             uint16_t n = 2048;
             std::memcpy(i.data() + h.instrumentOffsets[0] + 256 + offsetof(SampleHeader, sampleNumber), &n, 2);
         },
         "2,048"},
        {"empty loop (the mixer would spin)",
         [](auto& i, auto& h) {
             uint8_t* s = i.data() + h.instrumentOffsets[0] + 256 + 16;   // the looped 16-bit sample
             // The loop start is the first field of the header. Setting it to 2 makes it equal to
             // the sample's end, and a loop needs its start strictly below its end.
             uint32_t start = 2;
             std::memcpy(s, &start, 4);
         },
         "loop start 2 is not below the loop end 2"},
        {"ping-pong without a loop",
         [](auto& i, auto& h) { i[h.instrumentOffsets[0] + 256 + offsetof(SampleHeader, flags)] = SamplePingPong; },
         "ping-pong without a loop"},
        {"run-time backwards flag stored",
         [](auto& i, auto& h) { i[h.instrumentOffsets[0] + 256 + offsetof(SampleHeader, flags)] = SampleBackwards; },
         "unknown flags"},
        {"no room for the values after the end (interpolation reads past the sample)",
         [](auto& i, auto& h) {
             // The sample has three values plus two stored after its end, five in total. An end of
             // 4 still falls within those five, but the two values needed after it would not.
             uint32_t end = 4;
             std::memcpy(i.data() + h.instrumentOffsets[0] + 256 + offsetof(SampleHeader, end), &end, 4);
         },
         "not inside the 8-bit sample data"},
        {"16-bit sample in the 8-bit area",
         [](auto& i, auto& h) { i[h.instrumentOffsets[0] + 256 + 16 + offsetof(SampleHeader, flags)] = SampleLooped; },
         "not inside the 8-bit sample data"},
        {"sample data area past the image", [](auto&, auto& h) { h.sampleValues16 += 100; }, "sample data"},
        {"instrument inside the sample data (decoding rewrites it after validation; found by bit flips)",
         [](auto& i, auto& h) {
             // The extra 400 bytes keep the moved instrument within the image, so the overlap with
             // the sample data is what gets reported and not an offset outside the image.
             i.resize(i.size() + 400);
             h.instrumentOffsets[0] = h.sampleDataOffset + 2;
         },
         "lies inside the sample data"},
        {"default volume 65",
         [](auto& i, auto& h) { i[h.instrumentOffsets[0] + 256 + offsetof(SampleHeader, defaultVolume)] = 65; },
         "default volume 65"},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so one case's damage cannot hide or cause another's fault.
        std::vector<uint8_t> image = twoSampleSong().build();
        ModuleHeader h = headerOf(image);
        c.damage(image, h);
        // The case that cuts the image to 100 bytes leaves no room for a header, and writing one
        // back would run past the end of the vector.
        if (image.size() >= sizeof h)
            setHeader(image, h);
        std::string fault = validateModule(image.data(), image.size());
        // An image wrongly accepted gives an empty string, in which no fragment is found, so that
        // fails here too.
        EXPECT_NE(fault.find(c.message), std::string::npos) << c.name << ": got \"" << fault << "\"";
    }
}

// Passes every length from 0 to one byte short of the full image. The bytes stay in place and only
// the stated size shrinks, so validation has to judge by the size it is given.
TEST(ModuleValidate, EveryTruncationIsRefused)
{
    std::vector<uint8_t> image = twoSampleSong().build();
    for (std::size_t size = 0; size < image.size(); ++size)
        EXPECT_NE(validateModule(image.data(), size), "") << "truncated to " << size << " bytes";
}

TEST(ModuleValidate, PlaceholderSongIsSound)
{
    EXPECT_EQ(validateModule(builtinModule, builtinModuleSize), "");
    // Loading may decode samples in place and clear the header flag, so it works on a writable
    // copy and the built-in data stays as it was.
    std::vector<uint8_t> copy(builtinModule, builtinModule + builtinModuleSize);
    auto player = std::make_unique<PlayerState>();
    ASSERT_TRUE(loadModule(copy.data(), player.get()));
    musicStart(0);
    // Starts out as zeros, so a nonzero maximum can come only from what renderMusic wrote.
    std::vector<int32_t> out(2 * 44100);
    renderMusic(44100, out.data());
    musicStop();
    EXPECT_NE(*std::max_element(out.begin(), out.end()), 0) << "the placeholder plays a tone";
}
