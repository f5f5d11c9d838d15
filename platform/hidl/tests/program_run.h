// One of the programs the face unlock stack stands on, run by a test with
// its standard error kept.
#pragma once

#include "child_process.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// One of the programs, its standard error kept (in memory, so that a program
// that writes much never waits for the test to read); ended with SIGTERM when
// the object goes.
class ProgramRun {
public:
    explicit ProgramRun(const std::vector<std::string>& arguments)
        : errors_(memfd_create("program-errors", MFD_CLOEXEC))
    {
        if (errors_ < 0)
            return;
        pid_ = start_child([&] {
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

    // Ends it with SIGTERM; its exit status, -1 when it was not running.
    int stop()
    {
        if (pid_ < 0)
            return -1;
        kill(pid_, SIGTERM);
        const int status = wait_child(pid_);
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
