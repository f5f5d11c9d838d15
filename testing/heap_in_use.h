// The bytes a test process holds on its heap, for tests that open and close
// something many times and expect the heap to stay flat.
#pragma once

#include <cstddef>
#include <string>

// As the sanitizer's allocator counts them when there is one, else as the C
// library's allocator does (every arena). The C library counts the freed
// blocks that each thread's cache keeps for reuse as in use: up to some
// kilobytes a thread, more or less from one run to the next. A process
// started under ChildrenWithoutPerThreadHeapCaches keeps none.
size_t heapInUse();

// While it lives, the programs and death-test children this process starts
// run with the C library's per-thread caches of freed blocks off (the C
// library reads the setting when a program starts), so that heapInUse()
// counts there only what is really in use.
class ChildrenWithoutPerThreadHeapCaches {
public:
    ChildrenWithoutPerThreadHeapCaches();
    ~ChildrenWithoutPerThreadHeapCaches();
    ChildrenWithoutPerThreadHeapCaches(const ChildrenWithoutPerThreadHeapCaches&) = delete;
    ChildrenWithoutPerThreadHeapCaches& operator=(const ChildrenWithoutPerThreadHeapCaches&) = delete;

private:
    bool hadTunables;
    std::string tunables;  // the process's own setting, put back at the end
};
