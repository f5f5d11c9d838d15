// Test support: a hardware service manager of a test's own, and waiting for
// what a service's process serves.
#pragma once

#include <sys/types.h>

#include "child_process.h"
#include "polling.h"

#include <memory>
#include <string>

namespace android::hardware::testing {

// True once something listens at `endpoint`; false after 10 s without.
bool waitForListener(const std::string& endpoint);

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
