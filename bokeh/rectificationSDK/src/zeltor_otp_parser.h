// Parser of the camera module's factory calibration record (the "OTP"
// record): focal lengths, principal points and radial distortion of both
// cameras, and the rotation and translation of the second camera relative
// to the first.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zeltor {

// Bytes an OTP record must hold: its last field ends there.
constexpr size_t otp_record_size = 240;

struct otp_calib_data {
    int32_t left_center_x;
    int32_t left_center_y;
    int32_t right_center_x;
    int32_t right_center_y;
    float left_focal;
    float right_focal;
    float left_distortion[3];
    float right_distortion[3];
    float rotation[3];
    float translation[3];
    int32_t version;
};

// Where each item sits in the record and whether it is stored least
// significant byte first.
extern const int32_t _version_offset;
extern const bool _version_low_end_first;
extern const int32_t _left_focal_offset;
extern const bool _left_focal_low_end_first;
extern const int32_t _left_center_offset;
extern const bool _left_center_low_end_first;
extern const int32_t _left_distortion_offset;
extern const bool _left_distortion_low_end_first;
extern const int32_t _right_focal_offset;
extern const bool _right_focal_low_end_first;
extern const int32_t _right_center_offset;
extern const bool _right_center_low_end_first;
extern const int32_t _right_distortion_offset;
extern const bool _right_distortion_low_end_first;
extern const int32_t _translation_offset;
extern const bool _translation_low_end_first;
extern const int32_t _rotation_offset;
extern const bool _rotation_low_end_first;

// True when the host stores the most significant byte first. Every parse
// writes the same value, hence atomic: two threads may parse at once.
extern std::atomic<bool> system_big_endian_flag;

// Sets the host order to low end first; returns 0.
int check_big_endian();

// Values at p, byte-reversed when their stored order is not the host's.
int16_t convert_byte2_to_short(const unsigned char* p, bool low_end_first);
float convert_byte4_to_float(const unsigned char* p, bool low_end_first);
double convert_byte8_to_double(const unsigned char* p, bool low_end_first);

// Fills data from a record of size bytes. Returns 1, or 0 (data untouched)
// when the record is shorter than otp_record_size.
int read_calib_data(const unsigned char* record, size_t size, otp_calib_data& data);

// K1, K2: 3x3; D1, D2: 5x1 (k1, k2, 0, 0, k3); R: 3x3 = Rz(a2) Ry(a1) Rx(a0);
// T: 3x1; all CV_64F. Returns 1, or 0 with the outputs untouched when the
// record is shorter than otp_record_size.
int get_camera_paras(const void* record, size_t size, cv::Mat& K1, cv::Mat& D1, cv::Mat& K2, cv::Mat& D2,
                     cv::Mat& R, cv::Mat& T);

}  // namespace zeltor
