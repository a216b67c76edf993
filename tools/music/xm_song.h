// The in-memory song between the Extended Module reader (xm_read.cpp) and the module image writer
// (image_write.cpp): cells, patterns, instruments and samples as the file holds them, and the warnings
// both collect. Internal to the converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "music/xm.h"
#include "platform/printf_format.h"

namespace music::detail {

struct XmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws XmError with the formatted one-line message.
[[noreturn]] void fail(const char* format, ...) KORVEX_PRINTF_FORMAT(1, 2);

struct Cell {
    uint8_t note, instrument, volume, effect, parameter;
};

struct Pattern {
    uint32_t rows = 64;
    std::vector<Cell> cells;   // rows * channels
};

struct EnvelopeIn {
    uint16_t x[12], y[12];
    uint8_t count, sustain, loopStart, loopEnd, type;
};

struct Sample {
    uint32_t length = 0, loopStart = 0, loopLength = 0;   // in values
    uint8_t volume = 0, type = 0, panning = 128, reserved = 0;
    int8_t finetune = 0, relativeNote = 0;
    bool is16 = false;
    bool adpcm = false;
    std::string name;
    std::vector<int16_t> values;
};

struct Instrument {
    uint8_t keyMap[96] = {};
    EnvelopeIn volume{}, panning{};
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    uint16_t fadeOut = 0;
    std::string name;
    std::vector<Sample> samples;
};

struct Song {
    XmSummary summary;
    uint8_t orders[256] = {};
    uint32_t channels = 0;   // as in the file
    std::vector<Pattern> patterns;
    std::vector<Instrument> instruments;
};

class Warnings {
public:
    explicit Warnings(std::vector<std::string>& out) : out_(out) {}
    void add(const std::string& message) { counts_[message]++; }
    ~Warnings()
    {
        for (const auto& [message, count] : counts_)
            out_.push_back(count == 1 ? message : message + " (" + std::to_string(count) + " times)");
    }

private:
    std::vector<std::string>& out_;
    std::map<std::string, int> counts_;
};

// Reads the whole file into a Song; XmError on anything it cannot hold.
Song readSong(const uint8_t* data, std::size_t size, Warnings& warn);

// Gives each instrument without samples, up to the highest number the patterns use, one empty sample.
void fillEmptyInstruments(Song& song);

// E5x beside a note with an instrument number: the note plays its instrument with that finetune, through
// a copy of the instrument with the finetune set (one copy per instrument and finetune, shared by every
// row that asks for it), up to the image's 128 instruments. The E5x cells lose their effect.
void applyFinetunes(Song& song, Warnings& warn);

// What the image of `song` still plays differently from the trackers, one line per kind (report.cpp).
void reportDifferences(const Song& song, const XmOptions& options, std::vector<std::string>& out);

// Writes the module image of `song` into out.image and completes out.summary.
void writeImage(const Song& song, const XmOptions& options, XmConversion& out, Warnings& warn);

}   // namespace music::detail
