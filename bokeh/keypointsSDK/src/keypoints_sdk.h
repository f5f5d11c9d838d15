// Keypoints spread over a grid and matched between two rectified images:
// detection, matching inside a row window, and the matched point pairs.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

// FAST corners found cell by cell over a gridRows x gridCols grid, with a
// threshold that adapts from cell to cell so that each cell yields about
// ratio of its area. detector is accepted for the callers' sake; FAST is
// always used. Returns the keypoint count, or -1 when there is none.
int detect_keypoints_in_grids(const cv::Mat& img, std::vector<cv::KeyPoint>& kps, int gridRows,
                              int gridCols, float ratio, const std::string& detector);

// Matches kps1 of img1 against kps2 of img2 and appends the mutual best
// matches to matches. Both lists are sorted by y and lose the keypoints too
// near the border to be described; pass them as they are afterwards to
// extract_matched_points. descriptor is accepted for the callers' sake: the
// 32-byte BRIEF descriptor is always used. Returns the size of matches, or -1
// when it is empty, the images differ in size, or (after a line on standard
// output) they are not of 1 or 3 channels.
int match_keypoints(const cv::Mat& img1, const cv::Mat& img2, std::vector<cv::KeyPoint>& kps1,
                    std::vector<cv::KeyPoint>& kps2, std::vector<cv::DMatch>& matches, int dxMin,
                    int dxMax, int dyMin, int dyMax, const std::string& descriptor,
                    const std::string& matcher);

// Matches two keypoint lists of a rectified pair, each sorted by y and lying
// inside an image of rows rows: only keypoints within rows [dyMin, dyMax] and
// columns +-dxMax of each other are compared, by the number of differing
// descriptor bytes. A match needs a ratio test both ways and mutual best
// candidates. matcher and dxMin are not consulted. Appends to matches.
void scanline_matching(cv::Ptr<cv::DescriptorMatcher>& matcher,
                       const std::vector<cv::KeyPoint>& kps1,
                       const std::vector<cv::KeyPoint>& kps2, const cv::Mat& desc1,
                       const cv::Mat& desc2, std::vector<cv::DMatch>& matches, int rows, int dxMin,
                       int dxMax, int dyMin, int dyMax);

// The matches as two parallel point lists; with no match both stay as they are.
void extract_matched_points(const std::vector<cv::KeyPoint>& kps1,
                            const std::vector<cv::KeyPoint>& kps2,
                            const std::vector<cv::DMatch>& matches, std::vector<cv::Point2f>& pts1,
                            std::vector<cv::Point2f>& pts2);

// Ascending order by y.
int compare_keypoint_byY(const cv::KeyPoint& a, const cv::KeyPoint& b);
