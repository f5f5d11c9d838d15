// The face unlock service's method bodies: each checks its handle and
// arguments, then forwards to the trusted-application client of the handle's
// protocol. Calls arrive one at a time on the daemon's single binder thread,
// and so do the notices of client connections that went away.
#pragma once

#include "face_tac.h"
#include "handle_table.h"

#include <hwbinder/Parcel.h>
#include <vendor/quorvant/faceunlock/hal/1.0/IFaceUnlockNativeService.h>

#include <cstddef>

namespace vendor::quorvant::faceunlock::hal::V1_0::implementation {

struct FaceUnlockNativeService : public IFaceUnlockNativeService {
    // Frames the trusted application keeps: NV21 at 640 x 480.
    static constexpr uint32_t kStoredFrameWidth = 640;
    static constexpr uint32_t kStoredFrameHeight = 480;
    static constexpr uint32_t kStoredFrameBytes = kStoredFrameWidth * kStoredFrameHeight * 3 / 2;
    static constexpr size_t kZqFeatureLimit = 702;  // ZQ features are shorter than this
    // FPP features are at most as long as the request's feature field.
    static constexpr size_t kFppFeatureLimit = face_tac::kFppFeatureField;
    // Exactly the thresholds a ZQ compare request carries.
    static constexpr uint32_t kZqThresholdCount = face_tac::kZqThresholds;
    // The largest frame a reply may carry: the transport's limit on a
    // parcel's buffers, less the vector header that travels beside the frame.
    static constexpr uint64_t kMaxReplyFrameBytes = ::android::hardware::kMaxParcelBytes - 16;

    // Listens for client connections going away, to close what they left open.
    FaceUnlockNativeService();
    virtual ~FaceUnlockNativeService();

    bool isRemote() const override { return false; }

    Return<bool> clearFaceFramesFromTEE(uint64_t handle, uint32_t reserved) override;
    Return<bool> clearFeaturesFromTEE(uint64_t handle, uint32_t reserved) override;
    Return<void> closeFaceFrameTEE(uint64_t handle, uint32_t reserved) override;
    Return<void> closeFeatureTEE(uint64_t handle, uint32_t reserved) override;
    Return<double> compareFppFeatureInTEE(uint64_t handle, float floatArg0, float floatArg1, int32_t intArg,
                                          const hidl_vec<uint8_t>& feature, uint32_t reserved) override;
    Return<double> compareZQFeatureInTEE(uint64_t handle, const hidl_vec<uint8_t>& feature,
                                         const hidl_vec<float>& thresholds, const hidl_vec<float>& reservedFloats,
                                         uint32_t thresholdCount, uint32_t reserved) override;
    Return<void> getFaceFrameFromTEE(uint64_t handle, uint32_t frameIndex, uint32_t width, uint32_t height,
                                     uint32_t reserved, getFaceFrameFromTEE_cb _hidl_cb) override;
    Return<uint32_t> getVersion() override;
    Return<uint64_t> openFaceFrameTEE(uint32_t teeVersion, uint32_t reserved) override;
    Return<uint64_t> openFeatureTEE(uint32_t teeVersion, uint32_t reserved) override;
    Return<bool> saveFaceFrameToTEE(uint64_t handle, uint32_t frameIndex, const hidl_vec<uint8_t>& frame,
                                    uint32_t width, uint32_t height, uint32_t reserved) override;
    Return<bool> saveFeatureToTEE(uint64_t handle, const hidl_vec<uint8_t>& feature, uint32_t reserved) override;

private:
    uint64_t openHandle(const char* method, uint32_t kind, uint32_t teeVersion);
    void closeHandlesOf(uint64_t client);
    hidl_vec<uint8_t> readFaceFrame(uint64_t handle, uint32_t frameIndex, uint32_t width, uint32_t height);
    bool storeFaceFrame(uint64_t handle, uint32_t frameIndex, const hidl_vec<uint8_t>& frame, uint32_t width,
                        uint32_t height);

    HandleTable handles_;
    uint64_t closedListener_;
};

}  // namespace vendor::quorvant::faceunlock::hal::V1_0::implementation
