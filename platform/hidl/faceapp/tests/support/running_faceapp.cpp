#include "running_faceapp.h"

#include "qseecom_wire.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace faceapp_test {

size_t openDescriptors(pid_t pid)
{
    std::error_code error;
    auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : size_t(std::distance(entries, std::filesystem::directory_iterator()));
}

RunningFaceApp::RunningFaceApp()
{
    char folder[] = "/tmp/faceapp.XXXXXX";
    if (!mkdtemp(folder))
        return;
    socketDir_ = folder;
    setenv(qseecom_wire::kSocketDirVariable, socketDir_.c_str(), 1);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{FACEAPP_PROGRAM, socketDir_});
    ready_ = android::hardware::testing::waitForListener(socketDir_ + "/faceapp");
}

RunningFaceApp::~RunningFaceApp()
{
    process_.reset();
    unsetenv(qseecom_wire::kSocketDirVariable);
    if (!socketDir_.empty())
        std::filesystem::remove_all(socketDir_);
}

}  // namespace faceapp_test
