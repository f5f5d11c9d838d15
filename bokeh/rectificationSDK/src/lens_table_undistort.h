// Undistortion from a lens table with a field of view: the entry points
// over rectification_utils/image_undistort_impl.
#pragma once

#include <opencv2/core.hpp>

// table holds n rows of (radius, percent); fov scales the normalisation in x
// and y. Both return 0 after logging why when the input is unusable (an
// empty image or tables, tables of unequal size or not single-channel float,
// n <= 0, a null table, a table entry or field of view that is not finite, a
// zero field of view), else the implementation's result.
int undistort_image_ldt(const cv::Mat& src, cv::Mat& dst, float table[][2], int n, const float* fov,
                        bool direction);
int get_undistort_map_ldt(cv::Mat& mapX, cv::Mat& mapY, float table[][2], int n, const float* fov, bool direction);
