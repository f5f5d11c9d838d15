// Captures what the code under test writes to the Android log, so that tests
// can assert the exact lines, tags and priorities.
#pragma once

#include <string>
#include <vector>

namespace twinbokeh_test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

// While an instance lives, every message goes to it instead of stderr.
// One instance at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The texts logged under tag, in order.
    std::vector<std::string> texts(const std::string& tag) const;
    bool contains(const std::string& tag, const std::string& text) const;
    // True when a line under tag holds fragment anywhere in its text.
    bool mentions(const std::string& tag, const std::string& fragment) const;
    void clear();
};

}  // namespace twinbokeh_test
