// Stands for the sensor vendor's fingerprint daemon proxy library libbrennicfingerprintd_binder; simulated here: the proxy records the vendor record it is handed.
#pragma once

#include "jx_hal.h"
#include "service_manager.h"

namespace android {

class IBrennicFingerprintDaemon : public IBinder {
public:
    static const String16 descriptor;
    const String16& getInterfaceDescriptor() const override;
};

// The daemon's binder face. It reaches the sensor through the vendor record
// it was handed last.
class BrennicFingerprintDaemonProxy : public IBrennicFingerprintDaemon {
public:
    // The one proxy of the process; null until getInstance first runs.
    static sp<BrennicFingerprintDaemonProxy> sInstance;
    static sp<BrennicFingerprintDaemonProxy> getInstance();

    void setDevice(jx_fingerprint_device* device);
    jx_fingerprint_device* device() const { return device_; }

private:
    BrennicFingerprintDaemonProxy();
    jx_fingerprint_device* device_ = nullptr;
};

}  // namespace android
