#include "ownership.h"
#include "file_calls.h"
#include "walk_files.h"

#include <cutils/klog.h>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <map>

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

// Whether a refusal of errno comes from storage that keeps no owners, modes
// or attributes for fd.
bool keeps_none(int fd)
{
    return errno == ENOSYS || errno == EOPNOTSUPP || (errno == EPERM && keeps_no_owners(fd));
}

constexpr const char* kAccessControlLists[] = {"system.posix_acl_access", "system.posix_acl_default"};

using Attributes = std::map<std::string, std::string>;

// The extended attributes of fd but the walk's own marks; false, with errno,
// when they cannot be read. A file system without them has none.
bool read_attributes(int fd, Attributes* attributes)
{
    std::string names;
    for (ssize_t size;;) {
        size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return errno == EOPNOTSUPP || errno == ENOSYS;
        }
        names.resize(static_cast<size_t>(size));
        size = flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<size_t>(size));
            break;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    for (size_t at = 0; at < names.size(); at += strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (has_prefix(name, kWalkAttributePrefix)) {
            continue;
        }
        std::string value;
        for (ssize_t size;;) {
            size = fgetxattr(fd, name, nullptr, 0);
            if (size >= 0) {
                value.resize(static_cast<size_t>(size));
                size = fgetxattr(fd, name, value.data(), value.size());
            }
            if (size >= 0) {
                value.resize(static_cast<size_t>(size));
                break;
            }
            if (errno != ERANGE) {
                return false;
            }
        }
        (*attributes)[name] = value;
    }
    return true;
}

// Gives fd the attributes; false, with errno, at the first it refuses.
bool write_attributes(int fd, const Attributes& attributes)
{
    for (const auto& [name, value] : attributes) {
        if (file_calls().fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    // Handed down by the folder the copy was made in; the source has none.
    // Storage without lists has none to hand down.
    for (const char* list : kAccessControlLists) {
        if (attributes.count(list) == 0 && file_calls().fremovexattr(fd, list) != 0 && errno != ENODATA &&
            errno != EOPNOTSUPP) {
            return false;
        }
    }
    return true;
}

}  // namespace

Ownership keep_ownership(int fd, int source_fd, const struct stat& source)
{
    bool none_kept = false;
    if (file_calls().fchown(fd, source.st_uid, source.st_gid) != 0) {
        if (!keeps_none(fd)) {
            return Ownership::kOwnerRefused;
        }
        none_kept = true;
    }
    Attributes attributes;
    if (!read_attributes(source_fd, &attributes)) {
        return Ownership::kAttributesRefused;
    }
    // Storage without owners keeps no lists either: every file there is open
    // to the same users.
    if (!write_attributes(fd, attributes)) {
        if (!none_kept && !keeps_no_owners(fd)) {
            return Ownership::kAttributesRefused;
        }
        none_kept = true;
    }
    if (file_calls().fchmod(fd, source.st_mode & 07777) != 0) {
        if (!keeps_none(fd)) {
            return Ownership::kOwnerRefused;
        }
        none_kept = true;
    }
    return none_kept ? Ownership::kNoneKept : Ownership::kKept;
}

void log_ownership_refused(const std::string& path, Ownership refusal, int err)
{
    const char* what = refusal == Ownership::kAttributesRefused ? "extended attributes" : "owner and mode";
    klog_write(kError, "<3>foldwalkd: failed to keep the %s of %s (%d), kept\n", what, path.c_str(), err);
}

bool has_ownership_of(int fd, int source_fd, const struct stat& source)
{
    struct stat st;
    Attributes attributes;
    Attributes source_attributes;
    return fstat(fd, &st) == 0 && st.st_uid == source.st_uid && st.st_gid == source.st_gid &&
           (st.st_mode & 07777) == (source.st_mode & 07777) && read_attributes(fd, &attributes) &&
           read_attributes(source_fd, &source_attributes) && attributes == source_attributes;
}

}  // namespace foldwalk
