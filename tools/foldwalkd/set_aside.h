// Setting a source aside: renamed out of its name before it is removed, so
// that what is checked and what is removed are the same file.
#pragma once

#include "walk_files.h"

#include <sys/stat.h>

namespace foldwalk {

// What a source is renamed to just before it is removed, followed by its
// own name where that fits; a walk killed in between leaves it so, marked
// with its own name.
constexpr char kRemovingPrefix[] = ".foldwalkd-removing-";

enum class Removal {
    kRemoved,
    kReplaced,        // a new version under its name stays
    kRefused,         // its folder or flags refuse its removal
    kOpenForWriting,  // a process opened it for writing since its lease was taken
};

// Removes the source whose copy is in place, but only the very version that
// was copied, that no process opened for writing since lease was taken: an
// app may have saved a new one under its name meanwhile. The source is first
// renamed aside, so that the check and the removal see the same file
// whatever happens to the name; a file that is not removed goes back under
// its name, with a line, and its copy is no move.
Removal remove_source(const Entry& entry, int source_fd, const struct stat& copied, Lease lease);

}  // namespace foldwalk
