// Fingerprint module "ostrel.fod" for the under-display sensor: every
// operation logs its name and forwards to the sensor library, which keeps one
// sensor state of its own and so takes no device.
#define LOG_TAG "fingerprint"
#define LOG_NDEBUG 0

#include "eng_test_table.h"
#include "live_devices.h"
#include "module_frame.h"
#include "qz_fp_impl.h"

#include <log/log.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The store path is copied into a buffer of this size, terminator included.
constexpr size_t kPathBufferSize = 4096;

using Call = fingerprint::LiveDevices::Call;

fingerprint::LiveDevices liveDevices{LOG_TAG};

// Shuts the sensor library down at a moment when none of its calls runs: the
// library would free its state under a call still using it. Operations go on
// while it waits, since one may wait for the waiting thread; those that start
// once that moment came wait for the shutdown, then reach the library as
// after it. False, with one line, when no such moment comes in time.
bool shutSensorDown()
{
    if (!liveDevices.runWithNoOperation(fingerprint::kOperationWait,
                                        [] { qzfp_finger_deinit(); })) {
        ALOGE("sensor not shut down: an operation is still running");
        return false;
    }
    return true;
}

int fingerprint_close(hw_device_t* device)
{
    ALOGE("fingerprint_close");
    if (!device) {
        // From inside an operation the library would go under it.
        if (const int refused = liveDevices.refuseInsideOperation(Call::close))
            return refused;
        return shutSensorDown() ? -1 : fingerprint::kOperationStillRunning;
    }
    // A device closed before is gone: neither released again nor shut down twice.
    if (const int retired = liveDevices.retire(device))
        return retired;
    liveDevices.keepClosed(device, sizeof(fingerprint_device_t));
    // The device is closed whether or not the library could go now.
    shutSensorDown();
    return 0;
}

uint64_t fingerprint_pre_enroll(fingerprint_device_t* device)
{
    ALOGE("fingerprint_pre_enroll");
    return liveDevices.forward(device, [] { return qzfp_finger_pre_enroll(); });
}

int fingerprint_enroll(fingerprint_device_t* device, const hw_auth_token_t* token, uint32_t gid,
                       uint32_t timeout_sec)
{
    ALOGE("fingerprint_enroll");
    return liveDevices.forward(device, [&] { return qzfp_finger_enroll(token, gid, timeout_sec); });
}

int fingetprint_post_enroll(fingerprint_device_t* device)
{
    ALOGE("fingetprint_post_enroll");
    return liveDevices.forward(device, [] { return qzfp_finger_post_enroll(); });
}

int fingerprint_authenticate(fingerprint_device_t* device, uint64_t operation_id, uint32_t gid)
{
    ALOGE("fingerprint_authenticate");
    return liveDevices.forward(device, [&] { return qzfp_finger_authenticate(operation_id, gid); });
}

uint64_t fingerprint_get_auth_id(fingerprint_device_t* device)
{
    ALOGE("fingerprint_get_auth_id");
    return liveDevices.forward(device, [] { return qzfp_finger_get_auth_id(); });
}

int fingerprint_cancel(fingerprint_device_t* device)
{
    ALOGE("fingerprint_cancel");
    return liveDevices.forward(device, [] { return qzfp_finger_cancel(); });
}

int fingerprint_remove(fingerprint_device_t* device, uint32_t gid, uint32_t fid)
{
    ALOGE("fingerprint_remove");
    return liveDevices.forward(device, [&] { return qzfp_finger_remove(gid, fid); });
}

int fingerprint_set_active_group(fingerprint_device_t* device, uint32_t gid, const char* path)
{
    ALOGE("fingerprint_set_active_group");
    return liveDevices.forward(device, [&] {
        // A path that does not fit whole would reach the sensor cut short,
        // under a store the host never named: refuse it.
        if (!path || strnlen(path, kPathBufferSize) == kPathBufferSize) {
            ALOGE("fingerprint_set_active_group: no store path, or one of %zu bytes or more",
                  kPathBufferSize);
            return -EINVAL;
        }
        char storePath[kPathBufferSize];
        std::strcpy(storePath, path);
        return qzfp_finger_set_active_group(gid, storePath);
    });
}

int fingerprint_enumerate(fingerprint_device_t* device)
{
    ALOGE("fingerprint_enumerate");
    return liveDevices.forward(device, [] { return qzfp_finger_enumerate(); });
}

int set_notify_callback(fingerprint_device_t* device, fingerprint_notify_t notify)
{
    ALOGE("set_notify_callback");
    return liveDevices.forward(device, [&] {
        fingerprint::storeNotify(device, notify);
        return qzfp_finger_set_notify_callback(notify);
    });
}

// Finger down, finger up, screen on, screen off.
int sendCommand(fingerprint_device_t* device, unsigned command)
{
    ALOGV("sendCommand %d", command);
    return liveDevices.forward(device, [&] {
        switch (command) {
        case 0:
            return qzfp_touch_down();
        case 1:
            return qzfp_touch_up();
        case 2:
            return qzfp_set_screen_state(1);
        case 3:
            return qzfp_set_screen_state(0);
        default:
            return -EINVAL;
        }
    });
}

// Status 7 needs nothing of the sensor; 8 and 9 continue and pause an
// enrolment. The vendor's answer is not passed on.
int update_status(fingerprint_device_t* device, unsigned status)
{
    return liveDevices.forward(device, [&] {
        switch (status) {
        case 7:
            break;
        case 8:
            qzfp_continue_enroll();
            break;
        case 9:
            qzfp_pause_enroll();
            break;
        default:
            qzfp_finger_updates_status(status);
            break;
        }
        return 0;
    });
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
                               [&] { return fingerprint::fillEngTestsFromTable(tests, "qz_ud"); });
}

int setEngNotify(fingerprint_device_t* device, fp_eng_notify_t notify)
{
    ALOGE("%s", "setEngNotify");
    return liveDevices.forward(device, [&] { return qzfp_finger_set_eng_notify_callback(notify); });
}

int startEngTest(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "startEngTest", command);
    return liveDevices.forward(device, [&] { return qzfp_send_fingerprint_cmd(command, 0, 0, 0); });
}

int stopEngTest(fingerprint_device_t* device, unsigned command)
{
    ALOGE("%s: cmd %d", "stopEngTest", command);
    return liveDevices.forward(device, [&] { return qzfp_send_fingerprint_cmd(command, 0, 0, 1); });
}

int fingerprint_open(const hw_module_t* module, const char* /*id*/, hw_device_t** device)
{
    if (!device) {
        ALOGE("NULL device on open");
        return -EINVAL;
    }
    const int err = qzfp_finger_init();
    if (err < 0) {
        shutSensorDown();
        ALOGE("Could not init ostrel device (%d)", err);
        return -ENODEV;
    }
    fingerprint_device_t* dev = fingerprint::newDeviceRecord(module);
    if (!dev) {
        shutSensorDown();
        ALOGE("out of memory");
        return -EINVAL;
    }
    dev->common.close = fingerprint_close;
    dev->set_notify = set_notify_callback;
    dev->pre_enroll = fingerprint_pre_enroll;
    dev->enroll = fingerprint_enroll;
    dev->post_enroll = fingetprint_post_enroll;
    dev->get_authenticator_id = fingerprint_get_auth_id;
    dev->cancel = fingerprint_cancel;
    dev->enumerate = fingerprint_enumerate;
    dev->remove = fingerprint_remove;
    dev->set_active_group = fingerprint_set_active_group;
    dev->authenticate = fingerprint_authenticate;
    dev->send_command = sendCommand;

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
    "ostrel.fod",
    "ostrel Fingerprint HAL",
    "ostrel fingerprint team",
    &fingerprint_module_methods,
    nullptr,
    {},
}};
}
