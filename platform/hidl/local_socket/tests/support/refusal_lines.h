// Reading back what a server's RefusalLog wrote, for tests of floods.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace local_socket_test {

constexpr char kCountMark[] = " more refused, not logged one by one";

// How many refusals `lines` account for: one for each line that holds
// `refusal`, and its number for each count line.
inline uint64_t refusalsAccountedFor(const std::vector<std::string>& lines, const std::string& refusal)
{
    uint64_t accounted = 0;
    for (const std::string& line : lines) {
        const size_t mark = line.find(kCountMark);
        if (mark == std::string::npos) {
            accounted += line.find(refusal) != std::string::npos;
            continue;
        }
        size_t digits = mark;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])))
            --digits;
        accounted += std::strtoull(line.c_str() + digits, nullptr, 10);
    }
    return accounted;
}

// The lines of `text`.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace local_socket_test
