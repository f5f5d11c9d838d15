/*
 * Fills the two cameras' matrices, distortion vectors, rotation and translation from a calibration
 * byte record. Records of type calib_record_otp are passed whole to zeltor::get_camera_paras once
 * they hold otp_record_size bytes. calib_record_matrices records start with a float version that
 * selects their length and layout. Null or short records log an Android error and return -1;
 * otherwise 0 is returned.
 */
#include "camera_paras.h"

#include "zeltor_otp_parser.h"

#include <android/log.h>

#include <cstdint>
#include <cstring>

namespace {

const char kTag[] = "rect_debug";

// Layout of the record of 64-bit matrices.
constexpr size_t kRotationOffset = 28;
constexpr size_t kTranslationOffset = 100;
constexpr size_t kK1Offset = 124;
constexpr size_t kK2Offset = 196;
constexpr size_t kD1Offset = 268;
constexpr size_t kD2OffsetFive = 308;
constexpr size_t kD2OffsetEight = 380;
// Offsets are of row-major doubles: R is 3 x 3 (28..100), T is 3 x 1, K1 and K2 are 3 x 3, D1 and
// D2 hold 5 or 8 doubles, and four int32 image sizes sit at 420.
constexpr size_t kSizesOffset = 420;

// Records older than this give K2 at another image size than the one it is
// used at, with both sizes stored.
constexpr double kRescaledBelowVersion = 1.03;

// Worked sizes: a version below 1.03 needs 420 + 16 = 436 bytes, one below 3.0 needs 308 + 40 =
// 348, and any other needs 380 + 64 = 444. A NaN version fails both tests and takes the last size.
size_t matrices_record_size(float version)
{
    if (static_cast<double>(version) < kRescaledBelowVersion)
        return kSizesOffset + 4 * sizeof(int32_t);
    if (version < 3.0f)
        return kD2OffsetFive + 5 * sizeof(double);
    return kD2OffsetEight + 8 * sizeof(double);
}

// Offsets such as 28 are not multiples of 8, so doubles are copied with memcpy instead of read
// through a cast pointer that could be misaligned.
void fill_from_bytes(const unsigned char* record, size_t offset, int rows, int cols, cv::Mat& out)
{
    out.create(rows, cols, CV_64F);
    out.setTo(0);
    for (int r = 0; r < rows; ++r)
        std::memcpy(out.ptr<double>(r), record + offset + r * cols * sizeof(double), cols * sizeof(double));
}

int32_t read_int32(const unsigned char* p)
{
    int32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// For row 0 this divides elements (0,0) and (0,2); for row 1, elements (1,1) and (1,2).
void divide_focal_and_centre(cv::Mat& K, int row, double by)
{
    K.at<double>(row, row) /= by;
    K.at<double>(row, 2) /= by;
}

// K2 was measured at (wa, ha) and is wanted at (wb, hb). A zero size makes
// the scale meaningless; that axis is then left as stored.
void rescale_second_camera(const unsigned char* record, cv::Mat& K2)
{
    const int32_t wa = read_int32(record + kSizesOffset);
    const int32_t ha = read_int32(record + kSizesOffset + 4);
    const int32_t wb = read_int32(record + kSizesOffset + 8);
    const int32_t hb = read_int32(record + kSizesOffset + 12);
    // Example: wa = 4000 and wb = 2000 give a factor of 2, so an (0,0) of 3000 becomes 1500 and an
    // (0,2) of 2000 becomes 1000; each axis is handled on its own.
    if (wa != 0 && wb != 0)
        divide_focal_and_centre(K2, 0, static_cast<double>(wa) / wb);
    if (ha != 0 && hb != 0)
        divide_focal_and_centre(K2, 1, static_cast<double>(ha) / hb);
    if (wa == 0 || wb == 0 || ha == 0 || hb == 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "calibration image sizes %dx%d to %dx%d hold a zero, not rescaled",
                            wa, ha, wb, hb);
}

void parse_matrices_record(const unsigned char* record, float version, cv::Mat& K1, cv::Mat& D1, cv::Mat& K2,
                           cv::Mat& D2, cv::Mat& R, cv::Mat& T)
{
    const bool fiveCoefficients = version < 3.0f;
    const int coefficients = fiveCoefficients ? 5 : 8;
    fill_from_bytes(record, kRotationOffset, 3, 3, R);
    fill_from_bytes(record, kTranslationOffset, 3, 1, T);
    fill_from_bytes(record, kK1Offset, 3, 3, K1);
    fill_from_bytes(record, kK2Offset, 3, 3, K2);
    fill_from_bytes(record, kD1Offset, coefficients, 1, D1);
    fill_from_bytes(record, fiveCoefficients ? kD2OffsetFive : kD2OffsetEight, coefficients, 1, D2);
    // Only records below version 1.03 are read for the size fields, matching the longer record
    // length required of them.
    if (static_cast<double>(version) < kRescaledBelowVersion)
        rescale_second_camera(record, K2);
}

void log_short_record(int type, size_t size, size_t needed)
{
    __android_log_print(ANDROID_LOG_ERROR, kTag, "calibration record of type %d too short: %zu bytes, needs %zu", type,
                        size, needed);
}

}  // namespace

int get_camera_paras_from_buffer(int type, const void* record, size_t size, cv::Mat& K1, cv::Mat& D1, cv::Mat& K2,
                                 cv::Mat& D2, cv::Mat& R, cv::Mat& T)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    if (type == calib_record_otp) {
        if (bytes == nullptr || size < zeltor::otp_record_size) {
            // A null pointer is logged as a size of 0.
            log_short_record(type, bytes ? size : 0, zeltor::otp_record_size);
            return -1;
        }
        zeltor::get_camera_paras(bytes, size, K1, D1, K2, D2, R, T);
    } else if (type == calib_record_matrices) {
        if (bytes == nullptr || size < sizeof(float)) {
            log_short_record(type, bytes ? size : 0, sizeof(float));
            return -1;
        }
        float version;
        // The version is copied out rather than cast, for the same alignment reason, and the
        // length is checked against it before any matrix is read.
        std::memcpy(&version, bytes, sizeof(version));
        const size_t needed = matrices_record_size(version);
        if (size < needed) {
            log_short_record(type, size, needed);
            return -1;
        }
        parse_matrices_record(bytes, version, K1, D1, K2, D2, R, T);
    }
    return 0;
}
