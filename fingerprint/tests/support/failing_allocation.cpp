// The test program's own malloc and calloc: they hand every request to the
// allocator that would otherwise serve it (the sanitizer's, or the C
// library's) unless a FailingAllocation is armed for it. The caller is told
// apart by the library its return address lies in.
//
// They run before the sanitizer runtime has started, so the code on their
// path is kept free of instrumentation and of library calls.
#include "failing_allocation.h"

#include <dlfcn.h>

#include <cstring>

extern "C" void* __interceptor_malloc(size_t size) __attribute__((weak));
extern "C" void* __interceptor_calloc(size_t count, size_t size) __attribute__((weak));
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

#define UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))

namespace fingerprint_test {
namespace {

bool armed = false;
bool handedOut = false;
size_t armedSize = 0;
char armedLibrary[256];  // "/<file name>"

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

UNINSTRUMENTED bool shouldFail(size_t size, void* caller)
{
    if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE) || size != armedSize)
        return false;
    Dl_info info;
    if (!dladdr(caller, &info) || !info.dli_fname || !endsWith(info.dli_fname, armedLibrary))
        return false;
    __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
    __atomic_store_n(&handedOut, true, __ATOMIC_RELEASE);
    return true;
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

}  // namespace fingerprint_test

extern "C" UNINSTRUMENTED void* malloc(size_t size)
{
    if (fingerprint_test::shouldFail(size, __builtin_return_address(0)))
        return nullptr;
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

extern "C" UNINSTRUMENTED void* calloc(size_t count, size_t size)
{
    if (fingerprint_test::shouldFail(count * size, __builtin_return_address(0)))
        return nullptr;
    return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}
