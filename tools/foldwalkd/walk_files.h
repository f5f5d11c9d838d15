// What the rooms of the walk share about the files it handles: an entry's
// two sides, renaming without replacing, the proofs that a file holds a
// source's bytes, and the attributes and names by which the walk knows its
// own files.
#pragma once

#include <android-base/unique_fd.h>
#include <cutils/klog.h>

#include <sys/stat.h>

#include <string>

namespace foldwalk {

constexpr int kInfo = KLOG_INFO_LEVEL;
constexpr int kError = KLOG_ERROR_LEVEL;

// The source and destination of one entry of a walk.
struct Entry {
    int src_folder_fd;
    int dst_folder_fd;
    const char* name;
    std::string src_path;
    std::string dst_path;
};

// Renames from (in from_fd) to to (in to_fd) without replacing anything; 0 or
// an error number, EEXIST when to is taken.
int rename_without_replacing(int from_fd, const char* from, int to_fd, const char* to);

// Whether two looks at a file see the same file at the same version.
bool same_version(const struct stat& a, const struct stat& b);

// Whether two looks at a file see the same file.
bool same_file(const struct stat& a, const struct stat& b);

// A read lease on a source open for reading: the kernel refuses it while any
// process holds the file open for writing, and breaks it when one opens the
// file so. It needs the file's owner (or CAP_LEASE) and a file system that
// grants leases; without one the walk knows of no writer.
enum class Lease { kHeld, kOpenForWriting, kUnavailable };

Lease take_lease(int fd);

// Whether no process has opened the file for writing since its lease was
// taken; true where none could be taken. The kernel holds up a writer's open
// until the lease is let go, so a broken one is let go at once, and the walk
// looks at its lease between chunks of whatever it reads or writes.
bool lease_unbroken(int fd, Lease lease);

// While it lives, a broken lease does not end the process: the kernel tells
// the lease's holder by SIGIO, whose default is to terminate, and the walk
// asks after its leases instead. A handler the caller installed stays.
class LeaseSignalIgnored {
public:
    LeaseSignalIgnored();
    ~LeaseSignalIgnored();
    LeaseSignalIgnored(const LeaseSignalIgnored&) = delete;
    LeaseSignalIgnored& operator=(const LeaseSignalIgnored&) = delete;

private:
    bool ignored_ = false;
};

// One line for a file some process writes, which a later walk moves.
void log_open_for_writing(const std::string& path);

// One line for a file saved over while it moved: the new version stays, for
// a later walk.
void log_replaced(const std::string& path);

enum class Extent { kWhole, kBeginning };

// The regular file name in folder_fd, open for reading, when it holds the
// bytes of source (size bytes): all of them, or for kBeginning the first ones
// (what a copy that was cut short holds). Not open otherwise, nor once a
// process opens the source for writing (its lease breaks) meanwhile.
android::base::unique_fd open_copy_of(int folder_fd, const char* name, int source_fd, off_t size, Extent extent,
                                      Lease lease);

constexpr unsigned kNamesToTry = 16;

// What every name the walk gives a file of its own begins with.
constexpr char kWalkPrefix[] = ".foldwalkd-";

bool has_prefix(const char* name, const char* prefix);

// The attributes the walk puts on a source, where its file system keeps
// them: storage may keep none (FAT). The name of the named temporary copy of
// the source in storage, set before that copy exists and removed once it is
// published or discarded.
constexpr char kTemporaryRecord[] = "user.foldwalkd.copy";
// The source's own name, set just before it is set aside to be removed; a
// fallback set-aside name does not carry it.
constexpr char kSetAsideMark[] = "user.foldwalkd.removing";
// What the names of all of them begin with: no copy takes them.
constexpr char kWalkAttributePrefix[] = "user.foldwalkd.";

// The name attribute holds on file fd; "" when it holds none, or something
// that is not a single name in a folder.
std::string name_in_attribute(int fd, const char* attribute);

// Sets attribute on file fd to name. Where that fails (a file system without
// attributes, a file the walk may not mark) the move goes on: a walk killed
// then leaves a file that later walks cannot prove their own, and keep.
void set_name_attribute(int fd, const char* attribute, const char* name);

// The first name free beside the entry for a temporary copy of source, ""
// when none: named after the source's inode, which ties a copy a killed walk
// left behind to the one source it can be part of, and never the entry's own
// name in any letter case (FAT takes the one for the other). A file under one
// of them is the user's, and stays, with a line.
std::string free_temporary_name(const Entry& entry, const struct stat& source);

// Opens the folder name in parent_fd for reading, never through a link.
int open_folder_at(int parent_fd, const char* name);

// The path of name, in the folder of the entry at path.
std::string path_beside(const std::string& path, const char* entry_name, const std::string& name);

// One line for a file named like the walk's own that is not, and what the
// walk did with it.
void log_not_the_walks(const std::string& path, const char* what_became_of_it);

}  // namespace foldwalk
