// The system calls through which the walk creates, fills, compares, flushes,
// marks, dates, gives owners and attributes to and publishes files and
// folders and takes leases on its sources, in one table that tests replace to
// make a file system misbehave at a chosen moment (refuse hard links,
// attributes, owners or leases, swap a file mid-copy, die mid-copy, flush
// slowly, pass for FAT).
#pragma once

#include <sys/statfs.h>
#include <sys/types.h>

#include <ctime>

#include <functional>

struct FileCalls {
    std::function<int(int folder_fd, const char* name, int flags, mode_t mode)> openat;
    std::function<int(int folder_fd, const char* name, mode_t mode)> mkdirat;
    std::function<ssize_t(int out_fd, int in_fd, off_t* offset, size_t count)> sendfile;
    std::function<ssize_t(int fd, void* buffer, size_t count, off_t offset)> pread;
    std::function<int(int fd)> fsync;
    std::function<int(int from_fd, const char* from, int to_fd, const char* to, int flags)> linkat;
    // Flags 0 is a plain rename.
    std::function<int(int from_fd, const char* from, int to_fd, const char* to, unsigned flags)> renameat2;
    std::function<int(int fd, const char* attribute, const void* value, size_t size, int flags)> fsetxattr;
    std::function<int(int fd, const char* attribute)> fremovexattr;
    std::function<int(int fd, const timespec times[2])> futimens;
    std::function<int(int fd, uid_t owner, gid_t group)> fchown;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int fd, struct statfs* file_system)> fstatfs;
    // F_SETLEASE and F_GETLEASE.
    std::function<int(int fd, int command, int lease)> fcntl_lease;
};

// The system calls themselves.
FileCalls real_file_calls();

// The table the walk calls through; a test changes its entries and puts
// real_file_calls() back when it is done.
FileCalls& file_calls();
