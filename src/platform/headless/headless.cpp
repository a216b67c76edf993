// The headless backend's life: made and ended, found among the running backends, its driver of
// time and its observer taken in, the message box and the executable's path.
#include "platform/headless/internal.h"
#include "platform/system.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

HeadlessPlatform::HeadlessPlatform() : state_(new State) {}

HeadlessPlatform::~HeadlessPlatform()
{
    if (state_->inputFd >= 0)
        sys::closeFile(state_->inputFd);
    if (const uint64_t more = state_->inputLines.ignored(); more > 0)
        std::fprintf(stderr, "platform: %llu more unknown input lines ignored\n",
                     static_cast<unsigned long long>(more));
    delete state_;
}

HeadlessPlatform* headlessPlatform() { return dynamic_cast<HeadlessPlatform*>(platformIfRunning()); }

HeadlessPlatform& useHeadlessPlatform() { return static_cast<HeadlessPlatform&>(platformSelect("headless")); }

void HeadlessPlatform::setExePath(std::string path)
{
    std::lock_guard lock(state_->mutex);
    state_->exePath = std::move(path);
    state_->exePathSet = true;
}

void HeadlessPlatform::observe(std::unique_ptr<HeadlessObserver> observer)
{
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

HeadlessObserver* HeadlessPlatform::observer() const
{
    std::lock_guard lock(state_->mutex);
    return state_->observer.get();
}

bool HeadlessPlatform::drive(std::unique_ptr<HeadlessDriver> driver)
{
    if (state_->driver || !driver)
        return false;
    state_->driver = std::move(driver);
    return true;
}

void HeadlessPlatform::driverEnded(uint64_t ns, uint32_t stepMs)
{
    State& s = *state_;
    // From here the clock stands still unless a sleep or a wait moves it, as in manual mode.
    s.manualNs.store(ns);
    s.manual.store(true);
    // Presents move it on by a refresh, so a loop that waits for the clock (the credits) ends
    // quickly and the program reaches its shutdown.
    s.fastForwardMs = stepMs;
    s.fastForward.store(true);
    s.queue.post({WM_CLOSE, 0, 0});
    s.wakeSignal.wake();
}

void HeadlessPlatform::messageBox(const std::string& caption, const std::string& text)
{
    std::lock_guard lock(state_->mutex);
    if (state_->observer)
        state_->observer->messageBoxShown(caption, text);
}

std::string HeadlessPlatform::exePath()
{
    {
        std::lock_guard lock(state_->mutex);
        // A flag of its own marks a path that was set, so an empty path can be set too and is
        // returned as it is. Without one the system is asked, after the lock has been released.
        if (state_->exePathSet)
            return state_->exePath;
    }
    return sys::executablePath();
}
