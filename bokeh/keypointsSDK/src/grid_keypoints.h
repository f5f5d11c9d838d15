// The pieces of grid keypoint detection that callers do not see but tests do.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

struct GridCell {
    int row;
    int col;
};

// The cells of a gridRows x gridCols grid along its anti-diagonals, turning
// at the edges, from (0, 0). Each cell is a neighbour of the one before, so a
// threshold tuned on one still suits the next.
std::vector<GridCell> zigzag_cell_order(int gridRows, int gridCols);

// How much to change the FAST threshold after a detection at threshold found
// count corners in a cell whose target is target corners: positive when there
// were more than 10 % too many, negative when fewer than a tenth of the target
// (less 10 %), 0 to keep the threshold.
int fast_threshold_step(int count, int target, int threshold);

// cv::FAST, 9 of 16 with non-maximum suppression. cv::FAST wraps thresholds
// outside 0..255 around and then finds noise, so the threshold is clamped
// here; the adaptation keeps working on the unclamped value.
void detect_fast_corners(const cv::Mat& grey, std::vector<cv::KeyPoint>& kps, int threshold);
