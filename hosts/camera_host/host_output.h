// Where the camera host writes its pictures: the folder is made and every file
// tried before the first frame, so that a run never ends unable to keep its
// result.
#pragma once

#include <string>
#include <vector>

namespace camera_host {

// Makes the folder `dir` (and its parents) and checks that each of `files`
// (paths in it) can be written, leaving no new file behind. On failure
// returns false and one line with the reason.
bool prepareOutput(const std::string& dir, const std::vector<std::string>& files, std::string* error);

}  // namespace camera_host
