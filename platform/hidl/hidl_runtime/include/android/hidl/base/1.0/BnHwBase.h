// Stands for the phone's base interface stub and proxy; backed here by this
// runtime's Unix-socket transport.
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>

namespace android::hidl::base::V1_0 {

// Transaction codes of the base-interface operations, above every code an
// interface of its own may use.
enum BaseTransaction : uint32_t {
    kInterfaceChainTransaction = 0x0f000001,
    kInterfaceDescriptorTransaction,
    kGetHashChainTransaction,
    kPingTransaction,
    kGetDebugInfoTransaction,
    kSetHALInstrumentationTransaction,
    kNotifySyspropsChangedTransaction,
};

// Serves the base-interface transactions for the object it wraps; any other
// code is answered UNKNOWN_TRANSACTION.
class BnHwBase : public ::android::hardware::BHwBinder, public ::android::hardware::HidlInstrumentor {
public:
    explicit BnHwBase(const sp<IBase>& impl, const std::string& package = "android.hidl.base@1.0",
                      const std::string& interface = "IBase");
    const sp<IBase>& getImpl() const { return mImpl; }

protected:
    ::android::status_t onTransact(uint32_t code, const ::android::hardware::Parcel& data,
                                   ::android::hardware::Parcel* reply, uint32_t flags,
                                   TransactCallback callback) override;

private:
    sp<IBase> mImpl;
};

// The client side of the base-interface operations, for any proxy.
struct BaseClient {
    using IBinder = ::android::hardware::IBinder;
    static Return<void> interfaceChain(IBinder* remote, IBase::interfaceChain_cb cb);
    static Return<void> interfaceDescriptor(IBinder* remote, IBase::interfaceDescriptor_cb cb);
    static Return<void> getHashChain(IBinder* remote, IBase::getHashChain_cb cb);
    static Return<void> ping(IBinder* remote);
    static Return<void> getDebugInfo(IBinder* remote, IBase::getDebugInfo_cb cb);
    static Return<void> setHALInstrumentation(IBinder* remote);
    static Return<void> notifySyspropsChanged(IBinder* remote);
    // Neither fds nor death notices cross this transport: debug is refused,
    // linkToDeath registers with the connection, which notices a death at
    // its next call.
    static Return<void> debug(IBinder* remote);
    static Return<bool> linkToDeath(IBinder* remote, const sp<hidl_death_recipient>& recipient,
                                    uint64_t cookie, const wp<IBase>& who);
    static Return<bool> unlinkToDeath(IBinder* remote, const sp<hidl_death_recipient>& recipient);
};

// A proxy for an object known only as a base-interface object.
class BpHwBase : public ::android::hardware::BpInterface<IBase>,
                 public ::android::hardware::HidlInstrumentor {
public:
    explicit BpHwBase(const sp<::android::hardware::IBinder>& remote);
    bool isRemote() const override { return true; }
    Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    Return<void> debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options) override;
    Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
    Return<void> getHashChain(getHashChain_cb _hidl_cb) override;
    Return<void> setHALInstrumentation() override;
    Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) override;
    Return<void> ping() override;
    Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb) override;
    Return<void> notifySyspropsChanged() override;
    Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient) override;
};

}  // namespace android::hidl::base::V1_0
