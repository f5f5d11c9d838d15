// Stands for the phone's service registration notification interface; backed
// here by this runtime's Unix-socket transport.
#pragma once

#include <android/hidl/base/1.0/IBase.h>

namespace android::hidl::manager::V1_0 {

// Told by the hardware service manager each time a service of the watched
// descriptor and instance is registered (preexisting: it was already there
// when the watch began).
struct IServiceNotification : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;
    virtual ::android::hardware::Return<void> onRegistration(
        const ::android::hardware::hidl_string& fqName, const ::android::hardware::hidl_string& name,
        bool preexisting) = 0;
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
};

}  // namespace android::hidl::manager::V1_0
