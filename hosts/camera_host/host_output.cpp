#include "host_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace camera_host {
namespace {

// Opens the file for writing as the picture writer will, without truncating
// one that exists; a file made here is removed again.
bool canWrite(const std::string& path, std::string* error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST)
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    close(fd);
    if (made)
        unlink(path.c_str());
    return true;
}

}  // namespace

bool prepareOutput(const std::string& dir, const std::vector<std::string>& files, std::string* error)
{
    std::error_code failure;
    std::filesystem::create_directories(dir, failure);
    if (failure || !std::filesystem::is_directory(dir, failure)) {
        *error = "cannot create the output folder " + dir + (failure ? ": " + failure.message() : "");
        return false;
    }
    for (const std::string& file : files) {
        if (!canWrite(file, error))
            return false;
    }
    return true;
}

}  // namespace camera_host
