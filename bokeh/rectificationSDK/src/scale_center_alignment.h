// Fits the small vertical scale and offset that the factory calibration of a
// camera pair drifts into, from keypoints matched between the two rectified
// images, and returns it as the correction matrix
//   [[s, 0, (1 - s) * cols / 2], [0, s, t], [0, 0, 1]]
// (64-bit floats, cols of the second image) that maps the second image onto
// the first: y1 = s * y2 + t.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Results of adjust_scale_and_center_accurate; H is the identity unless a fit
// was accepted.
constexpr int kScaleCenterAccepted = 0;
constexpr int kScaleCenterTooFewPairs = -1;
constexpr int kScaleCenterNoFit = -2;

// The fit needs at least this many matched pairs.
constexpr int kScaleCenterMinPairs = 50;

// img1, img2: the first and second rectified images, 8-bit, equal size and
// type (a three-channel pair is taken as grey). Empty or unequal images, and
// images of another type (16-bit, float, four channels), give
// kScaleCenterTooFewPairs after a log line. With shift, H also moves the
// second image left so that the smallest sampled horizontal disparity above
// -10 becomes 0.
int adjust_scale_and_center_accurate(cv::Mat& img1, cv::Mat& img2, cv::Mat& H, bool shift);

// The fit of adjust_scale_and_center_accurate on given matched pairs, two
// lists of equal length (pair k is pts1[k] in the first image, pts2[k] in the
// second, whose width is cols): ten least-squares fits of 50 pairs drawn with
// AlignmentRandom, each scored on every pair; the best one with more than 70 %
// of the pairs within one pixel is kept. Same results and H as above; lists
// of unequal length give kScaleCenterNoFit after a log line.
int fit_scale_and_center(const std::vector<cv::Point2f>& pts1,
                         const std::vector<cv::Point2f>& pts2, int cols, cv::Mat& H, bool shift);

// An older form of the same fit on the patch matcher's pairs, with a looser
// acceptance and draws from the process's lrand48 sequence. Returns -1 with
// fewer than kScaleCenterMinPairs pairs or images refused as above (H the
// identity), else 0.
int adjust_scale_and_center(cv::Mat& img1, cv::Mat& img2, cv::Mat& H);

// The accurate fit's own random sequence: each instance starts where
// srand48(0) puts the process's generator and draws as lrand48 does, but on a
// state of its own (nrand48), so that every fit on the same images is the same
// whatever else draws from lrand48.
class AlignmentRandom {
public:
    AlignmentRandom();
    long next();

private:
    unsigned short state_[3];
};
