#include "textured_noise.h"

#include "stereo_frames.h"

#include <opencv2/imgproc.hpp>

namespace twinbokeh_test {

cv::Mat textured_noise(cv::Size size, uint64_t seed)
{
    cv::RNG rng(seed);
    // Blobs for structure, a finer layer for corners; no pixel noise, whose
    // corner count would swing wildly with the FAST threshold.
    const cv::Mat noise = camera_scene::layeredNoise(size, rng, {16, 4});
    cv::Mat texture;
    noise.convertTo(texture, CV_8U, 235.0, 10.0);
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
