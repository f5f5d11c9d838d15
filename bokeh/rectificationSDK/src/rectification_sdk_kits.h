// Entry points of the toolkit around the single-homography and calibrated
// kits: rectifying homographies from two images, from matched point lists or
// from a calibrated pair, and the check of an assembled dual-camera module.
// The uncalibrated ones run their kit over the process's matched-pairs
// record (no cache when there is none), so they run one at a time.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Estimates selected by the image entry point's method number.
enum RectificationMethod {
    kPartiallyCalibrated = 3,  // the uncalibrated kit with identity camera matrices
    kSingleHomography = 4,
    kCachedSingleHomography = 5,
};

// The selected estimate's status and score (0 success, negative failure);
// -1 for an unknown method, with H1, H2 and score untouched.
int get_rectification_mat_uncalibrated(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& H1, cv::Mat& H2,
                                       int method, double& score, int layout);
// 1 when H1 and H2 hold the single-homography estimate, else 0.
int get_rectification_mat_uncalibrated(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width,
                                       int height, cv::Mat& H1, cv::Mat& H2);
int get_rectification_mat_uncalibrated_zq_cali(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                               int width, int height, cv::Mat& H1, cv::Mat& H2);
// Rectifying homographies (single precision) of a calibrated pair; returns 1.
// Unsuitable matrices raise cv::Exception (H1 and H2 untouched): wrong shapes,
// and matrices that give no finite homography (a singular or non-finite
// camera matrix, a baseline of 0).
int get_rectification_mat_calibrated(const cv::Mat& K1, const cv::Mat& RT1, const cv::Mat& K2, const cv::Mat& RT2,
                                     cv::Mat& H1, cv::Mat& H2);

// Two BGR pictures (3 bytes a pixel, rows without gaps) of a module's
// cameras, worked on at most 1000 pixels wide: the share of matched pairs a
// single homography aligns, the second camera's rotation angles (degrees)
// and translation against the first (1e8 where not computed). Returns -1 for
// a null picture, a size of 0 or less, a working height of 0 or a real
// parameter of 0 or less; else the single-homography status (0, -2, -3).
int check_dualcam(unsigned char* img1, int, int width1, int height1, unsigned char* img2, int, int width2,
                  int height2, float param1, float param2, float& score, float& angle1, float& angle2,
                  float& angle3, float& translation1, float& translation2, float& translation3);

// The size check_dualcam works at for a first picture of width x height
// (the width at most 1000, the aspect kept), and the camera matrix it
// assumes at that size for both cameras.
cv::Size dualcam_working_size(int width, int height);
cv::Matx33d dualcam_camera_matrix(cv::Size working);
