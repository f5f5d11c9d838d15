// Stands for the phone's binder service manager (defaultServiceManager, addService); backed here by an in-process table on android-libutils.
#pragma once

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include <optional>

namespace android {

// A service object; here it lives in the caller's process.
class IBinder : public virtual RefBase {
public:
    virtual const String16& getInterfaceDescriptor() const = 0;
};

class IServiceManager : public virtual RefBase {
public:
    // Dump priorities of a registration.
    static constexpr int DUMP_FLAG_PRIORITY_CRITICAL = 1 << 0;
    static constexpr int DUMP_FLAG_PRIORITY_HIGH = 1 << 1;
    static constexpr int DUMP_FLAG_PRIORITY_NORMAL = 1 << 2;
    static constexpr int DUMP_FLAG_PRIORITY_DEFAULT = 1 << 3;

    // Publishes service under name, replacing an earlier one of that name.
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false,
                                int dumpsysPriority = DUMP_FLAG_PRIORITY_DEFAULT) = 0;
};

sp<IServiceManager> defaultServiceManager();

}  // namespace android

// What a test needs of the table beyond the manager's own calls.
namespace service_manager_sim {

struct Registration {
    android::sp<android::IBinder> service;
    bool allowIsolated;
    int dumpsysPriority;
};

std::optional<Registration> registration(const android::String16& name);
// Makes addService refuse every request with status until the next clear.
void refuseRegistrations(android::status_t status);
// Forgets every registration and refusal.
void clear();

}  // namespace service_manager_sim
