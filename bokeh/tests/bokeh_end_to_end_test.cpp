// The whole library driven through its C interface as the camera host drives
// it, on a generated stereo scene: the figure in focus stays sharp, the
// background comes out blurred, and the per-frame result follows the
// figure's distance.
#include "dualcam_preview_bokeh_api.h"

#include "host_frame.h"
#include "host_session.h"
#include "log_capture.h"
#include "stereo_frames.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using twinbokeh_test::LogCapture;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr double kBackgroundDisparity = 2.0;
constexpr int kDiscBokeh = 1, kBlurLevel = 80;
// The per-frame result is the focus disparity times 6.25, plus a jitter of
// less than half a disparity.
constexpr double kResultPerDisparity = 100 * 0.0625;
// The warm-up waits for the depth thread's first masks; sanitizers slow it
// down many times over.
constexpr std::chrono::seconds kWarmUpLimit(60);
constexpr std::chrono::milliseconds kFrameInterval(33);

using Clock = std::chrono::steady_clock;

// How the two cameras lie in the sensor frames: the generated scene turned
// by `turn` (none for the scene as rendered, the auxiliary camera below the
// main one), the input rotation that says so, and the direction of the
// calibration's T.
struct Layout {
    const char* what;
    int inputRotation;
    int turn;  // a cv::RotateFlags value, or -1 for none
    cv::Vec3d direction;
};
// Half a turn puts the auxiliary camera above the main one; a quarter turn
// clockwise puts it to the main camera's left, the pair side by side with
// the main camera on the right.
const Layout kAuxiliaryBelow{"auxiliary below, 270", 270, -1, {0, -1, 0}};
const Layout kAuxiliaryAbove{"auxiliary above, 90", 90, cv::ROTATE_180, {0, 1, 0}};
const Layout kMainOnTheRight0{"main on the right, 0", 0, cv::ROTATE_90_CLOCKWISE, {1, 0, 0}};
const Layout kMainOnTheRight180{"main on the right, 180", 180, cv::ROTATE_90_CLOCKWISE, {1, 0, 0}};

cv::Mat turned(const cv::Mat& image, int turn)
{
    if (turn < 0)
        return image;
    cv::Mat out;
    cv::rotate(image, out, turn);
    return out;
}

// What the scene shows besides the figure's distance.
struct Look {
    cv::Size size{kWidth, kHeight};
    camera_scene::SceneParams::Texture texture = camera_scene::SceneParams::Texture::noise;
    int patternCell = 16;
    double pixelNoise = 0.0;
};

struct Outcome {
    double subjectChange = 0;   // mean absolute change of the figure's Y
    double backgroundKept = 1;  // share of the background's fine detail left
    int result = 0;
};

class EndToEnd : public ::testing::Test {
protected:
    // Feeds the scene of a figure at `subjectDisparity` until the output shows
    // the published mask at work, then a second more, and measures the last
    // output frame.
    Outcome run(double subjectDisparity, const Layout& layout = kAuxiliaryBelow, const Look& look = {})
    {
        camera_scene::SceneParams params;
        params.size = look.size;
        params.subjectShift = camera_scene::shiftForDisparity(look.size.height, subjectDisparity);
        params.backgroundShift = camera_scene::shiftForDisparity(look.size.height, kBackgroundDisparity);
        params.subjectTexture = look.texture;
        params.patternCell = look.patternCell;
        params.pixelNoise = look.pixelNoise;
        camera_scene::StereoFrames scene = camera_scene::renderStereoFrames(params);
        cv::Mat focusMask = cv::Mat::zeros(params.size, CV_8U);
        focusMask(scene.focus).setTo(255);
        for (cv::Mat* image : {&scene.main, &scene.aux, &scene.subject, &scene.background, &focusMask})
            *image = turned(*image, layout.turn);
        scene.focus = cv::boundingRect(focusMask);
        const int width = scene.main.cols, height = scene.main.rows;

        const double focal = look.size.width, baseline = 10.0;
        camera_scene::StereoCalibration calibration =
            camera_scene::verticalStereoPair(scene.main.size(), focal, baseline);
        calibration.T = cv::Mat(layout.direction * baseline);
        const std::vector<uint8_t> record = camera_scene::build_otp_calib_record(calibration);

        const rtbImageDesc_t desc = camera_scene::imageDesc(width, height, width + 64, height + 32);
        camera_scene::HostFrame main(desc), aux(desc, 2), out(desc, 3);
        main.fill(scene.main);
        aux.fill(scene.aux);
        const cv::Mat input = main.yPlane();

        camera_scene::BokehSession session(desc, desc, desc, {record, layout.inputRotation});
        EXPECT_TRUE(session) << session.failedCall() << " failed";
        if (!session)
            return {};
        void* handle = session.handle();
        const rtbBokehParam_t param = camera_scene::focusParam(scene.focus, kDiscBokeh, kBlurLevel);

        Outcome outcome;
        auto measure = [&] {
            const cv::Mat output = out.yPlane();
            cv::Mat change;
            cv::absdiff(input, output, change);
            outcome.subjectChange = cv::mean(change, scene.subject)[0];
            outcome.backgroundKept = camera_scene::detailKept(input, output, scene.background);
        };
        auto feed = [&] {
            std::this_thread::sleep_for(kFrameInterval);
            EXPECT_EQ(0, rtbCalcDepthMap(handle, &main.record, &aux.record));
            EXPECT_EQ(0, rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &outcome.result));
            measure();
        };

        const auto warmUpEnd = Clock::now() + kWarmUpLimit;
        do
            feed();
        while (outcome.backgroundKept > 0.5 && Clock::now() < warmUpEnd);
        const auto settled = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < settled)
            feed();

        EXPECT_EQ(0, session.release());
        return outcome;
    }
};

TEST_F(EndToEnd, FigureStaysSharpAndBackgroundIsBlurred)
{
    const Outcome outcome = run(10.0);
    EXPECT_LT(outcome.subjectChange, 1.5);
    EXPECT_LT(outcome.backgroundKept, 0.5);
}

TEST_F(EndToEnd, ResultFollowsTheFigureDistance)
{
    const double disparities[] = {5.0, 11.0};
    std::vector<int> results;
    for (const double d : disparities) {
        SCOPED_TRACE(d);
        const Outcome outcome = run(d);
        EXPECT_NEAR(outcome.result, d * kResultPerDisparity, 0.2 * d * kResultPerDisparity + 3.0);
        results.push_back(outcome.result);
    }
    EXPECT_GT(results[1], results[0]);
}

long beyondRangeLines(const LogCapture& log)
{
    const std::vector<std::string> texts = log.texts("Stereo");
    return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("the focus region lies beyond the disparity range") != std::string::npos;
    });
}

TEST_F(EndToEnd, FigureBeyondTheRangeReadsAtItsTopAndIsSaidOnce)
{
    // 1.6 and 2 times the top of the range, where the disparity search runs
    // past its end.
    for (const double d : {24.0, 30.0}) {
        SCOPED_TRACE(d);
        LogCapture log;
        const Outcome outcome = run(d);
        EXPECT_GE(outcome.result, 90);
        EXPECT_EQ(1, beyondRangeLines(log));
    }
}

TEST_F(EndToEnd, RepeatingFigureWithinTheRangeIsNotTakenForARepeatBeyondIt)
{
    // A checkered or striped figure matches a repeat of itself a period or
    // more away along the baseline, past the end of the range.
    using Texture = camera_scene::SceneParams::Texture;
    const cv::Size vga(kWidth, kHeight);
    const struct {
        const char* what;
        double disparity;
        Layout layout;
        Look look;
    } cases[] = {
        {"16-pixel checkerboard at 8, noise 25, 270", 8, kAuxiliaryBelow, {vga, Texture::checkerboard, 16, 25}},
        {"24-pixel checkerboard at 4, 90", 4, kAuxiliaryAbove, {vga, Texture::checkerboard, 24, 0}},
        {"12-pixel stripes at 12, 0", 12, kMainOnTheRight0, {vga, Texture::stripes, 12, 0}},
        {"20-pixel checkerboard at 6, noise 25, 180", 6, kMainOnTheRight180, {vga, Texture::checkerboard, 20, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const Outcome outcome = run(c.disparity, c.layout, c.look);
        EXPECT_NEAR(outcome.result, c.disparity * kResultPerDisparity, 0.2 * c.disparity * kResultPerDisparity + 3.0);
        EXPECT_EQ(0, beyondRangeLines(log));
    }
}

TEST_F(EndToEnd, EachInputRotationWithItsCameraLayout)
{
    const Layout layouts[] = {kAuxiliaryAbove, kMainOnTheRight0, kMainOnTheRight180};
    const double disparity = 10.0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const Outcome outcome = run(disparity, layout);
        EXPECT_LT(outcome.subjectChange, 1.5);
        EXPECT_LT(outcome.backgroundKept, 0.5);
        EXPECT_NEAR(outcome.result, disparity * kResultPerDisparity, 0.2 * disparity * kResultPerDisparity + 3.0);
    }
}

}  // namespace
