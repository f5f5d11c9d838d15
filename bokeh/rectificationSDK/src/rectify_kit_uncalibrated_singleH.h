// The rectification toolkit's kit that aligns an uncalibrated camera pair by
// warping the second image only: H1 is the identity and H2 is a projective
// least-squares fit that puts the second image's points on their matches'
// rows (cameras side by side) or columns (one above the other), found on
// random samples, then sheared back to the image's aspect and shifted so that
// the smallest disparity two pairs agree on is 0. The cached estimate keeps
// the good pairs and H2 in the matched-pairs cache (the process's record or a
// cache file) for the next call. A kit lives for one call.
//
// The layout flag every estimator takes last: non-zero for cameras side by
// side (rows aligned, disparities along x), zero for one above the other
// (columns aligned, disparities along y). Homographies are 3x3 doubles.
#pragma once

#include "zq_calib_file_util.h"

#include <opencv2/core.hpp>

#include <vector>

class rectifyKitUncalibratedSingleH {
public:
    rectifyKitUncalibratedSingleH();
    explicit rectifyKitUncalibratedSingleH(const char* path);
    explicit rectifyKitUncalibratedSingleH(ZqCalibParas* record);
    rectifyKitUncalibratedSingleH(const rectifyKitUncalibratedSingleH&) = delete;
    rectifyKitUncalibratedSingleH& operator=(const rectifyKitUncalibratedSingleH&) = delete;

    void init();
    double get_score() const { return score; }

    // 0 aligned; -2 fewer than 100 pairs or lists of unequal length (outputs
    // untouched); -3 the best share of aligned pairs is below 0.6, or the
    // sheared fit is not finite (a width or height of 0) (H1 the identity, H2
    // the best unsheared fit, empty when none aligned a pair).
    int get_transform_mat_partialcalibrated(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width,
                                            int height, cv::Mat& H1, cv::Mat& H2, int layout);

    // The best share of aligned pairs over `trials` random samples of
    // `sampleSize` pairs; H1 the identity, H2 the best fit (empty when no
    // trial aligned a pair, or no trial could run).
    double get_Hy(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& H1, cv::Mat& H2, int width,
                  int height, int trials, int sampleSize, int layout);
    // Least-squares fits of one sample: y1 (or x1) as a projective function
    // of (x2, y2). Width and height are not used. Return 0.
    int get_Hy_single_trial(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width, int height,
                            cv::Mat& H1, cv::Mat& H2);
    int get_Hx_single_trial(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width, int height,
                            cv::Mat& H1, cv::Mat& H2);
    // Pairs that H puts within 2 pixels of their match's row (or column);
    // they are kept in inliers1/inliers2.
    int getInliers_H(cv::Mat& H, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int layout);
    // H = shear * H, for an image of imageWidth x imageHeight. Returns 0.
    int get_Hs(cv::Mat& H, int layout);
    // H = shift * H, the shift bringing the smallest disparity that a second
    // pair confirms to 0. Returns 0.
    int get_Hk(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& H, int layout);

    void normalizePoints(cv::Mat& T, std::vector<cv::Point2f>& in, std::vector<cv::Point2f>& out);
    void unNormalizePoints(cv::Mat& T, std::vector<cv::Point2f>& in, std::vector<cv::Point2f>& out);

    // rectify_kit_uncalibrated_singleH_cache.cpp: the matched-pairs cache in
    // the same layout as the uncalibrated kit's, and the estimate that
    // starts from it. Loaders append to pts1/pts2 and fill H; 1 when an
    // entry was loaded.
    int loadMatchedPairs(ZqCalibParas* record, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                         cv::Mat& H);
    int loadMatchedPairs(const char* path, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                         cv::Mat& H);
    void cacheMatchedPairs(const char* path, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                           cv::Mat& H);
    void cacheMatchedPairs(ZqCalibParas* record, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                           cv::Mat& H);
    // 0 success; -1 fewer than 100 pairs or lists of unequal length; -3 no
    // usable homography (H1 and H2 the identity, the cache unchanged).
    int get_transform_mat_partialcalibrated_zq_cali(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                                    int width, int height, cv::Mat& H1, cv::Mat& H2, int layout);

    double imageWidth = 0, imageHeight = 0;
    double score = 0;
    std::vector<cv::Point2f> inliers1, inliers2;
    const char* cachePath = nullptr;     // borrowed
    ZqCalibParas* calibParas = nullptr;  // borrowed

private:
    // get_Hy with 200 trials of 30 pairs, kept in `score`; true when at
    // least 0.6 of the pairs are aligned and the fit, sheared and shifted,
    // stays finite: H2 is then that. False with H2 the unsheared fit.
    bool fit_sheared_and_shifted(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width,
                                 int height, cv::Mat& H1, cv::Mat& H2, int layout);
    int loadCache(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& H);
    // At most 1000 of the latest inliers, in shuffled order, with H.
    void storeInliers(cv::Mat& H);
};
