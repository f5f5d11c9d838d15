/*
 * Implements the base interface three ways: IBase gives local default answers, BnHwBase decodes
 * incoming base transactions and writes their replies, and BaseClient, which BpHwBase wraps,
 * encodes requests to a remote binder and decodes the replies. Every request carries only the
 * interface token. Every two-way reply starts with a Status from writeToParcel, then the result
 * fields in a fixed order that the client reads back in that same order. Chains go out as a uint32
 * count followed by the entries, and the reading side caps the count at kMaxChainEntries.
 * setHALInstrumentation and notifySyspropsChanged are sent oneway, so their replies are never
 * read.
 */
#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>

#include <unistd.h>

#include <utils/misc.h>

#include "base_interface_hash.h"

namespace android::hidl::base::V1_0 {

using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Status;

// The token that onTransact checks through enforceInterface; a request carrying any other token is
// refused with BAD_TYPE before any work is done.
const char* IBase::descriptor = "android.hidl.base@1.0::IBase";

namespace {
// More entries than any interface chain or hash chain has: a reply that
// claims more is malformed.
constexpr uint32_t kMaxChainEntries = 64;
}  // namespace

// A function-local static, built from kBaseInterfaceHash on the first call; the returned reference
// stays valid for the life of the program.
const hidl_array<uint8_t, 32>& baseInterfaceHash() {
    static const hidl_array<uint8_t, 32> hash(kBaseInterfaceHash);
    return hash;
}

// The default chain holds only IBase's own descriptor. A derived interface lists its own
// descriptor first, as IServiceNotification does below.
Return<void> IBase::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb({IBase::descriptor});
    return Return<void>();
}

Return<void> IBase::debug(const hidl_handle&, const hidl_vec<hidl_string>&) { return Return<void>(); }

Return<void> IBase::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(IBase::descriptor);
    return Return<void>();
}

Return<void> IBase::getHashChain(getHashChain_cb _hidl_cb) {
    _hidl_cb({baseInterfaceHash()});
    return Return<void>();
}

Return<void> IBase::setHALInstrumentation() { return Return<void>(); }

// Locally this registers nothing: it only reports whether a recipient was given.
Return<bool> IBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t) {
    return recipient != nullptr;
}

Return<void> IBase::ping() { return Return<void>(); }

// Fixed values that are not read from the running process.
Return<void> IBase::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    _hidl_cb(DebugInfo{-1, 0, DebugInfo::Architecture::IS_64BIT});
    return Return<void>();
}

Return<void> IBase::notifySyspropsChanged() {
    ::android::report_sysprop_change();
    return Return<void>();
}

Return<bool> IBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return recipient != nullptr;
}

// Returns `parent` unchanged; the bool argument is ignored.
Return<sp<IBase>> IBase::castFrom(const sp<IBase>& parent, bool) { return parent; }

BnHwBase::BnHwBase(const sp<IBase>& impl, const std::string& package, const std::string& interface)
    : HidlInstrumentor(package, interface), mImpl(impl) {}

status_t BnHwBase::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
    // Only codes from kInterfaceChainTransaction to kNotifySyspropsChangedTransaction are handled
    // here; anything else gets UNKNOWN_TRANSACTION and nothing is written.
    if (code < kInterfaceChainTransaction || code > kNotifySyspropsChangedTransaction)
        return ::android::UNKNOWN_TRANSACTION;
    if (!data.enforceInterface(IBase::descriptor)) return ::android::BAD_TYPE;
    const bool oneway = flags & IBinder::FLAG_ONEWAY;
    status_t err = ::android::OK;
    // Each case writes the ok Status first, so the reply has the layout that callBase expects:
    // readFromParcel first, then readResult.
    auto writeOk = [&] { err = writeToParcel(Status::ok(), reply); };
    switch (code) {
        case kInterfaceChainTransaction:
            // The result arrives through a callback, so the reply is complete only once that
            // callback has run. Every write is guarded by err, so the first failure stops the
            // later writes and is what onTransact returns.
            mImpl->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
                writeOk();
                if (err == ::android::OK) err = reply->writeUint32(uint32_t(chain.size()));
                for (const hidl_string& entry : chain)
                    if (err == ::android::OK) err = reply->writeCString(entry.c_str());
            });
            break;
        case kInterfaceDescriptorTransaction:
            mImpl->interfaceDescriptor([&](const hidl_string& descriptor) {
                writeOk();
                if (err == ::android::OK) err = reply->writeCString(descriptor.c_str());
            });
            break;
        case kGetHashChainTransaction:
            mImpl->getHashChain([&](const hidl_vec<hidl_array<uint8_t, 32>>& chain) {
                writeOk();
                if (err == ::android::OK) err = reply->writeUint32(uint32_t(chain.size()));
                for (const auto& hash : chain)
                    if (err == ::android::OK) err = reply->write(hash.data(), hash.size());
            });
            break;
        case kPingTransaction:
            mImpl->ping();
            writeOk();
            break;
        case kGetDebugInfoTransaction:
            mImpl->getDebugInfo([&](const DebugInfo& info) {
                writeOk();
                // The order here, pid, then ptr, then arch, must match the reads in
                // BaseClient::getDebugInfo.
                if (err == ::android::OK) err = reply->writeInt32(info.pid);
                if (err == ::android::OK) err = reply->writeUint64(info.ptr);
                if (err == ::android::OK) err = reply->writeInt32(int32_t(info.arch));
            });
            break;
        case kSetHALInstrumentationTransaction:
            mImpl->setHALInstrumentation();
            writeOk();
            break;
        case kNotifySyspropsChangedTransaction:
            mImpl->notifySyspropsChanged();
            writeOk();
            break;
    }
    // The callback is skipped for oneway calls and for any call whose reply failed to write.
    if (!oneway && err == ::android::OK && callback) callback(*reply);
    return err;
}

namespace {
// Sends a base-interface request (the token, nothing else) and reads the
// reply's status; `readResult` reads the rest.
template <typename ReadResult>
Status callBase(IBinder* remote, uint32_t code, ReadResult readResult) {
    Parcel request;
    Parcel reply;
    status_t err = request.writeInterfaceToken(IBase::descriptor);
    // Failures are reported in this order: a transport failure becomes a Status, a non-ok Status
    // in the reply is returned as it stands, and only then does readResult run. So a caller's cb
    // is never invoked on any failure.
    if (err == ::android::OK) err = remote->transact(code, request, &reply, 0);
    if (err != ::android::OK) return Status::fromStatusT(err);
    Status status;
    if ((err = readFromParcel(status, reply)) != ::android::OK) return Status::fromStatusT(err);
    if (!status.isOk()) return status;
    return Status::fromStatusT(readResult(reply));
}

// Sent with FLAG_ONEWAY and the reply is never read, so only a transport failure can be reported;
// the remote's own result is never seen.
Status sendOneway(IBinder* remote, uint32_t code) {
    Parcel request;
    Parcel reply;
    status_t err = request.writeInterfaceToken(IBase::descriptor);
    if (err == ::android::OK) err = remote->transact(code, request, &reply, IBinder::FLAG_ONEWAY);
    return Status::fromStatusT(err);
}
}  // namespace

Return<void> BaseClient::interfaceChain(IBinder* remote, IBase::interfaceChain_cb cb) {
    return callBase(remote, kInterfaceChainTransaction, [&](const Parcel& reply) -> status_t {
        uint32_t count = 0;
        status_t err = reply.readUint32(&count);
        if (err != ::android::OK) return err;
        // The cap is checked before the hidl_vec is allocated, so a bad count cannot force a large
        // allocation. For example, a count of 65 gives BAD_VALUE and cb never runs, while a count
        // of 0 calls cb with an empty chain.
        if (count > kMaxChainEntries) return ::android::BAD_VALUE;
        hidl_vec<hidl_string> chain(count);
        for (auto& entry : chain) {
            const char* text = reply.readCString();
            // An entry that cannot be read as a C string fails the whole call, and cb never sees a
            // partial chain.
            if (!text) return ::android::BAD_VALUE;
            entry = text;
        }
        cb(chain);
        return ::android::OK;
    });
}

Return<void> BaseClient::interfaceDescriptor(IBinder* remote, IBase::interfaceDescriptor_cb cb) {
    return callBase(remote, kInterfaceDescriptorTransaction, [&](const Parcel& reply) -> status_t {
        const char* text = reply.readCString();
        if (!text) return ::android::BAD_VALUE;
        cb(text);
        return ::android::OK;
    });
}

Return<void> BaseClient::getHashChain(IBinder* remote, IBase::getHashChain_cb cb) {
    return callBase(remote, kGetHashChainTransaction, [&](const Parcel& reply) -> status_t {
        uint32_t count = 0;
        status_t err = reply.readUint32(&count);
        if (err != ::android::OK) return err;
        if (count > kMaxChainEntries) return ::android::BAD_VALUE;
        hidl_vec<hidl_array<uint8_t, 32>> chain(count);
        for (auto& hash : chain)
            if ((err = reply.read(hash.data(), hash.size())) != ::android::OK) return err;
        cb(chain);
        return ::android::OK;
    });
}

Return<void> BaseClient::ping(IBinder* remote) {
    return callBase(remote, kPingTransaction, [](const Parcel&) -> status_t { return ::android::OK; });
}

Return<void> BaseClient::getDebugInfo(IBinder* remote, IBase::getDebugInfo_cb cb) {
    return callBase(remote, kGetDebugInfoTransaction, [&](const Parcel& reply) -> status_t {
        DebugInfo info;
        int32_t arch = 0;
        status_t err = reply.readInt32(&info.pid);
        if (err == ::android::OK) err = reply.readUint64(&info.ptr);
        if (err == ::android::OK) err = reply.readInt32(&arch);
        if (err != ::android::OK) return err;
        // Accepts only integers from 0 to the value of IS_32BIT, so the cast below always yields a
        // value inside that range.
        if (arch < 0 || arch > int32_t(DebugInfo::Architecture::IS_32BIT)) return ::android::BAD_VALUE;
        info.arch = DebugInfo::Architecture(arch);
        cb(info);
        return ::android::OK;
    });
}

Return<void> BaseClient::setHALInstrumentation(IBinder* remote) {
    return sendOneway(remote, kSetHALInstrumentationTransaction);
}

Return<void> BaseClient::notifySyspropsChanged(IBinder* remote) {
    return sendOneway(remote, kNotifySyspropsChangedTransaction);
}

// Not carried over this transport: it fails with INVALID_OPERATION without any transaction.
Return<void> BaseClient::debug(IBinder*) {
    return Status::fromStatusT(::android::INVALID_OPERATION);
}

Return<bool> BaseClient::linkToDeath(IBinder* remote, const sp<hidl_death_recipient>& recipient,
                                     uint64_t cookie, const wp<IBase>& who) {
    // Returns false when there is no recipient or when remoteBinder() gives null; otherwise it
    // returns whatever the remote binder's linkToDeath returns, with cookie and who passed through
    // unchanged.
    if (recipient == nullptr || remote->remoteBinder() == nullptr) return false;
    return remote->remoteBinder()->linkToDeath(recipient, cookie, who);
}

Return<bool> BaseClient::unlinkToDeath(IBinder* remote, const sp<hidl_death_recipient>& recipient) {
    if (recipient == nullptr || remote->remoteBinder() == nullptr) return false;
    return remote->remoteBinder()->unlinkToDeath(recipient);
}

// Each proxy method below forwards to the BaseClient function of the same name, passing remote().
BpHwBase::BpHwBase(const sp<IBinder>& remote)
    : BpInterface<IBase>(remote), HidlInstrumentor("android.hidl.base@1.0", "IBase") {}

Return<void> BpHwBase::interfaceChain(interfaceChain_cb cb) { return BaseClient::interfaceChain(remote(), cb); }
Return<void> BpHwBase::debug(const hidl_handle&, const hidl_vec<hidl_string>&) { return BaseClient::debug(remote()); }
Return<void> BpHwBase::interfaceDescriptor(interfaceDescriptor_cb cb) { return BaseClient::interfaceDescriptor(remote(), cb); }
Return<void> BpHwBase::getHashChain(getHashChain_cb cb) { return BaseClient::getHashChain(remote(), cb); }
Return<void> BpHwBase::setHALInstrumentation() { return BaseClient::setHALInstrumentation(remote()); }
Return<bool> BpHwBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) {
    // The proxy passes itself as `who`, the object named in the later death notice.
    return BaseClient::linkToDeath(remote(), recipient, cookie, this);
}
Return<void> BpHwBase::ping() { return BaseClient::ping(remote()); }
Return<void> BpHwBase::getDebugInfo(getDebugInfo_cb cb) { return BaseClient::getDebugInfo(remote(), cb); }
Return<void> BpHwBase::notifySyspropsChanged() { return BaseClient::notifySyspropsChanged(remote()); }
Return<bool> BpHwBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return BaseClient::unlinkToDeath(remote(), recipient);
}

}  // namespace android::hidl::base::V1_0

namespace android::hidl::manager::V1_0 {

const char* IServiceNotification::descriptor = "android.hidl.manager@1.0::IServiceNotification";

::android::hardware::Return<void> IServiceNotification::interfaceChain(interfaceChain_cb _hidl_cb) {
    // Most-derived first: IServiceNotification's own descriptor, then IBase's.
    _hidl_cb({IServiceNotification::descriptor, ::android::hidl::base::V1_0::IBase::descriptor});
    return {};
}

::android::hardware::Return<void> IServiceNotification::interfaceDescriptor(
    interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(IServiceNotification::descriptor);
    return {};
}

}  // namespace android::hidl::manager::V1_0

namespace android::hardware {
// Gives null for a null object, for a local object, and for a remote object that is not a
// BpHwRefBase.
sp<IBinder> remoteBinderOf(const sp<hidl::base::V1_0::IBase>& object) {
    if (object == nullptr || !object->isRemote()) return nullptr;
    auto* proxy = dynamic_cast<BpHwRefBase*>(object.get());
    return proxy ? proxy->remoteBinder() : nullptr;
}
}  // namespace android::hardware
