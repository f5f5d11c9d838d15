// faceunlockd: serves IFaceUnlockNativeService as "default" on one binder thread,
// until SIGTERM or SIGINT (unless ignored when it starts).
#include "face_unlock_native_service.h"

#include <android/log.h>
#include <hidl/HidlTransportSupport.h>
#include <stop_signals.h>

using vendor::quorvant::faceunlock::hal::V1_0::implementation::FaceUnlockNativeService;

int main()
{
    constexpr const char* kTag = "QVFaceUnlockDaemon";
    __android_log_print(ANDROID_LOG_WARN, kTag, "Start");
    // Before any thread: the stop signals wait for the serving loop.
    const local_socket::StopSignals stop;
    android::hardware::configureRpcThreadpool(1, true);
    android::sp<FaceUnlockNativeService> service = new FaceUnlockNativeService();
    if (service->registerAsService("default") != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Fail to register native service");
        return 1;
    }
    __android_log_print(ANDROID_LOG_WARN, kTag, "Ready");
    android::hardware::joinRpcThreadpoolUntil(stop.fd());
    __android_log_print(ANDROID_LOG_WARN, kTag, "Exit");
    return 0;
}
