// The storage folder of a source folder: one there already is used as it is;
// one the walk makes appears under its name only once it is its source's.
#pragma once

#include "walk_files.h"

#include <android-base/unique_fd.h>

#include <sys/stat.h>

namespace foldwalk {

// The storage folder of the entry, a folder open as source_fd and seen as
// source, open for the walk into it. A folder already under its name is
// left as it is: it may be another user's, and the walk hands it to no one.
// Otherwise one is made under a temporary name, given the source's owner,
// extended attributes (its access control lists among them) and mode, and
// only then put under its name, so that a walk killed meanwhile
// leaves no folder that later walks take as it is; the next walk removes what
// it left, proven its own by a record on the source. A folder that storage
// could give its source's owner and mode but the walk cannot (a walk not run
// as root), or that refuses its access control lists, is removed again,
// rather than be the walker's or open to more users. Not open, with one
// line and *err set, when there is none.
android::base::unique_fd storage_folder(const Entry& entry, int source_fd, const struct stat& source, int* err);

}  // namespace foldwalk
