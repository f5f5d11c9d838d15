// Online re-calibration as the camera host drives it: frame pairs handed
// to the calibration thread by the per-frame call, the correction it fits,
// the depth pass that applies it, and the one-second pacing on the engine's
// clock.
#include "dualcam_preview_bokeh_api.h"

#include "calib_record_builder.h"
#include "engine_on_fake_clock.h"
#include "host_frame.h"
#include "stereo_engine.h"
#include "textured_noise.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using camera_scene::focusedParam;
using twinbokeh_test::EngineOnFakeClockTest;
using camera_scene::HostFrame;

namespace {

// Main and auxiliary frames share geometry and calibration: two identical
// cameras side by side, so that rectification leaves both images alike.
constexpr int kWidth = 800, kHeight = 600;
constexpr rtbImageDesc_t kGeometry = {kWidth, kHeight, kWidth + 32, kHeight + 16};

// The estimate works on 400-column copies turned by the input rotation; at
// 270 degrees that is a transpose, so a frame column becomes a row there.
constexpr int kWorkingScale = kWidth / CalibrationStage::calibHeight;

std::vector<uint8_t> idealCalibrationRecord()
{
    return camera_scene::build_otp_calib_record(
        camera_scene::ideal_stereo_pair(cv::Size(kWidth, kHeight), 700.0, 20.0));
}

// Calibration size and view window of both cameras: the whole frame.
void setCameraImageInfo(void* handle)
{
    int32_t info[14] = {};
    for (int camera : {0, 10}) {
        info[camera] = info[camera + 2] = kWidth;
        info[camera + 1] = info[camera + 3] = kHeight;
    }
    ASSERT_EQ(0, rtbSetCameraImageInfo(handle, info));
}

const cv::Mat& scene()
{
    static const cv::Mat texture = twinbokeh_test::textured_noise(cv::Size(kWidth + 64, kHeight), 11);
    return texture;
}

// The scene as seen from `column` of the texture on: a larger column shows
// the content further left.
HostFrame frameAt(int column)
{
    HostFrame frame(kGeometry);
    frame.setPlanes(scene()(cv::Rect(column, 0, kWidth, kHeight)).clone(),
                    cv::Mat(kHeight / 2, kWidth, CV_8UC1, cv::Scalar(128)));
    return frame;
}

HostFrame flatFrame()
{
    HostFrame frame(kGeometry);
    frame.setPlanes(cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(90)),
                    cv::Mat(kHeight / 2, kWidth, CV_8UC1, cv::Scalar(128)));
    return frame;
}

constexpr int kMainColumn = 32;

cv::Mat correctionOf(StereoEngine* engine)
{
    std::lock_guard<std::mutex> lock(engine->calibration.correction.mutex);
    return engine->calibration.correction.matrix.clone();
}

class OnlineCalibration : public EngineOnFakeClockTest {
protected:
    void SetUp() override { startEngine(); }

    // The clock moves only when the calibration thread sleeps, or by the
    // pass work a case sets at each of its readings; its sleeps are recorded
    // and can be held.
    void startEngine() { startOnFakeClock(kGeometry, kGeometry, &StereoEngine::calibThread); }
    void calibrate()
    {
        const std::vector<uint8_t> record = idealCalibrationRecord();
        const rtbCalibData_t calib = {const_cast<unsigned char*>(record.data()), int32_t(record.size())};
        ASSERT_EQ(0, rtbSetCalibData(handle, &calib));
        setCameraImageInfo(handle);
    }

    bool holdsCalibrationPair(const cv::Mat& mainY)
    {
        std::lock_guard<std::mutex> lock(engine()->calibration.pair.signal.mutex);
        const cv::Mat held(kHeight, kWidth, CV_8UC1, engine()->calibration.pair.mainY.data());
        return cv::norm(held, mainY, cv::NORM_INF) == 0;
    }

    void frame(HostFrame& main, HostFrame& aux)
    {
        HostFrame out(kGeometry);
        const rtbBokehParam_t param = focusedParam(kGeometry);
        int result = 0;
        ASSERT_EQ(0, rtbCalcDepthMap(handle, &main.record, &aux.record));
        ASSERT_EQ(0, rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &result));
    }
    // The first two frames only pass through; the third is the first that
    // is handed over.
    void warmUp(HostFrame& main, HostFrame& aux)
    {
        for (int i = 0; i < 2; i++)
            frame(main, aux);
    }

    // Blocks until `what` holds; the deadline only keeps a broken hand-off
    // from hanging the suite (the fit is slow under the sanitizers).
    void waitFor(const char* what, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int calibReadings() const { return clock->readings(); }
    std::vector<unsigned> calibSleeps() const { return clock->sleeps(); }
    // A pass reads the clock at its start and when its work is done.
    void waitForPasses(int passes)
    {
        waitFor("calibration pass never ended",
                [&] { return calibReadings() >= 2 * passes && !engine()->calibration.pair.busy; });
    }
    void waitForDepthPass()
    {
        waitFor("depth pass never ended", [&] { return !engine()->depth.pair.pending; });
    }
    void holdPacingAtSlice(size_t slice) { clock->holdAtSleep(slice); }
    void letPacingGo() { clock->holdAtSleep(0); }
    void waitUntilHeld() { ASSERT_TRUE(clock->waitUntilHeld(std::chrono::seconds(120))); }
};

TEST_F(OnlineCalibration, ShiftedAuxiliaryImageGivesACorrectionThatTheNextDepthPassApplies)
{
    calibrate();
    // The auxiliary frame shows the scene kWorkingScale * 4 columns right of
    // where the main frame does: 4 rows lower in the turned working images.
    HostFrame main = frameAt(kMainColumn), aux = frameAt(kMainColumn - 4 * kWorkingScale);
    warmUp(main, aux);
    frame(main, aux);
    waitForPasses(1);

    const cv::Mat H = correctionOf(engine());
    EXPECT_NEAR(-4.0, H.at<double>(1, 2), 0.3);
    EXPECT_NEAR(1.0, H.at<double>(0, 0), 0.002);
    EXPECT_EQ(H.at<double>(0, 0), H.at<double>(1, 1));
    EXPECT_NEAR((1.0 - H.at<double>(0, 0)) * CalibrationStage::calibWidth / 2, H.at<double>(0, 2), 1e-9)
        << "scaled about the centre line of the turned image";
    EXPECT_FALSE(engine()->calibration.correction.armed);
    EXPECT_TRUE(engine()->calibration.correction.updated);

    // The depth pass that takes the next pair warps with it.
    waitForDepthPass();
    frame(main, aux);
    waitForDepthPass();
    EXPECT_EQ(0, cv::norm(H, engine()->depth.depthCorrection, cv::NORM_INF));
    EXPECT_EQ(2, calibReadings()) << "no re-calibration while disarmed";

    // A flagged frame re-arms but is not taken; the next plain one is.
    HostFrame flagged = frameAt(8), plain = frameAt(0);
    flagged.record.frameFlag = 1;
    frame(flagged, flagged);
    EXPECT_TRUE(engine()->calibration.correction.armed);
    frame(plain, plain);
    waitForPasses(2);
    EXPECT_TRUE(holdsCalibrationPair(plain.yPlane())) << "the flagged pair started no pass";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(4, calibReadings());
}

TEST_F(OnlineCalibration, PassWithoutAFitKeepsTheCorrectionAndStaysArmed)
{
    const cv::Mat earlier = (cv::Mat_<double>(3, 3) << 1.01, 0, -2, 0, 1.01, 3, 0, 0, 1);
    const struct {
        const char* what;
        int rotation;
        std::function<HostFrame()> main, aux;
    } cases[] = {
        {"featureless scene", 270, flatFrame, flatFrame},
        {"unsupported rotation", 45, [] { return frameAt(kMainColumn); },
         [] { return frameAt(kMainColumn - 4 * kWorkingScale); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stopEngine();
        startEngine();
        calibrate();
        ASSERT_EQ(0, rtbSetInputRotation(handle, c.rotation));
        {
            std::lock_guard<std::mutex> lock(engine()->calibration.correction.mutex);
            earlier.copyTo(engine()->calibration.correction.matrix);
        }
        HostFrame main = c.main(), aux = c.aux();
        warmUp(main, aux);
        frame(main, aux);
        waitForPasses(1);
        EXPECT_EQ(0, cv::norm(earlier, correctionOf(engine()), cv::NORM_INF));
        EXPECT_TRUE(engine()->calibration.correction.armed) << "re-calibration repeats";
        EXPECT_TRUE(engine()->calibration.correction.updated);
        EXPECT_EQ(100u, calibSleeps().size()) << "the pass is still paced";
    }
}

// The alignment's own result decides, not the matrix: an accepted fit of the
// identity is a correction like any other and disarms re-calibration.
TEST_F(OnlineCalibration, IdenticalImagesGiveAnAcceptedIdentityCorrection)
{
    calibrate();
    HostFrame main = frameAt(kMainColumn), aux = frameAt(kMainColumn);
    warmUp(main, aux);
    frame(main, aux);
    waitForPasses(1);
    const cv::Mat H = correctionOf(engine());
    EXPECT_LT(cv::norm(H, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-6);
    EXPECT_FALSE(engine()->calibration.correction.armed);
    EXPECT_TRUE(engine()->calibration.correction.updated);
}

TEST_F(OnlineCalibration, PassWithoutCalibrationOnlyPacesForOneSecond)
{
    const struct {
        long long workUs;  // per clock reading of the pass
        size_t slices;
        unsigned sliceUs;
    } cases[] = {{0, 100, 10000}, {400000, 100, 6000}, {999500, 100, 5}, {1000000, 0, 0}, {1500000, 0, 0}};
    HostFrame main = frameAt(kMainColumn), aux = frameAt(kMainColumn - 4 * kWorkingScale);
    warmUp(main, aux);
    int passes = 0;
    for (const auto& c : cases) {
        clock->setWorkPerReadingUs(c.workUs);
        clock->clearSleeps();
        frame(main, aux);
        waitForPasses(++passes);
        const std::vector<unsigned> sleeps = calibSleeps();
        EXPECT_EQ(c.slices, sleeps.size()) << "pass work " << c.workUs << " us";
        for (unsigned slice : sleeps)
            ASSERT_EQ(c.sliceUs, slice) << "pass work " << c.workUs << " us";
    }
    EXPECT_EQ(0, cv::norm(correctionOf(engine()), cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF));
    EXPECT_TRUE(engine()->calibration.correction.armed);
    EXPECT_FALSE(engine()->calibration.correction.updated);
    EXPECT_EQ(0, cv::countNonZero(cv::Mat(engine()->calibration.mainRect))) << "nothing was rectified";
}

TEST_F(OnlineCalibration, PairOfferedDuringThePacingIsNotTaken)
{
    HostFrame main = frameAt(kMainColumn), aux = frameAt(kMainColumn);
    warmUp(main, aux);
    holdPacingAtSlice(1);
    frame(main, aux);
    waitUntilHeld();
    HostFrame later = frameAt(0);
    frame(later, later);
    EXPECT_TRUE(holdsCalibrationPair(main.yPlane()));
    letPacingGo();
    waitForPasses(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2, calibReadings()) << "the refused pair starts no pass";
}

TEST_F(OnlineCalibration, ReleaseDuringThePacingEndsThePassWithinOneSlice)
{
    calibrate();
    HostFrame main = frameAt(kMainColumn), aux = frameAt(kMainColumn - 4 * kWorkingScale);
    warmUp(main, aux);
    holdPacingAtSlice(3);
    frame(main, aux);
    waitUntilHeld();

    StereoEngine* const releasing = engine();
    std::thread release([this] {
        rtbdeInitialize(&handle);
        handle = nullptr;
    });
    // The engine lives until its calibration thread, held in a slice, is
    // joined.
    waitFor("release never asked the pass to stop", [&] { return releasing->calibration.pair.stop.load(); });
    letPacingGo();
    release.join();
    EXPECT_EQ(3u, calibSleeps().size()) << "no slice after the stop request";
}

}  // namespace
