// A server's refusals, logged at a bounded rate.
#include "refusal_log.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace local_socket {

RefusalLog::RefusalLog(std::function<void(const char*)> writeLine, std::function<Clock::time_point()> now)
    : writeLine_(std::move(writeLine)), now_(std::move(now)), earnedUntil_(now_())
{
}

RefusalLog::~RefusalLog()
{
    if (unlogged_ > 0)
        logCount();
}

void RefusalLog::refused(const char* format, ...)
{
    earnLines(now_());
    // While a count waits, every refusal joins the count, so lines never appear out of order. With
    // kFullLines 5, the sixth refusal within a second is counted.
    const bool inFull = unlogged_ == 0 && linesLeft_ > 0;
    char line[sizeof lastUnlogged_];
    va_list arguments;
    va_start(arguments, format);
    // Text longer than 255 characters is cut off.
    vsnprintf(inFull ? line : lastUnlogged_, sizeof line, format, arguments);
    va_end(arguments);
    if (inFull) {
        --linesLeft_;
        writeLine_(line);
        return;
    }
    ++unlogged_;
    // A line is left while a count waits, so the count is written at once.
    if (linesLeft_ > 0) {
        --linesLeft_;
        logCount();
    }
}

RefusalLog::Clock::time_point RefusalLog::countDueAt() const
{
    // While a count waits, no line is left: the next is earned a period on.
    return unlogged_ > 0 ? earnedUntil_ + kLineEvery : Clock::time_point::max();
}

void RefusalLog::logDueCount()
{
    if (unlogged_ == 0)
        return;
    earnLines(now_());
    if (linesLeft_ > 0) {
        --linesLeft_;
        logCount();
    }
}

void RefusalLog::earnLines(Clock::time_point now)
{
    // At a full stock the clock restarts at now, so idle time never banks more than kFullLines.
    if (linesLeft_ == kFullLines) {
        earnedUntil_ = now;
        return;
    }
    // With linesLeft_ 2 and 2.5 s passed, earned is 2: linesLeft_ becomes 4 and earnedUntil_ moves
    // on 2 s, keeping the 0.5 s remainder.
    const auto earned = (now - earnedUntil_) / kLineEvery;
    if (earned <= 0)
        return;
    if (earned >= kFullLines - linesLeft_) {
        linesLeft_ = kFullLines;
        earnedUntil_ = now;
    } else {
        linesLeft_ += int(earned);
        earnedUntil_ += earned * kLineEvery;
    }
}

void RefusalLog::logCount()
{
    char line[64 + sizeof lastUnlogged_];
    snprintf(line, sizeof line, "%" PRIu64 " more refused, not logged one by one; the last: %s", unlogged_,
             lastUnlogged_);
    // Reset before writing.
    unlogged_ = 0;
    writeLine_(line);
}

}  // namespace local_socket
