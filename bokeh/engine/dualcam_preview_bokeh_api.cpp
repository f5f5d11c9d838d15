// The library's C interface: checks the handle, translates the host's
// records into the engine's fields and the per-frame environment, and calls
// the engine.
#include "dualcam_preview_bokeh_api.h"

#include "engine_log.h"
#include "engine_math.h"
#include "process_cl_context.h"
#include "stereo_engine.h"
#include "worker_pool.h"
#include "zeltor_otp_parser.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>

static_assert(offsetof(rtbImageDesc_t, width) == 0 && offsetof(rtbImageDesc_t, height) == 4 &&
                  offsetof(rtbImageDesc_t, stride) == 8 && offsetof(rtbImageDesc_t, scanlines) == 12,
              "image description layout");
static_assert(offsetof(rtbFrame_t, faceCount) == 0 && offsetof(rtbFrame_t, faceX) == 4 &&
                  offsetof(rtbFrame_t, faceY) == 8 && offsetof(rtbFrame_t, faceWidth) == 12 &&
                  offsetof(rtbFrame_t, faceHeight) == 16 && offsetof(rtbFrame_t, frameFlag) == 220 &&
                  offsetof(rtbFrame_t, data) == 268,
              "frame record layout");
static_assert(offsetof(rtbBokehParam_t, focusX) == 0 && offsetof(rtbBokehParam_t, focusY) == 4 &&
                  offsetof(rtbBokehParam_t, focusWidth) == 8 && offsetof(rtbBokehParam_t, focusHeight) == 12 &&
                  offsetof(rtbBokehParam_t, bokehMode) == 20 && offsetof(rtbBokehParam_t, blurLevel) == 24 &&
                  offsetof(rtbBokehParam_t, orientation) == 44,
              "bokeh parameter layout");
static_assert(offsetof(rtbCalibData_t, data) == 0 && offsetof(rtbCalibData_t, size) == sizeof(void*),
              "calibration data layout");
static_assert(sizeof(rtbVersion_t) == 768 && offsetof(rtbVersion_t, buildDate) == 256 &&
                  offsetof(rtbVersion_t, version) == 512,
              "version record layout");

// The per-frame environment: one record for the process, shared by every
// handle (the host drives one engine at a time).
zqStereoEnv_t cam_info = {};

namespace {

// Threads do not survive fork, and the OpenCL platform's state is not usable
// after it: a child has only the thread that forked, and the locks that the
// library's workers held stay held.
bool forkedAfterStart()
{
    return twinbokeh::WorkerPool::process().startedInAnotherProcess() ||
           ProcessClContext::process().startedInAnotherProcess();
}

// The engine behind a handle, or null for a null handle and, in a child
// forked after the library started, for every handle: an engine there was
// made before the fork, and its calls would wait on workers and locks that
// the child does not have.
StereoEngine* engineOf(void* handle, const char* function)
{
    if (!handle)
        return nullptr;
    if (forkedAfterStart()) {
        STEREO_LOGE("%s: the engine belongs to the process this one was forked from; refused after fork", function);
        return nullptr;
    }
    return static_cast<StereoEngine*>(handle);
}

int clampInt(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// No exception may reach the host's C code: a call that fails inside is
// logged and answered with -1.
template <typename Body>
int refusingExceptions(const char* function, Body body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        STEREO_LOGE("%s: failed: %s.", function, error.what());
    } catch (...) {
        STEREO_LOGE("%s: failed.", function);
    }
    return -1;
}

// Calibration and view-window sizes of the camera sensors, in pixels; the
// rectification arithmetic combines them in 32 bits.
constexpr int32_t kMaxCameraImageSide = 65536;

// The eight entries of the host's camera information the engine keeps.
constexpr int kCameraInfoKept[8] = {0, 1, 10, 11, 2, 3, 12, 13};

// A record whose values cannot describe two cameras gives the depth pass
// rectification maps that are not finite, and so no blur and no word why: it
// is refused as a record of the wrong size is. The principal points are held
// to the calibration sizes when the host gave them first.
bool describesTwoCameras(const std::vector<unsigned char>& record, const int keptInfo[8])
{
    zeltor::otp_calib_data values;
    if (!zeltor::read_calib_data(record.data(), record.size(), values))
        return false;
    const bool sized = keptInfo[0] > 0;
    const struct {
        const char* name;
        float focal;
        int x, y, width, height;
    } cameras[] = {
        {"main", values.left_focal, values.left_center_x, values.left_center_y, keptInfo[0], keptInfo[1]},
        {"auxiliary", values.right_focal, values.right_center_x, values.right_center_y, keptInfo[2], keptInfo[3]},
    };
    for (const auto& camera : cameras) {
        if (!std::isfinite(camera.focal) || camera.focal <= 0) {
            STEREO_LOGE("rtbSetCalibData: the %s camera's focal length %g is not a finite positive number of "
                        "pixels; no calibration.",
                        camera.name, double(camera.focal));
            return false;
        }
        const int width = sized ? camera.width : kMaxCameraImageSide;
        const int height = sized ? camera.height : kMaxCameraImageSide;
        if (camera.x < 0 || camera.x > width || camera.y < 0 || camera.y > height) {
            STEREO_LOGE("rtbSetCalibData: the %s camera's principal point (%d, %d) lies outside its %dx%d "
                        "calibration size; no calibration.",
                        camera.name, camera.x, camera.y, width, height);
            return false;
        }
    }
    const float* motion[2] = {values.rotation, values.translation};
    for (const float* angles : motion) {
        if (!std::isfinite(angles[0]) || !std::isfinite(angles[1]) || !std::isfinite(angles[2])) {
            STEREO_LOGE("rtbSetCalibData: the %s holds a value that is not finite; no calibration.",
                        angles == values.rotation ? "rotation" : "translation");
            return false;
        }
    }
    if (values.translation[0] == 0 && values.translation[1] == 0 && values.translation[2] == 0) {
        STEREO_LOGE("rtbSetCalibData: the translation is zero, which puts both cameras in one place; no "
                    "calibration.");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int rtbInitialize(void** handle, const rtbImageDesc_t* mainImage, const rtbImageDesc_t* auxImage,
                  const rtbImageDesc_t* outImage)
{
    if (handle && forkedAfterStart()) {
        *handle = nullptr;
        STEREO_LOGE("rtbInitialize: the library's worker threads and OpenCL context stay with the process that "
                    "started them; refused after fork");
        return -1;
    }
    STEREO_LOGE("rtbInitialize 1");
    if (!handle) {
        STEREO_LOGE("rtbInitialize: no place for the handle.");
        return -1;
    }
    StereoEngine* engine = nullptr;
    const int status = refusingExceptions("rtbInitialize", [&] {
        engine = new StereoEngine();
        int ok = 0;
        if (mainImage && auxImage && outImage)
            ok = engine->initStereoEngine(mainImage->width, mainImage->height, mainImage->stride,
                                          mainImage->scanlines, auxImage->width, auxImage->height,
                                          auxImage->stride, auxImage->scanlines, outImage->width,
                                          outImage->height, outImage->stride, outImage->scanlines);
        return ok ? 0 : -1;
    });
    STEREO_LOGE("initStereoEngine zqStereoPreviewBokeh version v1.3.58-845-cmake");
    if (status == 0) {
        *handle = engine;
        STEREO_LOGE("rtbInitialize 2: Init_ok");
        return 0;
    }
    if (engine) {
        engine->releaseStereoEngine();
        delete engine;
    }
    *handle = nullptr;
    STEREO_LOGE("rtbInitialize 2: Init_fail");
    return -1;
}

int rtbGetVersion(void* handle, char* version)
{
    if (!handle || !version)
        return -1;
    strcpy(version, "KESTRIX");
    strcpy(version + 256, "2018-07-06");
    strcpy(version + 512, "v1.3.58-845-test-v0.1");
    return 0;
}

int rtbSetLogLevel(void*, int)
{
    return 0;
}

int rtbSetCalibData(void* handle, const rtbCalibData_t* calib)
{
    StereoEngine* engine = engineOf(handle, "rtbSetCalibData");
    if (!engine || !calib)
        return -1;
    return refusingExceptions("rtbSetCalibData", [&] {
        auto acceptable = [engine](const std::vector<unsigned char>& record) {
            return describesTwoCameras(record, engine->settings.cameraImageInfo);
        };
        return engine->initCalibBuffer(calib->data, calib->size, acceptable) ? 0 : -1;
    });
}

int rtbSetCameraImageInfo(void* handle, const int32_t* info)
{
    if (!handle) {
        STEREO_LOGE("the handle of StereoEngine is void.");
        return -1;
    }
    StereoEngine* engine = engineOf(handle, "rtbSetCameraImageInfo");
    if (!engine || !info)
        return -1;
    for (int index : kCameraInfoKept) {
        if (info[index] <= 0 || info[index] > kMaxCameraImageSide) {
            STEREO_LOGE("rtbSetCameraImageInfo: size %d at %d is not in 1..%d; camera information unchanged.",
                        info[index], index, kMaxCameraImageSide);
            return -1;
        }
    }
    return refusingExceptions("rtbSetCameraImageInfo", [&] {
        int32_t kept[8];
        for (int i = 0; i < 8; i++)
            kept[i] = info[kCameraInfoKept[i]];
        engine->setCameraImageInfo(kept);
        return 0;
    });
}

int rtbSetInputRotation(void* handle, int rotation)
{
    StereoEngine* engine = engineOf(handle, "rtbSetInputRotation");
    if (!engine)
        return -1;
    const int stored = refusingExceptions("rtbSetInputRotation", [&] {
        engine->setInputRotation(rotation);
        return 0;
    });
    if (stored != 0)
        return -1;
    // The camera module is mounted at 270 degrees whatever the frames'
    // rotation: the mask follows the module, the rotation given here only the
    // input. The log line keeps the text, and so the function name, that the
    // host's log readers look for.
    cam_info.cameraModuleRotation = 270;
    STEREO_LOGE("rtbSetCameraImageInfo:camera_module_rotation: %d.", rotation);
    return 0;
}

int rtbSetDepthMapSize(void*, int, int)
{
    return 0;
}

int rtbCalcDepthMap(void* handle, const rtbFrame_t* mainFrame, const rtbFrame_t* auxFrame)
{
    StereoEngine* engine = engineOf(handle, "rtbCalcDepthMap");
    if (!engine || !mainFrame || !auxFrame)
        return -1;
    if (!mainFrame->data || !auxFrame->data) {
        STEREO_LOGE("rtbCalcDepthMap: a frame without pixels; frame pair unchanged.");
        return -1;
    }
    engine->setFramePair(mainFrame->data, auxFrame->data);
    cam_info.faceCount = mainFrame->faceCount;
    cam_info.faceRect[0] = mainFrame->faceX;
    cam_info.faceRect[1] = mainFrame->faceY;
    cam_info.faceRect[2] = mainFrame->faceWidth;
    cam_info.faceRect[3] = mainFrame->faceHeight;
    cam_info.mainFrameFlag = mainFrame->frameFlag != 0;
    cam_info.auxFrameFlag = auxFrame->frameFlag != 0;
    return 0;
}

int rtbGetDepthMapBufLen(void*, int*)
{
    return 0;
}

int rtbGetDepthData(void*, void*)
{
    return 0;
}

void rtbReset(void* handle)
{
    if (StereoEngine* engine = engineOf(handle, "rtbReset"))
        engine->resetStateMachine();
}

int rtbdoBokehEffect(void* handle, const rtbFrame_t* /*inFrame*/, rtbFrame_t* outFrame, void* /*reserved*/,
                     const rtbBokehParam_t* param, int* result)
{
    StereoEngine* engine = engineOf(handle, "rtbdoBokehEffect");
    if (!engine)
        return -1;
    // Without a frame pair from rtbCalcDepthMap or a place to write to there
    // is nothing to work on.
    if (!outFrame || !outFrame->data || !param || !engine->mainFrameData || !engine->auxFrameData)
        return -1;

    // Without the calibration sizes the depth pass cannot rectify the pair,
    // and its results are wrong with nothing else said.
    if (engine->settings.cameraImageInfo[0] == 0 && !engine->cameraImageInfoMissingLogged) {
        engine->cameraImageInfoMissingLogged = true;
        STEREO_LOGE("rtbdoBokehEffect: the camera image info has not been set; call rtbSetCameraImageInfo before "
                    "the first frame.");
    }
    engine->setBlurSettings(clampInt(param->blurLevel, 0, 100), param->orientation);
    engine->setTexturelessBlurlevel();
    const int mode = param->bokehMode == 0 ? 1 : param->bokehMode;
    cam_info.focusRoi[0] = param->focusX;
    cam_info.focusRoi[1] = param->focusY;
    cam_info.focusRoi[2] = param->focusWidth;
    cam_info.focusRoi[3] = param->focusHeight;
    cam_info.focusDispThreshold = -1.0e7f;

    return refusingExceptions("rtbdoBokehEffect", [&] {
        int status = 0;
        engine->stereoBlur(engine->mainFrameData, engine->auxFrameData, outFrame->data, 0, 0, cam_info, &status,
                           mode);

        const float disparity = engine->getDispROIval();
        // Scaled by 100 / 16, so that the neutral disparity 16 reads as 100:
        // two single-precision products in this order, truncated, as the
        // host's figures were made.
        int r = truncateSaturated(disparity * 100.0f * 0.0625f);
        engine->getTexturelessFlag(&r);
        if (result)
            *result = r;
        return 0;
    });
}

int rtbsetBackGroundBright(void* handle, void*, void*, void*, int level)
{
    StereoEngine* engine = engineOf(handle, "rtbsetBackGroundBright");
    if (!engine)
        return -1;
    engine->setBackGroundBright(level >> 1);
    return 0;
}

int rtbsetForeGroundBright(void* handle, void*, void*, void*, int level)
{
    StereoEngine* engine = engineOf(handle, "rtbsetForeGroundBright");
    if (!engine)
        return -1;
    engine->setForeGroundBright(level >> 1);
    return 0;
}

int rtbdoblurBesidesFace(void* handle, void*, int level)
{
    StereoEngine* engine = engineOf(handle, "rtbdoblurBesidesFace");
    if (!engine)
        return -1;
    engine->setblurBesidesFace(level);
    return 0;
}

int rtbOcclusionDetect(void* handle, const rtbFrame_t* mainFrame, const rtbFrame_t* auxFrame,
                       int* mainOccluded, int* auxOccluded)
{
    StereoEngine* engine = engineOf(handle, "rtbOcclusionDetect");
    if (!engine || !mainFrame || !auxFrame || !mainOccluded || !auxOccluded)
        return -1;
    if (!mainFrame->data || !auxFrame->data) {
        STEREO_LOGE("rtbOcclusionDetect: a frame without pixels.");
        return -1;
    }
    return refusingExceptions("rtbOcclusionDetect", [&] {
        engine->OcclusionDetect(mainFrame->data, auxFrame->data, mainOccluded, auxOccluded);
        return 0;
    });
}

int rtbdeInitialize(void** handle)
{
    STEREO_LOGE("rtbdeInitialize 1");
    if (!handle || !*handle)
        return -1;
    StereoEngine* engine = engineOf(*handle, "rtbdeInitialize");
    // A second release through the same variable then finds null. A release
    // that fails part-way leaves the engine to its threads unfreed, and a
    // child forked after the start leaves the engine it inherited as it is.
    *handle = nullptr;
    if (!engine)
        return -1;
    return refusingExceptions("rtbdeInitialize", [&] {
        engine->releaseStereoEngine();
        delete engine;
        STEREO_LOGE("rtbdeInitialize 2");
        return 0;
    });
}

}  // extern "C"
