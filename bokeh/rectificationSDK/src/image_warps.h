// Perspective warps by a homography estimated at another image size.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Remap tables (h x w, CV_32F) that warp a w x h image by H, where H is
// expressed in pixels of a hW x hH model size; made with create semantics.
// direct false: the tables sample through inv(H), so the image content
// moves by H. direct true: they sample through H.
// margin (1 x 4, CV_32S: left, top, right, bottom) receives the widths of the
// bands along the output's edges that the warped image leaves empty.
void cvt_homography_to_remapping(const cv::Mat& H, int hW, int hH, int w, int h, cv::Mat& mapX, cv::Mat& mapY,
                                 cv::Mat& margin, bool direct);

// dst (h x w, src's type) = src warped by H given at hW x hH; bilinear,
// border 0. With flip the warp is applied to the upside-down image and the
// result turned upright again. The other flag is accepted and not used.
// Where OpenCV refuses the warp (an empty src, a size of 0 or less, H not a
// 3x3 float matrix) dst is released after a log line.
void transform_image(const cv::Mat& src, const cv::Mat& H, cv::Mat& dst, int hW, int hH, int w, int h, bool unused,
                     bool flip);

// The same warp at src's own size, computed by cv::warpPerspective; refused
// as above.
void transform_image(const cv::Mat& src, const cv::Mat& H, cv::Mat& dst);

// The tables' mapping evaluated at given points of a w x h image: each point
// goes to the hW x hH model size, through inv(H) (H when direct) and back.
// out takes the size of pts.
void remap_image_points(std::vector<cv::Point2f> pts, cv::Mat& H, std::vector<cv::Point2f>& out, int hW, int hH,
                        int w, int h, bool direct);
