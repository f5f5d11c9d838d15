// The test program's own malloc, calloc and free: they hand every request to
// the allocator that would otherwise serve it (the sanitizer's, or the C
// library's) unless a FailingAllocation or a ReusedBlock is armed for it. The
// caller is told apart by the library its return address lies in.
//
// They run before the sanitizer runtime has started, so the code on their
// path is kept free of instrumentation and of library calls.
#include "failing_allocation.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstring>

extern "C" void* __interceptor_malloc(size_t size) __attribute__((weak));
extern "C" void* __interceptor_calloc(size_t count, size_t size) __attribute__((weak));
extern "C" void __interceptor_free(void* block) __attribute__((weak));
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void* block);

#define UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))

namespace fingerprint_test {
namespace {

bool armed = false;
bool handedOut = false;
size_t armedSize = 0;
char armedLibrary[256];  // "/<file name>"

// The ReusedBlock's block and library, and how far it has come.
enum ReuseStage { kNoReuse, kAwaitingFree, kKept };
int reuseStage = kNoReuse;
void* reusedBlock = nullptr;
char reusingLibrary[256];  // "/<file name>"

UNINSTRUMENTED bool endsWith(const char* text, const char* suffix)
{
    size_t textLength = 0, suffixLength = 0;
    while (text[textLength])
        ++textLength;
    while (suffix[suffixLength])
        ++suffixLength;
    if (textLength < suffixLength)
        return false;
    for (size_t i = 0; i < suffixLength; ++i)
        if (text[textLength - suffixLength + i] != suffix[i])
            return false;
    return true;
}

UNINSTRUMENTED bool calledFrom(void* caller, const char* library)
{
    Dl_info info;
    return dladdr(caller, &info) && info.dli_fname && endsWith(info.dli_fname, library);
}

UNINSTRUMENTED bool shouldFail(size_t size, void* caller)
{
    if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE) || size != armedSize)
        return false;
    if (!calledFrom(caller, armedLibrary))
        return false;
    __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
    __atomic_store_n(&handedOut, true, __ATOMIC_RELEASE);
    return true;
}

UNINSTRUMENTED bool shouldKeep(void* block, void* caller)
{
    if (__atomic_load_n(&reuseStage, __ATOMIC_ACQUIRE) != kAwaitingFree || block != reusedBlock ||
        !calledFrom(caller, reusingLibrary))
        return false;
    __atomic_store_n(&reuseStage, kKept, __ATOMIC_RELEASE);
    return true;
}

// The kept block, when it is this allocation's to take; null otherwise.
UNINSTRUMENTED void* takeKept(size_t size, void* caller)
{
    if (__atomic_load_n(&reuseStage, __ATOMIC_ACQUIRE) != kKept ||
        size > malloc_usable_size(reusedBlock) || !calledFrom(caller, reusingLibrary))
        return nullptr;
    __atomic_store_n(&reuseStage, kNoReuse, __ATOMIC_RELEASE);
    return reusedBlock;
}

}  // namespace

FailingAllocation::FailingAllocation(const std::string& library, size_t size)
{
    const std::string suffix = "/" + library;
    std::strncpy(armedLibrary, suffix.c_str(), sizeof armedLibrary - 1);
    armedSize = size;
    __atomic_store_n(&handedOut, false, __ATOMIC_RELEASE);
    __atomic_store_n(&armed, true, __ATOMIC_RELEASE);
}

FailingAllocation::~FailingAllocation()
{
    __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
}

bool FailingAllocation::fired() const
{
    return __atomic_load_n(&handedOut, __ATOMIC_ACQUIRE);
}

ReusedBlock::ReusedBlock(const std::string& library, void* block)
{
    const std::string suffix = "/" + library;
    std::strncpy(reusingLibrary, suffix.c_str(), sizeof reusingLibrary - 1);
    reusedBlock = block;
    __atomic_store_n(&reuseStage, kAwaitingFree, __ATOMIC_RELEASE);
}

ReusedBlock::~ReusedBlock()
{
    const int stage = __atomic_exchange_n(&reuseStage, kNoReuse, __ATOMIC_ACQ_REL);
    if (stage == kKept)
        free(reusedBlock);
}

}  // namespace fingerprint_test

extern "C" UNINSTRUMENTED void* malloc(size_t size)
{
    void* caller = __builtin_return_address(0);
    if (fingerprint_test::shouldFail(size, caller))
        return nullptr;
    if (void* kept = fingerprint_test::takeKept(size, caller))
        return kept;
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

extern "C" UNINSTRUMENTED void* calloc(size_t count, size_t size)
{
    void* caller = __builtin_return_address(0);
    if (fingerprint_test::shouldFail(count * size, caller))
        return nullptr;
    if (void* kept = fingerprint_test::takeKept(count * size, caller))
        return std::memset(kept, 0, count * size);
    return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

extern "C" UNINSTRUMENTED void free(void* block)
{
    if (fingerprint_test::shouldKeep(block, __builtin_return_address(0)))
        return;
    if (__interceptor_free)
        __interceptor_free(block);
    else
        __libc_free(block);
}
