/*
 * Serializes typed values and out-of-line buffers into a byte parcel and reads them back. Plain
 * values go into `mData` padded to 4 bytes. Each buffer becomes a `WireBufferObject` record placed
 * inline in `mData`, with its bytes kept aside in `mObjects`. `wireObjectOffsets` and
 * `appendWireBuffers` turn the parcel into three wire parts: the data, the record offsets and the
 * 8-byte-aligned buffers. `setFromWire` checks those parts and rebuilds the parcel, pointing each
 * child's header in its parent at the child's received bytes. Reads use a cursor (`mDataPos`,
 * `mNextObject`): plain reads stop at the next record, and buffer reads must land exactly on one.
 */
#include <hwbinder/Parcel.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace android::hardware {
namespace {
// Every plain value is padded to this size, so `mData.size()` stays a multiple of 4; `setFromWire`
// rejects data that is not.
constexpr size_t kDataAlignment = 4;
// Each buffer starts on an 8-byte boundary of the buffers area, and its length counts as rounded
// up to 8 toward the size limit.
constexpr size_t kBufferAlignment = 8;

// Rounds `value` up to a multiple of `alignment`, for example alignUp(5, 4) = 8 and alignUp(8, 4)
// = 8.
size_t alignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// A vector or string header: the child's address, then the count and the
// ownership flag, which the receiver clears (the parcel owns the bytes).
constexpr size_t kHeaderPointerSize = sizeof(uint64_t);
constexpr size_t kHeaderOwnsFlagOffset = 12;
// The whole header must fit inside the parent buffer: 8 pointer bytes, then the count, with the
// flag byte at offset 12.
constexpr size_t kHeaderSize = 16;
}  // namespace

Parcel::Parcel() = default;
Parcel::~Parcel() = default;

// Appends `length` bytes followed by zero padding to the next multiple of 4, and refuses growth
// past `kMaxParcelBytes`. On failure `mData` is left unchanged.
status_t Parcel::writeAligned(const void* value, size_t length) {
    const size_t padded = alignUp(length, kDataAlignment);
    if (mData.size() + padded > kMaxParcelBytes) return NO_MEMORY;
    const size_t at = mData.size();
    mData.resize(at + padded, 0);
    std::memcpy(mData.data() + at, value, length);
    return OK;
}

status_t Parcel::writeInterfaceToken(const char* interface) { return writeCString(interface); }
status_t Parcel::writeInt32(int32_t value) { return writeAligned(&value, sizeof value); }
status_t Parcel::writeUint32(uint32_t value) { return writeAligned(&value, sizeof value); }
status_t Parcel::writeInt64(int64_t value) { return writeAligned(&value, sizeof value); }
status_t Parcel::writeUint64(uint64_t value) { return writeAligned(&value, sizeof value); }
status_t Parcel::writeFloat(float value) { return writeAligned(&value, sizeof value); }
status_t Parcel::writeDouble(double value) { return writeAligned(&value, sizeof value); }
status_t Parcel::writeBool(bool value) { return writeInt32(value ? 1 : 0); }
// Writes the terminator too, so "abc" takes 4 bytes and "abcd" takes 5 bytes padded to 8.
status_t Parcel::writeCString(const char* text) { return writeAligned(text, std::strlen(text) + 1); }
status_t Parcel::write(const void* bytes, size_t length) { return writeAligned(bytes, length); }

// Both this and `writeEmbeddedBuffer` give, in `*handle`, the buffer's index in `mObjects`, which
// later children name as their parent.
status_t Parcel::writeBuffer(const void* buffer, size_t length, size_t* handle) {
    return writeObject(buffer, length, handle, false, 0, 0);
}

status_t Parcel::writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                     size_t parentHandle, size_t parentOffset) {
    return writeObject(buffer, length, handle, true, parentHandle, parentOffset);
}

// Records the buffer pointer only and does not copy the bytes, so the caller's buffer must stay
// valid until `appendWireBuffers` runs. A child needs a parent handle of an earlier buffer and an
// offset where a full header fits.
status_t Parcel::writeObject(const void* buffer, size_t length, size_t* handle, bool hasParent,
                             size_t parentHandle, size_t parentOffset) {
    if (length > kMaxParcelBytes || (length && !buffer)) return BAD_VALUE;
    if (hasParent && (parentHandle >= mObjects.size() ||
                      parentOffset + kHeaderSize > mObjects[parentHandle].wire.length))
        return BAD_VALUE;
    // Sums the 8-aligned sizes of the buffers so far, so the new buffer plus the existing buffers
    // area stays within `kMaxParcelBytes`.
    size_t buffersSize = 0;
    for (const Object& object : mObjects) buffersSize += alignUp(object.wire.length, kBufferAlignment);
    if (buffersSize + length > kMaxParcelBytes) return NO_MEMORY;

    // The buffer field goes out as zero, and parent fields are zero for a top-level buffer;
    // `setFromWire` rejects a top-level record with a nonzero parent or offset.
    WireBufferObject wire{kBufferObjectType, hasParent ? kBufferHasParent : 0u, 0, length,
                          hasParent ? parentHandle : 0, hasParent ? parentOffset : 0};
    const size_t offset = mData.size();
    if (status_t err = writeAligned(&wire, sizeof wire); err != OK) return err;
    // The parent is marked only after the record is written, so a failed write leaves no trace.
    // The mark tells `appendWireBuffers` to scrub the child headers in the parent's copy.
    if (hasParent) mObjects[parentHandle].isParent = true;
    mObjects.push_back(Object{offset, wire, buffer});
    if (handle) *handle = mObjects.size() - 1;
    return OK;
}

// Offsets of the records in `mData`, in write order. This is the order in which `setFromWire`
// expects them, and parents come before their children.
std::vector<uint32_t> Parcel::wireObjectOffsets() const {
    std::vector<uint32_t> offsets;
    offsets.reserve(mObjects.size());
    for (const Object& object : mObjects) offsets.push_back(static_cast<uint32_t>(object.offset));
    return offsets;
}

// Appends every buffer in handle order, each padded with zeros to a multiple of 8. A 5-byte buffer
// takes 8 bytes and a 16-byte buffer takes 16, matching the positions `setFromWire` computes.
void Parcel::appendWireBuffers(std::vector<uint8_t>* out) const {
    static const uint8_t kPadding[kBufferAlignment] = {};
    for (size_t i = 0; i < mObjects.size(); ++i) {
        const Object& object = mObjects[i];
        const size_t at = out->size();
        const size_t length = object.wire.length;
        const auto* bytes = static_cast<const uint8_t*>(object.buffer);
        if (length) out->insert(out->end(), bytes, bytes + length);
        out->insert(out->end(), kPadding, kPadding + (alignUp(length, kBufferAlignment) - length));
        if (!object.isParent) continue;
        // No address of ours leaves the process, and the ownership flag is
        // the receiver's: both are rebuilt there.
        for (const Object& child : mObjects) {
            // Only the children of buffer `i` are patched, and only in the copy just appended. The
            // caller's own bytes are not touched.
            if (!(child.wire.flags & kBufferHasParent) || child.wire.parent != i) continue;
            // `at` is where this parent's bytes begin in `out`, so the header lies at
            // `parentOffset` past it. `writeObject` already checked that the header fits.
            uint8_t* header = out->data() + at + child.wire.parentOffset;
            std::memset(header, 0, kHeaderPointerSize);
            header[kHeaderOwnsFlagOffset] = 0;
        }
    }
}

// Replaces the parcel with received parts. Every check failure returns BAD_VALUE and leaves the
// parcel empty, because the state is cleared first and assigned only at the end.
status_t Parcel::setFromWire(std::vector<uint8_t> data, const std::vector<uint32_t>& objectOffsets,
                             std::vector<uint8_t> buffers) {
    mData.clear();
    mObjects.clear();
    mReceivedBuffers.clear();
    mDataPos = 0;
    mNextObject = 0;
    if (data.size() > kMaxParcelBytes || buffers.size() > kMaxParcelBytes ||
        data.size() % kDataAlignment != 0)
        return BAD_VALUE;

    // Records are built in a local vector and stored in `mObjects` only once every record and the
    // buffer sizes have passed the checks.
    std::vector<Object> objects;
    objects.reserve(objectOffsets.size());
    // Header slots already claimed by a child, as (parent, offset): two
    // children never patch overlapping headers.
    std::set<std::pair<uint64_t, uint64_t>> claimedSlots;
    size_t nextFreeOffset = 0;
    size_t bufferPos = 0;
    for (uint32_t offset : objectOffsets) {
        // Objects lie inside the data, aligned, in order, without overlap.
        if (offset % kDataAlignment != 0 || offset < nextFreeOffset ||
            size_t(offset) + sizeof(WireBufferObject) > data.size())
            return BAD_VALUE;
        // The next record must start at or after the end of this one, so the offsets must increase
        // and cannot overlap.
        nextFreeOffset = size_t(offset) + sizeof(WireBufferObject);
        WireBufferObject wire;
        std::memcpy(&wire, data.data() + offset, sizeof wire);
        // Only one record type is accepted, and no flag other than `kBufferHasParent`.
        if (wire.type != kBufferObjectType || (wire.flags & ~kBufferHasParent) != 0) return BAD_VALUE;
        // `bufferPos` never exceeds `buffers.size()` here (see the check below), so the
        // subtraction cannot wrap.
        if (wire.length > buffers.size() - bufferPos) return BAD_VALUE;
        if (wire.flags & kBufferHasParent) {
            // The parent precedes the child and has room for a header there.
            if (wire.parent >= objects.size()) return BAD_VALUE;
            const WireBufferObject& parent = objects[wire.parent].wire;
            // The header must fit wholly in the parent. Its offset must also be 8-aligned, which
            // is why the overlap check can step by header size.
            if (wire.parentOffset > parent.length || parent.length - wire.parentOffset < kHeaderSize ||
                wire.parentOffset % kHeaderPointerSize != 0)
                return BAD_VALUE;
            // Any earlier slot in the same parent that starts after `parentOffset - 16` overlaps
            // this header. For example, with 16 claimed, a new 24 gives `lowest` 9. The slot at 16
            // is found and 16 < 40, so the record is rejected; a new 32 would pass.
            const uint64_t lowest = wire.parentOffset >= kHeaderSize ? wire.parentOffset - kHeaderSize + 1 : 0;
            auto near = claimedSlots.lower_bound({wire.parent, lowest});
            if (near != claimedSlots.end() && near->first == wire.parent &&
                near->second < wire.parentOffset + kHeaderSize)
                return BAD_VALUE;
            claimedSlots.insert({wire.parent, wire.parentOffset});
        } else if (wire.parent != 0 || wire.parentOffset != 0) {
            return BAD_VALUE;
        }
        // The buffer field is zeroed in the stored data too, so no value from the sender stays in
        // the parcel.
        wire.buffer = 0;
        std::memcpy(data.data() + offset, &wire, sizeof wire);
        objects.push_back(Object{offset, wire, nullptr});
        // Buffer `k` starts where the padded lengths of buffers before it end. For example,
        // lengths 5 and 16 start at 0 and 8, and end at 24.
        objects.back().wire.buffer = bufferPos;  // position until the buffers settle
        bufferPos += alignUp(wire.length, kBufferAlignment);
        // Rounding up may step past the end when the sender left out the final padding.
        if (bufferPos > buffers.size()) return BAD_VALUE;
    }
    // Every received buffer byte must belong to some record; trailing bytes are rejected.
    if (bufferPos != buffers.size()) return BAD_VALUE;

    mData = std::move(data);
    mReceivedBuffers = std::move(buffers);
    // Pointers are taken only after the buffers move into `mReceivedBuffers`, so they point into
    // storage this parcel owns for as long as it stays unchanged.
    for (Object& object : objects) {
        object.buffer = mReceivedBuffers.data() + object.wire.buffer;
        object.wire.buffer = 0;
    }
    // A parent always precedes its child and now has a pointer, so each child's address can be
    // written into the parent's header.
    for (const Object& object : objects) {
        if (!(object.wire.flags & kBufferHasParent)) continue;
        uint8_t* header = static_cast<uint8_t*>(const_cast<void*>(objects[object.wire.parent].buffer)) +
                          object.wire.parentOffset;
        // An empty child gets address 0, matching `readObject`, which hands out nullptr for a
        // zero-length buffer.
        const uint64_t address = object.wire.length ? reinterpret_cast<uintptr_t>(object.buffer) : 0;
        std::memcpy(header, &address, sizeof address);
        header[kHeaderOwnsFlagOffset] = 0;
    }
    mObjects = std::move(objects);
    return OK;
}

const uint8_t* Parcel::data() const { return mData.data(); }
size_t Parcel::dataSize() const { return mData.size(); }

// Clamps to the data size and moves the object cursor to the first record at or after the new
// position, so later reads follow the same limits as a fresh read.
void Parcel::setDataPosition(size_t position) const {
    mDataPos = std::min(position, mData.size());
    mNextObject = 0;
    while (mNextObject < mObjects.size() && mObjects[mNextObject].offset < mDataPos) ++mNextObject;
}

// Bytes a plain read may take before the next record, or before the end of the data once no
// records remain. It is 0 when the cursor sits on or past that limit.
size_t Parcel::plainBytesAhead() const {
    const size_t limit = mNextObject < mObjects.size() ? mObjects[mNextObject].offset : mData.size();
    return limit > mDataPos ? limit - mDataPos : 0;
}

// Reads fail with NOT_ENOUGH_DATA rather than run into a record or past the end, and the cursor
// moves only on success.
status_t Parcel::readAligned(void* value, size_t length) const {
    const size_t padded = alignUp(length, kDataAlignment);
    if (padded > plainBytesAhead()) return NOT_ENOUGH_DATA;
    std::memcpy(value, mData.data() + mDataPos, length);
    mDataPos += padded;
    return OK;
}

// Succeeds only when a terminated token lies ahead and equals `interface`; the token is consumed
// either way.
bool Parcel::enforceInterface(const char* interface) const {
    const char* token = readCString();
    return token && std::strcmp(token, interface) == 0;
}

status_t Parcel::readInt32(int32_t* value) const { return readAligned(value, sizeof *value); }
status_t Parcel::readUint32(uint32_t* value) const { return readAligned(value, sizeof *value); }
status_t Parcel::readInt64(int64_t* value) const { return readAligned(value, sizeof *value); }
status_t Parcel::readUint64(uint64_t* value) const { return readAligned(value, sizeof *value); }
status_t Parcel::readFloat(float* value) const { return readAligned(value, sizeof *value); }
status_t Parcel::readDouble(double* value) const { return readAligned(value, sizeof *value); }
status_t Parcel::read(void* bytes, size_t length) const { return readAligned(bytes, length); }

// Any nonzero 32-bit value reads as true; `*value` is left alone on failure.
status_t Parcel::readBool(bool* value) const {
    int32_t raw = 0;
    status_t err = readInt32(&raw);
    if (err == OK) *value = raw != 0;
    return err;
}

// Returns a pointer into `mData`, valid until the parcel changes. It returns nullptr when no
// terminator appears before the next record or the end.
const char* Parcel::readCString() const {
    const size_t available = plainBytesAhead();
    if (available == 0) return nullptr;
    const char* text = reinterpret_cast<const char*>(mData.data() + mDataPos);
    const void* end = std::memchr(text, '\0', available);
    if (!end) return nullptr;
    // Consumes the string with its padding, so "abcd" advances the cursor by 8.
    const size_t padded = alignUp(static_cast<const char*>(end) - text + 1, kDataAlignment);
    if (padded > available) return nullptr;
    mDataPos += padded;
    return text;
}

// The reader states the buffer it expects, and any mismatch in length, parent or header offset is
// BAD_VALUE. The cursor must sit exactly on the next record.
status_t Parcel::readObject(size_t length, size_t* handle, bool hasParent, size_t parentHandle,
                            size_t parentOffset, const void** buffer) const {
    if (mNextObject >= mObjects.size() || mObjects[mNextObject].offset != mDataPos) return BAD_VALUE;
    const Object& object = mObjects[mNextObject];
    const bool objectHasParent = object.wire.flags & kBufferHasParent;
    if (objectHasParent != hasParent || object.wire.length != length) return BAD_VALUE;
    if (hasParent && (object.wire.parent != parentHandle || object.wire.parentOffset != parentOffset))
        return BAD_VALUE;
    *handle = mNextObject;
    *buffer = object.wire.length ? object.buffer : nullptr;
    // Skips the inline record so that plain reads resume right after it.
    mDataPos += sizeof(WireBufferObject);
    ++mNextObject;
    return OK;
}

// A zero-length top-level buffer reads as OK with a null `*buffer`.
status_t Parcel::readBuffer(size_t length, size_t* handle, const void** buffer) const {
    return readObject(length, handle, false, 0, 0, buffer);
}

// Like `readEmbeddedBuffer`, but accepts a zero-length child and gives a null `*buffer`.
status_t Parcel::readNullableEmbeddedBuffer(size_t length, size_t* handle, size_t parentHandle,
                                            size_t parentOffset, const void** buffer) const {
    return readObject(length, handle, true, parentHandle, parentOffset, buffer);
}

status_t Parcel::readEmbeddedBuffer(size_t length, size_t* handle, size_t parentHandle,
                                    size_t parentOffset, const void** buffer) const {
    status_t err = readObject(length, handle, true, parentHandle, parentOffset, buffer);
    // A zero-length child is refused here with UNEXPECTED_NULL, though the handle and cursor have
    // already moved.
    if (err == OK && *buffer == nullptr) return UNEXPECTED_NULL;
    return err;
}

}  // namespace android::hardware
