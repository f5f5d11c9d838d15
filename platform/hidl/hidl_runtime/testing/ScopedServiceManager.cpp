#include <hidl/testing/ScopedServiceManager.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <hwbinder/IBinder.h>

extern char** environ;

namespace android::hardware::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout) {
    const auto giveUpAt = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUpAt) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool waitForListener(const std::string& endpoint) {
    return eventually(
        [&] {
            int socket = connectToEndpoint(endpoint);
            if (socket < 0) return false;
            ::close(socket);
            return true;
        },
        std::chrono::seconds(10));
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) mPid = -1;
}

ChildProcess::~ChildProcess() { terminate(); }

int ChildProcess::terminate() {
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        ::waitpid(mPid, &mStatus, 0);
        mPid = -1;
    }
    return mStatus;
}

ScopedServiceManager::ScopedServiceManager() {
    char folder[] = "/tmp/hw_service_manager.XXXXXX";
    if (!::mkdtemp(folder)) return;
    mFolder = folder;
    mSocketPath = mFolder + "/socket";
    ::setenv("HW_SERVICE_MANAGER_SOCKET", mSocketPath.c_str(), 1);
    mProcess = std::make_unique<ChildProcess>(std::vector<std::string>{HW_SERVICE_MANAGER_PROGRAM, mSocketPath});
    mReady = waitForListener(mSocketPath);
}

ScopedServiceManager::~ScopedServiceManager() {
    mProcess.reset();
    if (!mSocketPath.empty()) ::unlink(mSocketPath.c_str());
    if (!mFolder.empty()) ::rmdir(mFolder.c_str());
}

}  // namespace android::hardware::testing
