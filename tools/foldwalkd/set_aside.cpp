#include "set_aside.h"

#include <cutils/klog.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace foldwalk {

namespace {

// Whether the set-aside is the version that was copied: the same file, as
// long and dated as it was; or, where setting it aside dated it anew (FAT
// through FUSE), holding the very bytes storage holds under its name.
bool is_copied_version(const Entry& entry, int source_fd, const struct stat& set_aside, const struct stat& copied,
                       Lease lease)
{
    if (!same_file(set_aside, copied) || set_aside.st_size != copied.st_size) {
        return false;
    }
    return same_version(set_aside, copied) ||
           open_copy_of(entry.dst_folder_fd, entry.name, source_fd, copied.st_size, Extent::kWhole, lease).ok();
}

void put_back(const Entry& entry, int source_fd, const std::string& aside)
{
    if (rename_without_replacing(entry.src_folder_fd, aside.c_str(), entry.src_folder_fd, entry.name) == 0) {
        fremovexattr(source_fd, kSetAsideMark);
    } else {
        klog_write(kError, "<3>foldwalkd: %s kept as %s\n", entry.src_path.c_str(),
                   path_beside(entry.src_path, entry.name, aside).c_str());
    }
}

Removal refused(const Entry& entry, int err)
{
    klog_write(kError, "<3>foldwalkd: failed to remove %s (%d), kept\n", entry.src_path.c_str(), err);
    return Removal::kRefused;
}

}  // namespace

Removal remove_source(const Entry& entry, int source_fd, const struct stat& copied, Lease lease)
{
    set_name_attribute(source_fd, kSetAsideMark, entry.name);
    std::string aside;
    int err = EEXIST;
    for (unsigned attempt = 0; attempt < kNamesToTry && err == EEXIST; ++attempt) {
        aside = kRemovingPrefix + std::string(entry.name);
        if (attempt > 0 || aside.size() > NAME_MAX) {
            aside = kRemovingPrefix + std::to_string(getpid()) + "-" + std::to_string(attempt);
        }
        err = rename_without_replacing(entry.src_folder_fd, entry.name, entry.src_folder_fd, aside.c_str());
    }
    if (err != 0) {
        fremovexattr(source_fd, kSetAsideMark);
        return refused(entry, err);
    }
    struct stat set_aside;
    bool copied_version = fstatat(entry.src_folder_fd, aside.c_str(), &set_aside, AT_SYMLINK_NOFOLLOW) == 0 &&
                          is_copied_version(entry, source_fd, set_aside, copied, lease);
    // Set aside, the file is out of reach of a writer that had not opened it
    // yet; one that has would write into a removed file.
    if (!lease_unbroken(source_fd, lease)) {
        put_back(entry, source_fd, aside);
        log_open_for_writing(entry.src_path);
        return Removal::kOpenForWriting;
    }
    if (!copied_version) {
        log_replaced(entry.src_path);
        put_back(entry, source_fd, aside);
        return Removal::kReplaced;
    }
    if (unlinkat(entry.src_folder_fd, aside.c_str(), 0) == 0) {
        return Removal::kRemoved;
    }
    err = errno;
    put_back(entry, source_fd, aside);
    return refused(entry, err);
}

}  // namespace foldwalk
