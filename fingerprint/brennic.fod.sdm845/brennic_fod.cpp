// Fingerprint module "brennic.fod" for the under-display sensor: one vendor
// context at a time, every operation forwarded to its authenticator.
#define LOG_TAG "FingerprintHal"

#include "eng_test_table.h"
#include "jx_ud_hal.h"
#include "live_devices.h"
#include "module_frame.h"

#include <log/log.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

using fingerprint::kNoDevice;

// The one vendor context and the device whose open created it; only open and
// close change them. A device whose context a later open replaced stays open
// but reaches nothing.
brennic::HalContextExt* g_hal_context = nullptr;
const fingerprint_device_t* g_context_device = nullptr;

fingerprint::LiveDevices liveDevices;

bool isOpen(const fingerprint_device_t* device)
{
    return liveDevices.contains(device);
}

// The authenticator of device's own context, or null.
brennic::Authenticator* authenticatorOf(const fingerprint_device_t* device)
{
    if (!isOpen(device) || device != g_context_device || !g_hal_context)
        return nullptr;
    return g_hal_context->mAuthenticator;
}

void destroyContext()
{
    delete g_hal_context;
    g_hal_context = nullptr;
    g_context_device = nullptr;
}

int fingerprint_close(hw_device_t* device)
{
    auto* dev = reinterpret_cast<fingerprint_device_t*>(device);
    if (device && !isOpen(dev))
        return kNoDevice;
    const bool ownsContext = device && dev == g_context_device && g_hal_context;
    if (device)
        liveDevices.remove(device);
    if (!ownsContext) {
        ALOGE("no device");
        std::free(device);
        return -1;
    }
    g_hal_context->deinit();
    std::free(device);
    destroyContext();
    return 0;
}

uint64_t preEnroll(fingerprint_device_t* device)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->preEnroll() : 0;
}

int enroll(fingerprint_device_t* device, const hw_auth_token_t* token, uint32_t gid,
           uint32_t timeout_sec)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->enroll(token, gid, timeout_sec) : kNoDevice;
}

int postEnroll(fingerprint_device_t* device)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->postEnroll() : kNoDevice;
}

uint64_t getAuthId(fingerprint_device_t* device)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->getAuthenticatorId() : 0;
}

int cancel(fingerprint_device_t* device)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->cancel() : kNoDevice;
}

int remove(fingerprint_device_t* device, uint32_t gid, uint32_t fid)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->remove(gid, fid) : kNoDevice;
}

int setActiveGroup(fingerprint_device_t* device, uint32_t gid, const char* path)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->setActiveGroup(gid, path) : kNoDevice;
}

int authenticate(fingerprint_device_t* device, uint64_t operation_id, uint32_t gid)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->authenticate(operation_id, gid) : kNoDevice;
}

int enumerate(fingerprint_device_t* device)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->enumerate() : kNoDevice;
}

int setNotifyCallBack(fingerprint_device_t* device, fingerprint_notify_t notify)
{
    auto* authenticator = authenticatorOf(device);
    if (!authenticator)
        return kNoDevice;
    device->notify = notify;
    authenticator->setNotify(notify);
    return 0;
}

int sendCommand(fingerprint_device_t* device, unsigned command)
{
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->setFingerState(command) : kNoDevice;
}

int update_status(fingerprint_device_t* device, unsigned /*status*/)
{
    return authenticatorOf(device) ? 0 : kNoDevice;
}

int get_status(fingerprint_device_t* device)
{
    ALOGE("fingerprint get_status");
    return authenticatorOf(device) ? 0 : kNoDevice;
}

int getEngEest(fingerprint_device_t* device, fp_eng_tests_t* tests)
{
    ALOGE("%s: ", "getEngEest");
    return authenticatorOf(device) ? fingerprint::fillEngTestsFromTable(tests, "jx_ud") : kNoDevice;
}

int setEngNotify(fingerprint_device_t* device, fp_eng_notify_t notify)
{
    ALOGE("%s", "setEngNotify");
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->setEngNotify(notify) : kNoDevice;
}

int startEngTest(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "startEngTest", command);
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->startFactoryTestCmd(command) : kNoDevice;
}

int stopEngTest(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "stopEngTest", command);
    auto* authenticator = authenticatorOf(device);
    return authenticator ? authenticator->stopFactoryTestCmd(command) : kNoDevice;
}

int fingerprint_open(const hw_module_t* module, const char* /*id*/, hw_device_t** device)
{
    if (!device) {
        ALOGE("NULL device on open");
        return -EINVAL;
    }
    fingerprint_device_t* dev = fingerprint::newDeviceRecord(module);
    if (!dev) {
        ALOGE("out of memory");
        return -EINVAL;
    }
    dev->common.close = fingerprint_close;
    dev->set_notify = setNotifyCallBack;
    dev->pre_enroll = preEnroll;
    dev->enroll = enroll;
    dev->post_enroll = postEnroll;
    dev->get_authenticator_id = getAuthId;
    dev->cancel = cancel;
    dev->enumerate = enumerate;
    dev->remove = remove;
    dev->set_active_group = setActiveGroup;
    dev->authenticate = authenticate;
    dev->send_command = sendCommand;

    if (g_hal_context)
        destroyContext();
    g_hal_context = new (std::nothrow) brennic::HalContextExt();
    if (!g_hal_context) {
        ALOGE("out of memory");
        std::free(dev);
        return -EINVAL;
    }
    if (g_hal_context->init() != 0) {
        std::free(dev);
        destroyContext();
        return -EINVAL;
    }
    brennic::registerService(g_hal_context);
    g_context_device = dev;
    fingerprint::handOutDevice(liveDevices, {dev, update_status, get_status, getEngEest,
                                             setEngNotify, startEngTest, stopEngTest, sendCommand},
                               device);
    return 0;
}

hw_module_methods_t fingerprint_module_methods = {fingerprint_open};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) fingerprint_module_t HMI = {{
    HARDWARE_MODULE_TAG,
    FINGERPRINT_MODULE_API_VERSION_2_1,
    0x0100,
    "brennic.fod",
    "Brennic Fingerprint HAL",
    "Brennic",
    &fingerprint_module_methods,
    nullptr,
    {},
}};
}
