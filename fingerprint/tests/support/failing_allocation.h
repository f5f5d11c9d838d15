// Steers one allocation of the code under test, without touching any other
// allocation of the process: makes it fail, as an exhausted heap would, or
// hands it a block that was just freed, as an allocator that recycles would.
#pragma once

#include <cstddef>
#include <string>

namespace fingerprint_test {

// While it lives, the next malloc or calloc of exactly size bytes called
// directly from the library whose file name is library returns null.
class FailingAllocation {
public:
    FailingAllocation(const std::string& library, size_t size);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the failure was handed out.
    bool fired() const;
};

// While it lives, block stays allocated when the library whose file name is
// library frees it, and that library's next malloc or calloc that fits in
// it gets it back: a freed address handed to the next allocation for sure,
// where the sanitizers' allocators would hold it back for a while. A block
// kept and never handed back is freed at the end.
class ReusedBlock {
public:
    ReusedBlock(const std::string& library, void* block);
    ~ReusedBlock();
    ReusedBlock(const ReusedBlock&) = delete;
    ReusedBlock& operator=(const ReusedBlock&) = delete;
};

}  // namespace fingerprint_test
