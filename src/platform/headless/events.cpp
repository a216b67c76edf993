// The headless backend's messages: the queue, and keys from outside (KORVEX_HEADLESS_INPUT)
// read without waiting on each pump.
#include "platform/headless/internal.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

size_t HeadlessPlatform::queuedMessages() const
{
    detail::MessageQueue copy;
    size_t count = 0;
    Message m;
    while (state_->queue.take(m)) {
        copy.post(m);
        ++count;
    }
    while (copy.take(m))
        state_->queue.post(m);
    return count;
}

// One line of the input file as the message a key or the close button gives; false for a line
// that names nothing.
static bool inputMessage(const std::string& line, Message& m)
{
    if (line == "escape")
        m = {WM_KEYDOWN, VK_ESCAPE, 1};
    else if (line == "alt+enter")
        m = {WM_SYSKEYDOWN, VK_RETURN, 1 | KeyAltDown};
    else if (line == "close")
        m = {WM_CLOSE, 0, 0};
    else if (line.size() == 1 && line[0] >= 'a' && line[0] <= 'z')
        m = {WM_KEYDOWN, static_cast<uintptr_t>(line[0] - 'a' + 'A'), 1};   // a letter key
    else
        return false;
    return true;
}

void HeadlessPlatform::pumpEvents()
{
    State& s = *state_;
    if (!s.inputOpened) {
        s.inputOpened = true;
        if (const char* path = std::getenv("KORVEX_HEADLESS_INPUT"); path && *path) {
            // A fifo with no writer yet blocks neither the open nor a read; on Windows a file
            // that the sender appends lines to, read on from where the last pump ended.
            s.inputFd = sys::openForPolling(path);
            if (s.inputFd < 0)
                std::fprintf(stderr, "platform: cannot read the input %s: %s\n", path, std::strerror(errno));
        }
    }
    if (s.inputFd < 0)
        return;
    char buffer[256];
    for (;;) {
        const int64_t n = sys::readSome(s.inputFd, buffer, sizeof buffer);
        if (n <= 0)
            break;   // nothing more now (or no writer yet): the next pump reads on
        for (int64_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                if (s.inputLine.size() < 64)
                    s.inputLine += buffer[i];
                continue;
            }
            Message m;
            if (inputMessage(s.inputLine, m))
                postMessage(m);
            else if (!s.inputLine.empty())
                std::fprintf(stderr, "platform: unknown input \"%s\"\n", s.inputLine.c_str());
            s.inputLine.clear();
        }
    }
}

void HeadlessPlatform::postMessage(const Message& message)
{
    state_->queue.post(message);
    wake();
}

bool HeadlessPlatform::peekMessage(Message& message) { return state_->queue.take(message); }
