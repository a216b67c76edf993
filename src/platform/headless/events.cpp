// The headless backend's messages: the queue, and keys from outside (KORVEX_HEADLESS_INPUT)
// read without waiting on each pump.
#include "platform/headless/input_lines.h"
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

void detail::InputLines::feed(const char* data, size_t size, std::vector<Message>& messages)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            endLine(messages);
        } else if (line_.size() < MaxLine) {
            line_ += data[i];
        } else {
            tooLong_ = true;   // the rest of the line is read and dropped
        }
    }
}

void detail::InputLines::endLine(std::vector<Message>& messages)
{
    Message m;
    if (!tooLong_ && inputMessage(line_, m)) {
        messages.push_back(m);
    } else if (!line_.empty()) {
        if (bad_++ == 0) {
            // Control characters and bytes past ASCII are shown escaped, never sent to a terminal.
            std::string shown;
            for (const char c : line_) {
                const auto b = static_cast<unsigned char>(c);
                if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", b);
                    shown += hex;
                } else {
                    shown += c;
                }
            }
            report_ = "unknown input \"" + shown +
                      (tooLong_ ? "...\" (longer than " + std::to_string(MaxLine) + " bytes)" : "\"") +
                      "; later unknown lines are only counted";
        } else {
            ++ignored_;
        }
    }
    line_.clear();
    tooLong_ = false;
}

std::string detail::InputLines::takeReport() { return std::move(report_); }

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
    // One bounded read per pump: an endless input (/dev/zero) costs a read each pass of the main
    // loop, which goes on to its stop test, never a loop here.
    char buffer[4096];
    const int64_t n = sys::readSome(s.inputFd, buffer, sizeof buffer);
    if (n <= 0)
        return;   // nothing more now (or no writer yet): the next pump reads on
    std::vector<Message> messages;
    s.inputLines.feed(buffer, static_cast<size_t>(n), messages);
    for (const Message& m : messages)
        postMessage(m);
    if (const std::string report = s.inputLines.takeReport(); !report.empty())
        std::fprintf(stderr, "platform: %s\n", report.c_str());
}

void HeadlessPlatform::postMessage(const Message& message)
{
    state_->queue.post(message);
    wake();
}

bool HeadlessPlatform::peekMessage(Message& message) { return state_->queue.take(message); }
