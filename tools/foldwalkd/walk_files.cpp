#include "walk_files.h"
#include "file_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <strings.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace foldwalk {

using android::base::unique_fd;

int rename_without_replacing(int from_fd, const char* from, int to_fd, const char* to)
{
    if (file_calls().renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    // The file system cannot refuse to replace (FAT, storage emulated over
    // FUSE), so the name is checked to be absent instead. A file created
    // under it between the check and the rename would be replaced; nothing
    // else writes these folders while the first-boot move runs, so that
    // window is accepted.
    struct stat st;
    if (fstatat(to_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return file_calls().renameat2(from_fd, from, to_fd, to, 0) == 0 ? 0 : errno;
}

bool same_version(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Lease take_lease(int fd)
{
    if (file_calls().fcntl_lease(fd, F_SETLEASE, F_RDLCK) == 0) {
        return Lease::kHeld;
    }
    return errno == EAGAIN ? Lease::kOpenForWriting : Lease::kUnavailable;
}

bool lease_unbroken(int fd, Lease lease)
{
    // While a writer's open waits, the lease already reads as gone.
    if (lease != Lease::kHeld || file_calls().fcntl_lease(fd, F_GETLEASE, 0) == F_RDLCK) {
        return true;
    }
    file_calls().fcntl_lease(fd, F_SETLEASE, F_UNLCK);
    return false;
}

LeaseSignalIgnored::LeaseSignalIgnored()
{
    struct sigaction current;
    if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        signal(SIGIO, SIG_IGN);
        ignored_ = true;
    }
}

LeaseSignalIgnored::~LeaseSignalIgnored()
{
    if (ignored_) {
        signal(SIGIO, SIG_DFL);
    }
}

void log_open_for_writing(const std::string& path)
{
    klog_write(kError, "<3>foldwalkd: %s is open for writing, left for a later walk\n", path.c_str());
}

void log_replaced(const std::string& path)
{
    klog_write(kError, "<3>foldwalkd: %s was replaced while it was moved, kept\n", path.c_str());
}

unique_fd open_copy_of(int folder_fd, const char* name, int source_fd, off_t size, Extent extent, Lease lease)
{
    // Comparing leaves the copy's access time as the move gave it; only the
    // file's owner may ask for that.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    unique_fd copy(openat(folder_fd, name, flags | O_NOATIME));
    if (!copy.ok() && errno == EPERM) {
        copy.reset(openat(folder_fd, name, flags));
    }
    struct stat st;
    if (!copy.ok() || fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (extent == Extent::kWhole ? st.st_size != size : st.st_size > size)) {
        return unique_fd();
    }
    char a[32768];
    char b[sizeof a];
    for (off_t offset = 0; offset < st.st_size;) {
        size_t chunk = static_cast<size_t>(std::min<off_t>(sizeof a, st.st_size - offset));
        if (!lease_unbroken(source_fd, lease) ||
            file_calls().pread(source_fd, a, chunk, offset) != static_cast<ssize_t>(chunk) ||
            file_calls().pread(copy.get(), b, chunk, offset) != static_cast<ssize_t>(chunk) ||
            memcmp(a, b, chunk) != 0) {
            return unique_fd();
        }
        offset += static_cast<off_t>(chunk);
    }
    return copy;
}

bool has_prefix(const char* name, const char* prefix)
{
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

std::string name_in_attribute(int fd, const char* attribute)
{
    char value[NAME_MAX];
    ssize_t size = fgetxattr(fd, attribute, value, sizeof value);
    if (size <= 0) {
        return "";
    }
    std::string name(value, static_cast<size_t>(size));
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." || name == "..") {
        return "";
    }
    return name;
}

void set_name_attribute(int fd, const char* attribute, const char* name)
{
    (void)file_calls().fsetxattr(fd, attribute, name, strlen(name), 0);
}

namespace {

// The name of a named temporary copy of the source with inode ino. The inode
// ties a copy that a killed walk left behind to the one source it can be
// part of.
std::string temporary_name(ino_t ino, unsigned attempt)
{
    char name[64];
    snprintf(name, sizeof name, ".foldwalkd-%llx-%u", static_cast<unsigned long long>(ino), attempt);
    return name;
}

}  // namespace

std::string free_temporary_name(const Entry& entry, const struct stat& source)
{
    for (unsigned attempt = 0; attempt < kNamesToTry; ++attempt) {
        std::string name = temporary_name(source.st_ino, attempt);
        if (strcasecmp(name.c_str(), entry.name) == 0) {
            continue;
        }
        struct stat st;
        if (fstatat(entry.dst_folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            log_not_the_walks(path_beside(entry.dst_path, entry.name, name), "kept");
        } else if (errno == ENOENT) {
            return name;
        }
    }
    return "";
}

int open_folder_at(int parent_fd, const char* name)
{
    return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string path_beside(const std::string& path, const char* entry_name, const std::string& name)
{
    return path.substr(0, path.size() - strlen(entry_name)) + name;
}

void log_not_the_walks(const std::string& path, const char* what_became_of_it)
{
    klog_write(kError, "<3>foldwalkd: %s is named like the walk's own files but is not one, %s\n", path.c_str(),
               what_became_of_it);
}

}  // namespace foldwalk
