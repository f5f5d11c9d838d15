// Test support: a hardware service manager of a test's own, child processes
// that end with the test, and waiting for what they serve.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace android::hardware::testing {

// True once `condition` holds, asked every 5 ms; false after `timeout`
// without.
bool eventually(const std::function<bool()>& condition,
                std::chrono::steady_clock::duration timeout = std::chrono::seconds(5));

// True once something listens at `endpoint`; false after 10 s without.
bool waitForListener(const std::string& endpoint);

// A program started with `arguments` (the program's path first); ended with
// SIGTERM and reaped when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return mPid; }
    // Ends the process now; returns its wait status.
    int terminate();

private:
    pid_t mPid = -1;
    int mStatus = 0;
};

// Starts hw_service_manager on a socket in a fresh temporary folder, points
// HW_SERVICE_MANAGER_SOCKET of this process (and of the children it starts
// later) at it, and waits until it answers. Create it before any thread.
class ScopedServiceManager {
public:
    ScopedServiceManager();
    ~ScopedServiceManager();
    const std::string& socketPath() const { return mSocketPath; }
    pid_t pid() const { return mProcess ? mProcess->pid() : -1; }
    // False when the manager did not come up.
    bool ready() const { return mReady; }

private:
    std::string mFolder;
    std::string mSocketPath;
    std::unique_ptr<ChildProcess> mProcess;
    bool mReady = false;
};

}  // namespace android::hardware::testing
