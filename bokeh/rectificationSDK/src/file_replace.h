// Replacing a file whole: the new content is written beside the target and
// renamed over it, so that a failed or interrupted write never leaves half a
// file behind.
#pragma once

#include <cstdio>
#include <functional>

// Opens a temporary file beside path, lets `write` fill it (true when all was
// written), and renames it over path. True when the file was written and put
// in place; otherwise the temporary file is removed and path is untouched.
bool replace_file(const char* path, const std::function<bool(FILE*)>& write);
