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

bool keep_owner_and_mode(int fd, const struct stat& source)
{
    auto kept = [fd](int result) {
        return result == 0 || errno == ENOSYS || errno == EOPNOTSUPP || (errno == EPERM && keeps_no_owners(fd));
    };
    return kept(file_calls().fchown(fd, source.st_uid, source.st_gid)) &&
           kept(file_calls().fchmod(fd, source.st_mode & 07777));
}

}  // namespace foldwalk
