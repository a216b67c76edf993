// The song's end and length, from the replayer's own ticks with the mixer left out.
#include "music/song_end.h"

#include <algorithm>
#include <cstdio>

namespace music {

namespace {

uint64_t positionKey(const PlayerState& player) { return uint64_t{player.currentOrder} << 32 | player.currentRow; }

bool patternLoopRunning(const PlayerState& player)
{
    for (uint32_t ch = 0; ch < player.header.channelCount && ch < PlayerChannels; ++ch)
        if (player.channels[ch].loopCounter != 0)
            return true;
    return false;
}

}   // namespace

SongEnd::SongEnd(const PlayerState& player) : wraps_(player.orderListWraps) {}

bool SongEnd::afterTick(const PlayerState& player)
{
    // A loop's jump was set up by the row before; the row it returns to may end the loop at once
    // (its last repeat resets the counter), so what counts is whether a loop ran before this tick.
    const bool looping = looping_;
    looping_ = patternLoopRunning(player);
    if (!player.rowTick)
        return false;
    const bool wrapped = player.orderListWraps != wraps_;
    wraps_ = player.orderListWraps;
    const bool seen = !played_.insert(positionKey(player)).second;
    if (!wrapped && (!seen || looping))
        return false;
    played_.clear();
    played_.insert(positionKey(player));
    return true;
}

SongLength measureSong(PlayerState& player, uint32_t order, uint64_t passes, uint64_t limit)
{
    if (musicPlayer() != &player || !player.image)
        return {};   // musicStart would start another player, or none
    musicStop();
    musicStart(order);
    SongEnd end(player);
    SongLength length;
    uint64_t passesDone = 0;
    // The same walk as renderMusic: a tick falls on the first frame at which less than one frame of
    // countdown is left, and the fraction of a frame carries on.
    while (length.frames < limit) {
        if (player.tickCountdown < 256) {
            playerTick(player);
            if (end.afterTick(player) && ++passesDone == passes) {
                length.ended = true;
                break;
            }
            player.tickCountdown += tickLength(player);
            length.nativeTicks256 += nativeTickLength(player.tempo);
            length.trackerTicks256 += trackerTickLength(player.tempo);
        }
        const uint32_t n = player.tickCountdown / 256;
        player.tickCountdown -= n * 256;
        length.frames += n;
    }
    if (!length.ended)
        length.frames = limit;
    musicStop();
    return length;
}

std::string tickDriftLine(const SongLength& length)
{
    if (length.trackerTicks256 == 0 || length.nativeTicks256 - length.trackerTicks256 < 128)
        return "";   // every tempo of the song gives whole frames: no drift
    const double native = double(length.nativeTicks256) / 256, tracker = double(length.trackerTicks256) / 256;
    char line[200];
    std::snprintf(line, sizeof line,
                  "tick timing: the song runs %.3f%% slower than in trackers, %.0f ms over its %.0f s%s: ticks keep "
                  "their fraction of a frame",
                  (native - tracker) / tracker * 100, (native - tracker) * 1000 / OutputRate, tracker / OutputRate,
                  length.ended ? "" : " measured");
    return line;
}

}   // namespace music
