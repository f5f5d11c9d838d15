// The requests a process sends the hardware service manager, and the
// notice the manager sends a watcher. Each is a frame of this runtime's
// transport; replies carry a Status, then the result.
#pragma once

#include <cstdint>

namespace android::hardware::manager_protocol {

constexpr const char* kToken = "hidl_runtime.IServiceManager";

enum Code : uint32_t {
    // descriptor, instance, endpoint (C strings) -> bool
    kAdd = 1,
    // descriptor, instance -> endpoint ("" when not registered)
    kGet = 2,
    // descriptor, instance, endpoint of the notification object -> bool
    kRegisterForNotifications = 3,
};

// One-way, to a notification object: descriptor, instance (C strings) and
// preexisting (bool), after the IServiceNotification token.
constexpr uint32_t kOnRegistration = 1;

}  // namespace android::hardware::manager_protocol
