// Stands for the sensor vendor's fingerprint daemon proxy library libbrennicfingerprintd_binder; simulated here: the proxy records the vendor record it is handed.
#include "BrennicFingerprintDaemonProxy.h"

#include "fp_vendor_sim.h"

namespace android {

const String16 IBrennicFingerprintDaemon::descriptor("com.brennic.fingerprint.IBrennicFingerprintDaemon");

const String16& IBrennicFingerprintDaemon::getInterfaceDescriptor() const
{
    return descriptor;
}

sp<BrennicFingerprintDaemonProxy> BrennicFingerprintDaemonProxy::sInstance;

BrennicFingerprintDaemonProxy::BrennicFingerprintDaemonProxy()
{
    fpsim::record("BrennicFingerprintDaemonProxy::BrennicFingerprintDaemonProxy");
}

sp<BrennicFingerprintDaemonProxy> BrennicFingerprintDaemonProxy::getInstance()
{
    if (sInstance == nullptr)
        sInstance = new BrennicFingerprintDaemonProxy();
    return sInstance;
}

void BrennicFingerprintDaemonProxy::setDevice(jx_fingerprint_device* device)
{
    fpsim::record("BrennicFingerprintDaemonProxy::setDevice", device);
    device_ = device;
}

namespace {
const fpsim::ResetHook resetHook([] { BrennicFingerprintDaemonProxy::sInstance = nullptr; });
}

}  // namespace android
