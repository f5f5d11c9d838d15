// StereoEngine: the object behind one handle of the bokeh C interface. It
// owns every buffer of the pipeline, the texture, depth and calibration worker
// threads with their hand-offs, and the handles of the outside libraries.
#pragma once

#include <opencv2/core.hpp>

#include "fgs_gpu.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "depth_pass.h"
#include "frame_geometry.h"
#include "gpu_setup.h"
#include "motion_list.h"
#include "online_calibration.h"
#include "pass_settings.h"
#include "rectification_maps.h"
#include "texture_detection.h"
#include "worker_signal.h"

// The per-frame environment the C interface fills and hands to stereoBlur by
// value.
struct zqStereoEnv_t {
    unsigned char mainFrameFlag;
    int32_t focusRoi[4];
    int32_t faceRect[4];
    int32_t faceCount;
    unsigned char auxFrameFlag;
    float focusDispThreshold;
    int32_t cameraModuleRotation;
};

struct fcvPyramidLevel_v2;

// The process-wide environment the C interface fills: one record behind
// every handle, as the host drives one engine at a time; the worker threads
// never read it.
extern zqStereoEnv_t cam_info;

class StereoEngine {
public:
    StereoEngine();
    virtual ~StereoEngine();
    StereoEngine(const StereoEngine&) = delete;
    StereoEngine& operator=(const StereoEngine&) = delete;

    // ---- stereo_engine.cpp: start and release
    int initStereoEngine(int mainW, int mainH, int mainStride, int mainScanlines, int auxW, int auxH,
                         int auxStride, int auxScanlines, int outW, int outH, int outStride,
                         int outScanlines);
    void releaseStereoEngine();

    // ---- calibration_record.cpp
    // Takes `size` bytes from data, or from the calibration file when data is
    // null. False, logged, and the engine left without calibration when the
    // size cannot be a record's or the file holds fewer bytes.
    bool initCalibBuffer(const unsigned char* data, int size);
    // The calibration record in use, shared with the passes reading it; null
    // when the engine has none. Replacing it never frees it under a reader.
    std::shared_ptr<const std::vector<unsigned char>> calibrationRecord() const;

    // ---- host_controls.cpp: settings and results, between frames
    void setCameraImageInfo(const int32_t info[8]);
    void setInputRotation(int rotation);
    // Host thread only, as the per-frame call that reads them.
    void setFramePair(unsigned char* mainData, unsigned char* auxData);
    void setBlurSettings(int level, int deviceOrientation);
    float getDispROIval();
    void getTexturelessFlag(int* value);
    void setTexturelessBlurlevel();
    void resetStateMachine();
    void setblurBesidesFace(int level);
    void setBackGroundBright(int level);
    void setForeGroundBright(int level);

    // ---- per_frame.cpp: the host's per-frame call
    void stereoBlur(unsigned char* mainData, unsigned char* auxData, unsigned char* outData, int, int,
                    zqStereoEnv_t env, int* status, int mode);

    // ---- motion_tracking.cpp (host thread)
    void trackMotion();

    // ---- blur_stage.cpp (host thread)
    void processBlur();

    // ---- stereo_engine.cpp: the texture thread sets up the GPU, then runs
    // the texture stage
    static void* textureThread_run(void* engine);
    void OcclusionDetect(unsigned char* mainData, unsigned char* auxData, int* mainOccludedOut,
                         int* auxOccludedOut);

    // ---- depth_pass.cpp: the depth thread and its pass
    static void* depthThread_run(void* engine);
    void processDepth();

    // ---- stereo_engine.cpp: the calibration thread runs the re-calibration
    // stage
    static void* calibThread_run(void* engine);

    // ---- image geometry
    int mainWidth = 0, mainHeight = 0, mainStride = 0, mainScanlines = 0;
    int auxWidth = 0, auxHeight = 0, auxStride = 0, auxScanlines = 0;
    int outWidth = 0, outHeight = 0, outStride = 0, outScanlines = 0;
    int halfWidth = 0, halfHeight = 0;
    int auxHalfWidth = 0, auxHalfHeight = 0;
    int thirdWidth = 0, thirdHeight = 0;
    int eighthWidth = 0, eighthHeight = 0;

    // ---- fixed working sizes and parameters
    static constexpr int dispWidth = 256, dispHeight = 256;
    static constexpr int blurMapWidth = 128, blurMapHeight = 128;
    static constexpr int fgsWidth = 216, fgsHeight = 288;
    static constexpr int rectWidth = 384, rectHeight = 384, rectWidth2 = 384, rectHeight2 = 384;
    static constexpr int padRows = 3, padCols = 6;
    static constexpr int gridStackCount = 9;
    static constexpr int leftBandWidth = int(128 * 16.0 / 256) + 5;
    static constexpr int dispHistoryLength = 3;
    static constexpr int maskHistoryLength = 4;
    static constexpr int maxCorners = 1000, fastBarrier = 70, fastBorder = 10, pyramidLevels = 1;
    // The padded disparity-scale images are padShort x padLong.
    static constexpr int padShort = dispHeight + 2 * padRows, padLong = dispWidth + 2 * padCols;
    static constexpr int padBufferSize = padShort * padLong;
    int dispHistoryIndex = -3;
    int maskHistoryIndex = -3;

    // ---- frame copies
    std::vector<unsigned char> frameY, frameUV, blurredY, blurredUV;
    std::vector<unsigned char> depthMainY, depthAuxY, depthUV;

    // ---- motion tracking
    unsigned char* motionCurImage = nullptr;   // thirdWidth x thirdHeight, fcvMemAlloc
    unsigned char* motionPrevImage = nullptr;
    fcvPyramidLevel_v2* prevPyramid = nullptr;  // pyramidLevels records
    fcvPyramidLevel_v2* curPyramid = nullptr;
    std::vector<uint32_t> cornerList;  // maxCorners (x, y) pairs
    int cornerCount = 0;
    float trackPts[25 * 2] = {};
    float trackOrigins[25 * 2] = {};
    float trackOut[25 * 2] = {};
    int trackStatus[25] = {};
    int trackCount = 0;
    List* motionList = nullptr;
    int motionFrameIndex = 0;
    int frameCount = 0;
    float motionX = 0, motionY = 0;
    float motionSumX = 0, motionSumY = 0;  // guarded by motionMutex
    std::mutex motionMutex;

    // ---- masks and blur stage
    std::vector<unsigned char> depthMask, blurMask, shiftedMask;
    std::vector<unsigned char> maskGridA, maskGridB, maskGridStack;
    std::vector<unsigned char> blurWork;
    float maskShiftX = 0, maskShiftY = 0;
    int blurLevel = 0, bokehMode = 0, orientation = 0;
    bool blurredValid = false;
    bool blurRefusalLogged = false;  // the blur library's refusal is said once

    // ---- depth pass
    std::vector<unsigned char> mainQuarter, mainSixteenth, auxQuarter, auxSixteenth;
    std::vector<unsigned char> rectMainWork, rectAuxWork, rectMainSmall, rectAuxSmall;
    std::vector<float> rectMainMapX, rectMainMapY, rectAuxMapX, rectAuxMapY;
    std::vector<float> dispMapX, dispMapY, dispFloatA, dispFloatB;
    bool rectMapsBuilt = false, dispMapBuilt = false;
    // The main camera's parameters the forward maps were built from; the
    // reverse map of the disparity needs the same.
    MainRectification rectMain;
    std::vector<unsigned char> padMainA, padMainB, padAuxA, padAuxB;
    std::vector<unsigned char> dispWorkA, dispWorkB;
    std::vector<float> disparityMap, dispHistory;
    std::vector<unsigned char> maskHistory;
    std::vector<unsigned char> fgsGuideY, fgsGuideC1, fgsGuideC2, fgsMask, fgsMaskCopy;
    std::vector<unsigned char> fgsGuide, fgsGuideOriented, fgsGuideSmall;
    std::vector<unsigned char> fgsChromaA, fgsChromaB;
    std::vector<float> rangeWeightLut;
    cv::Mat identityMatrix, depthCorrection;
    std::atomic<bool> depthPassBusy{false}, maskPublished{false}, depthUVBusy{false}, newMaskReady{false};
    std::atomic<float> depthROIDisparity{16.0f};

    // ---- per-frame focus parameters (blur-map pixels); the set the depth
    // pass reads is written under correctionMutex
    FocusParameters focus;
    int faceMedian[4] = {};
    int faceRing[12] = {};
    int faceRingIndex = -1;
    int focusSizeRing[5] = {};
    int focusSizeIndex = -1;
    float focusDispThreshold = 0;  // stored at each hand-off; no stage reads it
    int maskRotation = 90;
    int moduleRotation = 90;

    // ---- results and flags read by the C interface
    float dispROIval = 16.0f;
    std::atomic<bool> resetPending{true};
    // Stored for the host's interface; no stage reads them.
    int backGroundBright = 0;
    int blurBesidesFace = 0;
    unsigned char* mainFrameData = nullptr;
    unsigned char* auxFrameData = nullptr;

    // ---- threads and synchronisation
    pthread_t textureThread{}, depthThread{}, calibThread{};
    int textureThreadError = 1, depthThreadError = 1, calibThreadError = 1;
    std::atomic<bool> running{false};
    std::atomic<bool> initialising{false};
    std::atomic<bool> frameInProgress{false};
    std::atomic<bool> depthStop{false};
    std::atomic<bool> depthFramePending{false};
    WorkerSignal depthSignal;    // depthMutex, depthCond
    std::mutex chromaMutex;
    std::mutex maskMutex;
    std::mutex correctionMutex;

    // ---- outside handles
    void* dispHandle = nullptr;
    void* halideHandle = nullptr;

    // ---- stages
    FrameGeometry geometry;
    PassSettings settings;
    GpuSetup gpu;
    TextureStage texture;
    CalibrationStage calibration;

private:
    // ---- stereo_engine.cpp
    void allocateBuffers();
    void freeBuffers();
    void waitWhile(const std::atomic<bool>& flag, bool value, unsigned int sliceMicros) const;

    // ---- per_frame.cpp
    void copyFrameToOutput(unsigned char* outData, const unsigned char* y, const unsigned char* uv) const;
    void updateFocusParameters(const zqStereoEnv_t& env);
    void handOverToDepth(const unsigned char* mainData, const unsigned char* auxData, const zqStereoEnv_t& env);

    // ---- motion_tracking.cpp
    void allocateMotionTracking();
    void freeMotionTracking();
    void detectCorners();

    // ---- depth_pass.cpp: snapshot and disparity
    void takeDepthSnapshot(DepthPass& pass);
    bool buildRectificationMaps(const int cameraInfo[8]);
    void orientForDisparity(int rotation);
    bool prepareDisparityInputs(DepthPass& pass);

    // ---- depth_refinement.cpp
    void refineDisparity(DepthPass& pass);
    void buildColourGuide(const DepthPass& pass);
    // The colour guide's size in fgsGuideOriented: turned with the output.
    static cv::Size orientedGuideSize(int maskRotation);
    void smoothDisparity(DepthPass& pass);

    // ---- depth_mask.cpp
    bool produceMask(const DepthPass& pass, float level);
    void filterMaskOverTime(cv::Mat& mask);
    void smoothMask(const cv::Mat& mask, int maskRotation);
    void publishMask();
    void paceDepthPass(const DepthPass& pass);
    void releaseDepthPair();

    bool holdsMatchedPairsCache = false;
    mutable std::mutex calibrationBufferMutex;
    std::shared_ptr<const std::vector<unsigned char>> calibrationBuffer;
};
