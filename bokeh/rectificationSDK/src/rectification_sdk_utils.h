// Free helpers the rectification toolkit offers its users beside the
// engine's road: its version, a focus-motor correction of a camera matrix,
// and keypoints of two images matched into point lists.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

std::string get_rectificationsdk_version();

// out = K with `motor` added to both focal lengths, in K's type. Returns 0;
// -1 with a log line, out untouched, for a K that is not one channel of at
// least 2x2 (nowhere to add) or a result that is not finite.
int adjust_camera_paras_with_motordata(const cv::Mat& K, float motor, cv::Mat& out);

// Grid keypoints of both images matched within a fifth of the image either
// way; pts1 and pts2 are replaced only when a match was found. Returns -1
// (lists untouched) when the images hold different numbers of pixels, else 0.
int detect_and_match_keypoints(const cv::Mat& img1, const cv::Mat& img2, std::vector<cv::Point2f>& pts1,
                               std::vector<cv::Point2f>& pts2);
