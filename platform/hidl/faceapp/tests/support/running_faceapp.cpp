/*
 * Runs faceapp as a child process serving a private temporary socket folder, and counts a
 * process's open descriptors through /proc.
 */
#include "running_faceapp.h"

#include "qseecom_wire.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace faceapp_test {

size_t openDescriptors(pid_t pid)
{
    std::error_code error;
    auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
    // A process whose fd folder can't be read, such as one that has ended, counts as 0.
    return error ? 0 : size_t(std::distance(entries, std::filesystem::directory_iterator()));
}

int lowestFreeDescriptor(pid_t pid)
{
    std::set<int> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        open.insert(std::stoi(entry.path().filename().string()));
    // Set as RLIMIT_NOFILE, this number leaves the process no descriptor to open, since every
    // lower one is taken.
    int free = 0;
    while (open.count(free))
        ++free;
    return free;
}

RunningFaceApp::RunningFaceApp()
{
    char folder[] = "/tmp/faceapp.XXXXXX";
    if (!mkdtemp(folder))
        return;
    socketDir_ = folder;
    // Points clients that give socketPath no folder at this folder.
    setenv(qseecom_wire::kSocketDirVariable, socketDir_.c_str(), 1);
    ready_ = restart();
}

void RunningFaceApp::kill()
{
    if (process_)
        ::kill(process_->pid(), SIGKILL);
    process_.reset();
}

bool RunningFaceApp::restart()
{
    kill();
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{FACEAPP_PROGRAM, socketDir_});
    // Ready only once something listens on the folder's faceapp socket.
    return android::hardware::testing::waitForListener(socketDir_ + "/faceapp");
}

RunningFaceApp::~RunningFaceApp()
{
    process_.reset();
    unsetenv(qseecom_wire::kSocketDirVariable);
    if (!socketDir_.empty())
        std::filesystem::remove_all(socketDir_);
}

}  // namespace faceapp_test
