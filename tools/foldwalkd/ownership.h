// Whose a copy is and who may use it: what a file or folder the walk makes
// in storage keeps of its source.
#pragma once

#include <sys/stat.h>

#include <string>

namespace foldwalk {

// What a copy the walk made keeps of its source's owner, group, mode and
// extended attributes (its access control lists among them).
enum class Ownership {
    kKept,
    // Storage keeps none of them (FAT, directly or through FUSE): the copy
    // has what storage gives every file.
    kNoneKept,
    // Storage could keep them but the walk cannot give them (a walk not run
    // as root), which would hand the copy to the walker; errno says why.
    kOwnerRefused,
    // Storage keeps owners but refuses an attribute (an access control list
    // it does not keep): the copy could be open to more users than its
    // source; errno says why.
    kAttributesRefused,
};

// Gives fd, a copy the walk made of source (open as source_fd), its owner,
// then its extended attributes but the walk's own marks, then its mode: so
// that the copy, made private, is never open to more users than its source
// on the way (changing the owner clears the set-id bits that the mode
// restores). An access control list the copy got from its folder and the
// source has not is removed.
Ownership keep_ownership(int fd, int source_fd, const struct stat& source);

// Logs, for the source at path, why its copy was given up.
void log_ownership_refused(const std::string& path, Ownership refusal, int err);

// Whether fd has the owner, group, mode and extended attributes (but the
// walk's own marks) of source, open as source_fd.
bool has_ownership_of(int fd, int source_fd, const struct stat& source);

}  // namespace foldwalk
