// Whose a copy is and who may use it: what a file or folder the walk makes
// in storage keeps of its source.
#pragma once

#include <sys/stat.h>

namespace foldwalk {

// Gives fd, a copy the walk made, its source's owner, then its mode
// (changing the owner clears the set-id bits that the mode restores).
// Storage that keeps neither (FAT, directly or through FUSE) gives every file
// the same, and the copy takes that; false, with errno, when storage could
// give them but the walk cannot (a walk not run as root), which would hand
// the copy to the walker.
bool keep_owner_and_mode(int fd, const struct stat& source);

}  // namespace foldwalk
