// Whose a copy is and who may use it: what a file or folder the walk makes
// in storage keeps of its source.
#pragma once

#include <sys/stat.h>

namespace foldwalk {

// What a copy the walk made keeps of its source's owner, group and mode.
enum class Ownership {
    kKept,
    // Storage keeps none (FAT, directly or through FUSE): the copy has what
    // storage gives every file.
    kNoneKept,
    // Storage could keep them but the walk cannot give them (a walk not run
    // as root), which would hand the copy to the walker; errno says why.
    kRefused,
};

// Gives fd, a copy the walk made, its source's owner, then its mode
// (changing the owner clears the set-id bits that the mode restores).
Ownership keep_ownership(int fd, const struct stat& source);

// Whether fd has the owner, group and mode of source.
bool has_ownership_of(int fd, const struct stat& source);

}  // namespace foldwalk
