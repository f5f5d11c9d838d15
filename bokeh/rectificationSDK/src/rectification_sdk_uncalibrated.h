// Entry points of the toolkit around the uncalibrated kit: how far the rows
// of two images disagree, and rectifying homographies from images or matched
// pairs, with identity or given camera matrices. Each call runs one kit over
// the process's matched-pairs record (no cache when there is none).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Matched pairs whose rows differ by more than 2 pixels, and a report on
// standard output; -1 after a log line when the images differ in size or
// type, or yield no matched pair (empty or featureless pictures).
int get_mismatched_points(const cv::Mat& img1, const cv::Mat& img2);

// 1 when H1 and H2 hold rectifying homographies, 0 when they are the
// identity because no usable estimate was found, or (after a log line) when
// OpenCV refuses the camera matrices.
int get_rectification_mat_uncalibrated_old(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width,
                                           int height, cv::Mat& H1, cv::Mat& H2);
int get_rectification_mat_intrinsic_calibrated(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& K1, cv::Mat& K2,
                                               cv::Mat& H1, cv::Mat& H2);
int get_rectification_mat_intrinsic_calibrated(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                               int width, int height, cv::Mat& K1, cv::Mat& K2, cv::Mat& H1,
                                               cv::Mat& H2);

// The row window the mismatch check matches within, for a second image of
// cols x rows: (dxMin, dxMax, dyMin, dyMax).
cv::Vec4i mismatch_search_window(int cols, int rows);
