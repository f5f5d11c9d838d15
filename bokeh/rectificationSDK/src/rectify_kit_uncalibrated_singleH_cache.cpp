// The single-homography kit's cached estimate: a cached H2 that still aligns
// 90 % of the new pairs is reused as it is; otherwise H2 is refitted, on the
// new pairs joined by the cached ones while the cached H2 aligns at least
// 80 %, and the better of the two wins. A fresh sample of the winner's
// inliers is written back. The cache entries have the uncalibrated kit's
// layout and are read and written by its codec.
#include "rectify_kit_uncalibrated_singleH.h"

#include "rectify_kit_log.h"
#include "rectify_kit_uncalibrated.h"

namespace {

constexpr size_t kLeastPairs = 100;

// In double precision, unlike kit_percent's float: the last printed digit of
// a percentage can differ between the two, and this kit's lines print this.
double percent(int count, size_t of)
{
    return 100.0 * count / static_cast<double>(of);
}

}  // namespace

int rectifyKitUncalibratedSingleH::loadMatchedPairs(ZqCalibParas* record, std::vector<cv::Point2f>& pts1,
                                                    std::vector<cv::Point2f>& pts2, cv::Mat& H)
{
    return rectifyKitUncalibrated().loadMatchedPairs(record, pts1, pts2, H);
}

int rectifyKitUncalibratedSingleH::loadMatchedPairs(const char* path, std::vector<cv::Point2f>& pts1,
                                                    std::vector<cv::Point2f>& pts2, cv::Mat& H)
{
    return rectifyKitUncalibrated().loadMatchedPairs(path, pts1, pts2, H);
}

void rectifyKitUncalibratedSingleH::cacheMatchedPairs(const char* path, std::vector<cv::Point2f>& pts1,
                                                      std::vector<cv::Point2f>& pts2, cv::Mat& H)
{
    rectifyKitUncalibrated().cacheMatchedPairs(path, pts1, pts2, H);
}

void rectifyKitUncalibratedSingleH::cacheMatchedPairs(ZqCalibParas* record, std::vector<cv::Point2f>& pts1,
                                                      std::vector<cv::Point2f>& pts2, cv::Mat& H)
{
    rectifyKitUncalibrated().cacheMatchedPairs(record, pts1, pts2, H);
}

int rectifyKitUncalibratedSingleH::loadCache(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                             cv::Mat& H)
{
    if (calibParas)
        return loadMatchedPairs(calibParas, pts1, pts2, H);
    if (cachePath)
        return loadMatchedPairs(cachePath, pts1, pts2, H);
    return 0;
}

void rectifyKitUncalibratedSingleH::storeInliers(cv::Mat& H)
{
    store_shuffled_pairs(inliers1, inliers2, H, calibParas, cachePath);
}

int rectifyKitUncalibratedSingleH::get_transform_mat_partialcalibrated_zq_cali(std::vector<cv::Point2f>& pts1,
                                                                               std::vector<cv::Point2f>& pts2,
                                                                               int width, int height, cv::Mat& H1,
                                                                               cv::Mat& H2, int layout)
{
    const size_t n = pts1.size();
    // Lists of unequal length do not form pairs: they count as too few.
    if (n != pts2.size() || n < kLeastPairs) {
        KIT_DECISION("[ERROR] Insuffcient keypoints detected.");
        return -1;
    }
    H1 = cv::Mat::zeros(3, 3, CV_64F);
    H2 = cv::Mat::zeros(3, 3, CV_64F);
    std::vector<cv::Point2f> work1 = pts1, work2 = pts2;
    imageWidth = width;
    imageHeight = height;

    KIT_PROGRESS("[Rectification] load cached data");
    std::vector<cv::Point2f> cached1, cached2;
    cv::Mat cachedH;
    const bool loaded = loadCache(cached1, cached2, cachedH) == 1;
    int cachedInliers = 0;
    float cachedRatio = 0.f;
    if (loaded) {
        KIT_PROGRESS("[Rectification] get inliers from loaded data");
        cachedInliers = getInliers_H(cachedH, pts1, pts2, layout);
        cachedRatio = static_cast<float>(cachedInliers) / static_cast<float>(n);
        KIT_PROGRESS("[Rectification] check loaded H quality");
        if (cachedInliers >= 0.9 * n) {
            cachedH.copyTo(H2);
            H1 = cv::Mat::eye(3, 3, CV_64F);
            KIT_DECISION("[Rectification] Loaded parameter is good enough (#inliers = %.2f%%).",
                       percent(cachedInliers, n));
            return 0;
        }
        KIT_DECISION("[Rectification] Loaded parameter needs update (#inliers = %.2f%%).", percent(cachedInliers, n));
        if (cachedInliers >= 0.8 * n) {
            work1.insert(work1.end(), cached1.begin(), cached1.end());
            work2.insert(work2.end(), cached2.begin(), cached2.end());
        }
    }

    KIT_DECISION("[Rectification] update H2");
    const bool updated = fit_sheared_and_shifted(work1, work2, width, height, H1, H2, layout);
    const int newInliers = updated ? getInliers_H(H2, work1, work2, layout) : 0;
    KIT_DECISION("[Rectification] check updated H2 quality");

    bool regenerate = false;
    if (!loaded && updated) {
        KIT_DECISION("[Rectification] Use New paras (#inliers = %.2f%%).", percent(newInliers, work1.size()));
    } else if (!loaded) {
        KIT_DECISION("[Rectification] New paras is too worse to use. regenerate H from new data.\n");
        regenerate = true;
    } else if (updated && (newInliers >= cachedInliers || cachedRatio < 0.8f)) {
        KIT_DECISION("[Rectification] Use Updated paras (#inliers = %.2f%%).", percent(newInliers, work1.size()));
    } else if (updated) {
        KIT_DECISION("[Rectification] New paras is worse than Previous paras (#inliers = %.2f%%). Use previous paras.",
                   percent(newInliers, work1.size()));
        cachedH.copyTo(H2);
        KIT_PROGRESS("[Rectification] cache data");
        return 0;
    } else {
        KIT_DECISION("[Rectification] New paras is too worse to use. Try to regenerate H from new data.\n");
        // The new pairs alone get a second try only when the cached pairs
        // were not joined to them.
        regenerate = cachedInliers < 0.8 * n;
    }

    bool usable = updated;
    if (regenerate) {
        usable = fit_sheared_and_shifted(pts1, pts2, width, height, H1, H2, layout);
        if (usable)
            getInliers_H(H2, pts1, pts2, layout);
    }
    if (!usable) {
        KIT_DECISION("[Rectification] New paras is still too worse to use. exit.");
        H1 = cv::Mat::eye(3, 3, CV_64F);
        H2 = cv::Mat::eye(3, 3, CV_64F);
        return -3;
    }
    KIT_PROGRESS("[Rectification] cache data");
    storeInliers(H2);
    return 0;
}
