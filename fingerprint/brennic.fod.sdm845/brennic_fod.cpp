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
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

using fingerprint::kNoDevice;
using Call = fingerprint::LiveDevices::Call;

// The one vendor context; only open and close change it, one at a time
// under openCloseMutex, and only while no operation can reach it. Of the
// devices, only the one whose open created the context is open: a later open
// replaces the context and takes the device it leaves behind out of
// liveDevices, into replacedDevices, where its close only releases it.
// Operations do not take the mutex: they reach the context only through
// liveDevices, while their device is open. An open holds it while it waits
// for the operations of the device it replaces: an open or close from a host
// callback, inside one of them, is refused at once, and the open holds none
// of them off and gives up after a while, since one may be waiting for a host
// thread that waits for the mutex, or for that open itself.
std::mutex openCloseMutex;
brennic::HalContextExt* g_hal_context = nullptr;
const fingerprint_device_t* g_context_device = nullptr;
std::unordered_set<const void*> replacedDevices;

fingerprint::LiveDevices liveDevices{LOG_TAG};

// operation on the authenticator of device's context.
template <typename Operation>
auto forwardToAuthenticator(fingerprint_device_t* device, Operation&& operation)
{
    return liveDevices.forward(device, [&] { return operation(*g_hal_context->mAuthenticator); });
}

void destroyContext()
{
    delete g_hal_context;
    g_hal_context = nullptr;
    g_context_device = nullptr;
}

int fingerprint_close(hw_device_t* device)
{
    if (const int refused = liveDevices.refuseInsideOperation(Call::close))
        return refused;
    const int retired = device ? liveDevices.retire(device) : kNoDevice;
    const std::lock_guard<std::mutex> lock(openCloseMutex);
    if (retired != 0) {
        if (device && !replacedDevices.erase(device))
            return kNoDevice;
        ALOGE("no device");
        liveDevices.keepClosed(device, sizeof(fingerprint_device_t));
        return -1;
    }
    // An open meanwhile may have replaced the context already.
    if (g_context_device == reinterpret_cast<fingerprint_device_t*>(device)) {
        g_hal_context->deinit();
        destroyContext();
    }
    liveDevices.keepClosed(device, sizeof(fingerprint_device_t));
    return 0;
}

uint64_t preEnroll(fingerprint_device_t* device)
{
    return forwardToAuthenticator(device,
                                  [](auto& authenticator) { return authenticator.preEnroll(); });
}

int enroll(fingerprint_device_t* device, const hw_auth_token_t* token, uint32_t gid,
           uint32_t timeout_sec)
{
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.enroll(token, gid, timeout_sec); });
}

int postEnroll(fingerprint_device_t* device)
{
    return forwardToAuthenticator(device,
                                  [](auto& authenticator) { return authenticator.postEnroll(); });
}

uint64_t getAuthId(fingerprint_device_t* device)
{
    return forwardToAuthenticator(
        device, [](auto& authenticator) { return authenticator.getAuthenticatorId(); });
}

int cancel(fingerprint_device_t* device)
{
    return forwardToAuthenticator(device,
                                  [](auto& authenticator) { return authenticator.cancel(); });
}

int remove(fingerprint_device_t* device, uint32_t gid, uint32_t fid)
{
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.remove(gid, fid); });
}

int setActiveGroup(fingerprint_device_t* device, uint32_t gid, const char* path)
{
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.setActiveGroup(gid, path); });
}

int authenticate(fingerprint_device_t* device, uint64_t operation_id, uint32_t gid)
{
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.authenticate(operation_id, gid); });
}

int enumerate(fingerprint_device_t* device)
{
    return forwardToAuthenticator(device,
                                  [](auto& authenticator) { return authenticator.enumerate(); });
}

int setNotifyCallBack(fingerprint_device_t* device, fingerprint_notify_t notify)
{
    return forwardToAuthenticator(device, [&](auto& authenticator) {
        fingerprint::storeNotify(device, notify);
        authenticator.setNotify(notify);
        return 0;
    });
}

int sendCommand(fingerprint_device_t* device, unsigned command)
{
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.setFingerState(command); });
}

int update_status(fingerprint_device_t* device, unsigned /*status*/)
{
    return liveDevices.forward(device, [] { return 0; });
}

int get_status(fingerprint_device_t* device)
{
    ALOGE("fingerprint get_status");
    return liveDevices.forward(device, [] { return 0; });
}

int getEngEest(fingerprint_device_t* device, fp_eng_tests_t* tests)
{
    ALOGE("%s: ", "getEngEest");
    return liveDevices.forward(device,
                               [&] { return fingerprint::fillEngTestsFromTable(tests, "jx_ud"); });
}

int setEngNotify(fingerprint_device_t* device, fp_eng_notify_t notify)
{
    ALOGE("%s", "setEngNotify");
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.setEngNotify(notify); });
}

int startEngTest(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "startEngTest", command);
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.startFactoryTestCmd(command); });
}

int stopEngTest(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "stopEngTest", command);
    return forwardToAuthenticator(
        device, [&](auto& authenticator) { return authenticator.stopFactoryTestCmd(command); });
}

int fingerprint_open(const hw_module_t* module, const char* /*id*/, hw_device_t** device)
{
    if (!device) {
        ALOGE("NULL device on open");
        return -EINVAL;
    }
    if (const int refused = liveDevices.refuseInsideOperation(Call::open))
        return refused;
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

    const std::lock_guard<std::mutex> lock(openCloseMutex);
    if (g_hal_context) {
        const int retired = liveDevices.retireWithin(g_context_device, fingerprint::kOperationWait);
        if (retired == fingerprint::kOperationStillRunning) {
            ALOGE("device not opened: an operation of the device it replaces is still running");
            std::free(dev);
            return retired;
        }
        if (retired == 0)
            replacedDevices.insert(g_context_device);
        destroyContext();
    }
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
