// foldwalkd: moves the internal media folder into user-visible storage and
// reports names that differ only in letter case.
//
// A user's files must survive whatever the walk meets: every file is copied
// into a fresh temporary file beside its destination, made durable, and put
// in place without replacing anything; only then is the source removed, and
// only if its name still holds the version that was copied. Folders are
// opened relative to their parent without following symbolic links, so a
// link can neither pull a foreign tree into storage nor lead the walk into
// deleting one.
//
// A name alone never makes a file the walk's own: what it sets aside and the
// named copies it makes are known by attributes on the source, and a file
// without them is the user's, whatever it is called.
#include "foldwalkd.h"
#include "ownership.h"
#include "safe_copy.h"
#include "set_aside.h"
#include "storage_folder.h"
#include "walk_files.h"

#include <android-base/unique_fd.h>
#include <cutils/klog.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using android::base::unique_fd;
using namespace foldwalk;

namespace {

// The primary user's folder, the app expansion files and the folder links.
bool is_special_name(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "0") == 0 ||
           strcmp(name, "obb") == 0;
}

bool is_digits_only(const char* name)
{
    auto is_digit = [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; };
    return *name != '\0' && std::all_of(name, name + strlen(name), is_digit);
}

// A folder that cannot be listed ends its walk with the error number.
int listing_failed(int err)
{
    klog_write(kError, "<3>foldwalkd: Scandir not found anything(%d)\n", err);
    return err;
}

// The names in folder_fd, sorted the way alphasort sorts them. False, with
// errno set, when the folder cannot be read.
bool list_folder(int folder_fd, std::vector<std::string>* names)
{
    int listing_fd = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) {
        return false;
    }
    DIR* dir = fdopendir(listing_fd);
    if (dir == nullptr) {
        int err = errno;
        close(listing_fd);
        errno = err;
        return false;
    }
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        names->emplace_back(entry->d_name);
    }
    int err = errno;
    closedir(dir);
    if (err != 0) {
        errno = err;
        return false;
    }
    std::sort(names->begin(), names->end(),
              [](const std::string& a, const std::string& b) { return strcoll(a.c_str(), b.c_str()) < 0; });
    return true;
}

void move_file(const Entry& entry, travel_stats* stats)
{
    const char* src = entry.src_path.c_str();
    const char* dst = entry.dst_path.c_str();
    // Not blocking: had the file just been swapped for a FIFO, opening it
    // would wait for a writer.
    unique_fd source(openat(entry.src_folder_fd, entry.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.ok()) {
        klog_write(kError, "<3>foldwalkd: failed to open %s(%d)\n", src, errno);
        return;
    }
    struct stat before;
    if (fstat(source.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        klog_write(kError, "<3>foldwalkd: skipping special file %s\n", src);
        return;
    }
    // Held until the source is removed: a writer that had the file open
    // would go on writing into a removed file.
    Lease lease = take_lease(source.get());
    if (lease == Lease::kOpenForWriting) {
        log_open_for_writing(entry.src_path);
        return;
    }

    Temporary temporary = create_temporary(entry, source.get(), before, lease);
    if (!temporary.fd.ok()) {
        klog_write(kError, "<3>foldwalkd: failed to create %s (%d)\n", dst, errno);
        return;
    }
    auto discard_temporary = [&] {
        if (!temporary.name.empty()) {
            unlinkat(entry.dst_folder_fd, temporary.name.c_str(), 0);
        }
        forget_temporary(source.get(), temporary);
    };
    if (!make_copy(entry, temporary, source.get(), before, lease)) {
        discard_temporary();
        return;
    }

    struct stat published;
    bool is_published = false;
    int err = publish(entry, temporary, before);
    if (err == 0) {
        is_published = fstatat(entry.dst_folder_fd, entry.name, &published, AT_SYMLINK_NOFOLLOW) == 0;
        forget_temporary(source.get(), temporary);
        temporary.fd.reset();
        if (fsync(entry.dst_folder_fd) != 0) {
            klog_write(kError, "<3>foldwalkd: failed to write %s (%d)\n", dst, errno);
            return;
        }
    } else {
        discard_temporary();
        if (err != EEXIST) {
            klog_write(kError, "<3>foldwalkd: failed to create %s (%d)\n", dst, err);
            return;
        }
        // Already there: the source may go only if that holds the same bytes,
        // and is the source's as its copy would be.
        unique_fd existing =
            open_copy_of(entry.dst_folder_fd, entry.name, source.get(), before.st_size, Extent::kWhole, lease);
        if (!lease_unbroken(source.get(), lease)) {
            log_open_for_writing(entry.src_path);
            return;
        }
        if (!existing.ok() || (temporary.ownership_kept && !has_ownership_of(existing.get(), source.get(), before)) ||
            fsync(existing.get()) != 0) {
            klog_write(kError, "<3>foldwalkd: %s already exists and differs, %s kept\n", dst, src);
            return;
        }
    }

    if (remove_source(entry, source.get(), before, lease) != Removal::kRemoved) {
        // Storage would otherwise hold a copy of a file that stays, and every
        // later walk would find it there and keep what is under its name.
        if (is_published) {
            withdraw(entry, published);
        }
        return;
    }
    stats->kbytes += before.st_size / 1024;
    stats->files++;
}

// A source that a walk, killed since, had set aside to remove it once its
// copy was in place, open as fd and named original before: removed when
// storage holds exactly its bytes under that name, with its owner, group and
// mode, and no process writes it, so that nothing is lost; put back under
// that name and moved from there otherwise (where storage keeps no owners,
// the move compares what a copy would be given).
void finish_set_aside(const Entry& entry, int fd, const std::string& original, travel_stats* stats)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // A writer may have opened it before the walk was killed; it then goes
    // back under its name, where the move leaves it for a later walk.
    Lease lease = take_lease(fd);
    if (lease != Lease::kOpenForWriting) {
        unique_fd copy = open_copy_of(entry.dst_folder_fd, original.c_str(), fd, st.st_size, Extent::kWhole, lease);
        if (copy.ok() && has_ownership_of(copy.get(), fd, st) && lease_unbroken(fd, lease)) {
            unlinkat(entry.src_folder_fd, entry.name, 0);
            return;
        }
    }
    Entry restored{entry.src_folder_fd, entry.dst_folder_fd, original.c_str(),
                   path_beside(entry.src_path, entry.name, original),
                   path_beside(entry.dst_path, entry.name, original)};
    if (rename_without_replacing(entry.src_folder_fd, entry.name, entry.src_folder_fd, original.c_str()) != 0) {
        klog_write(kError, "<3>foldwalkd: %s kept as %s\n", restored.src_path.c_str(), entry.src_path.c_str());
        return;
    }
    fremovexattr(fd, kSetAsideMark);
    move_file(restored, stats);
}

// A regular file: a set-aside a killed walk left is finished, anything else
// moved, with a line when it is named like the walk's own files.
void take_file(const Entry& entry, travel_stats* stats)
{
    if (!has_prefix(entry.name, kWalkPrefix)) {
        move_file(entry, stats);
        return;
    }
    if (has_prefix(entry.name, kRemovingPrefix)) {
        unique_fd file(openat(entry.src_folder_fd, entry.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        std::string original = file.ok() ? name_in_attribute(file.get(), kSetAsideMark) : "";
        if (!original.empty()) {
            finish_set_aside(entry, file.get(), original, stats);
            return;
        }
    }
    log_not_the_walks(entry.src_path, "moved");
    move_file(entry, stats);
}

int travel_folder(int src_fd, int dst_fd, const std::string& src, const std::string& dst, travel_stats* stats,
                  unsigned depth);

int move_folder(const Entry& entry, const struct stat& st, travel_stats* stats, unsigned depth)
{
    unique_fd src_fd(open_folder_at(entry.src_folder_fd, entry.name));
    if (!src_fd.ok()) {
        return listing_failed(errno);
    }
    int err = 0;
    unique_fd dst_fd = storage_folder(entry, src_fd.get(), st, &err);
    if (!dst_fd.ok()) {
        return err;
    }
    int result =
        travel_folder(src_fd.get(), dst_fd.get(), entry.src_path + "/", entry.dst_path + "/", stats, depth + 1);
    if (result == 0) {
        stats->folders++;
        // Leaves a folder that still holds what could not be moved.
        unlinkat(entry.src_folder_fd, entry.name, AT_REMOVEDIR);
    }
    return result;
}

// The walk of one folder, open as src_fd (path src) and dst_fd (path dst).
// Entries go in descending name order.
int travel_folder(int src_fd, int dst_fd, const std::string& src, const std::string& dst, travel_stats* stats,
                  unsigned depth)
{
    std::vector<std::string> names;
    if (!list_folder(src_fd, &names)) {
        return listing_failed(errno);
    }
    int result = 0;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (is_special_name(name->c_str())) {
            continue;
        }
        Entry entry{src_fd, dst_fd, name->c_str(), src + *name, dst + *name};
        struct stat st;
        if (fstatat(src_fd, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            klog_write(kError, "<3>foldwalkd: failed to open %s(%d)\n", entry.src_path.c_str(), errno);
            continue;
        }
        size_t longest = std::max(entry.src_path.size(), entry.dst_path.size()) + (S_ISDIR(st.st_mode) ? 1 : 0);
        if (longest > kMaxPathChars) {
            klog_write(kError, "<3>foldwalkd: path too long, skipped %s\n", entry.src_path.c_str());
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            take_file(entry, stats);
            continue;
        }
        // The other users' folders.
        if (depth == 0 && is_digits_only(entry.name)) {
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            klog_write(kError, "<3>foldwalkd: skipping symbolic link %s\n", entry.src_path.c_str());
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            klog_write(kError, "<3>foldwalkd: skipping special file %s\n", entry.src_path.c_str());
            continue;
        }
        int folder_result = move_folder(entry, st, stats, depth);
        if (result == 0) {
            result = folder_result;
        }
    }
    return result;
}

void free_listing(dirent** entries, int count)
{
    for (int i = 0; i < count; ++i) {
        free(entries[i]);
    }
    free(entries);
}

}  // namespace

int travel_path(const char* src, const char* dst, travel_stats* stats, unsigned depth)
{
    LeaseSignalIgnored lease_signal_ignored;
    unique_fd src_fd(open_folder_at(AT_FDCWD, src));
    if (!src_fd.ok()) {
        return listing_failed(errno);
    }
    unique_fd dst_fd(open_folder_at(AT_FDCWD, dst));
    if (!dst_fd.ok()) {
        int err = errno;
        klog_write(kError, "<3>foldwalkd: failed to open %s(%d)\n", dst, err);
        return err;
    }
    return travel_folder(src_fd.get(), dst_fd.get(), src, dst, stats, depth);
}

std::vector<std::vector<size_t>> find_case_clashes(const std::vector<const char*>& names)
{
    std::vector<size_t> by_name;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!is_special_name(names[i])) {
            by_name.push_back(i);
        }
    }
    // One sort brings the case variants of a name side by side; being
    // stable, it keeps each group in list order.
    std::stable_sort(by_name.begin(), by_name.end(),
                     [&](size_t a, size_t b) { return strcasecmp(names[a], names[b]) < 0; });
    std::vector<std::vector<size_t>> groups;
    for (size_t first = 0, end; first < by_name.size(); first = end) {
        end = first + 1;
        while (end < by_name.size() && strcasecmp(names[by_name[first]], names[by_name[end]]) == 0) {
            ++end;
        }
        if (end - first > 1) {
            groups.emplace_back(by_name.begin() + static_cast<ptrdiff_t>(first),
                                by_name.begin() + static_cast<ptrdiff_t>(end));
        }
    }
    std::sort(groups.begin(), groups.end(),
              [](const std::vector<size_t>& a, const std::vector<size_t>& b) { return a.front() < b.front(); });
    return groups;
}

int check_same_names(const char* folder)
{
    dirent** entries = nullptr;
    int count = scandir(folder, &entries, nullptr, alphasort);
    if (count < 0) {
        return -listing_failed(errno);
    }
    std::vector<const char*> names;
    std::vector<std::vector<size_t>> clashes;
    try {
        for (int i = 0; i < count; ++i) {
            names.push_back(entries[i]->d_name);
        }
        clashes = find_case_clashes(names);
    } catch (const std::bad_alloc&) {
        klog_write(kError, "<3>foldwalkd: Failed to malloc\n");
        free_listing(entries, count);
        return -ENOMEM;
    }

    // The line is held to what a 1024-byte buffer takes; the names left out
    // still count.
    constexpr size_t kMaxLine = 1023;
    int result = 0;
    for (const std::vector<size_t>& group : clashes) {
        std::string line = "Detect same filenames in case insensitive: ";
        for (size_t i : group) {
            line.append(names[i]).append(" ");
            if (line.size() > kMaxLine) {
                line.resize(kMaxLine);
            }
        }
        klog_write(kInfo, "<6>foldwalkd: %s\n", line.c_str());
        result += static_cast<int>(group.size());
    }
    free_listing(entries, count);
    return result;
}

int elapsed_msec(const timespec& start, const timespec& end)
{
    long seconds = end.tv_sec - start.tv_sec;
    long nanoseconds = end.tv_nsec - start.tv_nsec;
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += 1000000000L;
    }
    return static_cast<int>(seconds * 1000 + nanoseconds / 1000000);
}

int foldwalkd_main(int argc, char** argv, const MediaFolders& folders)
{
    if (argc != 0) {
        klog_write(kInfo, "<6>foldwalkd: run %s ENGINE START!\n", argv[0]);
    }

    travel_stats stats{};
    timespec start;
    timespec end;
    clock_gettime(CLOCK_REALTIME, &start);
    travel_path(folders.media, folders.storage, &stats, 0);
    clock_gettime(CLOCK_REALTIME, &end);
    klog_write(kInfo,
               "<6>foldwalkd: Finish traveling %s folder, %d files (%lldKB) copied, travel %d folder, elapse %d msec\n",
               folders.media, stats.files, static_cast<long long>(stats.kbytes), stats.folders,
               elapsed_msec(start, end));

    klog_write(kInfo, "<6>foldwalkd: Start checking folder...\n");
    clock_gettime(CLOCK_REALTIME, &start);
    int clashes = check_same_names(folders.primary_user);
    clock_gettime(CLOCK_REALTIME, &end);
    klog_write(kInfo, "<6>foldwalkd: Finish check %s folder, elapse %d msec, ret = %d\n", folders.primary_user,
               elapsed_msec(start, end), clashes);
    return 0;
}
