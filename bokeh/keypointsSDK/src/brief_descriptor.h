// BRIEF: a 32-byte binary descriptor of a keypoint's neighbourhood, 256
// comparisons of box-smoothed intensities at point pairs drawn once from a
// fixed seed; no orientation. OpenCV ships its BRIEF extractor in a contrib
// module that the OpenCV we build against lacks, so we carry our own.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

constexpr int kBriefBytes = 32;
// Side of the square around a keypoint in which the point pairs lie.
constexpr int kBriefPatchSize = 48;
// Side of the box over which each compared intensity is averaged.
constexpr int kBriefKernelSize = 9;
// Keypoints nearer to a border than this have no room for patch and box.
constexpr int kBriefBorder = kBriefPatchSize / 2 + kBriefKernelSize / 2;

// Describes each keypoint of an 8-bit single-channel image. Keypoints too
// near the border are removed from kps, the others keep their order; row k of
// descriptors (kBriefBytes bytes) then describes kps[k].
void compute_brief_descriptors(const cv::Mat& grey, std::vector<cv::KeyPoint>& kps,
                               cv::Mat& descriptors);
