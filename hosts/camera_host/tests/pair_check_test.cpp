// The camera host's own look at a user's pair before it feeds it: the
// disparities it measures against the library's range, a layout that does
// not match the calibration, and a calibration made for pictures of another
// size; and the program saying so in one line, or staying silent.
#include "child_process.h"
#include "host_input.h"
#include "host_options.h"
#include "host_run.h"
#include "opencv_calibration.h"
#include "pair_check.h"
#include "stereo_frames.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using camera_host::Layout;

cv::Mat upright(const cv::Mat& sensorView)
{
    cv::Mat turned;
    cv::rotate(sensorView, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    return turned;
}

// The picture darkened to a mean grey of `grey`, as taken at night.
cv::Mat atMeanGrey(const cv::Mat& picture, double grey)
{
    cv::Mat darker;
    picture.convertTo(darker, -1, grey / cv::mean(picture)[1]);
    return darker;
}

// Pairs as a user hands them over: two pictures and a calibration file in a
// folder, read by the host as it reads them.
class UserPair : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return folder.path() + "/" + name; }

    // The generated phone scene, its figure and background at the given
    // disparities as the depth pass sees them (it finds up to 15), with its
    // module record.
    camera_host::Options phoneScene(cv::Size size, double subjectDisparity, double backgroundDisparity)
    {
        const camera_scene::CalibratedScene scene =
            camera_scene::renderCalibratedScene(size, subjectDisparity, backgroundDisparity);
        const std::string record = unique("record.bin");
        std::ofstream(path(record), std::ios::binary)
            .write(reinterpret_cast<const char*>(scene.calibration.data()), std::streamsize(scene.calibration.size()));
        return options(scene.frames.main, scene.frames.aux, record, Layout::Phone);
    }

    // The same scene upright, as a side-by-side rig takes it (the main camera
    // on the left), with the rig's OpenCV calibration, given with `layout`;
    // the right picture `rowsLower` rows lower than the left one, and the
    // calibration's cameras turned against each other by `turned` degrees
    // about x, y and z where the rig's are not.
    camera_host::Options sideBySide(cv::Size sensor, double subjectDisparity, Layout layout, double rowsLower = 0,
                                    cv::Vec3d turned = {}, double backgroundDisparity = 2.0)
    {
        camera_scene::SceneParams params;
        params.size = sensor;
        params.subjectShift = camera_scene::shiftForDisparity(sensor.height, subjectDisparity);
        params.backgroundShift = camera_scene::shiftForDisparity(sensor.height, backgroundDisparity);
        const camera_scene::StereoFrames scene = camera_scene::renderStereoFrames(params);
        const cv::Mat left = upright(scene.main);
        cv::Mat right;
        cv::warpAffine(upright(scene.aux), right, cv::Matx23d(1, 0, 0, 0, 1, rowsLower), left.size(),
                       cv::INTER_LINEAR, cv::BORDER_REFLECT);
        camera_scene::StereoCalibration calibration = camera_scene::ideal_stereo_pair(left.size(), sensor.width, 10.0);
        calibration.R = camera_scene::rotation_from_angles(turned * (CV_PI / 180));
        const std::string rig = unique("rig.yml");
        camera_host::writeOpenCvStereoCalibration(path(rig), calibration);
        return options(left, right, rig, layout);
    }

    camera_host::Options options(const cv::Mat& main, const cv::Mat& aux, const std::string& calibration,
                                 Layout layout)
    {
        camera_host::Options options;
        options.mainPath = path(unique("main.png"));
        options.auxPath = path(unique("aux.png"));
        cv::imwrite(options.mainPath, main);
        cv::imwrite(options.auxPath, aux);
        options.calibPaths = {path(calibration)};
        options.layout = layout;
        options.outDir = path("out");
        return options;
    }

    camera_host::Input load(const camera_host::Options& options)
    {
        camera_host::Input input;
        std::string error;
        EXPECT_TRUE(camera_host::loadInput(options, &input, &error)) << error;
        return input;
    }

    // The generated phone scene with its module record written as `record`.
    camera_scene::CalibratedScene phoneSceneWithRecord(const std::string& record)
    {
        camera_scene::CalibratedScene scene = camera_scene::renderCalibratedScene({640, 480}, 10.0, 2.0);
        std::ofstream(path(record), std::ios::binary)
            .write(reinterpret_cast<const char*>(scene.calibration.data()), std::streamsize(scene.calibration.size()));
        return scene;
    }

    // The pair as a user who follows the advice in `warning` gives it next;
    // none when the warning advises no change.
    std::optional<camera_host::Options> followed(camera_host::Options given, const std::string& warning)
    {
        const size_t turned = warning.find("give both as the sensors wrote them, turned a quarter ");
        if (warning.find("give the pictures the other way round") != std::string::npos)
            std::swap(given.mainPath, given.auxPath);
        else if (warning.find("give --layout left-right") != std::string::npos)
            given.layout = Layout::LeftRight;
        else if (warning.find("give --layout phone") != std::string::npos)
            given.layout = Layout::Phone;
        else if (turned != std::string::npos) {
            const bool clockwise = warning.compare(turned + 54, 9, "clockwise") == 0;
            for (std::string* picture : {&given.mainPath, &given.auxPath}) {
                cv::Mat upright;
                cv::rotate(cv::imread(*picture), upright,
                           clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
                *picture = path(unique("turned.png"));
                cv::imwrite(*picture, upright);
            }
        } else
            return std::nullopt;
        return given;
    }

    // A name no earlier pair of the test took.
    std::string unique(const std::string& name) { return std::to_string(files++) + "-" + name; }

    TempFolder folder;
    int files = 0;
};

// Every line the check has for the user, its refusal last.
std::vector<std::string> linesOf(const camera_host::PairCheck& check)
{
    std::vector<std::string> lines = check.warnings;
    if (!check.refusal.empty())
        lines.push_back(check.refusal);
    return lines;
}

// No warning where `said` is empty; else one, beginning with `said`. The
// warning, or an empty string.
std::string expectWarning(const std::vector<std::string>& warnings, const std::string& said)
{
    if (said.empty()) {
        EXPECT_EQ(std::vector<std::string>{}, warnings);
        return "";
    }
    EXPECT_EQ(1u, warnings.size());
    if (warnings.empty())
        return "";
    EXPECT_EQ(0u, warnings[0].find(said)) << warnings[0];
    return warnings[0];
}

TEST_F(UserPair, MeasuresTheDisparityOfARenderedPairAlongItsBaseline)
{
    for (const cv::Size size : {cv::Size(1440, 1080), cv::Size(640, 480)}) {
        SCOPED_TRACE(size);
        const camera_host::Input input = load(phoneScene(size, 10.0, 2.0));
        const camera_host::PairMeasurement measurement = camera_host::measurePair(input);
        const double figure = camera_scene::shiftForDisparity(size.height, 10.0);
        ASSERT_TRUE(measurement.subject.has_value());
        EXPECT_NEAR(*measurement.subject, figure, 1.5);
        EXPECT_NEAR(*measurement.nearest, figure, 1.5);
        EXPECT_GT(measurement.along.apart, 100);
        EXPECT_LT(measurement.across.apart, 10);
    }
}

TEST_F(UserPair, WarnsInOneLineWhenThePairLiesBeyondTheRangeAndOnlyThen)
{
    // 640x480 phone frames: the library sees up to about 27 pixels along the
    // baseline; a disparity of 24 is about 44 pixels.
    const struct {
        const char* what;
        double subject, background;
        const char* said;  // empty: silent
    } cases[] = {
        {"the generated scene", 10.0, 2.0, ""},
        {"a short baseline", 4.0, 1.0, ""},
        {"the subject just within the range", 14.0, 3.0, ""},
        {"the subject beyond the range", 24.0, 4.0, "the subject (inside the focus) lies about 44 pixels apart"},
        {"far beyond the range", 40.0, 30.0, "the subject (inside the focus) lies about "},
        {"the background beyond, nearer than the subject", 8.0, 25.0, "the nearest parts of the pair lie about 46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const camera_host::Input input = load(phoneScene({640, 480}, c.subject, c.background));
        const camera_host::PairCheck check = camera_host::checkPair(input);
        EXPECT_TRUE(check.measured);
        const std::string warning = expectWarning(check.warnings, c.said);
        if (warning.empty())
            continue;
        EXPECT_NE(warning.find("beyond the library's disparity range of about 27 pixels of the 480 along the "
                               "baseline (5.7%)"),
                  std::string::npos)
            << warning;
        EXPECT_NE(warning.find(camera_host::kBringWithinRange), std::string::npos) << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
    }
}

TEST_F(UserPair, ALayoutThatDoesNotMatchTheCalibrationIsNamed)
{
    // The phone's scene as it is, the auxiliary camera below the main one,
    // with that rig's OpenCV calibration.
    camera_scene::SceneParams params;
    params.size = {640, 480};
    params.subjectShift = camera_scene::shiftForDisparity(480, 10.0);
    params.backgroundShift = camera_scene::shiftForDisparity(480, 2.0);
    const camera_scene::StereoFrames scene = camera_scene::renderStereoFrames(params);
    camera_host::writeOpenCvStereoCalibration(path("vertical.yml"),
                                              camera_scene::verticalStereoPair(params.size, 640, 10.0));
    const struct {
        const char* what;
        camera_host::Options given;
        const char* said;  // empty: silent
    } cases[] = {
        {"a side-by-side pair given as one", sideBySide({640, 480}, 10.0, Layout::LeftRight), ""},
        {"a side-by-side pair given as the phone's", sideBySide({640, 480}, 10.0, Layout::Phone),
         "give --layout left-right"},
        {"the phone's pair given as a side-by-side one",
         options(scene.main, scene.aux, "vertical.yml", Layout::LeftRight), "give --layout phone"},
        // The whole scene far: the re-calibration, which fits one offset
        // across the baseline, would take away much of the baseline.
        {"a far side-by-side pair given as the phone's", sideBySide({640, 480}, 12.0, Layout::Phone, 0, {}, 9.0),
         "give --layout left-right"},
        {"a flatter one", sideBySide({640, 480}, 8.0, Layout::Phone, 0, {}, 6.0), "give --layout left-right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const camera_host::PairCheck check = camera_host::checkPair(load(c.given));
        EXPECT_TRUE(check.measured);
        const std::string warning =
            expectWarning(check.warnings, *c.said ? "the two pictures' matching points lie apart across the baseline"
                                                  : "");
        EXPECT_NE(warning.find(c.said), std::string::npos) << warning;
    }
}

TEST_F(UserPair, PicturesAFewRowsApartAreMeasuredAsTheLibraryReAlignsThem)
{
    // Upright 640x480 pairs: the figure 24 pixels apart along the baseline,
    // the library's range 37. A row offset across the baseline, the right
    // picture lower or higher or the calibration a little off in pitch, is
    // what the library's re-calibration takes away: not a layout that does
    // not match the calibration.
    const double figure = camera_scene::shiftForDisparity(640, 10.0);
    const double pitchOffset = 480 * std::tan(CV_PI / 180);  // one degree at a focal length of 480
    const struct {
        const char* what;
        double rowsLower;
        cv::Vec3d turned;
        double subject;
        double offset;
        const char* said;  // empty: silent
    } cases[] = {
        {"as taken", 0, {}, 10.0, 0, ""},
        {"16 rows lower", 16, {}, 10.0, 16, ""},
        {"26 rows lower", 26, {}, 10.0, 26, ""},
        {"20 rows higher", -20, {}, 10.0, -20, ""},
        {"a calibration half a degree off in pitch", 0, {0.5, 0, 0}, 10.0, pitchOffset / 2, ""},
        {"a calibration one degree off in pitch", 0, {1, 0, 0}, 10.0, pitchOffset, ""},
        {"16 rows lower, the subject beyond the range", 16, {}, 24.0, 16,
         "the subject (inside the focus) lies about 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const camera_host::Input input = load(sideBySide({480, 640}, c.subject, Layout::LeftRight, c.rowsLower, c.turned));
        const camera_host::PairCheck check = camera_host::checkPair(input);
        EXPECT_TRUE(check.measured);
        expectWarning(check.warnings, c.said);
        const camera_host::PairMeasurement measurement = camera_host::measurePair(input);
        EXPECT_NEAR(std::abs(measurement.acrossOffset), std::abs(c.offset), 1.5);
        ASSERT_TRUE(measurement.subject.has_value());
        EXPECT_NEAR(*measurement.subject, camera_scene::shiftForDisparity(640, c.subject), 1.5);
        if (*c.said == '\0') {
            EXPECT_NEAR(*measurement.nearest, figure, 1.5);
        }
    }
}

TEST_F(UserPair, APairTheLibraryCannotBringIntoLineGetsALineThatAdvisesNothingItDidNotMeasure)
{
    // An upright side-by-side pair, the figure 24 pixels apart, with a
    // calibration turned a few degrees where the rig is not: about x, further
    // than the re-calibration's fit holds; about z, which it does not fit;
    // about y, which shifts the pair along the baseline so that exchanging
    // the pictures would not mend it either.
    // A pair too dark for the re-calibration to fit at all keeps even the
    // offset of a calibration one degree off.
    const char* const outOfLine = "the two pictures' matching points lie apart across the baseline (about ";
    const char* const wrongWay = "most matching points lie the wrong way round along the baseline (";
    const char* const notThisPairs = "the calibration is probably not this pair's";
    const struct {
        const char* what;
        cv::Vec3d turned;
        double grey;  // the pictures' mean; 0: as rendered
        const char* begins;
        const char* says;
    } cases[] = {
        {"3 degrees off in pitch", {3, 0, 0}, 0, outOfLine, notThisPairs},
        {"-3 degrees off in pitch", {-3, 0, 0}, 0, outOfLine, notThisPairs},
        {"3 degrees off in roll", {0, 0, 3}, 0, outOfLine, notThisPairs},
        {"-3 degrees off in yaw", {0, -3, 0}, 0, wrongWay, notThisPairs},
        {"at night, 1 degree off in pitch", {1, 0, 0}, 4.7, outOfLine, "the pair shows too little (too dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const camera_host::Options given = sideBySide({480, 640}, 10.0, Layout::LeftRight, 0, c.turned);
        for (const std::string& picture : {given.mainPath, given.auxPath}) {
            if (c.grey > 0)
                cv::imwrite(picture, atMeanGrey(cv::imread(picture), c.grey));
        }
        const camera_host::PairCheck check = camera_host::checkPair(load(given));
        EXPECT_TRUE(check.measured);
        const std::string warning = expectWarning(check.warnings, c.begins);
        EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
        EXPECT_EQ(warning.find("; give"), std::string::npos) << warning;
    }
}

TEST_F(UserPair, APairTurnedAgainstItsCalibrationIsNamed)
{
    // The phone's pair turned upright a quarter either way, as PNG files
    // carry it with no orientation tag, with the sensors' own record.
    const camera_scene::CalibratedScene scene = phoneSceneWithRecord("record.bin");
    const struct {
        cv::RotateFlags turned;
        const char* says;
    } cases[] = {
        {cv::ROTATE_90_COUNTERCLOCKWISE, "give both as the sensors wrote them, turned a quarter clockwise"},
        {cv::ROTATE_90_CLOCKWISE, "give both as the sensors wrote them, turned a quarter anticlockwise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        cv::Mat main, aux;
        cv::rotate(scene.frames.main, main, c.turned);
        cv::rotate(scene.frames.aux, aux, c.turned);
        const camera_host::PairCheck check = camera_host::checkPair(load(options(main, aux, "record.bin", Layout::Phone)));
        EXPECT_TRUE(check.measured);
        EXPECT_EQ(std::vector<std::string>{}, check.warnings);
        EXPECT_EQ(0u, check.refusal.find("the two pictures' matching points lie apart across the baseline"))
            << check.refusal;
        EXPECT_NE(check.refusal.find(c.says), std::string::npos) << check.refusal;
    }
}

TEST_F(UserPair, AdviceFollowedMendsThePair)
{
    // Each mistake, its line's advice followed as a user would: the pair
    // then reads right, with no further line; where no change was measured
    // to mend it, no line advises one.
    const camera_scene::CalibratedScene scene = phoneSceneWithRecord("record.bin");
    auto turned = [](const cv::Mat& picture, cv::RotateFlags turn) {
        cv::Mat upright;
        cv::rotate(picture, upright, turn);
        return upright;
    };
    camera_host::Options sideBySideSwapped = sideBySide({480, 640}, 10.0, Layout::Phone, 0, {-2, 0, 0});
    std::swap(sideBySideSwapped.mainPath, sideBySideSwapped.auxPath);
    const struct {
        const char* what;
        camera_host::Options given;
        bool advised;
    } cases[] = {
        {"the phone's pair swapped", options(scene.frames.aux, scene.frames.main, "record.bin", Layout::Phone), true},
        {"the phone's pair turned 180 degrees",
         options(turned(scene.frames.main, cv::ROTATE_180), turned(scene.frames.aux, cv::ROTATE_180), "record.bin",
                 Layout::Phone),
         true},
        {"the phone's pair turned a quarter",
         options(turned(scene.frames.main, cv::ROTATE_90_CLOCKWISE), turned(scene.frames.aux, cv::ROTATE_90_CLOCKWISE),
                 "record.bin", Layout::Phone),
         true},
        {"a far side-by-side pair given as the phone's", sideBySide({640, 480}, 12.0, Layout::Phone, 0, {}, 9.0), true},
        {"a side-by-side pair 4 degrees off in pitch given as the phone's",
         sideBySide({480, 640}, 10.0, Layout::Phone, 0, {-4, 0, 0}), false},
        {"that pair 2 degrees off, swapped", sideBySideSwapped, false},
        {"a side-by-side pair 3 degrees off in yaw", sideBySide({480, 640}, 10.0, Layout::LeftRight, 0, {0, -3, 0}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> warnings = linesOf(camera_host::checkPair(load(c.given)));
        ASSERT_EQ(1u, warnings.size());
        const std::optional<camera_host::Options> next = followed(c.given, warnings[0]);
        EXPECT_EQ(c.advised, next.has_value()) << warnings[0];
        if (next) {
            EXPECT_EQ(std::vector<std::string>{}, linesOf(camera_host::checkPair(load(*next)))) << warnings[0];
        }
    }
}

TEST_F(UserPair, PicturesThatAreNotTwoViewsOfOneSceneAreNamed)
{
    const camera_scene::CalibratedScene scene = camera_scene::renderCalibratedScene({640, 480}, 10.0, 2.0);
    std::ofstream(path("record.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(scene.calibration.data()), std::streamsize(scene.calibration.size()));
    camera_scene::SceneParams another;
    another.size = {640, 480};
    another.subjectShift = camera_scene::shiftForDisparity(480, 10.0);
    another.backgroundShift = camera_scene::shiftForDisparity(480, 2.0);
    another.seed = 7;
    const cv::Mat anotherScene = camera_scene::renderStereoFrames(another).aux;
    // The pair at night: a mean grey of 4.7.
    auto dark = [](const cv::Mat& picture) { return atMeanGrey(picture, 4.7); };
    const struct {
        const char* what;
        cv::Mat main, aux;
        const char* said;  // empty: silent
    } cases[] = {
        {"a pair of one scene", scene.frames.main, scene.frames.aux, ""},
        {"the main picture twice", scene.frames.main, scene.frames.main,
         "the main and auxiliary pictures are the same picture"},
        {"a pair of one scene at night", dark(scene.frames.main), dark(scene.frames.aux), ""},
        {"the main picture twice at night", dark(scene.frames.main), dark(scene.frames.main),
         "the main and auxiliary pictures are the same picture"},
        {"an auxiliary picture of another scene", scene.frames.main, anotherScene,
         "the two pictures, rectified with the calibration, have almost nothing in common: only "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const camera_host::PairCheck check =
            camera_host::checkPair(load(options(c.main, c.aux, "record.bin", Layout::Phone)));
        EXPECT_TRUE(check.measured);
        expectWarning(check.warnings, c.said);
    }
}

TEST(AfterTheRun, AMeasuredPairIsStillHeldToWhatTheRunShows)
{
    camera_host::Input input;
    input.main = cv::Mat(480, 640, CV_8UC3);
    camera_host::PairCheck silent, warned;
    silent.measured = warned.measured = true;
    warned.warnings = {"the nearest parts of the pair lie about 40 pixels apart"};
    const camera_host::PairCheck unmeasured;
    const char* const wrongPlaces = "the subject kept no more detail than the background (0.33 against 0.70): the "
                                    "picture is blurred in the wrong places";
    const struct {
        const char* what;
        const camera_host::PairCheck& check;
        bool depthPassCompleted;
        int result;
        double subjectKept, backgroundKept;
        const char* begins;  // empty: no warning
        const char* says;
    } cases[] = {
        {"measured silent, blurred in the wrong places", silent, true, 40, 0.33, 0.70, wrongPlaces,
         "though the pair measured within the library's range before the run: the subject may lie no nearer than "
         "the background, or the calibration not be this pair's"},
        {"measured and warned about, blurred in the wrong places", warned, true, 40, 0.33, 0.70, wrongPlaces,
         "(see the warning above)"},
        {"measured, subject and background blurred alike", silent, true, 40, 0.62, 0.62,
         "the subject kept no more detail than the background (0.62 against 0.62)", ""},
        {"measured, right", silent, true, 40, 0.92, 0.30, "", ""},
        {"measured, nothing blurred yet", silent, true, 40, 1.0, 1.0, "", ""},
        {"measured, no depth pass", silent, false, -98, 0.33, 0.70, "", ""},
        {"not measured, blurred in the wrong places", unmeasured, true, 40, 0.33, 0.70,
         "the subject kept less detail than the background", "about 27 pixels of the 480 along the baseline"},
        {"not measured, right", unmeasured, true, 40, 0.92, 0.30, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera_host::Run run;
        run.depthPassCompleted = c.depthPassCompleted;
        run.lastResult = c.result;
        const std::string warning =
            camera_host::afterRunWarning(input, run, c.check, c.subjectKept, c.backgroundKept);
        if (*c.begins == '\0') {
            EXPECT_EQ("", warning);
            continue;
        }
        EXPECT_EQ(0u, warning.find(c.begins)) << warning;
        EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
    }
}

TEST_F(UserPair, APairTheWrongWayRoundIsNamedAndTheCalibrationsSideIsUsed)
{
    const camera_scene::CalibratedScene scene = camera_scene::renderCalibratedScene({640, 480}, 10.0, 2.0);
    std::ofstream(path("record.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(scene.calibration.data()), std::streamsize(scene.calibration.size()));
    auto turned = [](const cv::Mat& picture) {
        cv::Mat half;
        cv::rotate(picture, half, cv::ROTATE_180);
        return half;
    };
    auto flipped = [](const cv::Mat& picture) {
        cv::Mat upsideDown;
        cv::flip(picture, upsideDown, 0);
        return upsideDown;
    };
    camera_scene::StereoCalibration above = camera_scene::verticalStereoPair({640, 480}, 640, 10.0);
    above.T.at<double>(1) = 10.0;
    const std::vector<uint8_t> aboveRecord = camera_scene::build_otp_calib_record(above);
    std::ofstream(path("above.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(aboveRecord.data()), std::streamsize(aboveRecord.size()));
    // A rig whose auxiliary camera is turned a little about the baseline: its
    // picture lies 8 pixels across, which the calibration's R undoes; the
    // pictures exchanged then lie 16 pixels apart across the baseline, and
    // the wrong way round along it once re-aligned across.
    const cv::Mat turnedAux = [&] {
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 8, 0, 1, 0);
        cv::Mat across;
        cv::warpAffine(scene.frames.aux, across, shift, {640, 480}, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        return across;
    }();
    camera_scene::StereoCalibration turnedRig = camera_scene::verticalStereoPair({640, 480}, 640, 10.0);
    turnedRig.R = camera_scene::rotation_from_angles(cv::Vec3d(0, std::atan(8.0 / 640), 0));
    const std::vector<uint8_t> turnedRecord = camera_scene::build_otp_calib_record(turnedRig);
    std::ofstream(path("turned.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(turnedRecord.data()), std::streamsize(turnedRecord.size()));
    const char* const wrongWay = "most matching points lie the wrong way round along the baseline (";
    const char* const swapped = "the main and auxiliary pictures look swapped, or the auxiliary camera lies above "
                                "the main one rather than below it as the calibration says; give the pictures the "
                                "other way round";

    const double figure = camera_scene::shiftForDisparity(480, 10.0);
    const struct {
        const char* what;
        camera_host::Options given;
        int inputRotation;
        const char* begins;  // empty: silent
        const char* says;
    } cases[] = {
        {"as taken", options(scene.frames.main, scene.frames.aux, "record.bin", Layout::Phone), 270, "", ""},
        {"main and aux swapped", options(scene.frames.aux, scene.frames.main, "record.bin", Layout::Phone), 270,
         wrongWay, swapped},
        {"both turned 180 degrees",
         options(turned(scene.frames.main), turned(scene.frames.aux), "record.bin", Layout::Phone), 270, wrongWay,
         swapped},
        {"a turned rig as taken", options(scene.frames.main, turnedAux, "turned.bin", Layout::Phone), 270, "", ""},
        {"a turned rig's pictures swapped", options(turnedAux, scene.frames.main, "turned.bin", Layout::Phone), 270,
         wrongWay, swapped},
        {"the auxiliary camera above, calibrated so",
         options(flipped(scene.frames.main), flipped(scene.frames.aux), "above.bin", Layout::Phone), 90, "", ""},
        {"the auxiliary camera above, calibrated below",
         options(flipped(scene.frames.main), flipped(scene.frames.aux), "record.bin", Layout::Phone), 270, wrongWay,
         swapped},
        {"the auxiliary camera below, calibrated above",
         options(scene.frames.main, scene.frames.aux, "above.bin", Layout::Phone), 90, wrongWay,
         "or the auxiliary camera lies below the main one rather than above it as the calibration says"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const camera_host::Input input = load(c.given);
        EXPECT_EQ(c.inputRotation, input.inputRotation);
        const camera_host::PairCheck check = camera_host::checkPair(input);
        EXPECT_TRUE(check.measured);
        const std::string warning = expectWarning(check.warnings, c.begins);
        EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
        if (*c.begins == '\0') {
            const camera_host::PairMeasurement measurement = camera_host::measurePair(input);
            ASSERT_TRUE(measurement.subject.has_value());
            EXPECT_NEAR(*measurement.subject, figure, 1.5);
        }
    }
}

TEST_F(UserPair, APairShiftedAlongTheBaselineIsNotCalledSwapped)
{
    // A calibration one degree off about x moves the rectified pair along
    // the baseline as a whole. One way the background comes out the wrong
    // way round and the figure still the right way: the line names what can
    // do that; exchanging the pictures would turn the figure the wrong way
    // round too, so no line advises it, either way.
    const camera_scene::CalibratedScene scene = camera_scene::renderCalibratedScene({640, 480}, 10.0, 2.0);
    const struct {
        double degrees;
        const char* says;  // empty: whatever else is said
    } cases[] = {
        {1.0, "most matching points lie the wrong way round along the baseline ("},
        {2.0, "most matching points lie the wrong way round along the baseline ("},
        {-1.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        camera_scene::StereoCalibration pitched = camera_scene::verticalStereoPair({640, 480}, 640, 10.0);
        pitched.R = camera_scene::rotation_from_angles(cv::Vec3d(c.degrees * CV_PI / 180, 0, 0));
        const std::string record = unique("pitched.bin");
        const std::vector<uint8_t> bytes = camera_scene::build_otp_calib_record(pitched);
        std::ofstream(path(record), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const camera_host::Input input = load(options(scene.frames.main, scene.frames.aux, record, Layout::Phone));
        const camera_host::PairCheck check = camera_host::checkPair(input);
        EXPECT_TRUE(check.measured);
        for (const std::string& warning : check.warnings) {
            EXPECT_EQ(warning.find("give the pictures the other way round"), std::string::npos) << warning;
            EXPECT_EQ(warning.find("look swapped"), std::string::npos) << warning;
        }
        if (*c.says != '\0') {
            const std::string warning = expectWarning(check.warnings, c.says);
            EXPECT_NE(warning.find("the two pictures may be swapped, or the calibration not be this pair's"),
                      std::string::npos)
                << warning;
        }
        const camera_host::PairMeasurement measurement = camera_host::measurePair(input);
        ASSERT_TRUE(measurement.subject.has_value() && measurement.middle.has_value());
        EXPECT_GT(*measurement.subject, *measurement.middle + measurement.noise);
    }
}

TEST_F(UserPair, ABarePairIsLeftToTheRunsOwnSigns)
{
    const cv::Mat grey(480, 640, CV_8UC3, cv::Scalar::all(128));
    camera_host::writeOpenCvStereoCalibration(path("rig.yml"),
                                              camera_scene::verticalStereoPair(grey.size(), 640, 10.0));
    const camera_host::PairCheck check = camera_host::checkPair(load(options(grey, grey, "rig.yml", Layout::Phone)));
    EXPECT_FALSE(check.measured);
    EXPECT_EQ(std::vector<std::string>{}, check.warnings);
}

TEST_F(UserPair, ACalibrationThatCannotDescribeAPairIsNotMeasured)
{
    // The host refuses these as it reads them; given them anyway, the check
    // does not measure the pair: records the library refuses, and OpenCV
    // calibrations of cameras in the same place or without a focal length.
    cv::RNG rng(33);
    std::vector<uint8_t> randomBytes(300);
    for (uint8_t& byte : randomBytes)
        byte = uint8_t(rng.uniform(0, 256));
    std::vector<uint8_t> nanFocal =
        camera_scene::build_otp_calib_record(camera_scene::verticalStereoPair({640, 480}, 640, 10.0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    memcpy(nanFocal.data() + 12, &nan, sizeof nan);
    camera_scene::StereoCalibration noBaseline = camera_scene::verticalStereoPair({640, 480}, 640, 10.0);
    noBaseline.T = cv::Mat::zeros(3, 1, CV_64F);
    camera_scene::StereoCalibration noFocalLength = camera_scene::verticalStereoPair({640, 480}, 640, 10.0);
    noFocalLength.K1.at<double>(0, 0) = noFocalLength.K1.at<double>(1, 1) = 0;

    const camera_host::Input taken = load(phoneScene({640, 480}, 10.0, 2.0));
    const struct {
        const char* what;
        std::vector<uint8_t> record;
        camera_scene::StereoCalibration cameras;  // empty for a module record
        size_t warnings;  // a principal point far off is still said
    } cases[] = {
        {"random bytes", randomBytes, {}, 1},
        {"NaN focal length", nanFocal, {}, 0},
        {"no baseline", camera_scene::build_otp_calib_record(noBaseline), noBaseline, 0},
        {"no focal length", camera_scene::build_otp_calib_record(noFocalLength), noFocalLength, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera_host::Input input = taken;
        input.calibration = c.record;
        input.cameras = c.cameras;
        const camera_host::PairCheck check = camera_host::checkPair(input);
        EXPECT_FALSE(check.measured);
        ASSERT_EQ(c.warnings, check.warnings.size());
        if (c.warnings) {
            EXPECT_EQ(0u, check.warnings[0].find("the main camera's principal point lies")) << check.warnings[0];
        }
    }
}

TEST_F(UserPair, ACalibrationOfAnotherPictureSizeIsRefusedOrWarnedAbout)
{
    const cv::Size calibrated(640, 480);
    const camera_scene::StereoCalibration rig = camera_scene::ideal_stereo_pair(calibrated, 600, 10.0);
    auto writeWithSize = [&](const std::string& name, const std::string& imageSize) {
        camera_host::writeOpenCvStereoCalibration(path(name), rig);
        std::ofstream(path(name), std::ios::app) << "imageSize: " << imageSize << "\n";
    };
    writeWithSize("sized.yml", "[ 640, 480 ]");
    // Made for 640x480 pictures, and saying it was made for these.
    writeWithSize("claims-larger.yml", "[ 1400, 960 ]");
    writeWithSize("array.yml", "!!opencv-matrix\n   rows: 1\n   cols: 2\n   dt: d\n   data: [ 640., 480. ]");
    writeWithSize("odd.yml", "[ 640 ]");
    writeWithSize("fraction.yml", "[ 640.5, 480 ]");
    writeWithSize("words.yml", "[ wide, high ]");
    camera_host::writeOpenCvStereoCalibration(path("unsized.yml"), rig);

    const struct {
        const char* what;
        cv::Size pictures;
        const char* calibration;
        const char* refused;  // empty: taken
        const char* warned;   // empty: silent
    } cases[] = {
        {"stated and the same", calibrated, "sized.yml", "", ""},
        {"stated and another", {1280, 960}, "sized.yml",
         "sized.yml is a calibration of 640x480 pictures (its imageSize), and these are 1280x960", ""},
        {"stated as an array", calibrated, "array.yml", "", ""},
        {"stated as an array, another", {1280, 960}, "array.yml", "is a calibration of 640x480 pictures", ""},
        {"one number", calibrated, "odd.yml", "imageSize must be the pictures' width and height", ""},
        {"a fraction", calibrated, "fraction.yml", "imageSize must be the pictures' width and height", ""},
        {"words", calibrated, "words.yml", "imageSize must be the pictures' width and height", ""},
        {"unstated, principal points near the centre", {704, 528}, "unsized.yml", "", ""},
        {"unstated, principal points far from the centre", {1400, 960}, "unsized.yml", "",
         "the main camera's principal point lies 380 pixels from the centre along the pictures' 1400-pixel side"},
        {"stated and the same, principal points far from the centre", {1400, 960}, "claims-larger.yml", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat picture(c.pictures, CV_8UC3);
        cv::randu(picture, 0, 255);
        // A flat scene: the right picture shows it 4 pixels further left.
        cv::Mat right;
        cv::warpAffine(picture, right, cv::Matx23d(1, 0, -4, 0, 1, 0), picture.size(), cv::INTER_NEAREST,
                       cv::BORDER_REFLECT);
        const camera_host::Options given = options(picture, right, c.calibration, Layout::LeftRight);
        camera_host::Input input;
        std::string error;
        const bool taken = camera_host::loadInput(given, &input, &error);
        if (*c.refused != '\0') {
            EXPECT_FALSE(taken);
            EXPECT_NE(error.find(c.refused), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(taken) << error;
        const std::vector<std::string> warnings = camera_host::checkPair(input).warnings;
        if (*c.warned == '\0') {
            EXPECT_EQ(std::vector<std::string>{}, warnings);
            continue;
        }
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(0u, warnings[0].find(c.warned)) << warnings[0];
    }
}

// The program as a user runs it: its exit status and what it wrote to
// standard error.
struct ProgramRun {
    int status = -1;
    std::string errors;
};

ProgramRun runHost(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), CAMERA_HOST_PROGRAM);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = start_child([&] {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return 127;
    });
    close(pipeEnds[1]);
    ProgramRun run;
    run.errors = read_until_closed(pipeEnds[0]);
    close(pipeEnds[0]);
    run.status = wait_child(child);
    return run;
}

// The host's own lines on standard error (the library's log lines are
// interleaved there).
std::vector<std::string> hostLines(const std::string& errors, const std::string& kind)
{
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("camera_host: " + kind, 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

TEST_F(UserPair, TheProgramSaysWhatItMeasuredBeforeItWritesThePicture)
{
    const std::string out = path("out");
    camera_host::Options swapped = phoneScene({640, 480}, 10.0, 2.0);
    std::swap(swapped.mainPath, swapped.auxPath);
    camera_host::Options samePicture = phoneScene({640, 480}, 10.0, 2.0);
    samePicture.auxPath = samePicture.mainPath;
    camera_host::Options anotherScene = phoneScene({640, 480}, 10.0, 2.0);
    camera_scene::SceneParams another;
    another.size = {640, 480};
    another.seed = 7;
    cv::imwrite(anotherScene.auxPath, camera_scene::renderStereoFrames(another).aux);
    const struct {
        const char* what;
        camera_host::Options given;
        int status;
        const char* said;  // the one warning or refusal; empty: silent
    } cases[] = {
        {"main and aux swapped", swapped, 0,
         "camera_host: warning: most matching points lie the wrong way round along the baseline"},
        {"inside the range", phoneScene({640, 480}, 10.0, 2.0), 0, ""},
        {"beyond the range", phoneScene({640, 480}, 30.0, 5.0),
         0, "camera_host: warning: the subject (inside the focus) lies about 55 pixels apart"},
        {"a side-by-side pair given as the phone's", sideBySide({640, 480}, 10.0, Layout::Phone), 0,
         "camera_host: warning: the two pictures' matching points lie apart across the baseline"},
        {"the same picture twice", samePicture, 0,
         "camera_host: warning: the main and auxiliary pictures are the same picture"},
        {"an auxiliary picture of another scene", anotherScene, 0,
         "camera_host: warning: the two pictures, rectified with the calibration, have almost nothing in common"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(out);
        std::vector<std::string> arguments = {"--frames", "1", "--out", out, "--main", c.given.mainPath, "--aux",
                                              c.given.auxPath, "--calib", c.given.calibPaths[0]};
        if (c.given.layout == Layout::LeftRight)
            arguments.insert(arguments.end(), {"--layout", "left-right"});
        const ProgramRun run = runHost(arguments);
        EXPECT_EQ(c.status, run.status) << run.errors;
        EXPECT_TRUE(std::filesystem::exists(out + "/bokeh_output.png"));
        // What the run itself showed may follow a warning, never stand in
        // for one or break a silence.
        std::vector<std::string> warnings = hostLines(run.errors, "warning: ");
        if (*c.said != '\0' && warnings.size() == 2 &&
            warnings[1].rfind("camera_host: warning: the subject kept no more detail than the background", 0) == 0)
            warnings.pop_back();
        expectWarning(warnings, c.said);
    }

    // A calibration that states another picture size: refused before any
    // frame, nothing written.
    std::filesystem::remove_all(out);
    const camera_host::Options given = sideBySide({640, 480}, 10.0, Layout::LeftRight);
    std::ofstream(given.calibPaths[0], std::ios::app) << "imageSize: [ 640, 480 ]\n";
    const ProgramRun refused = runHost({"--out", out, "--layout", "left-right", "--main", given.mainPath, "--aux",
                                        given.auxPath, "--calib", given.calibPaths[0]});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("camera_host: " + given.calibPaths[0] +
                  " is a calibration of 640x480 pictures (its imageSize), and these are 480x640; give pictures of "
                  "that size or a calibration made at theirs\n",
              refused.errors);
    EXPECT_FALSE(std::filesystem::exists(out));

    // Pictures turned against their calibration (no tag says so): refused
    // with the turn that mends them, nothing written.
    const camera_scene::CalibratedScene scene = phoneSceneWithRecord("record.bin");
    cv::Mat main, aux;
    cv::rotate(scene.frames.main, main, cv::ROTATE_90_CLOCKWISE);
    cv::rotate(scene.frames.aux, aux, cv::ROTATE_90_CLOCKWISE);
    const camera_host::Options turned = options(main, aux, "record.bin", Layout::Phone);
    const ProgramRun turnedRun =
        runHost({"--out", out, "--main", turned.mainPath, "--aux", turned.auxPath, "--calib", turned.calibPaths[0]});
    EXPECT_EQ(1, turnedRun.status);
    EXPECT_EQ(0u, turnedRun.errors.find("camera_host: the two pictures' matching points lie apart across the baseline"))
        << turnedRun.errors;
    EXPECT_NE(turnedRun.errors.find("turned a quarter anticlockwise\n"), std::string::npos) << turnedRun.errors;
    EXPECT_FALSE(std::filesystem::exists(out + "/bokeh_output.png"));
}

}  // namespace


