// Motion tracking, on the host thread: how far the scene has moved since the
// frame of the blur mask in use, up to the newest frame (for the blur stage)
// and up to the frame handed to the depth pass (for the pass's mask history).
#pragma once

#include "depth_pass.h"
#include "frame_geometry.h"
#include "motion_list.h"

#include <cstdint>
#include <vector>

struct fcvPyramidLevel_v2;

class MotionTracker {
public:
    static constexpr int maxCorners = 1000, fastBarrier = 70, fastBorder = 10, pyramidLevels = 1;

    void allocate(const FrameGeometry& geometry);
    void release();

    // The frame tracked next is the one just handed to the depth pass.
    void markDepthFrame();
    // The depth pass has published a mask of that frame: the blur stage's
    // window starts there.
    void startWindowAtDepthFrame();
    // One frame's luma (packed, frame size): tracks the corners kept on the
    // part of the scene the newest published mask marks at the focus level.
    void track(const std::vector<unsigned char>& frameY, MaskHandOff& published);

    // Out: the motion over the blur stage's window, half-size pixels.
    float motionX = 0, motionY = 0;
    // Out: the motion up to the frame handed to the depth pass, for the pass.
    MotionHandOff toDepthFrame;

    // The motion history, and how many points the last frame tracked.
    List* motionList = nullptr;
    int trackCount = 0;

private:
    void detectCorners(MaskHandOff& published);

    FrameGeometry geometry;
    unsigned char* curImage = nullptr;  // thirdWidth x thirdHeight, fcvMemAlloc
    unsigned char* prevImage = nullptr;
    fcvPyramidLevel_v2* prevPyramid = nullptr;  // pyramidLevels records
    fcvPyramidLevel_v2* curPyramid = nullptr;
    std::vector<uint32_t> cornerList;  // maxCorners (x, y) pairs
    float trackPts[25 * 2] = {};
    float trackOrigins[25 * 2] = {};
    float trackOut[25 * 2] = {};
    int trackStatus[25] = {};
    int frameIndex = 0;
};

// Takes at most 25 of the n kept corners (x, y pairs), evenly spaced, into
// points and origins; returns how many.
int selectTrackedPoints(const float* kept, int n, float* points, float* origins);
