// Stands for the phone's hardware interface binder helpers (proxy base
// classes, vector marshalling); backed here by this runtime's parcel.
#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

namespace android::hardware {

// What a proxy holds: the binder of the remote object.
class BpHwRefBase : public virtual RefBase {
public:
    explicit BpHwRefBase(const sp<IBinder>& remote) : mRemote(remote) {}
    IBinder* remote() const { return mRemote.get(); }
    const sp<IBinder>& remoteBinder() const { return mRemote; }

private:
    sp<IBinder> mRemote;
};

template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpHwRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote) : BpHwRefBase(remote) {}
};

// The binder of a proxy, or nullptr for an object of this process.
sp<IBinder> remoteBinderOf(const sp<hidl::base::V1_0::IBase>& object);

// The elements of a vector whose header was written as `parentHandle`, as
// its child buffer at the header's data pointer.
template <typename T>
status_t writeEmbeddedToParcel(const hidl_vec<T>& vec, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
    size_t childHandle;
    return parcel->writeEmbeddedBuffer(vec.data(), sizeof(T) * vec.size(), &childHandle,
                                       parentHandle, parentOffset + hidl_vec<T>::kOffsetOfBuffer);
}

// Reads the child buffer of a received vector header. The header's count
// decides the length the child must have exactly (count x element size,
// computed without overflow: the count has 32 bits).
template <typename T>
status_t readEmbeddedFromParcel(const hidl_vec<T>& vec, const Parcel& parcel, size_t parentHandle,
                                size_t parentOffset) {
    static_assert(sizeof(T) <= 8, "vectors of small scalars only");
    size_t childHandle;
    const void* elements;
    return parcel.readNullableEmbeddedBuffer(uint64_t(vec.size()) * sizeof(T), &childHandle,
                                             parentHandle,
                                             parentOffset + hidl_vec<T>::kOffsetOfBuffer, &elements);
}

// A vector argument or result: its 16-byte header, then its elements.
template <typename T>
status_t writeVector(const hidl_vec<T>& vec, Parcel* parcel) {
    size_t parentHandle;
    status_t err = parcel->writeBuffer(&vec, sizeof(vec), &parentHandle);
    return err == OK ? writeEmbeddedToParcel(vec, parcel, parentHandle, 0) : err;
}

// *vec points into the parcel's memory afterwards.
template <typename T>
status_t readVector(const hidl_vec<T>** vec, const Parcel& parcel) {
    size_t parentHandle;
    const void* header;
    status_t err = parcel.readBuffer(sizeof(hidl_vec<T>), &parentHandle, &header);
    if (err != OK) return err;
    *vec = static_cast<const hidl_vec<T>*>(header);
    return readEmbeddedFromParcel(**vec, parcel, parentHandle, 0);
}

}  // namespace android::hardware
