// One working pass of the depth thread, from the handed-over frame pair to
// the published blur mask, and the pieces of it that stand on their own.
#pragma once

#include "frame_geometry.h"
#include "gpu_setup.h"
#include "online_calibration.h"
#include "pass_settings.h"
#include "rectification_maps.h"
#include "worker_signal.h"

#include <opencv2/core.hpp>

#include <sys/time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The focus set the per-frame call derives and the depth pass reads, in
// blur-map pixels; each side copies it whole under one lock, so that a pass
// never mixes two frames' sets.
struct FocusParameters {
    int focusRect[4] = {};
    int faceRectBlurMap[4] = {};
    float faceFocusOverlap = 0;
    int faceCount = 0;
    int faceSizeLevel = 0;
};

// What one pass carries from stage to stage.
struct DepthPass {
    struct timeval start = {};
    // The calibration record in use at the pass's start; none: unrectified.
    std::shared_ptr<const std::vector<unsigned char>> record;
    // The snapshot taken at the start of the pass, blur-map pixels.
    FocusParameters focus;
    int maskRotation = 0;
    int inputRotation = 0;
    int cameraInfo[8] = {};
    bool rectified = false;  // the pair goes through the calibration's maps
    int centreX = 0, centreY = 0;
    bool faceMode = false;
    // Keypoints put the focus past the end of the disparity library's range.
    bool focusBeyondRange = false;
    int dispHistorySlot = 0;  // where this pass stores its map
    bool dispHistoryFull = false;  // three maps held: the smoothing runs
    cv::Mat disparity;   // 128 x 128 floats over the engine's disparity map
    cv::Mat normalised;  // 128 x 128 floats, 0..255 for non-negative maps
};

// Clamps a rectangle (x, y, width, height) into a size x size map so that
// x, y < size and x + width, y + height < size.
void clampToMap(int rect[4], int size);

// Temporal median of `length` maps: stores `map` into slot `slot` of each
// pixel's history (refilling every slot first when `refill`), then replaces
// each pixel by the median of its history.
void temporalMedian(float* map, float* history, int pixels, int length, int slot, bool refill);

// Soft mask: 255 at or above the focus level, falling off as exp(-d / 20)
// below it.
void softMask(const float* normalised, unsigned char* mask, int pixels, float level, const float* rangeWeights);

// One pixel of the mask's temporal filter, its four values newest first.
unsigned char filterMaskHistory(const unsigned char newestFirst[4]);

// Moves every pixel's history record by (dx, dy); uncovered rows and columns
// repeat the nearest moved ones.
void shiftMaskHistory(unsigned char* history, int width, int height, int length, int dx, int dy);

// Level map of the blur stage: nine planes, each the previous dilated by a
// 3 x 3 ellipse, starting from the binarised mask; their mean per pixel.
void buildLevelGrid(const cv::Mat& eighthMask, cv::Mat& stack, cv::Mat& grid);

// How long a pass should last, in ms, for the motion the blur stage applies.
int pacingTargetMs(float shiftX, float shiftY);

// Otsu's threshold of an 8-bit sample, 0 for an empty one.
double otsuThreshold(const cv::Mat& sample, double maxValue);
// The one-row sample around a rectangle: its columns above and below it and
// every column of its rows, values truncated to bytes; empty for an empty
// rectangle.
cv::Mat crossSample(const cv::Mat& normalised, const int rect[4]);
// The focus level of the pass from the normalised map.
float focusLevel(const cv::Mat& normalised, const DepthPass& pass);

// The disparity of a region told by keypoints matched between the two
// disparity inputs (main first, rows aligned), up to four times the
// disparity library's range apart along the rows: the median of those whose
// main point lies where `region` (an 8-bit mask over the inputs, at any
// scale) is set and whose shift fits the point's surroundings clearly better
// than any other along the row (a repeating pattern's do not). None when too
// few matched there.
std::optional<float> keypointDisparity(const cv::Mat& main, const cv::Mat& aux, const cv::Mat& region);

// The host's frame pair for the depth thread. `pending` from the hand-off
// until the pass gives the pair back; the pair and the mask rotation are
// written only while it is clear, under signal.mutex. The chroma copy goes
// with the pair, under chromaMutex.
struct DepthPairHandOff {
    WorkerSignal signal;
    std::atomic<bool> pending{false};
    std::vector<unsigned char> mainY, auxY;
    int maskRotation = 90;
    float focusDispThreshold = 0;  // stored at each hand-off; no stage reads it
    std::mutex chromaMutex;
    std::vector<unsigned char> uv;
};

// The per-frame call's focus set, replaced whole each frame and copied whole
// by each pass, under `mutex`.
struct FocusHandOff {
    std::mutex mutex;
    FocusParameters parameters;
};

// How far the scene moved from the frame of the blur mask in use to the frame
// handed to the depth pass, in third-size pixels: the pass moves its mask
// history by it. Written by the motion tracking.
struct MotionHandOff {
    std::mutex mutex;
    float sumX = 0, sumY = 0;
};

// The depth pass's results for the host's blur stage and motion tracking,
// and what the blur stage tells the pass back; all under `mutex`.
struct MaskHandOff {
    std::mutex mutex;
    // Half-size mask and eighth-size level grid. A new mask is published
    // only once the blur stage has taken the last (`fresh` cleared); the grid
    // every pass.
    std::vector<unsigned char> mask, grid;
    std::atomic<bool> fresh{false};
    // A mask was published since the per-frame call last moved its motion
    // window.
    std::atomic<bool> newMaskReady{false};
    // The histories' positions; negative while they refill. The host's reset
    // restarts them.
    int dispHistoryIndex = -3;
    int maskHistoryIndex = -3;
    // The motion the blur stage applies to the mask, which paces the pass.
    float shiftX = 0, shiftY = 0;
};

// The depth stage: everything of the depth thread from the handed-over pair
// to the published mask. It reads the host's settings, the re-calibration's
// correction and the motion only through their hand-offs.
class DepthStage {
public:
    static constexpr int dispWidth = 256, dispHeight = 256;
    static constexpr int blurMapWidth = 128, blurMapHeight = 128;
    static constexpr int fgsWidth = 216, fgsHeight = 288;
    static constexpr int rectWidth = 384, rectHeight = 384, rectWidth2 = 384, rectHeight2 = 384;
    static constexpr int padRows = 3, padCols = 6;
    static constexpr int gridStackCount = 9;
    static constexpr int leftBandWidth = int(128 * 16.0 / 256) + 5;
    static constexpr int dispHistoryLength = 3;
    static constexpr int maskHistoryLength = 4;
    // The padded disparity-scale images are padShort x padLong.
    static constexpr int padShort = dispHeight + 2 * padRows, padLong = dispWidth + 2 * padCols;
    static constexpr int padBufferSize = padShort * padLong;

    DepthStage(GpuSetup& gpu, PassSettings& settings, CorrectionHandOff& correction, MotionHandOff& motion);

    void allocate(const FrameGeometry& geometry);
    // After the depth thread has ended.
    void release();

    // Host thread: hands the pair over unless one is pending, and wakes the
    // thread either way. True when the pair was taken.
    bool offer(const unsigned char* mainData, const unsigned char* auxData, int maskRotation,
               float focusDispThreshold, const std::vector<unsigned char>& frameUV);
    // Depth thread: every step of one pass, in order. A pass ends early,
    // keeping its pair, only once `stop` is set.
    void process(std::shared_ptr<const std::vector<unsigned char>> record);
    // Gives the pair back, so that the next frame is handed over.
    void releasePair();

    // In.
    DepthPairHandOff pair;
    FocusHandOff focus;
    // Out.
    MaskHandOff published;
    std::atomic<float> focusDisparity{16.0f};
    // From a pass's start until it publishes a mask.
    std::atomic<bool> busy{false};
    std::atomic<bool> stop{false};

    // Made by the depth thread once the GPU set-up has ended.
    void* dispHandle = nullptr;

    // Depth thread only; the tests look at them between passes.
    std::vector<unsigned char> padMainB;
    std::vector<float> disparityMap;
    std::vector<unsigned char> maskHistory;
    std::vector<float> rangeWeightLut;
    bool rectMapsBuilt = false, dispMapBuilt = false;
    // The correction the last pass applied.
    cv::Mat depthCorrection;

private:
    void takeSnapshot(DepthPass& pass);
    bool buildRectificationMaps(const DepthPass& pass);
    void orientForDisparity(int rotation);
    bool prepareDisparityInputs(DepthPass& pass);

    // focus_range.cpp
    void checkFocusRange(DepthPass& pass);

    // depth_refinement.cpp
    void refineDisparity(DepthPass& pass);
    void buildColourGuide(const DepthPass& pass);
    // The colour guide's size in fgsGuideOriented: turned with the output.
    static cv::Size orientedGuideSize(int maskRotation);
    void smoothDisparity(DepthPass& pass);

    // depth_mask.cpp
    bool produceMask(const DepthPass& pass, float level);
    void filterMaskOverTime(cv::Mat& mask);
    void smoothMask(const cv::Mat& mask, int maskRotation);
    void publishMask();
    void paceDepthPass(const DepthPass& pass);

    GpuSetup& gpu;
    PassSettings& settings;
    CorrectionHandOff& correction;
    MotionHandOff& motion;
    FrameGeometry geometry;

    std::vector<unsigned char> mainQuarter, mainSixteenth, auxQuarter, auxSixteenth;
    std::vector<unsigned char> rectMainWork, rectAuxWork, rectMainSmall, rectAuxSmall;
    std::vector<float> rectMainMapX, rectMainMapY, rectAuxMapX, rectAuxMapY;
    std::vector<float> dispMapX, dispMapY, dispFloatA, dispFloatB;
    // The main camera's parameters the forward maps were built from; the
    // reverse map of the disparity needs the same.
    MainRectification rectMain;
    std::vector<unsigned char> padMainA, padAuxA, padAuxB;
    std::vector<unsigned char> dispWorkA, dispWorkB;
    std::vector<float> dispHistory;
    std::vector<unsigned char> fgsGuideY, fgsGuideC1, fgsGuideC2, fgsMask, fgsMaskCopy;
    std::vector<unsigned char> fgsGuide, fgsGuideOriented, fgsGuideSmall;
    std::vector<unsigned char> fgsChromaA, fgsChromaB;
    std::vector<unsigned char> maskGridStack;
    cv::Mat identityMatrix;
    // A focus beyond the range is said once per engine.
    bool beyondRangeLogged = false;
};
