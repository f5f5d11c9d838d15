// Clients of the face trusted application "faceapp", one family per protocol:
// FPP (features only) and ZQ (features and five face-frame slots). Requests
// are built at the start of the connection's shared buffer, the response area
// follows them; both layouts are the application's wire formats.
//
// Results: 0 success (ZQ: the application's status after a successful send);
// 1 the send failed, the data does not fit the shared buffer, or (open) the
// connection or its buffer came back empty; 3 no connection given, or (open)
// no place to return it; 8 (open) the application did not start.
//
// As a ZQ status may equal a failure result, the remove-feature functions
// also say, through `delivered` where given, whether the command reached the
// application at all.
#pragma once

#include "QSEEComAPI.h"

#include <cstddef>
#include <cstdint>

namespace face_tac {

constexpr const char* kAppPath = "/vendor/firmware_mnt/image";
constexpr const char* kAppName = "faceapp";
constexpr uint32_t kStatusPreset = 9;

constexpr uint32_t kFppSharedBufferSize = 12014;
constexpr uint32_t kFppFeatureField = 10000;
constexpr uint32_t kFppMaxComparedLength = 8192;

struct FaceRequestFpp {
    uint32_t command;
    float floatArg0;
    float floatArg1;
    uint8_t feature[kFppFeatureField];
    uint32_t featureLength;
    int32_t intArg;
    uint8_t unused[28];
};
static_assert(offsetof(FaceRequestFpp, feature) == 12 && offsetof(FaceRequestFpp, featureLength) == 10012 &&
              offsetof(FaceRequestFpp, intArg) == 10016 && sizeof(FaceRequestFpp) == 10048);

struct FaceResponseFpp {
    uint8_t unused0[8];
    uint32_t status;
    uint8_t unused1[4];
    double score;
    uint8_t unused2[40];
};
static_assert(offsetof(FaceResponseFpp, status) == 8 && offsetof(FaceResponseFpp, score) == 16 &&
              sizeof(FaceResponseFpp) == 64);

constexpr uint32_t kZqSharedBufferSize = 819200;
constexpr uint32_t kZqThresholds = 8;

// Followed by `payloadLength` bytes of payload.
struct FaceRequestZq {
    uint32_t command;
    uint32_t payloadLength;
    uint32_t slot;
    uint8_t zero;
    uint8_t unused[3];
    float thresholds[kZqThresholds];
};
static_assert(offsetof(FaceRequestZq, zero) == 12 && offsetof(FaceRequestZq, thresholds) == 16 &&
              sizeof(FaceRequestZq) == 48);

// Followed, for a get-image command, by the image.
struct FaceResponseZq {
    float score;
    int32_t status;
};
static_assert(sizeof(FaceResponseZq) == 8);

enum Command : uint32_t {
    kSaveFeature = 1,
    kCompareFeature = 2,
    kRemoveFeature = 3,
    kSaveImage = 4,
    kGetImage = 5,
    kRemoveImage = 6,
};

// Request length of a ZQ command that carries `payloadLength` bytes, and
// response length of a get-image command: rounded down to 64 bytes.
constexpr uint64_t zqPayloadRequestLength(uint64_t payloadLength) { return (payloadLength + 112) & ~uint64_t(63); }
constexpr uint64_t zqImageResponseLength(uint64_t imageLength) { return (imageLength + 72) & ~uint64_t(63); }
constexpr uint32_t kZqShortLength = 64;

}  // namespace face_tac

int fpp_face_tac_open(QSEECom_handle** connection);
int fpp_face_tac_close(QSEECom_handle* connection);
int fpp_face_tac_save_feature(QSEECom_handle* connection, const uint8_t* feature, uint32_t count);
int fpp_face_tac_remove_feature(QSEECom_handle* connection, bool* delivered = nullptr);
int fpp_face_tac_compare_feature(QSEECom_handle* connection, const uint8_t* feature, uint32_t count,
                                 float floatArg0, float floatArg1, int32_t intArg, double* score);

int zq_face_tac_open(QSEECom_handle** connection);
int zq_face_tac_close(QSEECom_handle* connection);
int zq_face_tac_save_feature(QSEECom_handle* connection, const uint8_t* feature, uint32_t count);
int zq_face_tac_remove_feature(QSEECom_handle* connection, bool* delivered = nullptr);
int zq_face_tac_compare_feature(QSEECom_handle* connection, const uint8_t* feature, uint32_t count,
                                const float thresholds[face_tac::kZqThresholds], float* score);
int zq_face_tac_save_image(QSEECom_handle* connection, const uint8_t* image, uint32_t length, uint32_t slot);
int zq_face_tac_get_image(QSEECom_handle* connection, uint8_t* destination, uint32_t length, uint32_t slot);
int zq_face_tac_remove_image(QSEECom_handle* connection, uint32_t slot);
