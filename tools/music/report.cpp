// What a converted song still plays differently from the trackers: one line per kind, with where it
// first occurs (in the order list's order) and how often. Under tracker playback only what the flag
// leaves; for a native image also what the flag would have changed.
#include <cstdio>
#include <map>
#include <string>

#include "music/xm_song.h"
#include "sound/module.h"

namespace music::detail {

namespace {

// One kind of difference: its two texts, the place of its first occurrence, and the number of all
// occurrences including that first one.
struct Kind {
    const char* what;   // how a user recognises it in the tracker
    const char* how;    // what the replayer does instead
    uint32_t order = 0, pattern = 0, row = 0;
    uint64_t count = 0;
};

class Tally {
public:
    void add(int key, const char* what, const char* how, uint32_t order, uint32_t pattern, uint32_t row)
    {
        // An existing entry is left untouched by try_emplace, so texts and place stay those of the
        // first call for a key. A new entry starts at count 0 and the increment below counts it
        // too.
        Kind& k = kinds_.try_emplace(key, Kind{what, how, order, pattern, row, 0}).first->second;
        ++k.count;
    }
    void write(std::vector<std::string>& out) const
    {
        for (const auto& [key, k] : kinds_) {
            char line[320];
            // The place named is itself one occurrence, hence count - 1: a count of 3 prints "(and
            // 2 more)", a count of 1 prints no suffix. The temporary string lives until snprintf
            // returns, and a line too long for the buffer is cut, not overrun.
            std::snprintf(line, sizeof line, "%s at order %u, pattern %u, row %u%s: %s", k.what, k.order, k.pattern,
                          k.row, k.count > 1 ? (" (and " + std::to_string(k.count - 1) + " more)").c_str() : "", k.how);
            out.push_back(line);
        }
    }

private:
    std::map<int, Kind> kinds_;   // by key: a fixed order of the lines
};

// An envelope that is switched on but has no points counts as none.
bool hasVolumeEnvelope(const Instrument& in) { return (in.volume.type & 0x01) && in.volume.count > 0; }

}   // namespace

// Walks the order list once from front to back without following jumps or breaks, so a pattern
// listed twice is counted twice. Lines are appended to out, which is not cleared.
void reportDifferences(const Song& song, const XmOptions& options, std::vector<std::string>& out)
{
    const bool native = !options.trackerPlayback;
    const uint32_t channels = std::min<uint32_t>(song.channels, ModuleMaxChannels);
    Tally tally;
    // Last valid instrument number per channel, counted from 1, with 0 for none yet. Like
    // released, it carries over from one pattern to the next.
    std::vector<uint8_t> instrument(channels, 0);
    std::vector<bool> released(channels, false);
    for (uint32_t o = 0; o < song.summary.orders; ++o) {
        const uint32_t p = song.orders[o];
        if (p >= song.patterns.size())
            continue;
        const Pattern& pattern = song.patterns[p];
        // Made anew for each order entry, so a loop finished in one pattern does not count in the
        // next.
        std::vector<bool> loopDone(channels, false);
        for (uint32_t r = 0; r < pattern.rows; ++r)
            for (uint32_t ch = 0; ch < channels; ++ch) {
                // Cells are stored with all the song's channels per row, so the stride is
                // song.channels even when fewer channels are examined.
                const Cell& c = pattern.cells[std::size_t{r} * song.channels + ch];
                auto add = [&](int key, const char* what, const char* how) { tally.add(key, what, how, o, p, r); };
                const uint8_t x = c.parameter >> 4, y = c.parameter & 0x0F;
                const bool extended = c.effect == 0x0E;
                const bool keyOff = c.note == NoteKeyRelease || c.effect == 0x14;
                if (c.instrument != 0 && c.instrument <= song.instruments.size())
                    instrument[ch] = c.instrument;
                const Instrument* in = instrument[ch] ? &song.instruments[instrument[ch] - 1] : nullptr;
                if (native) {
                    if (c.effect == 0x04 || c.effect == 0x06 || c.volume >> 4 == 0xB)
                        add(1, "vibrato", "moves at half the trackers' rate");
                    // Only the low two bits of y matter here: E44 gives 4 & 3 = 0 and is not
                    // reported, E45 gives 1 and is.
                    if (extended && (x == 4 || x == 7) && (y & 3) != 0)
                        add(2, x == 4 ? "vibrato waveform E4x" : "tremolo waveform E7x",
                            "plays as a sine, the waveform is not chosen");
                    if (c.effect == 0x00 && c.parameter != 0)
                        add(3, "arpeggio", "steps a counter carried across rows; trackers follow the row's tick");
                    if (c.effect == 0x14 && c.parameter == 0 && c.note != 0 && c.note != NoteKeyRelease)
                        add(4, "note beside K00", "plays; trackers release the key instead");
                    if (keyOff && in && !hasVolumeEnvelope(*in))
                        add(5, "key release without volume envelope",
                            "cuts the fade, so no later volume command brings the note back");
                    // loopDone is set further down, after this test, so the first E6y never
                    // reports itself. With E62 and later E63 and no E60 between them, the E63 is
                    // reported.
                    if (extended && x == 6 && y != 0 && loopDone[ch])
                        add(6, "pattern loop after a finished one",
                            "starts after the last loop; trackers go back to its start");
                    if (extended && x == 0xC && y == 0)
                        add(7, "note cut EC0", "does nothing on its row; trackers cut at once");
                    if (c.effect == 0x1B && y != 0)
                        add(8, "multi retrigger Rxy", "restarts every y + 1 ticks; trackers every y");
                }
                if (native && c.effect == 0x1D)
                    add(9, "tremor Txy", "a new parameter restarts its cycle, and the cycle stands still on row ticks");
                if (native && extended && x == 0xD && y != 0 && c.note != 0 && c.volume >= 0x10 && c.volume < 0x60)
                    add(10, "volume column beside a note delay", "sets the volume on the row tick, not the delay's");
                // This check and the next do not depend on native, so they also report under
                // tracker playback.
                if (c.effect == 0x09 && c.note == 0)
                    add(22, "sample offset without a note", "is not remembered for the next note");
                // released still holds the state left by earlier rows, as this cell's own release
                // is entered only below.
                if (c.instrument != 0 && c.note == 0 && released[ch])
                    add(23, "instrument number without a note after a key release",
                        "restarts neither fade nor envelopes (only while the key is held)");
                if (extended && x == 6 && y != 0)
                    loopDone[ch] = true;
                if (extended && x == 6 && y == 0)
                    loopDone[ch] = false;
                // A release wins over a note in the same cell. A note without an instrument number
                // leaves the flag as it was.
                if (keyOff)
                    released[ch] = true;
                else if (c.note != 0 && c.instrument != 0)
                    released[ch] = false;
            }
    }
    tally.write(out);
}

}   // namespace music::detail
