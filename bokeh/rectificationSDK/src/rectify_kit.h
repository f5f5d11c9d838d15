// The rectification toolkit's kit for a fully calibrated camera pair: from
// each camera's 3x3 camera matrix and 3x4 extrinsic matrix [R|t] it computes
// one rectifying homography per image that makes the two image planes
// coplanar with row-aligned epipolar lines. A kit lives for one call.
#pragma once

#include <opencv2/core.hpp>

class rectifyKit {
public:
    rectifyKit();
    // The extrinsic matrices are formed as [R|t] from the given parts.
    rectifyKit(const cv::Mat& K1, const cv::Mat& R1, const cv::Mat& t1, const cv::Mat& K2, const cv::Mat& R2,
               const cv::Mat& t2);
    rectifyKit(const cv::Mat& K1, const cv::Mat& RT1, const cv::Mat& K2, const cv::Mat& RT2);

    // Fills H1 and H2 (3x3, single precision). Inputs of any real element
    // type are worked on as single-precision copies; a camera matrix that is
    // not 3x3 or an extrinsic matrix that is not 3x4 (also a kit built
    // without them) raises cv::Exception, and so do matrices that give no
    // finite homography (a singular or non-finite camera matrix or rotation,
    // a baseline of 0), after a log line.
    void calibrated_rectify();

    // Shared with the caller and never written into; R1 and R2 are replaced
    // by the rotations of the extrinsic matrices.
    cv::Mat K1, R1, t1;
    cv::Mat K2, R2, t2;
    cv::Mat RT1, RT2;
    cv::Mat H1, H2;
};
