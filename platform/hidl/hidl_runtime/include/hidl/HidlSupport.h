// Stands for the phone's hardware interface runtime types (hidl_vec, hidl_string, the
// constructor maps); backed here by plain C++ and the host's libutils.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <cutils/native_handle.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hidl::base::V1_0 {
struct IBase;
}

namespace hardware {

namespace details {
// A pointer stored in 64 bits whatever the machine, so that the 16-byte
// vector and string headers have one layout on the wire.
template <typename T>
union hidl_pointer {
    T* pointer;
    uint64_t raw;
};
}  // namespace details

// Sequence of T whose 16-byte header (data pointer, 32-bit count, ownership
// flag) is what travels on the wire, followed by the elements as a child
// buffer.
template <typename T>
class hidl_vec {
public:
    hidl_vec() { mBuffer.raw = 0; }
    hidl_vec(size_t size) : hidl_vec() { resize(size); }
    hidl_vec(std::initializer_list<T> list) : hidl_vec() { assign(list.begin(), list.size()); }
    hidl_vec(const std::vector<T>& other) : hidl_vec() { assign(other.data(), other.size()); }
    hidl_vec(const hidl_vec& other) : hidl_vec() { assign(other.data(), other.size()); }
    hidl_vec(hidl_vec&& other) noexcept : hidl_vec() { swap(other); }
    ~hidl_vec() { clear(); }

    hidl_vec& operator=(const hidl_vec& other) {
        if (this != &other) assign(other.data(), other.size());
        return *this;
    }
    hidl_vec& operator=(hidl_vec&& other) noexcept {
        swap(other);
        return *this;
    }
    hidl_vec& operator=(const std::vector<T>& other) {
        assign(other.data(), other.size());
        return *this;
    }

    // Points at memory the caller keeps alive; nothing is copied.
    void setToExternal(T* data, size_t size, bool shouldOwn = false) {
        clear();
        mBuffer.pointer = data;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = shouldOwn;
    }

    T* data() { return mBuffer.pointer; }
    const T* data() const { return mBuffer.pointer; }
    size_t size() const { return mSize; }
    T& operator[](size_t index) { return mBuffer.pointer[index]; }
    const T& operator[](size_t index) const { return mBuffer.pointer[index]; }
    T* begin() { return data(); }
    T* end() { return data() + mSize; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + mSize; }

    void resize(size_t size) {
        T* fresh = size ? new T[size]() : nullptr;
        for (size_t i = 0; i < size && i < mSize; ++i) fresh[i] = std::move(mBuffer.pointer[i]);
        clear();
        mBuffer.pointer = fresh;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }
    bool operator==(const hidl_vec& other) const {
        if (mSize != other.mSize) return false;
        for (size_t i = 0; i < mSize; ++i)
            if (!(mBuffer.pointer[i] == other.mBuffer.pointer[i])) return false;
        return true;
    }
    bool operator!=(const hidl_vec& other) const { return !(*this == other); }

    static constexpr size_t kOffsetOfBuffer = 0;

private:
    void assign(const T* data, size_t size) {
        T* fresh = size ? new T[size] : nullptr;
        for (size_t i = 0; i < size; ++i) fresh[i] = data[i];
        clear();
        mBuffer.pointer = fresh;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }
    void clear() {
        if (mOwnsBuffer) delete[] mBuffer.pointer;
        mBuffer.raw = 0;
        mSize = 0;
        mOwnsBuffer = false;
    }
    void swap(hidl_vec& other) {
        std::swap(mBuffer, other.mBuffer);
        std::swap(mSize, other.mSize);
        std::swap(mOwnsBuffer, other.mOwnsBuffer);
    }

    details::hidl_pointer<T> mBuffer;
    uint32_t mSize = 0;
    bool mOwnsBuffer = false;
    uint8_t mPadding[3] = {};  // named, so that the wire never carries stale bytes
};
static_assert(sizeof(hidl_vec<uint8_t>) == 16, "a vector header is 16 bytes on the wire");

// Text with the same 16-byte header as hidl_vec; the characters travel as a
// child buffer that ends with a NUL.
class hidl_string {
public:
    hidl_string();
    hidl_string(const char* text);
    hidl_string(const char* text, size_t length);
    hidl_string(const std::string& text);
    hidl_string(const hidl_string& other);
    hidl_string(hidl_string&& other) noexcept;
    ~hidl_string();
    hidl_string& operator=(const hidl_string& other);
    hidl_string& operator=(hidl_string&& other) noexcept;

    const char* c_str() const;
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    operator std::string() const { return std::string(c_str(), mSize); }
    // Points at NUL-terminated text the caller keeps alive.
    void setToExternal(const char* data, size_t size);

    static constexpr size_t kOffsetOfBuffer = 0;

private:
    void assign(const char* text, size_t length);
    void clear();

    details::hidl_pointer<const char> mBuffer;
    uint32_t mSize = 0;
    bool mOwnsBuffer = false;
    uint8_t mPadding[3] = {};
};
static_assert(sizeof(hidl_string) == 16, "a string header is 16 bytes on the wire");

bool operator==(const hidl_string& a, const hidl_string& b);
bool operator!=(const hidl_string& a, const hidl_string& b);
bool operator==(const hidl_string& a, const char* b);

// Fixed-size array with value semantics.
template <typename T, size_t N>
struct hidl_array {
    T elements[N] = {};
    hidl_array() = default;
    hidl_array(const T* source) { std::copy(source, source + N, elements); }
    T* data() { return elements; }
    const T* data() const { return elements; }
    T& operator[](size_t i) { return elements[i]; }
    const T& operator[](size_t i) const { return elements[i]; }
    static constexpr size_t size() { return N; }
    bool operator==(const hidl_array& other) const {
        return std::equal(elements, elements + N, other.elements);
    }
};

// A borrowed native handle (file descriptors and integers).
class hidl_handle {
public:
    hidl_handle() = default;
    hidl_handle(const native_handle_t* handle) : mHandle(handle) {}
    const native_handle_t* getNativeHandle() const { return mHandle; }
    operator const native_handle_t*() const { return mHandle; }

private:
    const native_handle_t* mHandle = nullptr;
};

// Told when the remote object it watches goes away.
struct hidl_death_recipient : virtual public RefBase {
    virtual void serviceDied(uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who) = 0;
};

// Base of the generated proxies and wrappers: remembers which interface it
// serves (instrumentation itself records nothing on this host).
class HidlInstrumentor {
public:
    HidlInstrumentor(const std::string& package, const std::string& interface)
        : mPackage(package), mInterfaceName(interface) {}
    virtual ~HidlInstrumentor() = default;
    const std::string& package() const { return mPackage; }
    const std::string& interfaceName() const { return mInterfaceName; }

private:
    std::string mPackage;
    std::string mInterfaceName;
};

class BHwBinder;

namespace details {
using BnConstructor = std::function<sp<BHwBinder>(void*)>;
using BsConstructor = std::function<sp<hidl::base::V1_0::IBase>(void*)>;

// A map keyed by interface descriptor whose every access holds its own lock,
// so that libraries loaded and unloaded on any thread may change it.
template <typename Value>
class ConstructorMap {
public:
    void set(const std::string& descriptor, Value value) {
        std::lock_guard<std::mutex> lock(mMutex);
        mMap[descriptor] = std::move(value);
    }
    void erase(const std::string& descriptor) {
        std::lock_guard<std::mutex> lock(mMutex);
        mMap.erase(descriptor);
    }
    // An empty function when nothing is registered under the descriptor.
    Value get(const std::string& descriptor) const {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mMap.find(descriptor);
        return found == mMap.end() ? Value() : found->second;
    }

private:
    mutable std::mutex mMutex;
    std::map<std::string, Value> mMap;
};

// Factories that turn an implementation into its stub (for serving it to
// other processes) or its passthrough wrapper, keyed by descriptor.
ConstructorMap<BnConstructor>& getBnConstructorMap();
ConstructorMap<BsConstructor>& getBsConstructorMap();
}  // namespace details

}  // namespace hardware
}  // namespace android
