// Test bodies that must not touch the test process: run in a child, as
// another user or inside a private mount namespace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Starts body in a forked child, which exits with what body returns; -1 when
// no child could be started.
pid_t start_child(const std::function<int()>& body);

// Waits for a child; the status it exited with, or -1 when it did not exit
// normally.
int wait_child(pid_t pid);

// Waits at most `limit` for a child and kills it when it has not exited by
// then, so that a test of a hang fails instead of hanging. The status it
// exited with; -1 when it did not exit normally or had to be killed.
int wait_child_within(pid_t pid, std::chrono::steady_clock::duration limit);

// Runs body in a child and waits for it.
int run_in_child(const std::function<int()>& body);

// Processor time process `pid` has used so far (user and system), in clock
// ticks (sysconf(_SC_CLK_TCK) a second); -1 when it cannot be read.
long cpu_ticks(pid_t pid);

// Threads the calling process has now.
int thread_count();

// Everything fd gives until its writers are gone (or, for a descriptor that
// does not block, until it is empty).
std::string read_until_closed(int fd);

// What a child exits with when it cannot set up a private mount namespace.
constexpr int kNamespaceUnavailable = 77;

// Makes the calling (child) process user and group `id`, with no
// supplementary groups. False where that is not permitted.
bool become_user(uid_t id);

// Moves the calling (child) process into a mount namespace of its own, whose
// mounts never reach the rest of the machine. False where that is not
// permitted.
bool enter_private_mount_namespace();

// Mounts source over target, a file or a folder that exists, in the calling
// process's mount namespace.
bool bind_mount(const char* source, const char* target);

// What a program run to its end left behind.
struct ProgramOutcome {
    int exitStatus = -1;  // as wait_child gives it
    std::string out;      // its standard output
    std::string err;      // its standard error
};

// Runs the program `arguments` (its path first) to its end.
ProgramOutcome run_program(const std::vector<std::string>& arguments);

// A program started with `arguments` (the program's path first); ended with
// SIGTERM and reaped when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    // Ends the process now; returns its wait status.
    int terminate();

private:
    pid_t pid_ = -1;
    int status_ = 0;
};
