// Builds calibration records (the module's type-1 record and the type-2
// record of 64-bit matrices) from known camera parameters, so that tests and
// the demo programs can calibrate a generated stereo scene consistently.
// Bytes the parser must not read hold a fixed non-zero pattern.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera_scene {

// K1, D1, K2, D2, R, T as the library holds them (CV_64F; R and T take the
// second camera into the frame of the first).
struct StereoCalibration {
    cv::Mat K1, D1, K2, D2, R, T;
};

// Two identical cameras of size `image` with focal length `focal` and the
// principal point at the centre, no distortion, no rotation, the second
// camera `baseline` along x from the first (T = (-baseline, 0, 0)).
StereoCalibration ideal_stereo_pair(cv::Size image, double focal, double baseline);

// R = Rz(a2) Ry(a1) Rx(a0) and back.
cv::Mat rotation_from_angles(const cv::Vec3d& angles);
cv::Vec3d rotation_angles(const cv::Mat& R);

// A type-1 record of `size` bytes (at least 240). It holds per camera one
// focal length (K(0,0)), a whole-pixel principal point, k1, k2 and k3 (D(0),
// D(1), D(4)), and R as three angles, all in single precision.
std::vector<uint8_t> build_otp_calib_record(const StereoCalibration& calib, int32_t version = 1, size_t size = 240);

// What a type-1 record built from calib gives back when parsed, up to the
// single-precision trigonometry of the rotation.
StereoCalibration otp_representable(const StereoCalibration& calib);

// Image sizes of a type-2 record older than version 1.03: K2 is stored as
// measured at `measured` and is to be expressed at `expressed`.
struct MatricesRecordSizes {
    cv::Size measured;
    cv::Size expressed;
};

// A type-2 record: the matrices stored as given (D1, D2 with 5 coefficients
// below version 3, 8 from 3 on), the sizes only below version 1.03.
std::vector<uint8_t> build_matrices_calib_record(const StereoCalibration& calib, float version,
                                                 const MatricesRecordSizes& sizes = {});

}  // namespace camera_scene
