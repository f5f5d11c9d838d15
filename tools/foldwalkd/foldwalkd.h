// foldwalkd: moves every file and folder of the internal media folder into
// user-visible storage, then reports top-level names of the primary user's
// media folder that differ only in letter case. Everything it says goes to the
// kernel log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

// The counters of one walk.
struct travel_stats {
    int32_t files;    // files moved
    int32_t folders;  // folders whose walk succeeded
    int64_t kbytes;   // kilobytes copied
};

// Longest source or destination path the walk handles, with the "/" a
// folder's path gets; longer entries are logged and left in place.
constexpr size_t kMaxPathChars = 510;

// Moves the contents of folder src into folder dst (both ending with "/");
// depth is 0 for the top folder. Symbolic links and special files are left in
// place; a file replaces nothing at its destination. Returns 0 or the first
// error number of a folder that could not be walked.
int travel_path(const char* src, const char* dst, travel_stats* stats, unsigned depth);

// Logs each group of top-level names of folder that differ only in letter
// case; returns how many names were reported, or -errno.
int check_same_names(const char* folder);

// The groups of names that differ only in letter case, as indexes into
// names: each group in list order, the groups in the order of their first
// name. ".", "..", "0" and "obb" take no part.
std::vector<std::vector<size_t>> find_case_clashes(const std::vector<const char*>& names);

// Milliseconds from start to end, truncated.
int elapsed_msec(const timespec& start, const timespec& end);

// The folders the program works on.
struct MediaFolders {
    const char* media;         // what is moved
    const char* storage;       // where it goes
    const char* primary_user;  // whose top-level names are checked
};

// The whole program: the move pass, then the check pass, each timed and
// logged. Returns the exit status, always 0.
int foldwalkd_main(int argc, char** argv, const MediaFolders& folders);
