#include "safe_copy.h"
#include "file_calls.h"
#include "ownership.h"

#include <cutils/klog.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

namespace foldwalk {

using android::base::unique_fd;

namespace {

// Removes the named copy of the source that a killed walk recorded on it,
// while it holds the source's first bytes (what a copy cut short holds), so
// that removing it loses nothing.
void remove_recorded_temporary(const Entry& entry, int source_fd, const struct stat& source, Lease lease)
{
    std::string recorded = name_in_attribute(source_fd, kTemporaryRecord);
    if (has_prefix(recorded.c_str(), kWalkPrefix) && strcasecmp(recorded.c_str(), entry.name) != 0 &&
        open_copy_of(entry.dst_folder_fd, recorded.c_str(), source_fd, source.st_size, Extent::kBeginning, lease)
            .ok()) {
        unlinkat(entry.dst_folder_fd, recorded.c_str(), 0);
    }
}

// How much is copied between two looks at the source's lease: a writer's
// open waits for no more than that.
constexpr off_t kCopyChunk = 1 << 20;

enum class Copied { kWhole, kFailed, kOpenForWriting };

// Copies the whole of source (size bytes) into target; kFailed, with errno,
// when a transfer fails or stops short.
Copied copy_all(int source_fd, int target_fd, off_t size, Lease lease)
{
    off_t offset = 0;
    while (lease_unbroken(source_fd, lease)) {
        if (offset == size) {
            return Copied::kWhole;
        }
        size_t chunk = static_cast<size_t>(std::min(size - offset, kCopyChunk));
        ssize_t sent = file_calls().sendfile(target_fd, source_fd, &offset, chunk);
        if (sent <= 0 && !(sent < 0 && errno == EINTR)) {
            if (sent == 0) {
                errno = EIO;
            }
            return Copied::kFailed;
        }
    }
    return Copied::kOpenForWriting;
}

// Whether the source's name still leads to it: an app saves a new version
// by renaming it over the name, which no lease hears of.
bool still_under_its_name(const Entry& entry, const struct stat& source)
{
    struct stat now;
    return fstatat(entry.src_folder_fd, entry.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, source);
}

// From this size on, a copy's flush can take long enough (about a second
// for a gigabyte on ext4) to be worth a thread: a smaller one takes a few
// milliseconds, and a thread for each of many small files would slow the
// walk.
constexpr off_t kLongFlushSize = 4 << 20;

// Flushes the copy fd (size bytes); 0 or the error number. A writer's open
// would wait for a long flush while the lease is held; so that flush runs on
// a thread of its own while the walk keeps looking at the lease, and lets a
// broken one go at once. Where no thread can be had, the walk flushes and
// waits.
int flush_copy(int fd, off_t size, int source_fd, Lease lease)
{
    auto flush = [fd] { return file_calls().fsync(fd) == 0 ? 0 : errno; };
    if (lease != Lease::kHeld || size < kLongFlushSize) {
        return flush();
    }
    std::future<int> flushed = std::async(std::launch::async | std::launch::deferred, flush);
    while (flushed.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
        lease_unbroken(source_fd, lease);
    }
    return flushed.get();
}

// Gives the copy fd the access and modification times of source, as a move
// keeps them.
void keep_times(int fd, const struct stat& source)
{
    const timespec times[2] = {source.st_atim, source.st_mtim};
    // Dates are not data: a copy that cannot take them still moves.
    (void)file_calls().futimens(fd, times);
}

}  // namespace

Temporary create_temporary(const Entry& entry, int source_fd, const struct stat& source, Lease lease)
{
    remove_recorded_temporary(entry, source_fd, source, lease);
    Temporary temporary;
    temporary.fd.reset(file_calls().openat(entry.dst_folder_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
    // EISDIR and EINVAL: kernels and file systems that predate unnamed files.
    if (temporary.fd.ok() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return temporary;
    }
    std::string free_name = free_temporary_name(entry, source);
    if (free_name.empty()) {
        errno = EEXIST;
        return temporary;
    }
    // Recorded before the copy exists, so that whenever the walk is killed
    // the next one can prove the copy its own.
    set_name_attribute(source_fd, kTemporaryRecord, free_name.c_str());
    temporary.fd.reset(file_calls().openat(entry.dst_folder_fd, free_name.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (temporary.fd.ok()) {
        temporary.name = free_name;
    } else {
        int err = errno;
        fremovexattr(source_fd, kTemporaryRecord);
        errno = err;
    }
    return temporary;
}

void forget_temporary(int source_fd, const Temporary& temporary)
{
    if (!temporary.name.empty()) {
        fremovexattr(source_fd, kTemporaryRecord);
    }
}

bool make_copy(const Entry& entry, Temporary& temporary, int source_fd, const struct stat& before, Lease lease)
{
    const char* src = entry.src_path.c_str();
    switch (copy_all(source_fd, temporary.fd.get(), before.st_size, lease)) {
    case Copied::kWhole:
        break;
    case Copied::kFailed:
        klog_write(kError, "<3>foldwalkd: failed to copy %s (%d)\n", src, errno);
        return false;
    case Copied::kOpenForWriting:
        log_open_for_writing(entry.src_path);
        return false;
    }
    struct stat after;
    if (fstat(source_fd, &after) != 0 || !same_version(after, before)) {
        klog_write(kError, "<3>foldwalkd: %s changed while it was copied, kept\n", src);
        return false;
    }
    if (!still_under_its_name(entry, before)) {
        log_replaced(entry.src_path);
        return false;
    }
    Ownership ownership = keep_ownership(temporary.fd.get(), source_fd, before);
    temporary.ownership_kept = ownership == Ownership::kKept;
    if (ownership != Ownership::kKept && ownership != Ownership::kNoneKept) {
        log_ownership_refused(entry.src_path, ownership, errno);
        return false;
    }
    keep_times(temporary.fd.get(), before);
    // A named copy is closed before it is published, so that a write error
    // the file system reports only on close keeps it from being published.
    int err = flush_copy(temporary.fd.get(), before.st_size, source_fd, lease);
    if (err == 0 && !temporary.name.empty() && close(temporary.fd.release()) != 0) {
        err = errno;
    }
    if (err != 0) {
        klog_write(kError, "<3>foldwalkd: failed to write %s (%d)\n", entry.dst_path.c_str(), err);
        return false;
    }
    if (!lease_unbroken(source_fd, lease)) {
        log_open_for_writing(entry.src_path);
        return false;
    }
    return true;
}

int publish(const Entry& entry, const Temporary& temporary, const struct stat& source)
{
    if (temporary.name.empty()) {
        std::string path = "/proc/self/fd/" + std::to_string(temporary.fd.get());
        return file_calls().linkat(AT_FDCWD, path.c_str(), entry.dst_folder_fd, entry.name, AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    }
    struct stat copy;
    if (fstatat(entry.dst_folder_fd, temporary.name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    int err = rename_without_replacing(entry.dst_folder_fd, temporary.name.c_str(), entry.dst_folder_fd, entry.name);
    if (err != 0) {
        return err;
    }
    // Some file systems (FAT through FUSE) date a renamed file by the rename.
    unique_fd published(openat(entry.dst_folder_fd, entry.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now;
    if (published.ok() && fstat(published.get(), &now) == 0 && same_file(now, copy) &&
        (now.st_mtim.tv_sec != source.st_mtim.tv_sec || now.st_mtim.tv_nsec != source.st_mtim.tv_nsec)) {
        keep_times(published.get(), source);
    }
    return 0;
}

void withdraw(const Entry& entry, const struct stat& published)
{
    struct stat now;
    if (fstatat(entry.dst_folder_fd, entry.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, published) &&
        unlinkat(entry.dst_folder_fd, entry.name, 0) == 0) {
        fsync(entry.dst_folder_fd);
    }
}

}  // namespace foldwalk
