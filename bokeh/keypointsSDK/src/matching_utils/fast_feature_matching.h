// An older matcher: strong FAST corners of the first image, thinned out,
// each looked up among the second image's corners nearby by comparing 8 x 8
// patches with the zero-mean sum of squared differences. Timing and counts go
// to standard output.
#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

class FastFeatureMatching {
public:
    // One mPatchSize x mPatchSize patch of an 8-bit image and its sums.
    class Patch {
    public:
        static const int mPatchSize;
        static const int mPatchArea;
        static const cv::Point2i mHalfPatch;
        // Above any ZMSSD worth calling a match.
        static const int mMaxZMSSD;

        Patch();
        Patch(const cv::Point2i& p, const cv::Mat& img);

        // Copies the patch centred at p when it lies inside img; otherwise the
        // patch stays as it was.
        void SampleFromImage(const cv::Point2i& p, const cv::Mat& img);
        // Zero-mean SSD against the patch of img centred at q; mMaxZMSSD + 1
        // when that patch leaves the image.
        int ZMSSDAtPoint(const cv::Mat& img, const cv::Point2i& q) const;
        // Looks for the patch among candidates (sorted row-major) within range
        // of p in both directions; on success p becomes the best one.
        // rowIndex, when given, holds for every image row the first candidate
        // at or below it.
        bool FindPatch(cv::Point2i& p, const cv::Mat& img, const int& range,
                       const std::vector<cv::Point2i>& candidates,
                       const std::vector<int>* rowIndex) const;

        cv::Mat patch;
        int sum = 0;
        int sumSq = 0;
    };

    // Appends the pairs found to pts1 and pts2 and returns the size of pts1.
    // The four images between are not used. An empty picture adds nothing
    // (with a line on standard output).
    static int FeatureMatching(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& unused1,
                               const cv::Mat& unused2, const cv::Mat& unused3,
                               const cv::Mat& unused4, std::vector<cv::Point2i>& pts1,
                               std::vector<cv::Point2i>& pts2);

    // FAST corners of an 8-bit image at threshold that leave room for a patch
    // and its gradients, in row-major order. scored keeps only strong corners
    // (Shi-Tomasi score above 70), at most one per neighbourhood. rowIndex, when
    // given, receives for every row the index of the first corner at or below
    // it. Returns the corner count.
    static int FeatureExtract(const cv::Mat& img, std::vector<cv::Point2i>& pts,
                              std::vector<int>* rowIndex, int threshold, bool scored);

    // Shi-Tomasi score: the smaller eigenvalue of the gradient matrix over the
    // patch at p.
    static float ComputeKLTScore(const cv::Mat& img, const cv::Point2i& p);

    // Keeps only the pairs that fit one homography (RANSAC).
    static void RemoveOutliers(std::vector<cv::Point2i>& pts1, std::vector<cv::Point2i>& pts2);

    // Descending by score.
    static bool CompareFeatureScore(const std::pair<cv::Point2i, float>& a,
                                    const std::pair<cv::Point2i, float>& b);
    // Row-major order.
    static bool CompareFeaturePoint(const cv::Point2i& a, const cv::Point2i& b);
};

// The patch matcher's entry point; the four images between are not used.
int fast_feature_matching(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& unused1,
                          const cv::Mat& unused2, const cv::Mat& unused3, const cv::Mat& unused4,
                          std::vector<cv::Point2i>& pts1, std::vector<cv::Point2i>& pts2);
