// StereoEngine: the object behind one handle of the bokeh C interface. It
// makes its stages, starts the texture, depth and calibration threads that
// run them, carries the host's frames down the per-frame road and releases
// it all. Each stage owns its buffers; what one hands another goes through
// the hand-off structs declared beside the stage.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "blur_stage.h"
#include "depth_pass.h"
#include "frame_geometry.h"
#include "gpu_setup.h"
#include "motion_tracking.h"
#include "online_calibration.h"
#include "pass_settings.h"
#include "per_frame.h"
#include "texture_detection.h"
#include "worker_signal.h"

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
    // size cannot be a record's, the file holds fewer bytes or `acceptable`
    // (when given) turns the bytes down.
    bool initCalibBuffer(const unsigned char* data, int size,
                         const std::function<bool(const std::vector<unsigned char>&)>& acceptable = nullptr);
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

    // ---- stereo_engine.cpp: the host's per-frame call, down the per-frame
    // road
    void stereoBlur(unsigned char* mainData, unsigned char* auxData, unsigned char* outData, int, int,
                    zqStereoEnv_t env, int* status, int mode);

    // ---- stereo_engine.cpp: the texture thread sets up the GPU, then runs
    // the texture stage
    static void* textureThread_run(void* engine);
    void OcclusionDetect(unsigned char* mainData, unsigned char* auxData, int* mainOccludedOut,
                         int* auxOccludedOut);

    // ---- stereo_engine.cpp: the depth thread makes the disparity instance
    // once the GPU set-up has ended, then runs the depth stage; one pass of
    // it with the calibration record in use
    static void* depthThread_run(void* engine);
    void processDepth();

    // ---- stereo_engine.cpp: the calibration thread runs the re-calibration
    // stage
    static void* calibThread_run(void* engine);

    // ---- stored for the host's interface; no stage reads them
    int backGroundBright = 0;
    int blurBesidesFace = 0;
    // The missing camera image info is said once; host thread only.
    bool cameraImageInfoMissingLogged = false;
    // ---- the frame pair of the host's last depth call, for its next
    // per-frame call
    unsigned char* mainFrameData = nullptr;
    unsigned char* auxFrameData = nullptr;

    // ---- threads and synchronisation
    pthread_t textureThread{}, depthThread{}, calibThread{};
    int textureThreadError = 1, depthThreadError = 1, calibThreadError = 1;
    std::atomic<bool> running{false};
    std::atomic<bool> initialising{false};
    std::atomic<bool> frameInProgress{false};

    // ---- stages
    FrameGeometry geometry;
    PassSettings settings;
    GpuSetup gpu;
    TextureStage texture;
    CalibrationStage calibration;
    MotionTracker motion;
    DepthStage depth{gpu, settings, calibration.correction, motion.toDepthFrame};
    BlurStage blur;
    PerFrameRoad road{calibration, depth, motion, blur};

private:
    // ---- stereo_engine.cpp
    void waitWhile(const std::atomic<bool>& flag, bool value, unsigned int sliceMicros) const;

    bool holdsMatchedPairsCache = false;
    mutable std::mutex calibrationBufferMutex;
    std::shared_ptr<const std::vector<unsigned char>> calibrationBuffer;
};
