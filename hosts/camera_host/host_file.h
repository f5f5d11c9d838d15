// The user's files: a FIFO or a device named in their place is refused at
// once rather than waited on or read for ever.
#pragma once

#include <string>
#include <vector>

namespace camera_host {

// A user's file open for reading, closed when the object goes.
class UserFile {
public:
    UserFile() = default;
    ~UserFile();
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    // On failure returns false and one line: "cannot read PATH: reason", or
    // PATH "is a FIFO" / "is a device", "not a " `kind` (such as "picture
    // file").
    bool open(const std::string& path, const char* kind, std::string* error);
    // The size the file's status gives: 0 for files that state none, such as
    // those under /proc.
    size_t statedSize() const { return statedSize_; }
    // Reads on until `bytes` holds `count` bytes or the file ends. On failure
    // returns false and "cannot read PATH: reason".
    bool readUpTo(size_t count, std::vector<unsigned char>* bytes, std::string* error);

private:
    std::string path_;
    int fd_ = -1;
    size_t statedSize_ = 0;
};

// Reads at most `largest` + 1 bytes of `path` (more than `largest` tells the
// caller the file is too large); fails as UserFile::open and readUpTo do.
bool readUserFile(const std::string& path, size_t largest, const char* kind, std::vector<unsigned char>* bytes,
                  std::string* error);

}  // namespace camera_host
