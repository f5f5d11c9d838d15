/*
 * Tests compute_brief_descriptors on textured noise. It checks that keypoints too near the border
 * are dropped and the rest keep their order, and that no keypoints give no rows. It also checks
 * that a descriptor depends only on the pixels around its keypoint, so translation and a uniform
 * brightness offset leave it unchanged. Finally, the bits must be balanced, differ between places
 * and change little under a one-pixel shift.
 */
#include "brief_descriptor.h"

#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "textured_noise.h"

namespace {

using twinbokeh_test::textured_noise;

std::vector<cv::KeyPoint> keypoints_at(const std::vector<cv::Point2f>& pts)
{
    std::vector<cv::KeyPoint> kps;
    cv::KeyPoint::convert(pts, kps);
    return kps;
}

int hamming(const cv::Mat& a, int rowA, const cv::Mat& b, int rowB)
{
    // NORM_HAMMING counts the bits that differ between the two descriptor rows.
    return static_cast<int>(cv::norm(a.row(rowA), b.row(rowB), cv::NORM_HAMMING));
}

// Keypoints on a regular lattice well inside an image of the given size.
std::vector<cv::Point2f> lattice(cv::Size size, int step)
{
    std::vector<cv::Point2f> pts;
    // Points run from kBriefBorder up to, but not including, size - kBriefBorder on each axis.
    for (int y = kBriefBorder; y < size.height - kBriefBorder; y += step)
        for (int x = kBriefBorder; x < size.width - kBriefBorder; x += step)
            pts.emplace_back(static_cast<float>(x), static_cast<float>(y));
    return pts;
}

TEST(BriefDescriptor, DropsKeypointsWithoutRoomAndKeepsTheOrder)
{
    const cv::Mat scene = textured_noise(cv::Size(200, 150), 1);
    // The last position kept; the cases probe one pixel inside and one pixel outside each of the
    // four borders.
    const float lastX = 200 - kBriefBorder - 1;
    const float lastY = 150 - kBriefBorder - 1;
    const struct {
        cv::Point2f pt;
        bool kept;
    } cases[] = {
        {{100, 70}, true},
        {{kBriefBorder - 1, 70}, false},
        {{kBriefBorder, 70}, true},
        {{lastX, 70}, true},
        {{lastX + 1, 70}, false},
        {{100, kBriefBorder - 1}, false},
        {{100, kBriefBorder}, true},
        {{100, lastY}, true},
        {{100, lastY + 1}, false},
        {{60, 90}, true},
    };
    std::vector<cv::Point2f> all, kept;
    for (const auto& c : cases) {
        all.push_back(c.pt);
        if (c.kept)
            kept.push_back(c.pt);
    }

    std::vector<cv::KeyPoint> kps = keypoints_at(all);
    cv::Mat descriptors;
    compute_brief_descriptors(scene, kps, descriptors);
    std::vector<cv::Point2f> remaining;
    // compute_brief_descriptors removes the dropped keypoints from kps itself, so converting them
    // back shows which survived.
    cv::KeyPoint::convert(kps, remaining);
    EXPECT_EQ(remaining, kept);
    EXPECT_EQ(descriptors.rows, static_cast<int>(kept.size()));
    EXPECT_EQ(descriptors.cols, kBriefBytes);
    EXPECT_EQ(descriptors.type(), CV_8U);

    // Row k belongs to keypoint k: the same as describing it alone.
    for (size_t k = 0; k < kept.size(); ++k) {
        // Describing a keypoint by itself must give the same bits as its row in the batch, which
        // ties row k to keypoint k.
        std::vector<cv::KeyPoint> alone = keypoints_at({kept[k]});
        cv::Mat single;
        compute_brief_descriptors(scene, alone, single);
        EXPECT_EQ(hamming(descriptors, static_cast<int>(k), single, 0), 0) << k;
    }
}

TEST(BriefDescriptor, NoKeypointsGiveNoRows)
{
    std::vector<cv::KeyPoint> kps;
    cv::Mat descriptors;
    compute_brief_descriptors(textured_noise(cv::Size(100, 100), 2), kps, descriptors);
    EXPECT_EQ(descriptors.rows, 0);
}

TEST(BriefDescriptor, DescribesTheNeighbourhoodAloneWhateverItsPlaceAndBrightness)
{
    const cv::Mat scene = textured_noise(cv::Size(240, 180), 3);
    // Two views of the scene: point p of the first is p + (-13, 7) in the second.
    const cv::Mat first = scene(cv::Rect(20, 20, 200, 140)).clone();
    // The crop origins differ by (13, -7), so pixel (x, y) of first is pixel (x - 13, y + 7) of
    // second.
    const cv::Mat second = scene(cv::Rect(33, 13, 200, 140)).clone();
    // The scene spans 10..245: no pixel saturates.
    const cv::Mat brighter = first + 8;

    std::vector<cv::Point2f> pts, counterparts;
    // The bounds keep every counterpart, at x - 13 and y + 7, at least kBriefBorder from the
    // second image's edges.
    for (int y = kBriefBorder; y + 7 < 140 - kBriefBorder; y += 11) {
        for (int x = kBriefBorder + 13; x < 200 - kBriefBorder; x += 13) {
            pts.emplace_back(static_cast<float>(x), static_cast<float>(y));
            counterparts.emplace_back(static_cast<float>(x - 13), static_cast<float>(y + 7));
        }
    }

    std::vector<cv::KeyPoint> inFirst = keypoints_at(pts);
    std::vector<cv::KeyPoint> inSecond = keypoints_at(counterparts);
    std::vector<cv::KeyPoint> inBrighter = keypoints_at(pts);
    cv::Mat d0, d1, d2;
    compute_brief_descriptors(first, inFirst, d0);
    compute_brief_descriptors(second, inSecond, d1);
    compute_brief_descriptors(brighter, inBrighter, d2);
    ASSERT_EQ(d0.rows, static_cast<int>(pts.size()));
    ASSERT_EQ(d1.rows, d0.rows);
    ASSERT_EQ(d2.rows, d0.rows);
    // A Hamming distance of 0 means the descriptors are identical bit for bit.
    EXPECT_EQ(cv::norm(d0, d1, cv::NORM_HAMMING), 0.0);
    EXPECT_EQ(cv::norm(d0, d2, cv::NORM_HAMMING), 0.0);
}

TEST(BriefDescriptor, SeparatesPlacesAndVariesLittleBetweenNeighbours)
{
    const cv::Mat scene = textured_noise(cv::Size(400, 300), 4);
    const std::vector<cv::Point2f> pts = lattice(scene.size(), 12);
    std::vector<cv::Point2f> nudged;
    for (const cv::Point2f& p : pts)
        nudged.emplace_back(p.x + 1, p.y);

    std::vector<cv::KeyPoint> kps = keypoints_at(pts);
    std::vector<cv::KeyPoint> nudgedKps = keypoints_at(nudged);
    cv::Mat descriptors, nudgedDescriptors;
    compute_brief_descriptors(scene, kps, descriptors);
    compute_brief_descriptors(scene, nudgedKps, nudgedDescriptors);
    ASSERT_EQ(descriptors.rows, static_cast<int>(pts.size()));
    ASSERT_EQ(nudgedDescriptors.rows, descriptors.rows);

    // Every comparison is informative: no bit is (nearly) constant.
    const int n = descriptors.rows;
    // Bits are read most significant first within each byte; each must be set in more than 5% and
    // fewer than 95% of the descriptors.
    for (int bit = 0; bit < 8 * kBriefBytes; ++bit) {
        int set = 0;
        for (int k = 0; k < n; ++k)
            set += (descriptors.at<uchar>(k, bit / 8) >> (7 - bit % 8)) & 1;
        EXPECT_GT(set, n / 20) << bit;
        EXPECT_LT(set, n - n / 20) << bit;
    }

    double apart = 0, neighbours = 0;
    // apart compares consecutive lattice points, 12 pixels apart or across a line wrap; neighbours
    // compares each point with itself shifted one pixel right.
    for (int k = 0; k + 1 < n; ++k) {
        apart += hamming(descriptors, k, descriptors, k + 1);
        neighbours += hamming(descriptors, k, nudgedDescriptors, k);
    }
    apart /= n - 1;
    neighbours /= n - 1;
    EXPECT_GT(apart, 70.0);
    // The one-pixel shift must cost less than a third of the distance between separate places.
    EXPECT_LT(neighbours, apart / 3);
}

}  // namespace
