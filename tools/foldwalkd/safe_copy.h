// The safe copy of one file: into a temporary beside its destination,
// unnamed where the file system allows it, then published under the final
// name without replacing anything.
#pragma once

#include "walk_files.h"

#include <android-base/unique_fd.h>

#include <sys/stat.h>

#include <string>

namespace foldwalk {

// A copy on its way to its final name: unnamed where the file system allows
// it, so that nothing of it outlives a walk that dies; named otherwise.
struct Temporary {
    android::base::unique_fd fd;
    std::string name;  // empty when unnamed
    // Whether it was given its source's owner, group and mode, which storage
    // that keeps none (FAT) gives no file.
    bool ownership_kept = false;
};

// An empty file beside the destination to copy the source into, open for
// writing and readable by its owner only until it takes the source's mode.
Temporary create_temporary(const Entry& entry, int source_fd, const struct stat& source, Lease lease);

// Fills the temporary with the source, seen as before, and makes it what
// the move publishes: whole, durable, and the source's in owner, mode,
// extended attributes (its access control list among them) and times. False,
// with one line, when the copy is given up: a transfer fails; the source
// changed, or a new version was saved under its name, meanwhile; a process
// opened it for writing; or storage that keeps owners refuses the source's
// owner, mode or attributes, which would hand the file to another user or
// open it to more.
bool make_copy(const Entry& entry, Temporary& temporary, int source_fd, const struct stat& before, Lease lease);

// Once a named copy is published or removed, the record of it on the source
// goes.
void forget_temporary(int source_fd, const Temporary& temporary);

// Gives the finished, flushed copy of source the entry's name without
// replacing anything; 0 or an error number, EEXIST when the name is taken.
int publish(const Entry& entry, const Temporary& temporary, const struct stat& source);

// Takes the copy the walk published, seen as published, back out of
// storage: its source stays.
void withdraw(const Entry& entry, const struct stat& published);

}  // namespace foldwalk
