// Where a song ends, and how long it plays until then, found by running the replayer's ticks without
// mixing (a few milliseconds for a song of minutes).
//
//   SongEnd end(player);                 after musicStart; call end.afterTick(player) after each tick
//   SongLength l = measureSong(player, order, passes, limit);
//
// A song ends where a player would start it over: when it enters a row already played since the pass
// began (a position jump or pattern break backwards), or when it runs past its last order (or jumps
// beyond it) and goes on at the restart position. Rows that a running pattern loop repeats are not an end.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "sound/replayer.h"

namespace music {

class SongEnd {
public:
    // Begins a pass at the player's position (before the first tick after musicStart, or anywhere).
    explicit SongEnd(const PlayerState& player);
    // True when the tick just run began a new pass: the song ended on the frame before that tick.
    bool afterTick(const PlayerState& player);

private:
    std::set<uint64_t> played_;
    uint32_t wraps_;
    bool looping_ = false;   // a pattern loop was running after the last tick
};

struct SongLength {
    uint64_t frames = 0;   // frames of output
    bool ended = false;    // false: the passes had not ended within the limit, frames is the limit
    // The same ticks timed by each rule, in 1/256 frame: with the fraction carried on (the image's
    // own rule) and in whole frames (trackers). Their difference is how far the song drifts.
    uint64_t nativeTicks256 = 0;
    uint64_t trackerTicks256 = 0;
};

// Starts the loaded `player` (the one loadModule made current) at `order` and measures `passes` passes
// (1: to the song's end; 2: on from there as the song goes on, to its end again; ...) or at most `limit`
// frames. The player is left stopped; musicStart(order) starts it afresh, exactly as it was measured.
SongLength measureSong(PlayerState& player, uint32_t order, uint64_t passes, uint64_t limit);

// One line on the tick timing of a native image against the trackers' whole-frame ticks ("tick
// timing: the song runs 0.080% slower than in trackers, 48 ms over its 62 s"), from a measured length.
std::string tickDriftLine(const SongLength& length);

}   // namespace music
