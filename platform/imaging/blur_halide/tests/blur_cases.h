// The table of calls on which the Halide body is held to the reference, a
// scene to run them on, and how close two results are. Shared by the tests and
// the benchmark.
#pragma once

#include "blur_paths.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace blur_cases {

struct ModeCase {
    int mode;
    int rotation;
    const char* name;
};

// Rotation matters only to the streak, and only as rows (0, 180) against
// columns (90, 270).
inline const std::vector<ModeCase>& modeCases()
{
    static const std::vector<ModeCase> cases = {{0, 0, "disc"},
                                                {1, 0, "gaussian"},
                                                {2, 0, "square"},
                                                {4, 0, "streak_rows"},
                                                {4, 90, "streak_columns"}};
    return cases;
}

// Share of the frame that is blurred: 0, half (a sharp subject on the left),
// all of it.
inline const std::vector<int>& blurredPercents()
{
    static const std::vector<int> percents = {0, 50, 100};
    return percents;
}

// A frame with detail at several scales, a mask that blurs `blurredPercent`
// of it (a soft edge between subject and background) and a level map that
// runs from the full strength at the top to almost none at the bottom.
struct Scene {
    cv::Mat luma, chroma, mask, levels;

    Scene(cv::Size size, int blurredPercent, uint64_t seed = 7)
    {
        luma = texture(size, seed);
        std::vector<cv::Mat> pair = {texture({size.width / 2, size.height / 2}, seed + 1),
                                     texture({size.width / 2, size.height / 2}, seed + 2)};
        cv::merge(pair, chroma);
        const cv::Size half(size.width / 2, size.height / 2);
        mask = cv::Mat(half, CV_8UC1, cv::Scalar(255));
        const int edge = half.width - half.width * blurredPercent / 100;
        for (int y = 0; y < half.height; ++y)
            for (int x = edge; x < half.width; ++x)
                mask.at<uint8_t>(y, x) = uint8_t(x - edge < 16 ? 255 - 16 * (x - edge) : 0);
        levels = cv::Mat(half.height / 2, half.width / 2, CV_8UC1);
        for (int y = 0; y < levels.rows; ++y)
            levels.row(y).setTo(1 + 240 * y / std::max(1, levels.rows - 1));
    }

    blur_halide::BlurRequest request(int strength, int layerCount, const ModeCase& mode) const
    {
        return {strength, layerCount, mode.mode, mode.rotation, luma, chroma, mask, levels};
    }

    Scene copy() const
    {
        Scene scene = *this;
        scene.luma = luma.clone();
        scene.chroma = chroma.clone();
        return scene;
    }

private:
    static cv::Mat texture(cv::Size size, uint64_t seed)
    {
        cv::RNG rng(seed);
        cv::Mat sum(size, CV_32F, cv::Scalar(0));
        for (int scale : {1, 4, 16, 64}) {
            cv::Mat coarse(std::max(1, size.height / scale), std::max(1, size.width / scale), CV_32F);
            rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
            cv::Mat fine;
            cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
            sum += fine * (20.0 + scale);
        }
        cv::Mat bytes;
        sum.convertTo(bytes, CV_8U, 1.0, 128.0);
        return bytes;
    }
};

struct Agreement {
    double identical;  // share of bytes equal in both
    int largest;       // largest difference of a byte
};

inline Agreement agreement(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat difference;
    cv::absdiff(a.reshape(1), b.reshape(1), difference);
    double largest = 0;
    cv::minMaxLoc(difference, nullptr, &largest);
    return {1.0 - double(cv::countNonZero(difference)) / double(difference.total()), int(largest)};
}

}  // namespace blur_cases
