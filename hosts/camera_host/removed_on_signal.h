// Files that a signal ending the process removes, so that what is half
// written never stays behind under a name.
#pragma once

#include <functional>
#include <string>

namespace camera_host {

// Keeps the signals that end the process and that its caller had it ignore
// (nohup's SIGHUP, SIGINT for a script's background job; a program inherits
// no other action than the default one) ignored for the whole run, whatever
// a library installs over them later: LLVM, under the OpenCL platform,
// handles them and then passes them on. They are held blocked in the calling
// thread and in every thread and child process it makes from then on, and
// RemovedOnSignal sets them ignored again. Call first in main, before any
// thread is made.
void keepIgnoredSignalsIgnored();

// While an object lives, each signal whose default action ends the process
// (those of faults in the program itself aside, and SIGKILL, which cannot be
// caught) first removes the files created through it and then goes on to the
// action it had: the default one ends the process as it would have. Left
// alone are the signals the process ignores or ignored when
// keepIgnoredSignalsIgnored() was called (set ignored again, and left so),
// and those a handler of its own takes, but for those that end the process
// whoever handles them (SIGHUP, SIGINT, SIGTERM, SIGUSR2). One object at a
// time in a process.
class RemovedOnSignal {
public:
    RemovedOnSignal();
    // Forgets the files (leaving them where they are) and gives the signals
    // back their actions.
    ~RemovedOnSignal();
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

    // Creates `path` new, for writing, as a file to remove: its descriptor,
    // or -1 with errno set (a file of that name already there is not
    // touched).
    int create(const std::string& path);
    // Runs `step` (renames that take the files to their own names, say) with
    // no signal handled before it is done, then forgets the files.
    void finish(const std::function<void()>& step);
};

}  // namespace camera_host
