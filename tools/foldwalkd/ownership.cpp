#include "ownership.h"
#include "file_calls.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cerrno>

namespace foldwalk {

namespace {

// Whether the file system holding fd keeps no owners: FAT and exFAT give
// every file the owner and mode of the mount and refuse any other with EPERM,
// even to root. Leaves errno as it was.
bool keeps_no_owners(int fd)
{
    const int err = errno;
    struct statfs file_system;
    const bool none = file_calls().fstatfs(fd, &file_system) == 0 &&
                      (file_system.f_type == MSDOS_SUPER_MAGIC || file_system.f_type == EXFAT_SUPER_MAGIC);
    errno = err;
    return none;
}

}  // namespace

Ownership keep_ownership(int fd, const struct stat& source)
{
    bool none_kept = false;
    auto kept = [fd, &none_kept](int result) {
        if (result != 0 && (errno == ENOSYS || errno == EOPNOTSUPP || (errno == EPERM && keeps_no_owners(fd)))) {
            none_kept = true;
            return true;
        }
        return result == 0;
    };
    if (!kept(file_calls().fchown(fd, source.st_uid, source.st_gid)) ||
        !kept(file_calls().fchmod(fd, source.st_mode & 07777))) {
        return Ownership::kRefused;
    }
    return none_kept ? Ownership::kNoneKept : Ownership::kKept;
}

bool has_ownership_of(int fd, const struct stat& source)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_uid == source.st_uid && st.st_gid == source.st_gid &&
           (st.st_mode & 07777) == (source.st_mode & 07777);
}

}  // namespace foldwalk
