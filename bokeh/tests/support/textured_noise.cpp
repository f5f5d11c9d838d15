#include "textured_noise.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace twinbokeh_test {

cv::Mat textured_noise(cv::Size size, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat sum = cv::Mat::zeros(size, CV_32F);
    // Blobs for structure, a finer layer for corners; no pixel noise, whose
    // corner count would swing wildly with the FAST threshold.
    const struct {
        int divisor;
        float weight;
    } layers[] = {{16, 0.5f}, {4, 0.5f}};
    for (const auto& layer : layers) {
        cv::Mat coarse(std::max(size.height / layer.divisor, 2),
                       std::max(size.width / layer.divisor, 2), CV_32F);
        rng.fill(coarse, cv::RNG::UNIFORM, 0.0f, 255.0f);
        cv::Mat fine;
        cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
        sum += layer.weight * fine;
    }
    cv::Mat texture;
    cv::normalize(sum, sum, 10, 245, cv::NORM_MINMAX);
    sum.convertTo(texture, CV_8U);
    return texture;
}

cv::Mat warp_by(const cv::Mat& img, const cv::Matx33d& M)
{
    cv::Mat warped;
    cv::warpPerspective(img, warped, cv::Mat(M), img.size(),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT_101);
    return warped;
}

}  // namespace twinbokeh_test
