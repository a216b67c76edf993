// The voices: drums computed in time at a fixed rate, tonal voices as band-limited cycles (additive
// or two-operator FM) whose timbre moves during an attack and then holds in a seamless loop.
//
// Tuning: XM plays a sample at 8,363 Hz on C-4 with relative note 0; a voice that stores n samples
// per cycle sets relative note 12 * log2(n / 32), so that C-4 sounds near 261.6 Hz, and a drum made
// at 8,363 * 2^(k / 12) Hz sets relative note k, so that C-4 plays it at its own speed.
#include "synth.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace song {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double BaseRate = 8363.0;

struct VoiceError {
    std::string message;
};

// Parameters of one instrument's voice, with defaults; remembers which names were asked for so
// that a misspelt parameter in the song is reported instead of silently ignored.
class Params {
public:
    explicit Params(const std::map<std::string, double>& values) : values_(values) {}

    double get(const std::string& name, double fallback, double low, double high)
    {
        used_.insert(name);
        auto it = values_.find(name);
        double v = it == values_.end() ? fallback : it->second;
        if (!(v >= low && v <= high))
            throw VoiceError{"parameter " + name + "=" + std::to_string(v) + " is outside " + std::to_string(low) +
                             ".." + std::to_string(high)};
        return v;
    }
    int integer(const std::string& name, int fallback, int low, int high)
    {
        return static_cast<int>(std::lround(get(name, fallback, low, high)));
    }
    void checkAllUsed() const
    {
        for (const auto& [name, value] : values_)
            if (!used_.count(name))
                throw VoiceError{"unknown parameter '" + name + "'"};
    }

private:
    const std::map<std::string, double>& values_;
    std::set<std::string> used_;
};

// A small deterministic noise source, so every build makes the same samples.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    double next()
    {   // -1..1
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<int32_t>(state_)) / 2147483648.0;
    }

private:
    uint32_t state_;
};

// A two-pole state-variable filter (Chamberlin form); cutoff in Hz at the given rate.
struct SvFilter {
    double low = 0, band = 0, high = 0;
    void run(double in, double cutoff, double q, double rate)
    {
        double f = 2.0 * std::sin(Pi * std::min(cutoff, rate * 0.24) / rate);
        high = in - low - q * band;
        band += f * high;
        low += f * band;
    }
};

double softClip(double x) { return std::tanh(x); }

// Scales a signal to the given peak and stores it as 8 or 16 bits.
void store(Sample& s, const std::vector<double>& signal, bool is16, double peak)
{
    double top = 1e-9;
    for (double v : signal)
        top = std::max(top, std::fabs(v));
    double scale = peak / top;
    s.is16 = is16;
    s.data8.clear();
    s.data16.clear();
    for (double v : signal) {
        double x = std::clamp(v * scale, -1.0, 1.0);
        if (is16)
            s.data16.push_back(static_cast<int16_t>(std::lround(x * 32767.0)));
        else
            s.data8.push_back(static_cast<int8_t>(std::lround(x * 127.0)));
    }
}

// Rate of a drum made for relative note k (C-4 plays it at its own speed).
double drumRate(int relativeNote) { return BaseRate * std::pow(2.0, relativeNote / 12.0); }

// Fades the last few milliseconds to zero, so an unlooped sample ends without a click.
void fadeTail(std::vector<double>& x, double rate, double seconds)
{
    size_t n = std::min(x.size(), static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < n; ++i)
        x[x.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(n);
}

void kick(Params& p, Sample& s)
{
    int rel = p.integer("rel", 12, 0, 36);
    double rate = drumRate(rel);
    double length = p.get("length", 0.32, 0.05, 2.0);
    double f0 = p.get("start", 190, 40, 2000), f1 = p.get("end", 46, 20, 400);
    double sweep = p.get("sweep", 0.035, 0.001, 1.0);
    double decay = p.get("decay", 0.22, 0.01, 2.0);
    double click = p.get("click", 0.35, 0, 2);
    double drive = p.get("drive", 1.8, 0.1, 10);
    Noise noise(static_cast<uint32_t>(p.integer("seed", 1, 0, 1 << 30)));
    size_t n = static_cast<size_t>(rate * length);
    std::vector<double> x(n);
    double phase = 0, lp = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        double f = f1 + (f0 - f1) * std::exp(-t / sweep);
        phase += 2 * Pi * f / rate;
        double body = std::sin(phase) * std::exp(-t / decay);
        lp += 0.35 * (noise.next() - lp);
        double c = click * lp * std::exp(-t / 0.004);
        x[i] = softClip(drive * (body + c));
    }
    fadeTail(x, rate, 0.01);
    store(s, x, p.integer("bits16", 0, 0, 1) == 1, 0.98);
    s.relativeNote = static_cast<int8_t>(rel);
}

void snare(Params& p, Sample& s)
{
    int rel = p.integer("rel", 24, 0, 36);
    double rate = drumRate(rel);
    double length = p.get("length", 0.24, 0.05, 2.0);
    double tone = p.get("tone", 185, 50, 1000);
    double toneMix = p.get("body", 0.6, 0, 2);
    double toneDecay = p.get("bodydecay", 0.05, 0.005, 1);
    double noiseDecay = p.get("decay", 0.09, 0.005, 2);
    double bright = p.get("bright", 4500, 200, 16000);
    double snap = p.get("snap", 1.0, 0, 4);
    Noise noise(static_cast<uint32_t>(p.integer("seed", 2, 0, 1 << 30)));
    size_t n = static_cast<size_t>(rate * length);
    std::vector<double> x(n);
    SvFilter f;
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        double fr = tone * (1.0 + 0.5 * std::exp(-t / 0.01));
        phase += 2 * Pi * fr / rate;
        double body = (std::sin(phase) + 0.4 * std::sin(phase * 1.77)) * std::exp(-t / toneDecay) * toneMix;
        f.run(noise.next(), bright, 0.9, rate);
        double hiss = (f.band * 0.8 + f.high * 0.5) * std::exp(-t / noiseDecay) * snap;
        x[i] = softClip(1.5 * (body + hiss));
    }
    fadeTail(x, rate, 0.02);
    store(s, x, p.integer("bits16", 0, 0, 1) == 1, 0.95);
    s.relativeNote = static_cast<int8_t>(rel);
}

// Metallic noise: six detuned square waves (the classic drum-machine cymbal) plus white noise,
// band-passed high; closed and open hats and the crash differ in decay and loop.
void metal(Params& p, Sample& s, double defLength, double defDecay)
{
    int rel = p.integer("rel", 24, 0, 36);
    double rate = drumRate(rel);
    double length = p.get("length", defLength, 0.01, 3.0);
    double decay = p.get("decay", defDecay, 0.003, 5.0);
    double cutoff = p.get("cutoff", 7000, 1000, 16000);
    double noiseMix = p.get("noise", 0.6, 0, 2);
    double loop = p.get("loop", 0, 0, 2.0);   // seconds of held noise at the end, looped
    Noise noise(static_cast<uint32_t>(p.integer("seed", 3, 0, 1 << 30)));
    static const double freqs[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    size_t n = static_cast<size_t>(rate * length);
    size_t held = static_cast<size_t>(rate * loop);
    std::vector<double> x(n + held);
    SvFilter f1, f2;
    double ph[6] = {0, 0.1, 0.2, 0.3, 0.4, 0.5};
    for (size_t i = 0; i < x.size(); ++i) {
        double t = static_cast<double>(std::min(i, n)) / rate;
        double sq = 0;
        for (int k = 0; k < 6; ++k) {
            ph[k] += freqs[k] * 1.8 / rate;
            ph[k] -= std::floor(ph[k]);
            sq += ph[k] < 0.5 ? 1.0 : -1.0;
        }
        double in = sq / 6.0 + noiseMix * noise.next();
        f1.run(in, cutoff, 0.7, rate);
        f2.run(f1.high, cutoff * 1.5, 0.7, rate);
        double env = loop > 0 && i >= n ? std::exp(-static_cast<double>(n) / rate / decay) : std::exp(-t / decay);
        x[i] = (f2.high + 0.5 * f2.band) * env;
    }
    if (held == 0)
        fadeTail(x, rate, 0.005);
    else {
        // Cross-fade the loop's end into its start so the held noise has no click.
        size_t fade = held / 4;
        for (size_t i = 0; i < fade; ++i) {
            double w = static_cast<double>(i) / static_cast<double>(fade);
            x[n + held - fade + i] = x[n + held - fade + i] * (1 - w) + x[n - fade + i] * w;
        }
    }
    store(s, x, p.integer("bits16", 0, 0, 1) == 1, 0.95);
    s.relativeNote = static_cast<int8_t>(rel);
    if (held > 0) {
        s.loop = LoopKind::Forward;
        s.loopStart = static_cast<uint32_t>(n);
        s.loopLength = static_cast<uint32_t>(held);
    }
}

void clap(Params& p, Sample& s)
{
    int rel = p.integer("rel", 12, 0, 36);
    double rate = drumRate(rel);
    double length = p.get("length", 0.25, 0.05, 2.0);
    double decay = p.get("decay", 0.07, 0.005, 1.0);
    double centre = p.get("centre", 1300, 200, 6000);
    Noise noise(static_cast<uint32_t>(p.integer("seed", 4, 0, 1 << 30)));
    size_t n = static_cast<size_t>(rate * length);
    std::vector<double> x(n);
    SvFilter f;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        // Three quick bursts, then the tail: several hands not quite together.
        double env = 0;
        for (double start : {0.0, 0.011, 0.022})
            if (t >= start)
                env = std::max(env, std::exp(-(t - start) / 0.0035));
        if (t >= 0.03)
            env = std::max(env, 0.7 * std::exp(-(t - 0.03) / decay));
        f.run(noise.next(), centre, 0.6, rate);
        x[i] = f.band * env;
    }
    fadeTail(x, rate, 0.01);
    store(s, x, p.integer("bits16", 0, 0, 1) == 1, 0.95);
    s.relativeNote = static_cast<int8_t>(rel);
}

void tom(Params& p, Sample& s)
{
    int rel = p.integer("rel", 12, 0, 36);
    double rate = drumRate(rel);
    double length = p.get("length", 0.35, 0.05, 2.0);
    double f0 = p.get("start", 220, 40, 2000), f1 = p.get("end", 110, 20, 1000);
    double decay = p.get("decay", 0.16, 0.01, 2.0);
    size_t n = static_cast<size_t>(rate * length);
    std::vector<double> x(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        double f = f1 + (f0 - f1) * std::exp(-t / 0.06);
        phase += 2 * Pi * f / rate;
        x[i] = softClip(1.4 * std::sin(phase) * std::exp(-t / decay));
    }
    fadeTail(x, rate, 0.01);
    store(s, x, p.integer("bits16", 0, 0, 1) == 1, 0.95);
    s.relativeNote = static_cast<int8_t>(rel);
}

// Looped filtered noise, for wind and risers (pitch it up with portamento and it sweeps).
void noiseVoice(Params& p, Sample& s)
{
    int rel = p.integer("rel", 12, 0, 36);
    double rate = drumRate(rel);
    double length = p.get("length", 0.4, 0.05, 3.0);
    double cutoff = p.get("cutoff", 3000, 100, 16000);
    double q = p.get("q", 0.5, 0.05, 2.0);
    Noise noise(static_cast<uint32_t>(p.integer("seed", 5, 0, 1 << 30)));
    size_t n = static_cast<size_t>(rate * length);
    size_t fade = n / 4;
    std::vector<double> raw(n + fade);
    SvFilter f;
    for (double& v : raw) {
        f.run(noise.next(), cutoff, q, rate);
        v = f.band;
    }
    // The extra quarter is cross-faded into the start, so the loop is seamless.
    std::vector<double> x(raw.begin(), raw.begin() + static_cast<long>(n));
    for (size_t i = 0; i < fade; ++i) {
        double w = static_cast<double>(i) / static_cast<double>(fade);
        x[i] = raw[i] * w + raw[n + i] * (1 - w);
    }
    store(s, x, p.integer("bits16", 0, 0, 1) == 1, 0.9);
    s.relativeNote = static_cast<int8_t>(rel);
    s.loop = LoopKind::Forward;
    s.loopStart = 0;
    s.loopLength = static_cast<uint32_t>(n);
}

// Gain of harmonic k of a resonant low-pass at `cutoff` (in harmonics).
double lowpassGain(double k, double cutoff, double resonance)
{
    double r = k / cutoff;
    double g = 1.0 / std::sqrt(1.0 + std::pow(r, 4.0));
    double peak = resonance * std::exp(-std::pow((r - 1.0) * 3.0, 2.0));
    return g * (1.0 + peak);
}

// Raises the first quarter cycle from silence, so a note starts without a step (the mixer does not
// ramp volumes); it stays within the attack, so the loop is untouched.
void fadeIn(std::vector<double>& x, int n, int attack)
{
    size_t length =
        std::min(static_cast<size_t>(std::max(n / 4, 1)), static_cast<size_t>(attack) * static_cast<size_t>(n));
    for (size_t i = 0; i < length && i < x.size(); ++i)
        x[i] *= 0.5 - 0.5 * std::cos(Pi * static_cast<double>(i) / static_cast<double>(length));
}

// Band-limited subtractive voice, made additively: saw, square and sine mixes, up to three
// detuned copies, a low-pass that closes from cut0 to cut1 (in harmonics) during the attack,
// then `loop` cycles that repeat seamlessly (every copy runs a whole number of cycles in them).
void wave(Params& p, Sample& s)
{
    int n = p.integer("n", 64, 16, 512);           // samples per cycle
    int attack = p.integer("attack", 0, 0, 512);   // cycles before the loop
    int loop = p.integer("loop", 1, 1, 512);       // cycles in the loop
    int copies = p.integer("voices", 1, 1, 3);
    int spread = p.integer("spread", 1, 0, 8);   // extra cycles per loop of each detuned copy
    double sawMix = p.get("saw", 1, 0, 2), squareMix = p.get("square", 0, 0, 2), sineMix = p.get("sine", 0, 0, 2);
    double subMix = p.get("sub", 0, 0, 2);   // sine an octave down (needs an even loop)
    double cut0 = p.get("cut0", 24, 0.5, 256), cut1 = p.get("cut1", 24, 0.5, 256);
    double resonance = p.get("res", 0, 0, 4);
    double curve = p.get("curve", 4, 0.1, 20);   // how fast the filter closes
    double drive = p.get("drive", 0, 0, 8);
    double pw = p.get("pw", 0.5, 0.05, 0.95);   // pulse width of the square
    if (subMix > 0 && loop % 2 != 0)
        throw VoiceError{"sub needs an even loop"};
    int total = (attack + loop) * n;
    int maxHarmonic = n / 2 - 1;
    std::vector<double> x(static_cast<size_t>(total), 0.0);
    for (int c = 0; c < copies; ++c) {
        int offset = c == 0 ? 0 : (c == 1 ? spread : -spread);
        // This copy runs loop + offset cycles per `loop` cycles of the sample.
        double cyclesPerSample = static_cast<double>(loop + offset) / (static_cast<double>(loop) * n);
        double startPhase = 0.37 * c;
        for (int i = 0; i < total; ++i) {
            double progress =
                attack > 0 ? std::min(1.0, static_cast<double>(i) / (static_cast<double>(attack) * n)) : 1.0;
            double cutoff = cut1 + (cut0 - cut1) * std::exp(-progress * curve);
            if (attack == 0)
                cutoff = cut1;
            double phase = startPhase + cyclesPerSample * i;
            double v = 0;
            for (int k = 1; k <= maxHarmonic; ++k) {
                double amp = 0;
                if (sawMix > 0)
                    amp += sawMix / k;
                if (squareMix > 0)
                    amp += squareMix * 2.0 * std::sin(Pi * k * pw) / (Pi * k) * 1.5;
                if (k == 1)
                    amp += sineMix;
                if (amp == 0)
                    continue;
                double g = lowpassGain(k, cutoff, resonance);
                if (g < 1e-4)
                    break;
                v += amp * g * std::sin(2 * Pi * k * phase);
            }
            if (subMix > 0 && c == 0)
                v += subMix * std::sin(Pi * phase);
            x[static_cast<size_t>(i)] += v;
        }
    }
    if (drive > 0) {
        double top = 1e-9;
        for (double v : x)
            top = std::max(top, std::fabs(v));
        for (double& v : x)
            v = softClip(drive * v / top);
    }
    fadeIn(x, n, attack);
    store(s, x, p.integer("bits16", 1, 0, 1) == 1, 0.95);
    s.relativeNote = static_cast<int8_t>(std::lround(12.0 * std::log2(n / 32.0)) + p.integer("transpose", 0, -48, 48));
    s.loop = LoopKind::Forward;
    s.loopStart = static_cast<uint32_t>(attack * n);
    s.loopLength = static_cast<uint32_t>(loop * n);
}

// Two-operator FM: a sine carrier modulated by a sine at `ratio` times its frequency, the index
// falling from index0 to index1 during the attack (bells, electric pianos, plucked basses).
void fm(Params& p, Sample& s)
{
    int n = p.integer("n", 64, 16, 512);
    int attack = p.integer("attack", 32, 0, 1024);
    int loop = p.integer("loop", 1, 1, 64);
    double ratio = p.get("ratio", 2, 0.5, 16);
    double index0 = p.get("index0", 4, 0, 20), index1 = p.get("index1", 0.5, 0, 20);
    double curve = p.get("curve", 4, 0.1, 20);
    double feedback = p.get("feedback", 0, 0, 1.5);
    if (std::fabs(ratio * loop - std::round(ratio * loop)) > 1e-9)
        throw VoiceError{"ratio times loop must be a whole number, so the loop is seamless"};
    int total = (attack + loop) * n;
    std::vector<double> x(static_cast<size_t>(total));
    double last = 0;
    for (int i = 0; i < total; ++i) {
        double progress = attack > 0 ? std::min(1.0, static_cast<double>(i) / (static_cast<double>(attack) * n)) : 1.0;
        double index = index1 + (index0 - index1) * std::exp(-progress * curve);
        double phase = static_cast<double>(i) / n;
        double mod = std::sin(2 * Pi * ratio * phase + feedback * last);
        last = mod;
        x[static_cast<size_t>(i)] = std::sin(2 * Pi * phase + index * mod);
    }
    fadeIn(x, n, attack);
    store(s, x, p.integer("bits16", 1, 0, 1) == 1, 0.95);
    s.relativeNote = static_cast<int8_t>(std::lround(12.0 * std::log2(n / 32.0)) + p.integer("transpose", 0, -48, 48));
    s.loop = LoopKind::Forward;
    s.loopStart = static_cast<uint32_t>(attack * n);
    s.loopLength = static_cast<uint32_t>(loop * n);
}

using Voice = std::function<void(Params&, Sample&)>;

const std::map<std::string, Voice>& voices()
{
    static const std::map<std::string, Voice> table = {
        {"kick", kick},
        {"snare", snare},
        {"hat", [](Params& p, Sample& s) { metal(p, s, 0.06, 0.018); }},
        {"cymbal", [](Params& p, Sample& s) { metal(p, s, 0.5, 0.35); }},
        {"clap", clap},
        {"tom", tom},
        {"noise", noiseVoice},
        {"wave", wave},
        {"fm", fm},
    };
    return table;
}

}   // namespace

bool synthesiseSamples(Song& song, std::string& error)
{
    for (size_t i = 0; i < song.instruments.size(); ++i) {
        Instrument& in = song.instruments[i];
        auto it = voices().find(in.voice);
        if (it == voices().end()) {
            error = "instrument " + std::to_string(i + 1) + ": unknown voice '" + in.voice + "'";
            return false;
        }
        Sample made;
        made.volume = in.sample.volume;
        made.panning = in.sample.panning;
        made.finetune = in.sample.finetune;
        try {
            Params params(in.voiceParams);
            it->second(params, made);
            params.checkAllUsed();
        } catch (const VoiceError& e) {
            error = "instrument " + std::to_string(i + 1) + " (" + in.voice + "): " + e.message;
            return false;
        }
        made.name = in.voice;
        in.sample = std::move(made);
    }
    return true;
}

std::vector<std::string> voiceNames()
{
    std::vector<std::string> names;
    for (const auto& [name, voice] : voices())
        names.push_back(name);
    return names;
}

}   // namespace song
