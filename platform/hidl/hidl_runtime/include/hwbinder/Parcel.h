// Stands for the phone's hardware binder parcel; backed here by a byte buffer
// that the Unix-socket transport sends as one frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <utils/Errors.h>

namespace android::hardware {

// Largest data or buffer area a parcel may carry (room for a 1280x960 NV21
// frame, 1,843,200 bytes, and its headers).
constexpr size_t kMaxParcelBytes = 2 * 1024 * 1024;

// One buffer object as it stands in the data of a parcel: the buffer's
// contents travel in the parcel's buffer area, and a child buffer names the
// object whose buffer points at it (parent) and where (parentOffset).
struct WireBufferObject {
    uint32_t type;
    uint32_t flags;
    uint64_t buffer;  // zero on the wire; the receiver rebuilds every pointer
    uint64_t length;
    uint64_t parent;
    uint64_t parentOffset;
};
static_assert(sizeof(WireBufferObject) == 40, "buffer objects are 40 bytes on the wire");
constexpr uint32_t kBufferObjectType = 0x42554630;  // "0FUB" little-endian
constexpr uint32_t kBufferHasParent = 0x1;

// Data in little-endian order at 4-byte alignment, plus buffer objects.
// Written by a sender; a receiver gets one from setFromWire, which checks
// every object before any reader sees it. Readers never read past the data,
// never read an object as plain data, and give an error status on any
// mismatch.
class Parcel {
public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    status_t writeInterfaceToken(const char* interface);
    status_t writeInt32(int32_t value);
    status_t writeUint32(uint32_t value);
    status_t writeInt64(int64_t value);
    status_t writeUint64(uint64_t value);
    status_t writeFloat(float value);
    status_t writeDouble(double value);
    status_t writeBool(bool value);
    status_t writeCString(const char* text);
    // Raw bytes, padded to 4.
    status_t write(const void* bytes, size_t length);
    // The buffers are referenced, not copied: they must outlive the parcel's
    // sending. handle names the new object for its children.
    status_t writeBuffer(const void* buffer, size_t length, size_t* handle);
    status_t writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                 size_t parentHandle, size_t parentOffset);

    // True when the next item is a token equal to `interface`.
    bool enforceInterface(const char* interface) const;
    status_t readInt32(int32_t* value) const;
    status_t readUint32(uint32_t* value) const;
    status_t readInt64(int64_t* value) const;
    status_t readUint64(uint64_t* value) const;
    status_t readFloat(float* value) const;
    status_t readDouble(double* value) const;
    status_t readBool(bool* value) const;
    // nullptr when no NUL-terminated text stands at the read position.
    const char* readCString() const;
    status_t read(void* bytes, size_t length) const;
    status_t readBuffer(size_t length, size_t* handle, const void** buffer) const;
    status_t readEmbeddedBuffer(size_t length, size_t* handle, size_t parentHandle,
                                size_t parentOffset, const void** buffer) const;
    status_t readNullableEmbeddedBuffer(size_t length, size_t* handle, size_t parentHandle,
                                        size_t parentOffset, const void** buffer) const;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataPosition() const { return mDataPos; }
    void setDataPosition(size_t position) const;
    size_t objectsCount() const { return mObjects.size(); }
    // The object with the given handle and, on the sending side, where its
    // buffer lies (the receiving side's rebuilt pointer otherwise).
    const WireBufferObject& object(size_t handle) const { return mObjects[handle].wire; }
    size_t objectOffset(size_t handle) const { return mObjects[handle].offset; }
    const void* objectBuffer(size_t handle) const { return mObjects[handle].buffer; }

    // Takes a received frame: data, object offsets and buffer area, checked
    // and with every pointer rebuilt. BAD_VALUE for a malformed frame.
    status_t setFromWire(std::vector<uint8_t> data, const std::vector<uint32_t>& objectOffsets,
                         std::vector<uint8_t> buffers);
    // The sending side: the object offsets and the buffer area as the
    // receiver gets them (each buffer 8-aligned, pointers inside zeroed).
    std::vector<uint32_t> wireObjectOffsets() const;
    void appendWireBuffers(std::vector<uint8_t>* out) const;

private:
    struct Object {
        size_t offset;
        WireBufferObject wire;
        const void* buffer;
        bool isParent = false;
    };
    status_t writeObject(const void* buffer, size_t length, size_t* handle, bool hasParent,
                         size_t parentHandle, size_t parentOffset);
    status_t readObject(size_t length, size_t* handle, bool hasParent, size_t parentHandle,
                        size_t parentOffset, const void** buffer) const;
    // Bytes readable as plain data from the read position: up to the next
    // object or the end of the data.
    size_t plainBytesAhead() const;
    status_t readAligned(void* value, size_t length) const;
    status_t writeAligned(const void* value, size_t length);

    std::vector<uint8_t> mData;
    std::vector<Object> mObjects;
    std::vector<uint8_t> mReceivedBuffers;
    mutable size_t mDataPos = 0;
    mutable size_t mNextObject = 0;
};

}  // namespace android::hardware
