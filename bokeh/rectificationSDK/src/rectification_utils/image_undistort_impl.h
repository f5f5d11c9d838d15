// Undistortion from a lens table: rows of (normalised radius, distortion in
// percent) in ascending radius, as some lens suppliers describe a lens. The
// lens is taken as symmetric about the image centre.
#pragma once

#include <opencv2/core.hpp>

// Remap tables (32-bit float, already allocated at the image's size) for a
// lens table of n rows. scale turns pixel offsets from the centre into
// normalised x and y. direction true: the tables undistort (sample the
// distorted image); false: they distort. A radius beyond the table's last
// row samples (-1, -1), outside the image. Empty or unequal tables raise an
// OpenCV assertion. Returns 1, or 0 after a log line for a null or empty
// table, a null scale, tables that are not single-channel float, or a table
// that leaves entries that are not finite (their values are then unusable).
int get_undistort_map_impl(cv::Mat& mapX, cv::Mat& mapY, float table[][2], int n, float* scale, bool direction);

// dst = src remapped through such tables (bilinear, border 0). Returns 1, or
// 0 as get_undistort_map_impl.
int undistort_image_impl(const cv::Mat& src, cv::Mat& dst, float table[][2], int n, float* scale, bool direction);

// Entry points of a GPU path that was never built; they do nothing.
void init_rectification_cl();
void init_rectification_fromstr_cl(const void* binary, int size, const char* options);
void rectification_init_cl(int width, int height, int type);
void createbuf_rectification_cl(int width, int height, int type);
void release_rectification_cl();
