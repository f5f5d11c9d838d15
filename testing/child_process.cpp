// Child processes, other users and private mount namespaces for tests.
#include "child_process.h"

#include "polling.h"

#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

pid_t start_child(const std::function<int()>& body)
{
    // Flushing first keeps stdio buffers from being copied into the child and written out twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int status = body();
        // _exit skips the atexit handlers and static destructors the child inherited from the
        // parent, so stdio has to be flushed by hand first.
        fflush(nullptr);
        _exit(status);
    }
    // A failed fork returns -1, which wait_child and wait_child_within both turn into -1.
    return pid;
}

int wait_child(pid_t pid)
{
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // WEXITSTATUS lies in 0 to 255, so -1 always means the child did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int wait_child_within(pid_t pid, std::chrono::steady_clock::duration limit)
{
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so each poll is non-blocking.
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        // Reaping after the kill leaves no zombie behind.
        kill(pid, SIGKILL);
        wait_child(pid);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_in_child(const std::function<int()>& body)
{
    return wait_child(start_child(body));
}

long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // The fields after the command name, which may hold spaces: the state is
    // the first, utime and stime the 12th and 13th.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    long ticks = 0;
    // Field 1 after the ')' is the state, so fields 12 and 13 are utime and stime; "S 1 … 40 7"
    // gives 47, and a line with fewer fields yields only a partial sum.
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stol(field);
    return ticks;
}

int thread_count()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

std::string read_until_closed(int fd)
{
    std::string text;
    char chunk[4096];
    // Stops at end of file or at any read error, including EAGAIN on a non-blocking descriptor,
    // and returns what was read so far.
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

bool become_user(uid_t id)
{
    // setgroups and setgid need privilege, so they must come before setuid gives it up; the group
    // id is taken numerically equal to the user id.
    return setgroups(0, nullptr) == 0 && setgid(gid_t(id)) == 0 && setuid(id) == 0;
}

bool enter_private_mount_namespace()
{
    // Without the private propagation, mounts made here would show up in the
    // namespace the machine runs in.
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool bind_mount(const char* source, const char* target)
{
    return mount(source, target, nullptr, MS_BIND, nullptr) == 0;
}

extern char** environ;

namespace {

// The argument vector a spawned program gets; valid while arguments lives.
std::vector<char*> argument_vector(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string read_from_start(FILE* file)
{
    // The child wrote through a duplicate that shares this file offset, which is left at the end,
    // so the file is rewound before reading; if the seek fails the result is empty.
    return lseek(fileno(file), 0, SEEK_SET) == 0 ? read_until_closed(fileno(file)) : std::string();
}

}  // namespace

ProgramOutcome run_program(const std::vector<std::string>& arguments)
{
    ProgramOutcome run;
    // Files rather than pipes: a program that fills one stream while the
    // other is being read cannot stall.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::tmpfile(), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> err(std::tmpfile(), std::fclose);
    // Without both files the outcome keeps exitStatus -1 and empty output.
    if (!out || !err)
        return run;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fileno(out.get()), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, fileno(err.get()), STDERR_FILENO);
    std::vector<char*> argv = argument_vector(arguments);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path; if the spawn fails, exitStatus
    // stays -1.
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0)
        run.exitStatus = wait_child(pid);
    posix_spawn_file_actions_destroy(&files);
    // Reading happens only after the wait, so the output is complete.
    run.out = read_from_start(out.get());
    run.err = read_from_start(err.get());
    return run;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = argument_vector(arguments);
    // A failed spawn leaves pid_ at -1, so terminate and the destructor do nothing.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
}

ChildProcess::~ChildProcess()
{
    terminate();
}

int ChildProcess::terminate()
{
    // After the first call pid_ is -1, so later calls, including the one in the destructor, return
    // the same raw wait status without signalling again.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    return status_;
}
