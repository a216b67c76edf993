// The capture's virtual clock: counted threads, their deadlines, the refresh ticks and the refill
// thread's turns, and the one rule that moves time: only when every counted thread waits.
#include "capture/pacer.h"

#include "platform/platform.h"

#include <algorithm>

namespace detail {

Pacer::Pacer(Client& client, uint32_t fps, uint32_t seconds, uint32_t refillMs)
    : client_(client),
      fps_(fps ? fps : 1),
      refreshes_(uint64_t{seconds} * fps_),
      endNs_(uint64_t{seconds} * 1000000000ull),
      refillNs_(uint64_t{refillMs ? refillMs : 1} * 1000000ull)
{}

uint64_t Pacer::audioFramesAt(uint64_t ns)
{
    // Split so the product never overflows: whole seconds, then the rest.
    return ns / 1000000000ull * AudioSampleRate + ns % 1000000000ull * AudioSampleRate / 1000000000ull;
}

uint64_t Pacer::framesRecorded() const
{
    std::lock_guard lock(mutex_);
    return nextRefresh_;
}

uint64_t Pacer::audioFramesPlayed() const
{
    std::lock_guard lock(mutex_);
    return audioPlayed_;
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
            if (!client_.recordFrame(nextRefresh_)) {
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

        const uint64_t frames = audioFramesAt(next) - audioPlayed_;
        if (frames > 0 && !client_.playAudio(frames)) {
            finish(false);
            return;
        }
        audioPlayed_ += frames;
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
