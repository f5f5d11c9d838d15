// Stands for the phone's base hardware interface that every interface extends;
// backed here by this runtime's own definition (its hash is the digest of this file).
#pragma once

#include <cstdint>
#include <functional>

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>

namespace android::hidl::base::V1_0 {

using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

struct DebugInfo {
    enum class Architecture : int32_t { UNKNOWN = 0, IS_64BIT = 1, IS_32BIT = 2 };
    int32_t pid = 0;
    uint64_t ptr = 0;
    Architecture arch = Architecture::UNKNOWN;
};

// The operations every interface object answers. The bodies here are those of
// a plain object of this interface; each interface supplies its own.
struct IBase : virtual public ::android::RefBase {
    static const char* descriptor;

    virtual bool isRemote() const { return false; }

    using interfaceChain_cb = std::function<void(const hidl_vec<hidl_string>& descriptors)>;
    virtual Return<void> interfaceChain(interfaceChain_cb _hidl_cb);
    virtual Return<void> debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options);
    using interfaceDescriptor_cb = std::function<void(const hidl_string& descriptor)>;
    virtual Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb);
    using getHashChain_cb = std::function<void(const hidl_vec<hidl_array<uint8_t, 32>>& hashchain)>;
    virtual Return<void> getHashChain(getHashChain_cb _hidl_cb);
    virtual Return<void> setHALInstrumentation();
    virtual Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie);
    virtual Return<void> ping();
    using getDebugInfo_cb = std::function<void(const DebugInfo& info)>;
    virtual Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb);
    virtual Return<void> notifySyspropsChanged();
    virtual Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient);

    virtual ~IBase() = default;

    static Return<sp<IBase>> castFrom(const sp<IBase>& parent, bool emitError = false);
};

// The digest of the base interface's definition, fixed at build time.
const hidl_array<uint8_t, 32>& baseInterfaceHash();

}  // namespace android::hidl::base::V1_0
