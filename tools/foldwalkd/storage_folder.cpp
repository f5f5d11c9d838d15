#include "storage_folder.h"
#include "file_calls.h"
#include "ownership.h"

#include <cutils/klog.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace foldwalk {

using android::base::unique_fd;

namespace {

bool refused(Ownership ownership)
{
    return ownership != Ownership::kKept && ownership != Ownership::kNoneKept;
}

// Removes the folder a killed walk recorded on the source it was made for.
// It was never put under its name, so nothing was moved into it: only an
// empty one is removed.
void remove_recorded_folder(const Entry& entry, int source_fd)
{
    std::string recorded = name_in_attribute(source_fd, kTemporaryRecord);
    if (has_prefix(recorded.c_str(), kWalkPrefix)) {
        unlinkat(entry.dst_folder_fd, recorded.c_str(), AT_REMOVEDIR);
    }
}

// Makes the entry's folder under a temporary name, gives it its source's
// owner, attributes and mode and puts it under its name without replacing
// anything; the folder made, open. Not open, with *err set, otherwise: EEXIST
// when the name was taken meanwhile. A folder that cannot be the source's is
// removed again, *ownership saying why.
unique_fd make_folder(const Entry& entry, int source_fd, const struct stat& source, Ownership* ownership, int* err)
{
    remove_recorded_folder(entry, source_fd);
    unique_fd made;
    std::string name = free_temporary_name(entry, source);
    if (name.empty()) {
        *err = EEXIST;
        return made;
    }
    // Recorded before the folder exists, so that whenever the walk is killed
    // the next one can prove it its own.
    set_name_attribute(source_fd, kTemporaryRecord, name.c_str());
    // Private until it is the source's.
    *err = file_calls().mkdirat(entry.dst_folder_fd, name.c_str(), 0700) == 0 ? 0 : errno;
    if (*err == 0) {
        made.reset(open_folder_at(entry.dst_folder_fd, name.c_str()));
        *ownership = made.ok() ? keep_ownership(made.get(), source_fd, source) : Ownership::kKept;
        if (!made.ok() || refused(*ownership)) {
            *err = errno;
        } else {
            *err = rename_without_replacing(entry.dst_folder_fd, name.c_str(), entry.dst_folder_fd, entry.name);
        }
        if (*err != 0) {
            made.reset();
            unlinkat(entry.dst_folder_fd, name.c_str(), AT_REMOVEDIR);
        }
    }
    fremovexattr(source_fd, kTemporaryRecord);
    return made;
}

}  // namespace

unique_fd storage_folder(const Entry& entry, int source_fd, const struct stat& source, int* err)
{
    unique_fd folder(open_folder_at(entry.dst_folder_fd, entry.name));
    *err = errno;
    if (!folder.ok() && *err == ENOENT) {
        Ownership ownership = Ownership::kKept;
        folder = make_folder(entry, source_fd, source, &ownership, err);
        if (refused(ownership)) {
            log_ownership_refused(entry.src_path, ownership, *err);
            return folder;
        }
        // Made meanwhile by another walk.
        if (*err == EEXIST) {
            folder.reset(open_folder_at(entry.dst_folder_fd, entry.name));
            *err = errno;
        }
    }
    if (!folder.ok()) {
        klog_write(kError, "<3>foldwalkd: failed to open %s/(%d)\n", entry.dst_path.c_str(), *err);
    }
    return folder;
}

}  // namespace foldwalk
