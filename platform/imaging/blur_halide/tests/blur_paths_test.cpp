// The Halide body held to the OpenCV reference over the table of strengths,
// kernels and masks, and the layer plan both follow.
#include "blur_cases.h"
#include "blur_paths.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using namespace blur_halide;
using blur_cases::Scene;

struct BodiesAgree : testing::TestWithParam<cv::Size> {};

TEST_P(BodiesAgree, OverEveryStrengthKernelAndMask)
{
    // For every mask share, mode and strength from 1 to kMaxStrength, each body blurs its own copy
    // of one scene, and the untouched scene is the baseline for how much changed.
    const cv::Size size = GetParam();
    ReferenceBlur reference;
    HalideBlur halide;
    for (int percent : blur_cases::blurredPercents()) {
        const Scene scene(size, percent);
        for (const blur_cases::ModeCase& mode : blur_cases::modeCases())
            for (int strength = 1; strength <= kMaxStrength; ++strength) {
                SCOPED_TRACE(std::string(mode.name) + " strength " + std::to_string(strength) + ", " +
                             std::to_string(percent) + "% blurred");
                // copy clones luma and chroma, which the bodies write in place; mask and levels
                // stay shared between the copies.
                Scene expected = scene.copy(), actual = scene.copy();
                reference.run(expected.request(strength, 3, mode));
                ASSERT_TRUE(HalideBlur::handles(actual.request(strength, 3, mode)));
                halide.run(actual.request(strength, 3, mode));
                const auto luma = blur_cases::agreement(actual.luma, expected.luma);
                const auto chroma = blur_cases::agreement(actual.chroma, expected.chroma);
                // The bodies may differ by rounding only: by at most 2, on no more than 0.1% of
                // luma bytes and 2% of chroma bytes.
                EXPECT_GE(luma.identical, 0.999);
                EXPECT_GE(chroma.identical, 0.98);
                EXPECT_LE(luma.largest, 2);
                EXPECT_LE(chroma.largest, 2);
                // Nothing blurred leaves the frame byte-identical; a blurred
                // background loses most of its detail.
                const double lumaChange = cv::norm(actual.luma, scene.luma, cv::NORM_L1) / double(scene.luma.total());
                if (percent == 0) {
                    EXPECT_EQ(lumaChange, 0);
                    EXPECT_EQ(cv::norm(actual.chroma, scene.chroma, cv::NORM_INF), 0);
                } else {
                    // The mean luma change must exceed 0.25 per byte at 50% blurred and 0.5 at
                    // 100%.
                    EXPECT_GT(lumaChange, 0.5 * percent / 100.0);
                }
            }
    }
}

// Each instance is named by its size, as 320x240 or 64x48.
INSTANTIATE_TEST_SUITE_P(FrameSizes, BodiesAgree, testing::Values(cv::Size(320, 240), cv::Size(64, 48)),
                         [](const testing::TestParamInfo<cv::Size>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(BodiesAgree, OverEveryLayerCountAndLevel)
{
    // Layer counts 1..8 with levels across the whole range, so that every
    // layer is blended in somewhere, and a flat level map that needs one
    // layer only.
    ReferenceBlur reference;
    HalideBlur halide;
    Scene scene({128, 96}, 100);
    Scene flat = scene.copy();
    flat.levels.setTo(128);
    for (const Scene* base : {&scene, &flat})
        for (int layerCount = 1; layerCount <= kMaxLayers; ++layerCount)
            for (int strength : {5, 17, 30}) {
                SCOPED_TRACE(std::to_string(layerCount) + " layers, strength " + std::to_string(strength));
                Scene expected = base->copy(), actual = base->copy();
                // The disc, the first mode case, is used throughout.
                reference.run(expected.request(strength, layerCount, blur_cases::modeCases()[0]));
                halide.run(actual.request(strength, layerCount, blur_cases::modeCases()[0]));
                EXPECT_LE(blur_cases::agreement(actual.luma, expected.luma).largest, 2);
                EXPECT_GE(blur_cases::agreement(actual.luma, expected.luma).identical, 0.999);
                EXPECT_GE(blur_cases::agreement(actual.chroma, expected.chroma).identical, 0.98);
            }
}

TEST(BodiesAgree, WithoutLevelMap)
{
    ReferenceBlur reference;
    HalideBlur halide;
    Scene expected({64, 48}, 50), actual = expected.copy();
    // With no level map the reference reads blend 1 for every pixel, since GridReader gives a null
    // row for an empty grid; the Halide body must match it for the Gaussian at strength 12 on a
    // half-blurred frame.
    expected.levels = cv::Mat();
    actual.levels = cv::Mat();
    reference.run(expected.request(12, 3, blur_cases::modeCases()[1]));
    halide.run(actual.request(12, 3, blur_cases::modeCases()[1]));
    EXPECT_GE(blur_cases::agreement(actual.luma, expected.luma).identical, 0.999);
    EXPECT_GE(blur_cases::agreement(actual.chroma, expected.chroma).identical, 0.98);
}

// A copy of a plane between two unreadable pages, flush against the first
// one or the second, so that a read just outside the plane faults.
class GuardedCopy {
public:
    GuardedCopy(const cv::Mat& plane, bool flushWithEnd)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = plane.total() * plane.elemSize();
        // inner rounds the plane up to whole pages: the 64x48 luma is 3072 bytes, so with
        // 4096-byte pages inner is 4096, the mapping is 12288 bytes, and the plane starts right
        // after the first guard page or 1024 bytes later so that it ends at the second.
        const size_t inner = (bytes + page - 1) / page * page;
        size_ = inner + 2 * page;
        memory_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(memory_, MAP_FAILED);
        mprotect(memory_, page, PROT_NONE);
        mprotect(memory_ + page + inner, page, PROT_NONE);
        uint8_t* start = memory_ + page + (flushWithEnd ? inner - bytes : 0);
        std::memcpy(start, plane.data, bytes);
        // The view points into the mapping with no row padding, so the plane's last byte is the
        // view's last byte.
        view = cv::Mat(plane.rows, plane.cols, plane.type(), start);
    }
    // Unmaps the guard pages as well; view must not be used after this.
    ~GuardedCopy() { munmap(memory_, size_); }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;

    cv::Mat view;

private:
    uint8_t* memory_;
    size_t size_;
};

TEST(HalideBlur, ReadsAndWritesNothingOutsideItsPlanes)
{
    HalideBlur halide;
    const Scene scene({64, 48}, 100);
    // Planes against the first guard page fault on reads before them, planes against the second on
    // reads past their end, so both placements run.
    for (bool flushWithEnd : {false, true})
        for (const blur_cases::ModeCase& mode : blur_cases::modeCases())
            for (int strength : {1, 5, 12, 30}) {
                SCOPED_TRACE(std::string(mode.name) + " strength " + std::to_string(strength) +
                             (flushWithEnd ? ", planes end at a guard page" : ", planes start at a guard page"));
                GuardedCopy luma(scene.luma, flushWithEnd), chroma(scene.chroma, flushWithEnd);
                GuardedCopy mask(scene.mask, flushWithEnd), levels(scene.levels, flushWithEnd);
                // All four planes, mask and level map included, are guarded copies.
                halide.run({strength, 3, mode.mode, mode.rotation, luma.view, chroma.view, mask.view, levels.view});
                Scene expected = scene.copy();
                ReferenceBlur().run(expected.request(strength, 3, mode));
                EXPECT_GE(blur_cases::agreement(luma.view, expected.luma).identical, 0.999);
            }
}

TEST(HalideBlur, TakesFramesWhoseGridsDivideExactly)
{
    const struct {
        int width, height;
        bool chroma, handled;
    } cases[] = {{1440, 1080, true, true}, {64, 48, true, true}, {8, 8, true, true},
                 {1440, 1080, false, false}, {66, 48, true, false}, {64, 44, true, false}};
    for (const auto& c : cases) {
        // The mask and level map stay empty; only the plane sizes and whether chroma is present
        // vary.
        BlurRequest request{16, 3, 0, 0, cv::Mat(c.height, c.width, CV_8UC1), {}, {}, {}};
        if (c.chroma)
            request.chroma = cv::Mat(c.height / 2, c.width / 2, CV_8UC2);
        EXPECT_EQ(HalideBlur::handles(request), c.handled) << c.width << "x" << c.height;
    }
}

TEST(HalideThreads, LeaveTwoCoresToTheOtherPools)
{
    const struct {
        int cores, cap;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {8, 6}, {10, 8}, {64, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(halideThreadCap(c.cores), c.cap) << c.cores;
}

}  // namespace
