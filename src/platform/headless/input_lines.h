// The lines of the headless backend's input (KORVEX_HEADLESS_INPUT) as the messages they stand for:
// "escape", "alt+enter" and "close", one to a line. A line holds at most MaxLine bytes; a longer
// one, or one that names nothing, is bad: the first is reported (its bytes escaped), the rest only
// counted, so that an endless stream of junk costs no more than reading it.
//
//   InputLines lines;
//   lines.feed(bytes, n, messages);   // appends the message of every whole good line
//   lines.takeReport()                // the first bad line's report once, then ""
//   lines.ignored()                   // bad lines after the first
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace detail {

class InputLines {
public:
    static constexpr size_t MaxLine = 64;

    void feed(const char* data, size_t size, std::vector<Message>& messages);
    std::string takeReport();
    uint64_t ignored() const { return ignored_; }
    uint64_t bad() const { return bad_; }

private:
    void endLine(std::vector<Message>& messages);

    std::string line_;
    bool tooLong_ = false;
    uint64_t bad_ = 0;
    uint64_t ignored_ = 0;
    std::string report_;
};

}   // namespace detail
