// A stereo scene of known geometry, as the phone's two rear cameras would see
// it: a textured figure in front of a textured background, framed by the
// main camera and by an auxiliary camera mounted below it, so that every
// point appears higher up in the auxiliary frame, the nearer the higher.
#pragma once

#include "calib_record_builder.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace camera_scene {

struct SceneParams {
    cv::Size size{1440, 1080};
    // How many pixels higher up the auxiliary frame shows the figure and
    // the background than the main frame does.
    float subjectShift = 40.0f;
    float backgroundShift = 8.0f;
    uint64_t seed = 1;
    // The figure's texture: smooth noise, or a pattern that repeats down the
    // frame's columns, along the baseline, every two cells of `patternCell`
    // pixels: a subject a matcher may match to a repeat of itself.
    enum class Texture { noise, checkerboard, stripes };
    Texture subjectTexture = Texture::noise;
    int patternCell = 16;
    // Standard deviation of the pixel noise each frame gets of its own, in
    // grey levels.
    double pixelNoise = 0.0;
};

struct StereoFrames {
    cv::Mat main;  // 8-bit BGR
    cv::Mat aux;   // 8-bit BGR
    // 8-bit masks of the main frame, 255 inside: the figure and the
    // background, both clear of the outline, where a blur mask is soft.
    cv::Mat subject;
    cv::Mat background;
    cv::Rect focus;  // a focus rectangle on the figure, main-frame pixels
};

// A scene taller than 1080 rows is drawn at 1080 rows and enlarged: the same
// scene, as everything in it scales with the frame's height.
StereoFrames renderStereoFrames(const SceneParams& params);

// The scene of `size` with the figure at `subjectDisparity` and the
// background at `backgroundDisparity` (as the depth pass sees them; it finds
// up to 15), with the module record of a camera pair that sees it so: the
// auxiliary camera as far below the main one as puts the figure 1.5 m away.
struct CalibratedScene {
    StereoFrames frames;
    std::vector<uint8_t> calibration;
};
CalibratedScene renderCalibratedScene(cv::Size size, double subjectDisparity, double backgroundDisparity);

// Smooth noise summed over several cell sizes (in pixels) and spread over
// [0, 1], 32-bit float: structure at every scale a matcher or a corner
// detector looks at, and no pixel noise. The scenes' textures all come from
// here.
cv::Mat layeredNoise(cv::Size size, cv::RNG& rng, std::initializer_list<int> cells);

// The frame shift that the library's depth pass, which matches a frame's
// height at about 262 rows, sees as `disparity`.
float shiftForDisparity(int frameHeight, double disparity);

// How much of the fine detail of `before` is left in `after` within a region
// (8-bit mask): 1 for an untouched image, near 0 for a heavily blurred one.
// Colour images are compared by their grey levels.
double detailKept(const cv::Mat& before, const cv::Mat& after, const cv::Mat& region);

// Two identical ideal cameras framing `size` (focal length `focal` pixels,
// principal point at the centre, no distortion, no rotation), the auxiliary
// one `baseline` below the main one.
StereoCalibration verticalStereoPair(cv::Size size, double focal, double baseline);

// The camera frame layout: `height` rows of Y, then height / 2 rows of
// interleaved V, U pairs, all `width` bytes wide. Width and height even.
cv::Mat toSemiPlanar(const cv::Mat& bgr);
cv::Mat fromSemiPlanar(const cv::Mat& semiPlanar);

}  // namespace camera_scene
