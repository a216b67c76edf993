// The window's message queue: posts from any thread, taken one at a time by the main loop.
#include "platform/message_queue.h"

namespace detail {

void MessageQueue::post(const Message& message)
{
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
}

bool MessageQueue::take(Message& message)
{
    std::lock_guard lock(mutex_);
    if (messages_.empty())
        return false;
    message = messages_.front();
    messages_.pop_front();
    return true;
}

void MessageQueue::clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

}   // namespace detail
