// A program run by a test with its standard error kept.
#pragma once

#include "child_process.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

// A program (its path first in `arguments`), its standard error kept (in
// memory, so that a program that writes much never waits for the test to
// read); ended with SIGTERM when the object goes. It starts with SIGTERM and
// SIGINT at their default actions, whatever the test's own caller left them
// (a shell's background job ignores SIGINT), but for `ignoredSignals`, which
// it starts with ignored, as nohup or such a job would leave them.
class ProgramRun {
public:
    explicit ProgramRun(const std::vector<std::string>& arguments, const std::vector<int>& ignoredSignals = {})
        : errors_(memfd_create("program-errors", MFD_CLOEXEC))
    {
        if (errors_ < 0)
            return;
        pid_ = start_child([&] {
            for (int signal : {SIGTERM, SIGINT})
                ::signal(signal, SIG_DFL);
            for (int signal : ignoredSignals)
                ::signal(signal, SIG_IGN);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            if (dup2(errors_, STDERR_FILENO) < 0)
                return 126;
            execv(argv[0], argv.data());
            return 127;
        });
    }
    ~ProgramRun()
    {
        stop();
        close(errors_);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }

    // The status it exits with by itself within `limit`; -1 when it had to be
    // killed then.
    int exitStatusWithin(std::chrono::milliseconds limit)
    {
        const int status = wait_child_within(pid_, limit);
        pid_ = -1;
        return status;
    }

    // It was reaped elsewhere.
    void forget() { pid_ = -1; }

    // True until it ends.
    bool running() const
    {
        siginfo_t ended{};
        return pid_ > 0 && waitid(P_PID, pid_, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
    }

    // Ends it with `signal`; its exit status, -1 when it was not running or
    // did not exit of itself within 10 s (it is killed then).
    int stop(int signal = SIGTERM)
    {
        if (pid_ < 0)
            return -1;
        kill(pid_, signal);
        const int status = wait_child_within(pid_, std::chrono::seconds(10));
        pid_ = -1;
        return status;
    }

    // What it has written to standard error.
    std::string errors() const
    {
        std::string text;
        char chunk[4096];
        ssize_t got;
        while ((got = pread(errors_, chunk, sizeof chunk, off_t(text.size()))) > 0)
            text.append(chunk, size_t(got));
        return text;
    }

private:
    pid_t pid_ = -1;
    int errors_ = -1;
};

// How a test stops a program: with `signal`, which the program's caller may
// have left ignored; then it must serve on, and the other stop signal ends it.
struct StopSignalCase {
    const char* name;
    int signal;
    bool ignoredAtStart;

    std::vector<int> ignored() const { return ignoredAtStart ? std::vector<int>{signal} : std::vector<int>{}; }
    int endingSignal() const { return !ignoredAtStart ? signal : signal == SIGTERM ? SIGINT : SIGTERM; }
};

inline void PrintTo(const StopSignalCase& stopCase, std::ostream* out)
{
    *out << stopCase.name;
}

inline const StopSignalCase kStopSignalCases[] = {
    {"Terminated", SIGTERM, false},
    {"Interrupted", SIGINT, false},
    {"InterruptIgnoredAtStart", SIGINT, true},
    {"TerminationIgnoredAtStart", SIGTERM, true},
};
