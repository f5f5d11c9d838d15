// A server's refusals, logged at a bounded rate, so that whoever can reach a
// server cannot fill its log, nor keep it busy writing one line a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace local_socket {

// The first few refusals are logged in full; then at most one line a second
// counts those refused since the last line and repeats the last of them.
// Full lines are earned back at one a second while nothing waits to be
// counted. A count left waiting is logged once it is due (a server wakes for
// it at countDueAt()) or when the object goes. For one thread: a server
// refuses on its serving thread.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFullLines = 5;
    static constexpr Clock::duration kLineEvery = std::chrono::seconds(1);

    // Each line goes to `writeLine`; `now` reads the time.
    explicit RefusalLog(std::function<void(const char* line)> writeLine,
                        std::function<Clock::time_point()> now = Clock::now);
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // One refusal, said as printf would say `format` with the arguments.
    void refused(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // When the count of refusals not yet logged is due; max() when none waits.
    Clock::time_point countDueAt() const;
    // Logs the count when it is due.
    void logDueCount();

private:
    void earnLines(Clock::time_point now);
    void logCount();

    std::function<void(const char*)> writeLine_;
    std::function<Clock::time_point()> now_;
    int linesLeft_ = kFullLines;
    // Lines are earned for the time since then.
    Clock::time_point earnedUntil_;
    uint64_t unlogged_ = 0;
    char lastUnlogged_[256] = {};
};

}  // namespace local_socket
