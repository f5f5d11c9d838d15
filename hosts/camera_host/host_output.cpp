#include "host_output.h"

#include <opencv2/imgcodecs.hpp>

#include "removed_on_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace camera_host {
namespace {

// Opens the file for writing as the picture writer will, without truncating
// one that exists; a file made here is removed again, even by a signal that
// comes meanwhile.
bool canWrite(const std::string& path, std::string* error)
{
    RemovedOnSignal madeHere;
    int fd = madeHere.create(path);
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

std::string systemReason(int number)
{
    return std::error_code(number, std::generic_category()).message();
}

// Writes `bytes` to a new file `path` and flushes it to the disk, so that a
// full disk shows here rather than after the rename; on failure, false and
// the system's error number in `failure`.
bool writeWholeFile(RemovedOnSignal* temporaries, const std::string& path, const std::vector<unsigned char>& bytes,
                    int* failure)
{
    const int fd = temporaries->create(path);
    if (fd < 0) {
        *failure = errno;
        return false;
    }
    *failure = 0;
    size_t written = 0;
    while (written < bytes.size() && *failure == 0) {
        const ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
        if (put >= 0)
            written += size_t(put);
        else if (errno != EINTR)
            *failure = errno;
    }
    if (*failure == 0 && fsync(fd) != 0)
        *failure = errno;
    if (close(fd) != 0 && *failure == 0)
        *failure = errno;
    return *failure == 0;
}

}  // namespace

bool writePictures(const std::vector<std::string>& files, const std::vector<cv::Mat>& pictures, std::string* error)
{
    RemovedOnSignal temporaries;
    std::vector<std::string> written;
    auto removeWritten = [&] {
        for (const std::string& temporary : written)
            unlink(temporary.c_str());
    };
    for (size_t i = 0; i < files.size(); i++) {
        std::vector<unsigned char> png;
        if (!cv::imencode(".png", pictures[i], png)) {
            removeWritten();
            *error = "cannot write " + files[i] + ": the picture cannot be encoded as PNG";
            return false;
        }
        const std::string temporary = files[i] + "." + std::to_string(getpid()) + ".tmp";
        int failure = 0;
        if (!writeWholeFile(&temporaries, temporary, png, &failure)) {
            unlink(temporary.c_str());
            removeWritten();
            *error = "cannot write " + files[i] + ": " + systemReason(failure);
            return false;
        }
        written.push_back(temporary);
    }
    // All renamed before a signal ends the process, or none.
    size_t renamed = 0;
    int failure = 0;
    temporaries.finish([&] {
        while (renamed < files.size() && rename(written[renamed].c_str(), files[renamed].c_str()) == 0)
            renamed++;
        if (renamed == files.size())
            return;
        failure = errno;
        for (size_t i = renamed; i < files.size(); i++)
            unlink(written[i].c_str());
    });
    if (failure != 0) {
        *error = "cannot write " + files[renamed] + ": " + systemReason(failure);
        return false;
    }
    return true;
}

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
