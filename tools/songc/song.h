// The song as the song compiler holds it: header, order list, instruments with their synthesised
// samples, and patterns of cells, in the values an Extended Module (.xm) stores.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace song {

// One point of an instrument envelope: x in ticks from the envelope's start, y 0..64.
struct EnvelopePoint {
    uint16_t x = 0;
    uint16_t y = 0;
};

struct Envelope {
    std::vector<EnvelopePoint> points;   // at most 12; empty means no envelope
    int sustain = -1;                    // point index, -1 for none
    int loopStart = -1;                  // point indices, -1 for no loop
    int loopEnd = -1;
};

enum class LoopKind : uint8_t { None = 0, Forward = 1, PingPong = 2 };

// A sample as the writer stores it: 8-bit data in `data8`, or 16-bit data in `data16`.
struct Sample {
    std::string name;
    bool is16 = false;
    std::vector<int8_t> data8;
    std::vector<int16_t> data16;
    LoopKind loop = LoopKind::None;
    uint32_t loopStart = 0;    // in sample values
    uint32_t loopLength = 0;   // in sample values
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;

    uint32_t length() const { return is16 ? uint32_t(data16.size()) : uint32_t(data8.size()); }
};

enum class VibratoWave : uint8_t { Sine = 0, Square = 1, RampDown = 2, RampUp = 3 };

struct Instrument {
    std::string name;
    std::string voice;                           // synthesis voice that makes the sample
    std::map<std::string, double> voiceParams;   // its parameters, by name
    Sample sample;                               // one sample per instrument
    Envelope volumeEnvelope;
    Envelope panningEnvelope;
    uint16_t fadeout = 0;
    VibratoWave vibratoWave = VibratoWave::Sine;
    uint8_t vibratoSweep = 0;
    uint8_t vibratoDepth = 0;
    uint8_t vibratoRate = 0;
};

// One cell of a pattern: the five fields of an XM event; 0 means empty in each.
struct Cell {
    uint8_t note = 0;         // 1..96 (1 is C-0), 97 key off
    uint8_t instrument = 0;   // 1..128
    uint8_t volume = 0;       // raw volume column byte (0x10..0x50 set volume, 0x60.. commands)
    uint8_t effect = 0;       // 0..35 (0-9, A=10 .. Z=35)
    uint8_t param = 0;

    bool empty() const { return note == 0 && instrument == 0 && volume == 0 && effect == 0 && param == 0; }
};

struct Pattern {
    int rows = 64;
    std::vector<Cell> cells;   // rows * channels, row-major
};

struct Song {
    std::string title;
    int channels = 0;
    int speed = 6;
    int tempo = 125;
    int restart = 0;
    bool linear = true;
    std::vector<uint8_t> orders;
    std::vector<Instrument> instruments;   // instrument k + 1 is instruments[k]
    std::vector<Pattern> patterns;         // pattern number = index

    Cell& cell(int pattern, int row, int channel)
    {
        return patterns[pattern].cells[size_t(row) * size_t(channels) + size_t(channel)];
    }
};

}   // namespace song
