// Stereo calibrations as OpenCV's users keep them: the FileStorage file
// (YAML, XML or JSON) that a cv::stereoCalibrate program writes, with the two
// camera matrices, their distortion coefficients and R, T.
#pragma once

#include "calib_record_builder.h"

#include <optional>
#include <string>
#include <vector>

namespace camera_host {

// True when `content` looks like a FileStorage file rather than a binary
// module record.
bool looksLikeFileStorage(const std::string& content);

// Reads K1, D1, K2, D2, R, T from a FileStorage file's content, under any of
// the usual names (M1/D1/M2/D2/R/T, K1/D1/K2/D2/R/T or
// cameraMatrix1/distCoeffs1/cameraMatrix2/distCoeffs2/R/T), with 4, 5, 8, 12
// or 14 distortion coefficients each. Several contents are read as one file:
// a calibration program may write the intrinsics and the extrinsics apart.
// On failure returns false with one line naming what was expected.
bool readOpenCvStereoCalibration(const std::vector<std::string>& contents,
                                 camera_scene::StereoCalibration* calibration, std::string* error);
bool readOpenCvStereoCalibration(const std::string& content, camera_scene::StereoCalibration* calibration,
                                 std::string* error);

// The picture size the calibration was made at, where a content states it as
// `imageSize` (as cv::FileStorage writes a cv::Size: width, height); none
// where none does. False, with one line, for an `imageSize` that is not two
// positive whole numbers.
bool readCalibratedPictureSize(const std::vector<std::string>& contents, std::optional<cv::Size>* size,
                               std::string* error);

// The distortion terms of `calibration` that are not zero and that the module
// record cannot carry (it keeps k1, k2 and k3), as one phrase such as
// "p1, p2 of the main camera and k4 of the auxiliary camera"; empty when
// there are none.
std::string termsTheRecordDrops(const camera_scene::StereoCalibration& calibration);

// Writes a calibration in that form (K1, D1, K2, D2, R, T), as a user's
// calibration program would.
void writeOpenCvStereoCalibration(const std::string& path, const camera_scene::StereoCalibration& calibration);

// The calibration of an upright side-by-side pair of `pictureSize`, expressed
// for the same pictures turned a quarter clockwise, as the phone's sensors lie:
// the camera frames turn with the pictures, so that the baseline along x
// becomes one along y.
camera_scene::StereoCalibration turnedClockwise(const camera_scene::StereoCalibration& calibration,
                                                cv::Size pictureSize);

}  // namespace camera_host
