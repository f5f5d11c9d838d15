// Another user's flood of connects.
#include "connect_flood.h"

#include "child_process.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

ConnectFlood::ConnectFlood(const std::function<int()>& connectOnce, const Plan& plan) : processes_(plan.processes)
{
    // The counters live in an anonymous shared mapping so that increments made in the flooding
    // grandchildren are visible to this process; if the mapping fails, no flood starts and shared_
    // stays null.
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    shared_ = new (page) Shared{};
    const auto endAt = std::chrono::steady_clock::now() + plan.lasting;
    // One process group, so that stop() reaches every flooding process.
    group_ = start_child([&] {
        // Both the child and the parent call setpgid, so the group exists whichever of them runs
        // first.
        setpgid(0, 0);
        if (!become_user(plan.uid))
            return 1;
        for (int i = 0; i < plan.processes; ++i) {
            start_child([&] {
                ++shared_->started;
                for (int made = 0; made < plan.connectsEach && std::chrono::steady_clock::now() < endAt; ++made) {
                    const int fd = connectOnce();
                    // A failed connect ends only this process: it counts as success if it made at
                    // least one connect, and as failure if the first one failed.
                    if (fd < 0)
                        return made > 0 ? 0 : 1;
                    ++shared_->connects;
                    char byte;
                    // With waitForClose set, the process holds each connection until the peer
                    // closes it or the read fails.
                    while (plan.waitForClose && recv(fd, &byte, 1, 0) > 0) {
                    }
                    close(fd);
                }
                return 0;
            });
        }
        int failed = 0;
        for (int i = 0; i < plan.processes; ++i) {
            int status = 0;
            // Every flooding process is reaped here; any nonzero or abnormal exit makes the group
            // leader exit with 1.
            if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++failed;
        }
        return failed ? 1 : 0;
    });
    if (group_ > 0)
        setpgid(group_, group_);
}

ConnectFlood::~ConnectFlood()
{
    stop();
    if (shared_)
        munmap(shared_, sizeof(Shared));
}

bool ConnectFlood::finish()
{
    // Clearing group_ first means the destructor's stop neither kills nor waits again; finish
    // waits for the flood to end by itself.
    const pid_t group = group_;
    group_ = -1;
    return group > 0 && wait_child(group) == 0;
}

void ConnectFlood::stop()
{
    if (group_ <= 0)
        return;
    // The negative pid sends the signal to the whole process group, reaching every flooding
    // process and the leader.
    kill(-group_, SIGKILL);
    wait_child(group_);
    group_ = -1;
}
