// The capture's virtual clock: counted threads, their deadlines, the refresh ticks and the refill
// thread's turns, and the one rule that moves time: only when every counted thread waits.
#include "capture/pacer.h"

#include "platform/platform.h"

#include <algorithm>

namespace detail {

namespace {

// How far ahead of the device the sound thread writes, at most: the ring's length (16,384 frames,
// 371.5 ms) and a refill's period, with room to spare.
constexpr uint64_t RingLeadNs = 500000000ull;

}   // namespace

Pacer::Pacer(Client& client, uint32_t fps, uint32_t seconds, uint32_t refillMs, uint64_t startMs)
    : client_(client),
      fps_(fps ? fps : 1),
      startRefresh_(startMs * fps_ / 1000),
      startNs_(refreshTime(startRefresh_)),
      refreshes_(startRefresh_ + uint64_t{seconds} * fps_),
      endNs_(startNs_ + uint64_t{seconds} * 1000000000ull),
      refillNs_(uint64_t{refillMs ? refillMs : 1} * 1000000ull)
{}

bool Pacer::presentUnseen() const
{
    std::lock_guard lock(mutex_);
    return nextRefresh_ < startRefresh_;
}

bool Pacer::audioUnheard() const { return now_.load(std::memory_order_acquire) + RingLeadNs < startNs_; }

uint64_t Pacer::audioFramesAt(uint64_t ns)
{
    // Split so the product never overflows: whole seconds, then the rest.
    return ns / 1000000000ull * AudioSampleRate + ns % 1000000000ull * AudioSampleRate / 1000000000ull;
}

uint64_t Pacer::framesRecorded() const
{
    std::lock_guard lock(mutex_);
    return nextRefresh_ > startRefresh_ ? nextRefresh_ - startRefresh_ : 0;
}

uint64_t Pacer::audioFramesPlayed() const
{
    std::lock_guard lock(mutex_);
    const uint64_t start = audioFramesAt(startNs_);
    return audioPlayed_ > start ? audioPlayed_ - start : 0;
}

void Pacer::addThread()
{
    std::lock_guard lock(mutex_);
    ++threads_;
}

void Pacer::removeThread()
{
    std::lock_guard lock(mutex_);
    --threads_;
    step();
}

void Pacer::release(Waiter* waiter)
{
    waiter->released = true;
    --blocked_;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
}

void Pacer::block(std::unique_lock<std::mutex>& lock, Waiter& waiter)
{
    waiters_.push_back(&waiter);
    ++blocked_;
    step();
    changed_.wait(lock, [&] { return waiter.released; });
}

void Pacer::sleep(uint64_t ns)
{
    std::unique_lock lock(mutex_);
    if (done())
        return;
    Waiter w{now_.load() + ns, false};
    block(lock, w);
}

void Pacer::wait(uint64_t ns)
{
    std::unique_lock lock(mutex_);
    if (done())
        return;
    if (woken_) {
        woken_ = false;
        return;
    }
    Waiter w{now_.load() + ns, true};
    block(lock, w);
}

void Pacer::wake()
{
    std::lock_guard lock(mutex_);
    bool any = false;
    for (size_t i = 0; i < waiters_.size();) {
        if (waiters_[i]->wakeable) {
            release(waiters_[i]);
            any = true;
        } else {
            ++i;
        }
    }
    // The woken thread counts as running from here on, before it has even left its wait, so time
    // cannot move under it.
    if (any)
        changed_.notify_all();
    else
        woken_ = true;
}

void Pacer::waitForRefresh()
{
    std::unique_lock lock(mutex_);
    if (done())
        return;
    Waiter w{refreshTime(nextRefresh_), false};
    block(lock, w);
}

void Pacer::soundStart()
{
    std::lock_guard lock(mutex_);
    if (done())
        return;
    sound_ = Sound::Sleeping;
    soundDeadline_ = now_.load() + refillNs_;
}

void Pacer::soundArrive()
{
    std::unique_lock lock(mutex_);
    if (done() || sound_ == Sound::Off)
        return;
    if (sound_ == Sound::Refilling) {
        // The last refill wrote nothing and so never handed the ring back: it is over now.
        sound_ = Sound::Sleeping;
        soundDeadline_ = now_.load() + refillNs_;
        step();
    }
    if (sound_ == Sound::Sleeping)
        sound_ = Sound::Arrived;
    changed_.wait(lock, [&] { return done() || sound_ == Sound::Due || sound_ == Sound::Off; });
    if (sound_ == Sound::Due)
        sound_ = Sound::Refilling;
}

void Pacer::soundDone()
{
    std::lock_guard lock(mutex_);
    if (sound_ != Sound::Refilling)
        return;
    sound_ = Sound::Sleeping;
    soundDeadline_ = now_.load() + refillNs_;
    step();
}

void Pacer::soundStop()
{
    std::lock_guard lock(mutex_);
    sound_ = Sound::Off;
    changed_.notify_all();
    step();
}

void Pacer::abandon()
{
    std::lock_guard lock(mutex_);
    if (!done())
        finish(false);
}

void Pacer::finish(bool complete)
{
    complete_ = complete;
    finished_.store(true, std::memory_order_release);
    while (!waiters_.empty())
        release(waiters_.front());
    changed_.notify_all();
    client_.finished(complete);
}

void Pacer::step()
{
    for (;;) {
        if (done())
            return;
        // A refill due now runs alone, before anything else due at the same moment.
        if (sound_ == Sound::Due || sound_ == Sound::Refilling)
            return;
        if (blocked_ < threads_)
            return;
        const uint64_t now = now_.load();
        if (nextRefresh_ < refreshes_ && refreshTime(nextRefresh_) <= now) {
            // The screen as the refresh finds it, before anyone due at this moment runs.
            if (nextRefresh_ >= startRefresh_ && !client_.recordFrame(nextRefresh_ - startRefresh_)) {
                finish(false);
                return;
            }
            ++nextRefresh_;
        }
        bool released = false;
        for (size_t i = 0; i < waiters_.size();) {
            if (waiters_[i]->deadline <= now) {
                release(waiters_[i]);
                released = true;
            } else {
                ++i;
            }
        }
        if (released) {
            changed_.notify_all();
            return;
        }

        // Everyone waits for a later moment: go to the first one.
        uint64_t next = refreshTime(nextRefresh_);
        if (sound_ == Sound::Sleeping || sound_ == Sound::Arrived)
            next = std::min(next, soundDeadline_);
        for (const Waiter* w : waiters_)
            next = std::min(next, w->deadline);
        next = std::min(next, endNs_);

        // The frames before the start are played (the ring moves on) but not heard.
        const uint64_t startFrame = audioFramesAt(startNs_);
        const uint64_t until = audioFramesAt(next);
        const uint64_t unheard = audioPlayed_ < startFrame ? std::min(until, startFrame) - audioPlayed_ : 0;
        const uint64_t heard = until - audioPlayed_ - unheard;
        if ((unheard > 0 && !client_.playAudio(unheard, false)) || (heard > 0 && !client_.playAudio(heard, true))) {
            finish(false);
            return;
        }
        audioPlayed_ = until;
        now_.store(next, std::memory_order_release);
        if (next >= endNs_) {
            finish(true);
            return;
        }
        if ((sound_ == Sound::Sleeping || sound_ == Sound::Arrived) && soundDeadline_ <= next) {
            sound_ = Sound::Due;
            changed_.notify_all();
            return;
        }
    }
}

}   // namespace detail
