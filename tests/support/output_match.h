// Matchers for a program's output in death tests, the same on every system: GoogleTest's regular
// expressions are POSIX's on Linux but its own small set on Windows (no alternatives, '.' stops at
// a line end), and Windows' standard error ends its lines in CR LF.
//
//   hasLine(text)          a line that is `text` alone
//   lastLineEndsWith(text) the output's last line ends in `text`
//   hasInOrder({a, b})     a, then later b, anywhere in the output
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace testoutput {

// The output's lines without their line ends.
inline std::vector<std::string> linesOf(const std::string& output)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

inline ::testing::Matcher<const std::string&> hasLine(const std::string& text)
{
    return ::testing::Truly([text](const std::string& output) {
        for (const std::string& line : linesOf(output))
            if (line == text)
                return true;
        return false;
    });
}

inline ::testing::Matcher<const std::string&> lastLineEndsWith(const std::string& text)
{
    return ::testing::Truly([text](const std::string& output) {
        const std::vector<std::string> lines = linesOf(output);
        return !lines.empty() && lines.back().size() >= text.size() &&
               lines.back().compare(lines.back().size() - text.size(), text.size(), text) == 0;
    });
}

inline ::testing::Matcher<const std::string&> hasInOrder(const std::vector<std::string>& parts)
{
    return ::testing::Truly([parts](const std::string& output) {
        size_t at = 0;
        for (const std::string& part : parts) {
            at = output.find(part, at);
            if (at == std::string::npos)
                return false;
            at += part.size();
        }
        return true;
    });
}

}   // namespace testoutput
