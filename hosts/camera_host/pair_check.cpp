#include "pair_check.h"

#include "camera_paras.h"
#include "host_run.h"
#include "keypoints_sdk.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace camera_host {
namespace {

// The pair is matched on a copy no larger than this: enough to place a
// disparity of the library's range within a pixel or two, and quick.
constexpr int kWorkingSide = 640;
// Keypoints as the library's own wide matching spreads them: an 8 x 8 grid,
// about one per 200 pixels.
constexpr int kGridCells = 8;
constexpr float kKeypointShare = 0.005f;
// How far apart matched points may lie, as a share of each side, either way:
// several times the library's range, so that a pair far beyond it, or one
// turned the wrong way, is still measured.
constexpr double kSearchShare = 0.3;
// Displacements below this share of the pictures' larger side are what a
// calibration leaves over after rectification, not disparities.
constexpr double kNoiseShare = 0.01;
// Fewer matches than these say too little about the pair, or its focus.
constexpr int kMatchesToJudge = 20;
constexpr int kMatchesInFocus = 8;
// Matches found across the baseline that chance or look-alikes leave apart
// stay well under this share of them.
constexpr double kAcrossShare = 0.25;
// The nearest parts of the pair: this share of its matches lies nearer.
constexpr double kNearestShare = 0.1;
// Fewer keypoints than these say too little about whether two pictures show
// one scene; of those, a pair of one scene matches more than this share.
constexpr int kKeypointsToJudge = 200;
constexpr double kSceneMatchShare = 0.05;
// Two pictures closer than this mean grey difference are one picture.
constexpr double kSamePictureDifference = 1.0;
// A principal point further from the centre than this share of the picture
// belongs to pictures of another size.
constexpr double kPrincipalPointShare = 0.25;

// The pair's cameras: the user's OpenCV calibration whole, or what the
// library reads from the module record it is given.
bool pairCameras(const Input& input, camera_scene::StereoCalibration* cameras)
{
    camera_scene::StereoCalibration c = input.cameras;
    if (c.K1.empty() &&
        (input.calibration.empty() ||
         get_camera_paras_from_buffer(calib_record_otp, input.calibration.data(), input.calibration.size(), c.K1,
                                      c.D1, c.K2, c.D2, c.R, c.T) != 0))
        return false;
    for (const cv::Mat* m : {&c.K1, &c.D1, &c.K2, &c.D2, &c.R, &c.T}) {
        if (m->empty() || !cv::checkRange(*m))
            return false;
    }
    if (!(c.K1.at<double>(1, 1) > 0) || cv::norm(c.T) == 0)
        return false;
    *cameras = c;
    return true;
}

cv::Mat workingGrey(const cv::Mat& bgr, cv::Size working)
{
    cv::Mat grey, small;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, small, working, 0, 0, cv::INTER_AREA);
    return small;
}

// The two pictures rectified on a reduced copy, the principal points made
// equal as the library makes them, and every pixel showing the pictures.
struct RectifiedPair {
    double scale = 1;  // of the copy
    cv::Mat main, aux;
    cv::Mat mainMapX, mainMapY;  // where each rectified main pixel comes from in the copy
    // From rectified pixels to the pictures' along the baseline.
    double toPicture = 1;
};

bool rectify(const Input& input, const camera_scene::StereoCalibration& cameras, RectifiedPair* pair)
{
    const cv::Size size = input.main.size();
    pair->scale = std::min(1.0, double(kWorkingSide) / std::max(size.width, size.height));
    const double s = pair->scale, shift = 0.5 * s - 0.5;
    const cv::Size working(cvRound(size.width * s), cvRound(size.height * s));
    const cv::Mat toWorking = (cv::Mat_<double>(3, 3) << s, 0, shift, 0, s, shift, 0, 0, 1);
    const cv::Mat K1 = toWorking * cameras.K1, K2 = toWorking * cameras.K2;
    cv::Mat R1, R2, P1, P2, Q;
    try {
        cv::stereoRectify(K1, cameras.D1, K2, cameras.D2, working, cameras.R, cameras.T, R1, R2, P1, P2, Q,
                          cv::CALIB_ZERO_DISPARITY, 0.0, working);
        if (!cv::checkRange(P1) || !cv::checkRange(P2) || P1.at<double>(1, 1) <= 0)
            return false;
        cv::Mat auxMapX, auxMapY;
        cv::initUndistortRectifyMap(K1, cameras.D1, R1, P1, working, CV_32FC1, pair->mainMapX, pair->mainMapY);
        cv::initUndistortRectifyMap(K2, cameras.D2, R2, P2, working, CV_32FC1, auxMapX, auxMapY);
        cv::remap(workingGrey(input.main, working), pair->main, pair->mainMapX, pair->mainMapY, cv::INTER_LINEAR);
        cv::remap(workingGrey(input.aux, working), pair->aux, auxMapX, auxMapY, cv::INTER_LINEAR);
    } catch (const cv::Exception&) {
        return false;
    }
    pair->toPicture = cameras.K1.at<double>(1, 1) / P1.at<double>(1, 1);
    return true;
}

struct Match {
    cv::Point2f main, aux;
};

struct Keypoints {
    std::vector<cv::KeyPoint> main, aux;
};

Keypoints keypoints(const RectifiedPair& pair)
{
    Keypoints found;
    if (detect_keypoints_in_grids(pair.main, found.main, kGridCells, kGridCells, kKeypointShare, "FAST") < 0 ||
        detect_keypoints_in_grids(pair.aux, found.aux, kGridCells, kGridCells, kKeypointShare, "FAST") < 0)
        return {};
    return found;
}

// The keypoints of the rectified pictures matched within `across` pixels of
// each other across the baseline and `along` pixels along it, either way;
// and in `described`, when given, how many keypoints of the poorer picture
// lie far enough inside it to be matched at all.
std::vector<Match> matched(const RectifiedPair& pair, Keypoints found, int across, int along, int* described = nullptr)
{
    std::vector<cv::DMatch> matches;
    const bool anyMatched =
        !found.main.empty() && !found.aux.empty() &&
        match_keypoints(pair.main, pair.aux, found.main, found.aux, matches, -across, across, -along, along, "BRIEF",
                        "BruteForce-Hamming") >= 0;
    if (described)
        *described = int(std::min(found.main.size(), found.aux.size()));
    if (!anyMatched)
        return {};
    std::vector<cv::Point2f> inMain, inAux;
    extract_matched_points(found.main, found.aux, matches, inMain, inAux);
    std::vector<Match> pairs;
    for (size_t k = 0; k < inMain.size(); k++)
        pairs.push_back({inMain[k], inAux[k]});
    return pairs;
}

// The value that the share q of the values lies below.
double quantile(std::vector<double> values, double q)
{
    const size_t k = std::min(values.size() - 1, size_t(q * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(k), values.end());
    return values[k];
}

std::string pixels(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string layoutWarning(const Input& input, const PairMeasurement& measurement)
{
    const char* remedy = input.layout == Layout::Phone
                             ? "for an upright pair from a side-by-side rig, give --layout left-right"
                             : "for pictures as the phone's sensors see them, the auxiliary camera below the main "
                               "one, give --layout phone";
    return "the two pictures' matching points lie apart across the baseline (about " + pixels(measurement.acrossDistance) +
           " pixels) rather than along it: the pictures' layout does not match the calibration; " + remedy +
           ", or check that the calibration is this pair's";
}

// Where the auxiliary camera lies, in the user's pictures, when the input
// rotation has it below the main one or above.
const char* auxiliarySide(const Input& input, bool below)
{
    if (input.layout == Layout::LeftRight)
        return below ? "to the right of" : "to the left of";
    return below ? "below" : "above";
}

// `found` says what shows that the pair lies the wrong way round.
std::string wrongWayWarning(const Input& input, const std::string& found)
{
    const bool calibratedBelow = input.inputRotation != 90;
    return found + ": the main and auxiliary pictures look swapped, or the auxiliary camera lies " +
           auxiliarySide(input, !calibratedBelow) + " the main one rather than " +
           auxiliarySide(input, calibratedBelow) +
           " it as the calibration says; give the pictures the other way round (--main the auxiliary one, --aux "
           "the main one), or a calibration that puts the auxiliary camera " +
           auxiliarySide(input, !calibratedBelow) + " the main one";
}

std::string beyondRangeWarning(const Input& input, const PairMeasurement& measurement)
{
    const std::string subject = pixels(*measurement.subject), nearest = pixels(*measurement.nearest);
    const std::string found =
        *measurement.subject > disparityRange(input)
            ? "the subject (inside the focus) lies about " + subject +
                  " pixels apart in the two pictures along the baseline, the nearest parts of the pair about " + nearest
            : "the nearest parts of the pair lie about " + nearest +
                  " pixels apart in the two pictures along the baseline, the subject (inside the focus) about " +
                  subject;
    return found + ", beyond the library's disparity range of " + disparityRangeText(input) +
           ": the picture will be blurred in the wrong places; " + kBringWithinRange;
}

// Principal points far from the centre are the mark of a calibration made for
// pictures of another size; one that states its size has been held to the
// pictures' already.
std::string principalPointWarning(const Input& input, const camera_scene::StereoCalibration& cameras)
{
    if (input.calibrationStatesSize)
        return "";
    const cv::Size size = input.main.size();
    for (const auto& [K, camera] : {std::pair{&cameras.K1, "main"}, std::pair{&cameras.K2, "auxiliary"}}) {
        const double offsets[2] = {K->at<double>(0, 2) - (size.width - 1) / 2.0,
                                   K->at<double>(1, 2) - (size.height - 1) / 2.0};
        const int sides[2] = {size.width, size.height};
        for (int axis = 0; axis < 2; axis++) {
            if (std::abs(offsets[axis]) <= kPrincipalPointShare * sides[axis])
                continue;
            return std::string("the ") + camera + " camera's principal point lies " +
                   pixels(std::abs(offsets[axis])) + " pixels from the centre along the pictures' " +
                   std::to_string(sides[axis]) +
                   "-pixel side, more than a quarter of it: the calibration was probably made for pictures of "
                   "another size; use one made at the pictures' size";
        }
    }
    return "";
}

}  // namespace

PairMeasurement measurePair(const Input& input)
{
    PairMeasurement measurement;
    camera_scene::StereoCalibration cameras;
    RectifiedPair pair;
    if (!pairCameras(input, &cameras) || !rectify(input, cameras, &pair))
        return measurement;
    const cv::Size size = input.main.size();
    const double noise = kNoiseShare * std::max(size.width, size.height);
    // The baseline runs along the sensor view's columns; nearer points lie
    // higher up in the auxiliary picture when its camera is below.
    const double towardsAuxiliary = input.inputRotation == 90 ? -1.0 : 1.0;
    auto along = [&](const Match& m) { return (m.main.y - m.aux.y) * pair.toPicture * towardsAuxiliary; };
    auto across = [&](const Match& m) { return (m.main.x - m.aux.x) * pair.toPicture; };

    // Matched anywhere first, for where the auxiliary picture lies across the
    // baseline as a whole: a pair whose pictures are a few rows apart (a
    // camera turned a little since its calibration) is re-aligned so by the
    // library, and lies right once it is.
    Keypoints found = keypoints(pair);
    const std::vector<Match> anywhere = matched(pair, found, int(kSearchShare * pair.main.cols),
                                                int(kSearchShare * pair.main.rows), &measurement.keypoints);
    measurement.matchedAnywhere = int(anywhere.size());
    if (anywhere.size() >= kMatchesToJudge) {
        std::vector<double> offsets;
        for (const Match& m : anywhere)
            offsets.push_back(m.main.x - m.aux.x);
        const int offset = cvRound(quantile(offsets, 0.5));
        if (offset != 0) {
            const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, offset, 0, 1, 0);
            cv::warpAffine(pair.aux, pair.aux, move, pair.aux.size());
            found = keypoints(pair);
        }
        measurement.acrossOffset = offset * pair.toPicture;
    }

    // Then matched along the baseline, as the library matches, and across
    // it: a pair that lies apart across the baseline matches there.
    const int noiseWindow = int(std::clamp(noise / pair.toPicture, 1.0, double(pair.main.rows)));
    const std::vector<Match> alongBaseline =
        matched(pair, found, noiseWindow, int(kSearchShare * pair.main.rows));
    const std::vector<Match> acrossBaseline =
        matched(pair, found, int(kSearchShare * pair.main.cols), noiseWindow);
    std::vector<double> acrossShown;
    for (const Match& m : acrossBaseline) {
        if (std::abs(across(m)) > noise)
            acrossShown.push_back(std::abs(across(m)));
    }
    measurement.across = {int(acrossBaseline.size()), int(acrossShown.size())};
    if (!acrossShown.empty())
        measurement.acrossDistance = quantile(acrossShown, 0.5);

    const cv::Rect2f focus(input.focus);
    std::vector<double> disparities, inFocus;
    for (const Match& m : alongBaseline) {
        disparities.push_back(along(m));
        measurement.along.apart += std::abs(along(m)) > noise;
        measurement.wrongWay += along(m) < -noise;
        const int x = std::clamp(cvRound(m.main.x), 0, pair.main.cols - 1);
        const int y = std::clamp(cvRound(m.main.y), 0, pair.main.rows - 1);
        const cv::Point2f inCopy(pair.mainMapX.at<float>(y, x), pair.mainMapY.at<float>(y, x));
        if (focus.contains((inCopy + cv::Point2f(0.5f, 0.5f)) / float(pair.scale) - cv::Point2f(0.5f, 0.5f)))
            inFocus.push_back(along(m));
    }
    measurement.along.matches = int(alongBaseline.size());
    if (disparities.size() >= kMatchesToJudge) {
        measurement.subject = quantile(inFocus.size() >= kMatchesInFocus ? inFocus : disparities, 0.5);
        measurement.nearest = quantile(disparities, 1.0 - kNearestShare);
    }
    return measurement;
}

namespace {

enum class Reading { Unmeasured, Unrelated, Turned, WrongWay, RightWay };

Reading readingOf(const PairMeasurement& measurement)
{
    // Two pictures of one scene match a good share of their keypoints
    // somewhere; pictures of two scenes only the few look-alikes chance
    // brings.
    if (measurement.keypoints >= kKeypointsToJudge &&
        measurement.matchedAnywhere < kSceneMatchShare * measurement.keypoints)
        return Reading::Unrelated;
    // Many of the matches found across the baseline lie apart that way, far
    // more than those found along it: a pair whose matches lie apart neither
    // way (a far scene, or look-alikes matched by chance) is not judged.
    const PairMeasurement::Direction along = measurement.along, across = measurement.across;
    if (across.apart >= kMatchesToJudge && across.apart > 2 * along.apart && kAcrossShare * across.matches < across.apart)
        return Reading::Turned;
    if (!measurement.subject)
        return Reading::Unmeasured;
    // Mismatches fall either way; a pair the wrong way round has its
    // matches apart that way, far more than the other.
    const int rightWay = along.apart - measurement.wrongWay;
    if (measurement.wrongWay >= kMatchesInFocus && measurement.wrongWay > 2 * rightWay)
        return Reading::WrongWay;
    return Reading::RightWay;
}

// Whether the pair, its pictures exchanged, lies clearly the right way round
// along the baseline.
std::optional<PairMeasurement> measuredExchanged(const Input& input)
{
    Input exchanged = input;
    std::swap(exchanged.main, exchanged.aux);
    const PairMeasurement measurement = measurePair(exchanged);
    const int rightWay = measurement.along.apart - measurement.wrongWay;
    if (readingOf(measurement) != Reading::RightWay || rightWay < kMatchesToJudge)
        return std::nullopt;
    return measurement;
}

}  // namespace

PairCheck checkPair(const Input& input)
{
    PairCheck check;
    camera_scene::StereoCalibration cameras;
    if (!pairCameras(input, &cameras))
        return check;
    const std::string principalPoints = principalPointWarning(input, cameras);
    if (!principalPoints.empty())
        check.warnings.push_back(principalPoints);

    const PairMeasurement measurement = measurePair(input);
    // One picture given twice (and showing something to match): two cameras
    // apart never see a scene alike.
    if (measurement.matchedAnywhere >= kMatchesToJudge &&
        cv::norm(input.main, input.aux, cv::NORM_L1) < kSamePictureDifference * double(input.main.total()) * 3) {
        check.measured = true;
        check.warnings.push_back("the main and auxiliary pictures are the same picture: with no difference between "
                                 "them the library finds no depth and blurs nothing; give the auxiliary camera's own "
                                 "picture as --aux");
        return check;
    }
    const Reading reading = readingOf(measurement);
    // A calibration whose cameras are turned a little against each other
    // rectifies a pair given the wrong way round with its rows apart, so
    // that it matches too little along the baseline to say: exchanged, it
    // matches there.
    const std::optional<PairMeasurement> exchanged =
        reading == Reading::RightWay ? std::nullopt : measuredExchanged(input);
    check.measured = reading != Reading::Unmeasured || exchanged;
    if (reading == Reading::Unrelated)
        check.warnings.push_back(
            "the two pictures, rectified with the calibration, have almost nothing in common: only " +
            std::to_string(measurement.matchedAnywhere) + " of the " + std::to_string(measurement.keypoints) +
            " points found in each match in the other (within a third of the picture either way), where two "
            "cameras' pictures of one scene match a good share of them, so the library cannot find their depth; "
            "check that the two pictures show one scene, taken together, and that the calibration is this pair's");
    else if (reading == Reading::WrongWay)
        check.warnings.push_back(wrongWayWarning(
            input, "most matching points lie the wrong way round along the baseline (" +
                       std::to_string(measurement.wrongWay) + " of " + std::to_string(measurement.along.apart) +
                       ", the subject about " + pixels(*measurement.subject) + " pixels)"));
    else if (exchanged)
        check.warnings.push_back(wrongWayWarning(
            input, "the two pictures' points match along the baseline only once exchanged (the subject then about " +
                       pixels(*exchanged->subject) + " pixels apart)"));
    else if (reading == Reading::Turned)
        check.warnings.push_back(layoutWarning(input, measurement));
    else if (reading == Reading::RightWay &&
             std::max(*measurement.subject, *measurement.nearest) > disparityRange(input))
        check.warnings.push_back(beyondRangeWarning(input, measurement));
    return check;
}

}  // namespace camera_host
