// Region of interest and remap tables of one camera after stereo
// rectification (R and P of cv::stereoRectify for that camera).
//
// Sizes: w x h is the calibration size K is expressed in; w2 x h2 the
// centred window of it that the frames show; mapW x mapH the size of the
// frames that are remapped.
#pragma once

#include <opencv2/core.hpp>

// Bounding box, in the rectified image plane of P, of the whole view window.
// A box that cannot be computed (non-finite geometry) comes out empty.
void get_Roi(const cv::Mat& K, const cv::Mat& D, const cv::Mat& R, const cv::Mat& P, int w, int h, int w2, int h2,
             cv::Rect& roi);

// Remap tables of mapH x mapW 32-bit floats (made that shape with create
// semantics). forward: for each pixel of an image laid over roi, where to
// sample the camera frame (undistort and rectify). Not forward: for each
// pixel of the camera frame, where to sample an image laid over roi.
// D holds 5 coefficients (k1, k2, p1, p2, k3) or 8 (the rational model).
void cvt_matrice_to_remapping(const cv::Mat& K, const cv::Mat& D, const cv::Mat& R, const cv::Mat& P, int w, int h,
                              int mapW, int mapH, int w2, int h2, cv::Mat& mapX, cv::Mat& mapY, const cv::Rect& roi,
                              bool forward);

// Forward tables for the second camera laid over the first camera's
// rectified region: for each pixel of an image over roi in the plane of P,
// remove D1 (the first camera's lens), turn by R, add D2 and project with
// K2. K1 takes no part. Tables made mapH x mapW 32-bit floats.
void cvt_matrice_to_remapping_slave(const cv::Mat& K1, const cv::Mat& D1, const cv::Mat& K2, const cv::Mat& D2,
                                    const cv::Mat& R, const cv::Mat& P, int w, int h, int mapW, int mapH, int w2,
                                    int h2, cv::Mat& mapX, cv::Mat& mapY, const cv::Rect& roi);

// The forward table's mapping for one point of the output (fractional
// pixels allowed); D's first five coefficients are used.
void remap_image_points_ocv(const cv::Mat& K, const cv::Mat& D, const cv::Mat& R, const cv::Mat& P, int w, int h,
                            int mapW, int mapH, int w2, int h2, cv::Point2f in, cv::Point2f& out, const cv::Rect& roi);

// The first camera's rectification, which its reverse table needs later.
struct MainRectification {
    cv::Mat K, D, R, P;
    cv::Rect roi;
};

// Forward tables of both cameras of a calibration record (type 1), rectified
// at the second camera's calibration size and laid over the first camera's
// region. info holds the calibration sizes of the two cameras, then their
// view windows: w1, h1, w2, h2, vw1, vh1, vw2, vh2. The tables are made
// mainSize and auxSize (create semantics: tables of that shape keep their
// buffers). False, tables untouched, after a log line, when the record yields
// no parameters, its geometry no finite tables (a focal length or view
// window of 0 or not a number), or OpenCV refuses it (cameras at one place,
// a size below 0). main, when given, receives the first camera's
// rectification.
bool build_stereo_rectification_maps(const void* record, size_t size, const int info[8], cv::Size mainSize,
                                     cv::Mat& mainMapX, cv::Mat& mainMapY, cv::Size auxSize, cv::Mat& auxMapX,
                                     cv::Mat& auxMapY, MainRectification* main);
