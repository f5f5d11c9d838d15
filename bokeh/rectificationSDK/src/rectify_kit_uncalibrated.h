// The rectification toolkit's kit for a camera pair without a factory
// calibration: from matched pairs it estimates a fundamental matrix and a
// pair of rectifying homographies, or a vertical-alignment homography of the
// second image, keeping the good pairs in the matched-pairs cache (the
// process's record or a cache file) for the next call. A kit lives for one
// call of the toolkit's entry points.
#pragma once

#include "zq_calib_file_util.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <vector>

class rectifyKitUncalibrated {
public:
    // rectify_kit_uncalibrated.cpp: life, results, cache and point helpers.
    rectifyKitUncalibrated();
    explicit rectifyKitUncalibrated(const char* path);
    explicit rectifyKitUncalibrated(ZqCalibParas* record);
    ~rectifyKitUncalibrated() = default;
    rectifyKitUncalibrated(const rectifyKitUncalibrated&) = delete;
    rectifyKitUncalibrated& operator=(const rectifyKitUncalibrated&) = delete;

    void init();
    int get_error_type() const { return errorType; }
    double get_score() const { return score; }
    void setK(cv::Mat& K1, cv::Mat& K2);

    // Loaders append to pts1/pts2 and fill M; 1 on success, 0 (outputs
    // untouched) for a missing, short or malformed file, another version than
    // "v0.3", or an empty record.
    int loadMatchedPairs(const char* path, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& M);
    int loadMatchedPairs(ZqCalibParas* record, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                         cv::Mat& M);
    // Writers store every pair of the shorter list (the record at most 1000)
    // with the nine entries of M.
    void cacheMatchedPairs(const char* path, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                           cv::Mat& M);
    void cacheMatchedPairs(ZqCalibParas* record, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                           cv::Mat& M);

    void normalizePoints(cv::Mat& K, std::vector<cv::Point2f>& in, std::vector<cv::Point2f>& out);
    void unNormalizePoints(cv::Mat& K, std::vector<cv::Point2f>& in, std::vector<cv::Point2f>& out);
    void vec2crossmat(cv::Mat& v, cv::Mat& M);
    void crossmat2vec(cv::Mat& M, cv::Mat& v);
    void showFeatures();

    // rectify_kit_fundamental.cpp: fundamental matrix, its quality, epipoles.
    int getInliers(cv::Mat& F, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int maxCount);
    double getFQuality(cv::Mat& F);
    int getF_ransac(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& K1, cv::Mat& K2,
                    int iterations, cv::Mat& F);
    int getF_ransac(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int iterations, cv::Mat& F);
    int getEpipole(cv::Mat& F, cv::Mat& e1, cv::Mat& e2);

    // rectify_kit_homographies.cpp: the rectifying homographies of F.
    void getHp();
    void getHr();
    void getHs();

    // rectify_kit_partial_calibration.cpp: the estimate with camera
    // matrices, and the relative pose of its essential matrix.
    int get_transform_mat_partialcalibrated(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width,
                                            int height, cv::Mat& K1, cv::Mat& K2, cv::Mat& H1, cv::Mat& H2);
    int get_relative_angle_and_translation(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width,
                                           int height, cv::Mat& K1, cv::Mat& K2, cv::Mat& angles,
                                           cv::Mat& translation);
    int decomposeE();
    void decomposeRotationMat(cv::Mat& R, cv::Mat& angles);

    // rectify_kit_homography_estimate.cpp: the second image alone aligned by
    // a vertical homography.
    int get_transform_mat_partialcalibrated_old(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                                int width, int height, cv::Mat& H1, cv::Mat& H2);
    int getInliers_H(cv::Mat& H, std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2);
    double getH_ransac(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& H1, cv::Mat& H2,
                       int width, int height, int iterations, int sampleSize);
    int get_transform_mat_partialcalibrated(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, int width,
                                            int height, cv::Mat& H1, cv::Mat& H2);
    int get_transform_mat_partialcalibrated_zq_cali(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                                    int width, int height, cv::Mat& H1, cv::Mat& H2);

    // rectification_sdk_uncalibrated.cpp: how far the rows of two images
    // disagree.
    int unmatching_points_checking(const cv::Mat& img1, const cv::Mat& img2);

    cv::Mat grayImage1, grayImage2;
    double imageWidth = 0, imageHeight = 0;
    int errorType = 0;  // 0 none, 1 too few pairs, 2 poor fit
    double score = 1.0;
    cv::Mat fundamentalMat;
    cv::Mat epipole1, epipole2;
    cv::Mat projective1, projective2;
    cv::Mat similarity1, similarity2;
    cv::Mat shearing1, shearing2;
    std::vector<cv::KeyPoint> keypoints1, keypoints2;
    std::vector<cv::DMatch> matches;
    std::vector<cv::Point2f> inliers1, inliers2;
    cv::Mat essentialMat;
    cv::Mat K1, K2;
    cv::Mat rotationMat, eulerAngles, translationVec;
    const char* cachePath = nullptr;  // borrowed
    ZqCalibParas* calibParas = nullptr;  // borrowed

private:
    // Loads from the record when one is set, else from the file when a path
    // is set; 0 with neither.
    int loadCache(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& M);
    // Stores at most 1000 of the inliers, in shuffled order, with M.
    void storeInliers(const cv::Mat& M);
};

// Pairs both lists hold: the shorter list's length.
inline size_t pair_count(const std::vector<cv::Point2f>& pts1, const std::vector<cv::Point2f>& pts2)
{
    return std::min(pts1.size(), pts2.size());
}

// The nine entries of m (of any depth) as a 3x3 double matrix.
inline cv::Matx33d matx33d(const cv::Mat& m)
{
    cv::Mat d;
    m.convertTo(d, CV_64F);
    return cv::Matx33d(d.ptr<double>());
}

// An index list 0 .. n-1 shuffled by the process's lrand48 sequence:
// element k swapped with element lrand48() mod (k + 1), k from 1 up.
std::vector<int> shuffled_indices(size_t n);

// Appends the pairs at the first `count` entries of `order` to taken1/taken2.
void take_pairs(const std::vector<cv::Point2f>& pts1, const std::vector<cv::Point2f>& pts2,
                const std::vector<int>& order, size_t count, std::vector<cv::Point2f>& taken1,
                std::vector<cv::Point2f>& taken2);

// Stores at most 1000 of the pairs, in shuffled order, with the nine
// entries of M: in the record when one is given, else in the file at path
// when one is given.
void store_shuffled_pairs(const std::vector<cv::Point2f>& pts1, const std::vector<cv::Point2f>& pts2,
                          const cv::Mat& M, ZqCalibParas* record, const char* path);

// Pairs drawn per sample by the homography estimate: a twentieth of them,
// at least 20.
int homography_sample_size(size_t pairs);

// The pairs whose second point H puts within 2 pixels of its match's row
// (layout non-zero) or column (layout zero), copied to inliers1/inliers2
// (cleared first), and their count; 0 for an H without nine entries. The
// third row's last entry of H is taken as 1, as every fit of the kits keeps it.
int count_aligned_pairs(const cv::Mat& H, const std::vector<cv::Point2f>& pts1, const std::vector<cv::Point2f>& pts2,
                        int layout, std::vector<cv::Point2f>& inliers1, std::vector<cv::Point2f>& inliers2);

// The horizontal shift of the homography estimate: walking a falling list of
// disparities from its end, the first one within 3 of its predecessor; 0
// when there is none.
double pick_horizontal_shift(const std::vector<double>& falling);
