// The engine's life cycle: the checks and allocations of the start, the three
// worker threads started, and the release that stops them in turn once no
// start, GPU set-up or frame is under way, then frees what they used.
#include "stereo_engine.h"

#include "blur_halide.h"
#include "engine_log.h"
#include "engine_seams.h"
#include "zq_calib_file_util.h"
#include "zqdisp.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using twinbokeh::engineSeams;
using twinbokeh::engineSleepMicros;

// Below this the working images (a third for tracking, an eighth for the
// level grid, the 10-pixel corner border) lose their meaning.
constexpr int kMinImageSide = 64;
constexpr int kMaxImageSide = 16384;
// The phone's host addresses a frame with 32-bit offsets, and so does the
// engine's row arithmetic: one frame spans at most this many bytes.
constexpr int64_t kMaxFrameBytes = INT32_MAX;

// One matched-pairs cache serves every engine of the process: the first
// engine creates it, the last one to be released frees it.
std::mutex cacheUsersMutex;
int cacheUsers = 0;

void acquireMatchedPairsCache()
{
    std::lock_guard<std::mutex> lock(cacheUsersMutex);
    if (cacheUsers++ == 0)
        start_cache_calib_paras(nullptr);
}

void releaseMatchedPairsCache()
{
    std::lock_guard<std::mutex> lock(cacheUsersMutex);
    if (--cacheUsers == 0)
        stop_cache_calib_paras(nullptr);
}

bool validGeometry(const char* name, int width, int height, int stride, int scanlines)
{
    const char* fault = nullptr;
    if (width < kMinImageSide || height < kMinImageSide)
        fault = "too small";
    else if (width > kMaxImageSide || height > kMaxImageSide)
        fault = "too large";
    else if (width % 2 != 0 || height % 2 != 0)
        fault = "odd";
    else if (stride < width)
        fault = "stride below width";
    else if (scanlines < height)
        fault = "scanlines below height";
    else if (int64_t(stride) * (int64_t(scanlines) + height / 2) > kMaxFrameBytes)
        fault = "frame beyond 32-bit offsets";
    if (fault)
        STEREO_LOGE("initStereoEngine: %s image %dx%d stride %d scanlines %d: %s.", name, width, height,
                    stride, scanlines, fault);
    return fault == nullptr;
}

template <typename T>
void release(std::vector<T>& buffer)
{
    std::vector<T>().swap(buffer);
}

}  // namespace

StereoEngine::StereoEngine()
{
    dispWorkA.assign(size_t(dispWidth) * dispHeight, 0);
    dispWorkB.assign(size_t(dispWidth) * dispHeight, 0);
}

StereoEngine::~StereoEngine() = default;

int StereoEngine::initStereoEngine(int mainW, int mainH, int mainStride_, int mainScanlines_, int auxW,
                                   int auxH, int auxStride_, int auxScanlines_, int outW, int outH,
                                   int outStride_, int outScanlines_)
{
    const FlagScope initialisingScope(initialising);

    // The chroma and output copies walk these geometries row by row: refuse
    // what they cannot walk before anything is started.
    if (!validGeometry("main", mainW, mainH, mainStride_, mainScanlines_) ||
        !validGeometry("auxiliary", auxW, auxH, auxStride_, auxScanlines_) ||
        !validGeometry("output", outW, outH, outStride_, outScanlines_))
        return 0;
    if (outW != mainW || outH != mainH) {
        STEREO_LOGE("initStereoEngine: output %dx%d differs from main %dx%d.", outW, outH, mainW, mainH);
        return 0;
    }

    running = true;
    depthFramePending = false;
    depthPassBusy = false;
    textureThreadError = depthThreadError = calibThreadError = 1;

    textureThreadError = engineSeams().startThread(&textureThread, textureThread_run, this);
    if (textureThreadError != 0)
        return 0;
    depthThreadError = engineSeams().startThread(&depthThread, depthThread_run, this);
    if (depthThreadError != 0)
        return 0;

    mainWidth = mainW;
    mainHeight = mainH;
    mainStride = mainStride_;
    mainScanlines = mainScanlines_;
    auxWidth = auxW;
    auxHeight = auxH;
    auxStride = auxStride_;
    auxScanlines = auxScanlines_;
    outWidth = outW;
    outHeight = outH;
    outStride = outStride_;
    outScanlines = outScanlines_;
    halfWidth = mainW / 2;
    halfHeight = mainH / 2;
    auxHalfWidth = auxW / 2;
    auxHalfHeight = auxH / 2;
    eighthWidth = mainW / 8;
    eighthHeight = mainH / 8;
    geometry = {mainW, mainH, mainStride_, mainScanlines_, auxW, auxH, auxStride_, auxScanlines_, outW, outH,
                outStride_, outScanlines_, halfWidth, halfHeight, auxHalfWidth, auxHalfHeight, mainW / 3, mainH / 3,
                eighthWidth, eighthHeight};

    const size_t gridSize = size_t(halfWidth) * halfHeight / 16;
    maskGridA.assign(gridSize, 0);
    maskGridB.assign(gridSize, 0);
    maskGridStack.assign(gridSize * gridStackCount, 0);
    blurWork.assign(size_t(mainH) * (mainW / 4) / 4, 0);
    halideHandle = initHalideEngine(unsigned(mainW), unsigned(mainH));
    // The engine still runs without one: its frames then go out unblurred.
    blurRefusalLogged = halideHandle == nullptr;
    if (!halideHandle)
        STEREO_LOGE("initStereoEngine: the blur library refused the %dx%d frame (no blur engine); frames go out "
                    "unblurred.",
                    mainW, mainH);

    calibThreadError = engineSeams().startThread(&calibThread, calibThread_run, this);
    if (calibThreadError != 0)
        return 0;

    allocateBuffers();
    thirdWidth = mainW / 3;
    thirdHeight = mainH / 3;
    allocateMotionTracking();
    motionList = new List;
    initList(motionList, 100);
    rangeWeightLut.resize(256);
    for (int i = 0; i < 256; i++)
        rangeWeightLut[i] = expf(-i / 20.0f);
    identityMatrix = cv::Mat::eye(3, 3, CV_64F);
    {
        std::lock_guard<std::mutex> lock(calibration.correction.mutex);
        calibration.correction.matrix = cv::Mat::eye(3, 3, CV_64F);
        calibration.correction.armed = true;
    }
    depthCorrection = cv::Mat::eye(3, 3, CV_64F);
    resetPending = true;
    dispROIval = 16.0f;
    depthROIDisparity = 16.0f;
    maskRotation = moduleRotation = 90;

    acquireMatchedPairsCache();
    holdsMatchedPairsCache = true;
    return 1;
}

void StereoEngine::allocateBuffers()
{
    const size_t W = mainWidth, H = mainHeight, aW = auxWidth, aH = auxHeight;
    const size_t half = size_t(halfWidth) * halfHeight;
    const size_t chroma = half * 2;
    const size_t rect = size_t(rectWidth) * rectHeight;
    const size_t fgs = size_t(fgsWidth) * fgsHeight;
    const size_t blurMap = size_t(blurMapWidth) * blurMapHeight;

    // Every buffer starts zeroed: the first frames read some of them (the
    // mask, the level grid, the previous tracking image) before any pass
    // has written them.
    frameY.assign(W * H, 0);
    frameUV.assign(chroma, 0);
    blurredY.assign(W * H, 0);
    blurredUV.assign(chroma, 0);
    depthMainY.assign(W * mainScanlines, 0);
    depthAuxY.assign(aW * auxScanlines, 0);
    depthUV.assign(chroma, 0);
    texture.allocate(geometry);
    calibration.allocate(geometry);

    cornerList.assign(size_t(maxCorners) * 2, 0);

    depthMask.assign(half, 0);
    blurMask.assign(half, 0);
    shiftedMask.assign(half, 255);

    mainQuarter.assign(W * H / 4, 0);
    mainSixteenth.assign(W * H / 16, 0);
    auxQuarter.assign(aW * aH / 4, 0);
    auxSixteenth.assign(aW * aH / 16, 0);
    for (auto* buffer : {&rectMainWork, &rectAuxWork, &rectMainSmall, &rectAuxSmall})
        buffer->assign(rect, 0);
    for (auto* buffer : {&rectMainMapX, &rectMainMapY, &rectAuxMapX, &rectAuxMapY, &dispMapX, &dispMapY,
                         &dispFloatA, &dispFloatB})
        buffer->assign(rect, 0.0f);
    for (auto* buffer : {&padMainA, &padMainB, &padAuxA, &padAuxB})
        buffer->assign(padBufferSize, 0);
    disparityMap.assign(blurMap, 0.0f);
    dispHistory.assign(blurMap * dispHistoryLength, 0.0f);
    maskHistory.assign(blurMap * maskHistoryLength, 0);
    for (auto* buffer : {&fgsGuideY, &fgsGuideC1, &fgsGuideC2, &fgsMask, &fgsMaskCopy})
        buffer->assign(fgs, 0);
    fgsGuide.assign(fgs * 3, 0);
    fgsGuideOriented.assign(fgs * 3, 0);
    fgsGuideSmall.assign(blurMap * 3, 0);
    fgsChromaA.assign(half, 0);
    fgsChromaB.assign(half, 0);
}

void StereoEngine::freeBuffers()
{
    for (auto* buffer :
         {&frameY, &frameUV, &blurredY, &blurredUV, &depthMainY, &depthAuxY, &depthUV, &depthMask, &blurMask, &shiftedMask, &maskGridA,
          &maskGridB, &maskGridStack, &blurWork, &mainQuarter, &mainSixteenth, &auxQuarter, &auxSixteenth,
          &rectMainWork, &rectAuxWork, &rectMainSmall, &rectAuxSmall, &padMainA, &padMainB, &padAuxA,
          &padAuxB, &dispWorkA, &dispWorkB, &maskHistory, &fgsGuideY, &fgsGuideC1, &fgsGuideC2, &fgsMask,
          &fgsMaskCopy, &fgsGuide, &fgsGuideOriented, &fgsGuideSmall, &fgsChromaA, &fgsChromaB,
})
        release(*buffer);
    for (auto* buffer : {&rectMainMapX, &rectMainMapY, &rectAuxMapX, &rectAuxMapY, &dispMapX, &dispMapY,
                         &dispFloatA, &dispFloatB, &disparityMap, &dispHistory, &rangeWeightLut})
        release(*buffer);
    release(cornerList);
    texture.release();
    calibration.release();
}

void* StereoEngine::textureThread_run(void* argument)
{
    StereoEngine* engine = static_cast<StereoEngine*>(argument);
    engine->gpu.run(fgsWidth, fgsHeight);
    TextureStage& texture = engine->texture;
    while (engine->running) {
        texture.handOff.signal.waitForWork(engine->running);
        if (!texture.handOff.stop)
            runPass("detectTexture", [&texture] { texture.detect(); }, [&texture] { texture.handOff.busy = false; });
    }
    return reinterpret_cast<void*>(1);
}

void* StereoEngine::calibThread_run(void* argument)
{
    StereoEngine* engine = static_cast<StereoEngine*>(argument);
    CalibrationStage& calibration = engine->calibration;
    while (engine->running) {
        calibration.signal.waitForWork(engine->running);
        if (!calibration.stop)
            runPass(
                "doCalibration",
                [engine, &calibration] { calibration.pass(engine->settings, engine->calibrationRecord()); },
                [&calibration] { calibration.busy = false; });
    }
    return reinterpret_cast<void*>(1);
}

void StereoEngine::OcclusionDetect(unsigned char* mainData, unsigned char* auxData, int* mainOccludedOut,
                                   int* auxOccludedOut)
{
    texture.offer(mainData, auxData, mainOccludedOut, auxOccludedOut);
}

void StereoEngine::waitWhile(const std::atomic<bool>& flag, bool value, unsigned int sliceMicros) const
{
    while (flag.load() == value)
        engineSleepMicros(sliceMicros);
}

void StereoEngine::releaseStereoEngine()
{
    waitWhile(initialising, true, 5000);
    if (textureThreadError == 0)
        waitWhile(gpu.finished, false, 5000);
    waitWhile(frameInProgress, true, 5000);

    running = false;
    depthPassBusy = false;
    engineSleepMicros(3000);

    calibration.stop = true;
    calibration.signal.request();
    if (calibThreadError == 0)
        pthread_join(calibThread, nullptr);

    texture.handOff.stop = true;
    texture.handOff.signal.request();
    if (textureThreadError == 0)
        pthread_join(textureThread, nullptr);

    depthStop = true;
    depthSignal.request();
    if (depthThreadError == 0)
        pthread_join(depthThread, nullptr);

    if (dispHandle) {
        sdk_dispRT_destroy(dispHandle);
        dispHandle = nullptr;
    }

    freeBuffers();
    {
        std::lock_guard<std::mutex> lock(calibrationBufferMutex);
        calibrationBuffer.reset();
    }
    freeMotionTracking();
    if (motionList) {
        destroyList(motionList);
        delete motionList;
        motionList = nullptr;
    }
    if (halideHandle) {
        releaseHalideEngine(halideHandle);
        halideHandle = nullptr;
    }

    gpu.release();

    if (holdsMatchedPairsCache) {
        releaseMatchedPairsCache();
        holdsMatchedPairsCache = false;
    }
}
