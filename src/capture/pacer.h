// Virtual time for a capture: the clock moves only when every thread of the program waits on it,
// straight to the next thing due (a refresh of the display, a sleep's end, the sound's refill), so
// a run gives the same frames and samples whatever the machine's speed.
//
//   Pacer pacer(client, fps, seconds, refillMs, startMs)   time 0, the creating thread counted as
//                                     running; the refreshes and sound from startMs on (rounded
//                                     down to a refresh) are recorded, `seconds` of them
//   addThread / removeThread          a thread that starts (counted by its creator) or ends
//   sleep / wait / wake               the platform's sleep and wait on virtual time
//   waitForRefresh                    until the display's next refresh (a present waits for it)
//   soundStart / soundArrive / soundDone / soundStop   the ring's refill thread, one refill per
//                                     refillMs of virtual time, each done before anything else
//                                     due at the same moment runs
//   abandon                           ends the pacing before its end (shutdown, errors)
//   presentUnseen / audioUnheard      before the start: a frame presented now, the sound rendered
//                                     now, reach nobody
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace detail {

class Pacer {
public:
    // What the pacer asks of the backend as time moves. Called with the pacer's lock held and every
    // counted thread waiting, so nothing else touches the screen or the ring meanwhile.
    struct Client {
        virtual ~Client() = default;
        // The device plays this many frames now; `heard` is false for those before the start.
        virtual bool playAudio(uint64_t frames, bool heard) = 0;
        virtual bool recordFrame(uint64_t index) = 0;   // the screen at the index-th recorded refresh
        virtual void finished(bool complete) = 0;       // the last refresh and sample are out
    };

    Pacer(Client& client, uint32_t fps, uint32_t seconds, uint32_t refillMs, uint64_t startMs = 0);

    uint64_t nanoseconds() const { return now_.load(std::memory_order_acquire); }
    bool done() const { return finished_.load(std::memory_order_acquire); }
    bool complete() const { return complete_; }
    uint64_t framesRecorded() const;      // from the start on
    uint64_t audioFramesPlayed() const;   // from the start on

    // True while a frame presented now is shown only at refreshes before the start.
    bool presentUnseen() const;
    // True while sound rendered now into the ring is heard before the start (the ring plays what is
    // written into it at most its length, 371.5 ms, later).
    bool audioUnheard() const;

    void addThread();
    void removeThread();

    void sleep(uint64_t ns);
    void wait(uint64_t ns);
    void wake();
    void waitForRefresh();

    void soundStart();
    void soundArrive();
    void soundDone();
    void soundStop();

    void abandon();

    // The time of refresh k and the audio frames played by time t (both from time 0).
    uint64_t refreshTime(uint64_t k) const { return k * 1000000000ull / fps_; }
    static uint64_t audioFramesAt(uint64_t ns);

private:
    struct Waiter {
        uint64_t deadline = 0;
        bool wakeable = false;
        bool released = false;
    };
    enum class Sound { Off, Sleeping, Arrived, Due, Refilling };

    void block(std::unique_lock<std::mutex>& lock, Waiter& waiter);
    void release(Waiter* waiter);
    void step();
    void finish(bool complete);

    Client& client_;
    const uint64_t fps_;
    const uint64_t startRefresh_;   // the first refresh recorded
    const uint64_t startNs_;        // its time, from which the sound is recorded
    const uint64_t refreshes_;      // startRefresh + seconds * fps
    const uint64_t endNs_;
    const uint64_t refillNs_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<uint64_t> now_{0};
    std::atomic<bool> finished_{false};
    bool complete_ = false;
    uint64_t nextRefresh_ = 0;
    uint64_t audioPlayed_ = 0;
    int threads_ = 1;
    int blocked_ = 0;
    bool woken_ = false;
    std::vector<Waiter*> waiters_;
    Sound sound_ = Sound::Off;
    uint64_t soundDeadline_ = 0;
};

}   // namespace detail
