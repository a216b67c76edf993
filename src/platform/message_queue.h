// The thread-safe message queue that both backends keep for the window's messages.
#pragma once

#include "platform/platform.h"

#include <deque>
#include <mutex>

namespace detail {

class MessageQueue {
public:
    void post(const Message& message);
    bool take(Message& message);   // removes and returns the oldest message
    void clear();

private:
    std::mutex mutex_;
    std::deque<Message> messages_;
};

}   // namespace detail
