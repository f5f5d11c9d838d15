// Another user flooding a server's endpoint with connects from several
// processes, as anyone on the machine can: abstract endpoints carry no file
// permissions.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class ConnectFlood {
public:
    struct Plan {
        uid_t uid = 65534;
        int processes = 4;
        // Connects of each process at most; each also stops at `lasting`.
        int connectsEach = 100000;
        std::chrono::milliseconds lasting{10000};
        // Each connect waits until the server has closed it (so that, once the
        // flood is over, the server has dealt with every one); else it is
        // closed at once and the next follows, which keeps the backlog full.
        bool waitForClose = false;
    };

    // Starts the flood: each connect is `connectOnce`, which gives a socket
    // connected to the server, or -1.
    ConnectFlood(const std::function<int()>& connectOnce, const Plan& plan);
    // Stops it, if still running.
    ~ConnectFlood();
    ConnectFlood(const ConnectFlood&) = delete;
    ConnectFlood& operator=(const ConnectFlood&) = delete;

    // Waits for every process to finish its share; false when one could not
    // become the user or connect at all.
    bool finish();
    // Ends it now.
    void stop();
    // Connects made so far.
    uint64_t connects() const { return shared_ ? shared_->connects.load() : 0; }
    // True once every process is connecting.
    bool underWay() const { return shared_ && shared_->started.load() == processes_; }

private:
    struct Shared {
        std::atomic<uint64_t> connects;
        std::atomic<int> started;
    };
    Shared* shared_ = nullptr;
    int processes_ = 0;
    pid_t group_ = -1;
};
