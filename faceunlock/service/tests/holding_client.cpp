// A client of faceunlockd that opens as many handles as one client may and
// exits without closing them. Exit status 0 when every open succeeded.
#include <vendor/quorvant/faceunlock/hal/1.0/IFaceUnlockNativeService.h>

#include <cstdint>

using vendor::quorvant::faceunlock::hal::V1_0::IFaceUnlockNativeService;

int main()
{
    constexpr int kHandles = 32;
    auto service = IFaceUnlockNativeService::getService("default");
    if (!service)
        return 2;
    int opened = 0;
    for (int i = 0; i < kHandles; ++i) {
        uint64_t handle = i % 2 ? service->openFeatureTEE(1, 0) : service->openFaceFrameTEE(2, 0);
        opened += handle != 0;
    }
    return opened == kHandles ? 0 : 1;
}
