#include "host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace camera_host {
namespace {

std::string systemReason(int number)
{
    return std::error_code(number, std::generic_category()).message();
}

}  // namespace

UserFile::~UserFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool UserFile::open(const std::string& path, const char* kind, std::string* error)
{
    path_ = path;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
    // come; a regular file reads the same either way.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd_ < 0 || fstat(fd_, &status) != 0) {
        *error = "cannot read " + path + ": " + systemReason(errno);
        return false;
    }
    const char* special = S_ISFIFO(status.st_mode)                             ? "a FIFO"
                          : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                                                                               : nullptr;
    if (special) {
        *error = path + " is " + special + ", not a " + kind;
        return false;
    }
    statedSize_ = S_ISREG(status.st_mode) ? size_t(status.st_size) : 0;
    return true;
}

bool UserFile::readUpTo(size_t count, std::vector<unsigned char>* bytes, std::string* error)
{
    // What the file says it holds, so that a large one is not copied as its
    // buffer grows; never more than asked for.
    bytes->reserve(std::min(count, std::max(statedSize_, bytes->size())));
    unsigned char chunk[1 << 16];
    while (bytes->size() < count) {
        const ssize_t got = read(fd_, chunk, std::min(sizeof chunk, count - bytes->size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = "cannot read " + path_ + ": " + systemReason(errno);
            return false;
        }
        if (got == 0)
            break;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    return true;
}

bool readUserFile(const std::string& path, size_t largest, const char* kind, std::vector<unsigned char>* bytes,
                  std::string* error)
{
    UserFile file;
    bytes->clear();
    return file.open(path, kind, error) && file.readUpTo(largest + 1, bytes, error);
}

}  // namespace camera_host
