// The simulated "faceapp" as a real process for a test.
#pragma once

#include <hidl/testing/ScopedServiceManager.h>

#include <cstddef>
#include <memory>
#include <string>

namespace faceapp_test {

// How many descriptors process `pid` holds open.
size_t openDescriptors(pid_t pid);

// The lowest descriptor number free in process `pid`: where its next
// descriptor would go.
int lowestFreeDescriptor(pid_t pid);

// A fresh socket folder with faceapp listening in it. QSEECOM_SOCKET_DIR of
// this process, and of the children it starts later, names the folder while
// this object lives.
class RunningFaceApp {
public:
    RunningFaceApp();
    ~RunningFaceApp();
    RunningFaceApp(const RunningFaceApp&) = delete;
    RunningFaceApp& operator=(const RunningFaceApp&) = delete;

    // False when the application did not come up.
    bool ready() const { return ready_; }
    pid_t pid() const { return process_->pid(); }

    // Ends the application, as a crash would: its sessions end with it.
    void kill();
    // Starts it again in the same folder; false when it did not come up.
    bool restart();

private:
    std::string socketDir_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace faceapp_test
