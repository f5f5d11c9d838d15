// Fingerprint module "brennic.fingerprint" for the conventional sensor: the
// device operations forward to the sensor library on the vendor's own device
// record g_device; the extension operations hand it the platform device. The
// exported addService publishes the vendor's daemon proxy with that record.
#define LOG_TAG "FingerprintHal"

#include "BrennicFingerprintDaemonProxy.h"
#include "jx_hal.h"
#include "live_devices.h"
#include "module_frame.h"

#include <log/log.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

// The vendor record of the open device, null while none is open. Only open
// and close change it, under openCloseMutex.
extern "C" {
__attribute__((visibility("default"))) jx_fingerprint_device* g_device = nullptr;
}

namespace {

using android::BrennicFingerprintDaemonProxy;
using Call = fingerprint::LiveDevices::Call;

fingerprint::LiveDevices liveDevices{LOG_TAG};

// Opens, closes and addService one at a time, whichever host threads call
// them: each reads g_device and may change it. Operations do not take it, nor
// does a close while it waits for operations: a callback inside one of them
// may be waiting for an open or close on another thread.
std::mutex openCloseMutex;

// The device whose operations reach the vendor record; null while no device
// does. An open makes the record for the device it hands out. A close without
// a device takes the record from the device that owns it, which stays open
// without it, as if closed, even once a later open makes one. Operations read
// g_device only for the device that owns it, and only while no open or close
// can change it: an open makes a record only while there is none, and a
// record goes only once no device owns it, at a moment when none of its
// former owner's operations ran.
std::atomic<const fingerprint_device_t*> vendorRecordOwner{nullptr};

// How long a close without a device waits for a moment when none of the
// owner's operations runs. An operation whose callback waits for the closing
// thread would never give it one.
constexpr auto kVendorRecordWait = std::chrono::seconds(1);

bool ownsVendorRecord(const void* device)
{
    return vendorRecordOwner.load(std::memory_order_acquire) == device;
}

// operation on the vendor record, for an open device that owns it.
template <typename Operation>
auto forwardToVendor(fingerprint_device_t* device, Operation&& operation)
{
    return liveDevices.forward(device, [&] {
        using Result = decltype(operation(g_device));
        return ownsVendorRecord(device) ? operation(g_device)
                                        : fingerprint::noDeviceResult<Result>();
    });
}

// Frees the vendor record once no device owns it; with openCloseMutex held.
void releaseUnownedVendorRecord()
{
    if (!g_device || vendorRecordOwner.load(std::memory_order_acquire))
        return;
    jx_hal_close(g_device);
    // The daemon proxy must not keep reaching a record that is freed here.
    if (BrennicFingerprintDaemonProxy::sInstance != nullptr &&
        BrennicFingerprintDaemonProxy::sInstance->device() == g_device)
        BrennicFingerprintDaemonProxy::sInstance->setDevice(nullptr);
    std::free(g_device);
    g_device = nullptr;
}

// Takes the vendor record from its owner at a moment when none of the owner's
// operations runs, and frees it. Operations of every device go on while it
// waits; when no such moment comes in time, the record stays with its owner.
int closeWithNoDevice()
{
    const fingerprint_device_t* owner = vendorRecordOwner.load(std::memory_order_acquire);
    // An open or close meanwhile may have changed the owner: the record this
    // close found is gone then.
    if (owner && !liveDevices.whenNoOperationOf(owner, kVendorRecordWait, [&] {
            vendorRecordOwner.compare_exchange_strong(owner, nullptr, std::memory_order_acq_rel);
        })) {
        ALOGE("vendor record not released: an operation of its device is still running");
        return -EBUSY;
    }
    {
        const std::lock_guard<std::mutex> lock(openCloseMutex);
        releaseUnownedVendorRecord();
    }
    ALOGE("no device");
    return -1;
}

int fingerprint_close(hw_device_t* device)
{
    if (const int refused = liveDevices.refuseInsideOperation(Call::close))
        return refused;
    if (!device)
        return closeWithNoDevice();
    // None of its operations runs from here on: the record, when the device
    // owns it, can go at once.
    if (const int retired = liveDevices.retire(device))
        return retired;
    {
        const std::lock_guard<std::mutex> lock(openCloseMutex);
        const fingerprint_device_t* closing = reinterpret_cast<fingerprint_device_t*>(device);
        vendorRecordOwner.compare_exchange_strong(closing, nullptr, std::memory_order_acq_rel);
        releaseUnownedVendorRecord();
    }
    liveDevices.keepClosed(device, sizeof(fingerprint_device_t));
    return 0;
}

uint64_t fingerprint_pre_enroll(fingerprint_device_t* device)
{
    return forwardToVendor(device, [](auto* vendor) { return jx_hal_pre_enroll(vendor); });
}

int fingerprint_enroll(fingerprint_device_t* device, const hw_auth_token_t* token, uint32_t gid,
                       uint32_t timeout_sec)
{
    return forwardToVendor(
        device, [&](auto* vendor) { return jx_hal_enroll(vendor, token, gid, timeout_sec); });
}

int fingerprint_post_enroll(fingerprint_device_t* device)
{
    return forwardToVendor(device, [](auto* vendor) { return jx_hal_post_enroll(vendor); });
}

uint64_t fingerprint_get_auth_id(fingerprint_device_t* device)
{
    return forwardToVendor(device, [](auto* vendor) { return jx_hal_get_auth_id(vendor); });
}

int fingerprint_cancel(fingerprint_device_t* device)
{
    return forwardToVendor(device, [](auto* vendor) { return jx_hal_cancel(vendor); });
}

int fingerprint_enumerate(fingerprint_device_t* device)
{
    return forwardToVendor(device,
                           [](auto* vendor) { return jx_hal_enumerate_with_callback(vendor); });
}

int fingerprint_remove(fingerprint_device_t* device, uint32_t gid, uint32_t fid)
{
    return forwardToVendor(device, [&](auto* vendor) { return jx_hal_remove(vendor, gid, fid); });
}

int fingerprint_set_active_group(fingerprint_device_t* device, uint32_t gid, const char* path)
{
    return forwardToVendor(
        device, [&](auto* vendor) { return jx_hal_set_active_group(vendor, gid, path); });
}

int fingerprint_authenticate(fingerprint_device_t* device, uint64_t operation_id, uint32_t gid)
{
    return forwardToVendor(
        device, [&](auto* vendor) { return jx_hal_authenticate(vendor, operation_id, gid); });
}

int set_notify_callback(fingerprint_device_t* device, fingerprint_notify_t notify)
{
    return liveDevices.forward(device, [&] {
        fingerprint::storeNotify(device, notify);
        if (ownsVendorRecord(device))
            fingerprint::storeNotify(g_device, notify);
        return 0;
    });
}

int update_status(fingerprint_device_t* device, unsigned status)
{
    return liveDevices.forward(device, [&] {
        jx_hal_update_key_status(device, status);
        return 0;
    });
}

int get_status(fingerprint_device_t* device)
{
    ALOGE("fingerprint get_status");
    return liveDevices.forward(device, [&] { return jx_hal_get_status(device); });
}

int get_eng_test(fingerprint_device_t* device, fp_eng_tests_t* tests)
{
    ALOGE("%s: ", "get_eng_test");
    return liveDevices.forward(device, [&] { return jx_get_eng_test(device, tests); });
}

int set_eng_notify(fingerprint_device_t* device, fp_eng_notify_t notify)
{
    ALOGE("%s", "set_eng_notify");
    return liveDevices.forward(device, [&] { return jx_set_eng_notify(device, notify); });
}

int start_eng_test(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "start_eng_test", command);
    return liveDevices.forward(device, [&] { return jx_start_eng_test(device, command); });
}

int stop_eng_test(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "stop_eng_test", command);
    return liveDevices.forward(device, [&] { return jx_stop_eng_test(device, command); });
}

int fingerprint_open(const hw_module_t* module, const char* /*id*/, hw_device_t** device)
{
    if (!device) {
        ALOGE("NULL device on open");
        return -EINVAL;
    }
    const std::lock_guard<std::mutex> lock(openCloseMutex);
    // One vendor record serves one device: a second open would leave the
    // first device working on a record it does not own.
    if (g_device) {
        ALOGE("device already open");
        return -EINVAL;
    }
    fingerprint_device_t* dev = fingerprint::newDeviceRecord(module);
    if (!dev) {
        ALOGE("out of memory");
        return -EINVAL;
    }
    dev->common.close = fingerprint_close;
    dev->set_notify = set_notify_callback;
    dev->pre_enroll = fingerprint_pre_enroll;
    dev->enroll = fingerprint_enroll;
    dev->post_enroll = fingerprint_post_enroll;
    dev->get_authenticator_id = fingerprint_get_auth_id;
    dev->cancel = fingerprint_cancel;
    dev->enumerate = fingerprint_enumerate;
    dev->remove = fingerprint_remove;
    dev->set_active_group = fingerprint_set_active_group;
    dev->authenticate = fingerprint_authenticate;

    g_device = static_cast<jx_fingerprint_device*>(std::calloc(1, sizeof(jx_fingerprint_device)));
    if (!g_device) {
        ALOGE("out of memory, g_device is NULL");
        std::free(dev);
        return -EINVAL;
    }
    if (jx_hal_open(g_device) != 0) {
        ALOGE("open brennic hal failed");
        std::free(g_device);
        g_device = nullptr;
        std::free(dev);
        return -EINVAL;
    }
    vendorRecordOwner.store(dev, std::memory_order_release);
    fingerprint::handOutDevice(liveDevices, {dev, update_status, get_status, get_eng_test,
                                             set_eng_notify, start_eng_test, stop_eng_test, nullptr},
                               device);
    return 0;
}

hw_module_methods_t fingerprint_module_methods = {fingerprint_open};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int addService()
{
    ALOGI("register BrennicFingerprintDaemon  binder service");
    const std::lock_guard<std::mutex> lock(openCloseMutex);
    android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    android::sp<BrennicFingerprintDaemonProxy> proxy = BrennicFingerprintDaemonProxy::getInstance();
    const android::status_t status =
        manager->addService(android::IBrennicFingerprintDaemon::descriptor, proxy, false,
                            android::IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT);
    if (status != android::OK) {
        ALOGE("Couldn't register BrennicFingerprintDaemon binder service!");
        return -1;
    }
    proxy->setDevice(g_device);
    return 0;
}

__attribute__((visibility("default"))) fingerprint_module_t HMI = {{
    HARDWARE_MODULE_TAG,
    FINGERPRINT_MODULE_API_VERSION_2_1,
    0x0100,
    "brennic.fingerprint",
    "Brennic Fingerprint HAL",
    "Brennic",
    &fingerprint_module_methods,
    nullptr,
    {},
}};
}
