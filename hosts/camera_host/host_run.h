// One engine driven as the phone drives it: calibration and geometry first,
// then every frame at the preview's rate.
#pragma once

#include "host_input.h"
#include "pair_check.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <string>

namespace camera_host {

struct Run {
    int lastResult = 0;
    int framesFed = 0;
    // Whether a depth pass reported a focus disparity: until one does, the
    // result stays in the reset range and nothing is blurred.
    bool depthPassCompleted = false;
    // Whether the last output differs from the frame fed: a mask reached it.
    bool outputBlurred = false;
    cv::Mat input;   // the main frame as fed (sensor view), after the camera's chroma subsampling
    cv::Mat output;  // the last output frame (sensor view)
};

// How long after the first depth pass a run goes on while its output shows
// no blur: a mask that keeps every pixel sharp looks the same as none.
constexpr std::chrono::seconds kMaskPatience(5);

// Feeds `frames` frames; when no depth pass has completed by then, or its
// mask has not reached the output, goes on feeding until it has (or a
// patience runs out), so that the last frame shows the blur.
bool runBokeh(const Input& input, int frames, Run* run, std::string* error);

// The largest disparity the library sees in this input's pictures, in their
// pixels along the baseline.
double disparityRange(const Input& input);

// That range as the user reads it, such as "about 27 pixels of the 480 along
// the baseline (5.7%)", and what brings a pair within it.
std::string disparityRangeText(const Input& input);
extern const char* const kBringWithinRange;

// One line when a run's pair looks beyond that range (the focus result at
// its top, or the subject kept less detail than the background), saying what
// the range is; empty otherwise. For a pair too bare to be measured.
std::string rangeWarning(const Input& input, const Run& run, double subjectKept, double backgroundKept);

// What the run itself shows, in one line, or empty: for a pair the check
// could not measure, the range warning above; for one it measured, whatever
// it said, a run that kept no more detail in the subject than in the
// background.
std::string afterRunWarning(const Input& input, const Run& run, const PairCheck& check, double subjectKept,
                            double backgroundKept);

// The result range after rtbInitialize until the first depth pass.
inline bool inResetRange(int result) { return result >= -100 && result <= -96; }

}  // namespace camera_host
