#include "pair_check.h"

#include "camera_paras.h"
#include "host_run.h"
#include "keypoints_sdk.h"
#include "opencv_calibration.h"
#include "scale_center_alignment.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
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
// Two pictures whose difference is less than this share of their own
// detail are one picture: two cameras' pictures differ by about as much as
// their detail, whatever their brightness.
constexpr double kSamePictureShare = 0.1;
// The library's re-calibration fits the rectified pair shrunk to this size
// (the sensor view's width and height).
constexpr int kRecalibrationWidth = 400, kRecalibrationHeight = 300;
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

// How far the library's re-calibration moves the auxiliary picture of the
// rectified pair across the baseline before it looks for disparities: its own
// fit of a scale and an offset, on the pair reduced to its size and turned
// upright as it turns them (across the baseline is then their y), taken at
// the middle of the working copy in whole pixels (resampling would blur the
// finest texture the matching goes by, and the scale moves the edges by far
// less than a pair is measured apart); 0 when it would keep no fit. `tooFew`
// says whether it would find too few matches to fit at all.
int recalibrationOffset(const RectifiedPair& pair, bool* tooFew)
{
    std::array<cv::Mat, 2> upright;
    for (int k = 0; k < 2; k++) {
        cv::Mat reduced;
        cv::resize(k == 0 ? pair.main : pair.aux, reduced, {kRecalibrationWidth, kRecalibrationHeight}, 0, 0,
                   cv::INTER_LINEAR);
        cv::transpose(reduced, upright[k]);
    }
    cv::Mat H;
    const int fit = adjust_scale_and_center_accurate(upright[0], upright[1], H, false);
    *tooFew = fit == kScaleCenterTooFewPairs;
    // The library takes a scale of exactly 1 for no fit, whatever its offset.
    if (fit != kScaleCenterAccepted || H.at<double>(1, 1) == 1.0)
        return 0;
    const int width = pair.main.cols;
    return cvRound((H.at<double>(1, 1) - 1) * (width - 1) / 2 + H.at<double>(1, 2) * width / kRecalibrationWidth);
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
    // A pair with little depth may lie apart across the baseline as a whole,
    // which the re-calibration takes away.
    const double apart = std::max(measurement.acrossDistance, std::abs(measurement.acrossOffset));
    return "the two pictures' matching points lie apart across the baseline (about " + pixels(apart) +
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

// Most points the wrong way round, but the subject clearly nearer than most
// of the pair, as it lies when the pair is the right way round: the pair is
// shifted along the baseline as a whole, which exchanging the pictures would
// not undo (it would turn the subject the wrong way round too).
bool shiftedAlongTheBaseline(const PairMeasurement& measurement)
{
    return *measurement.subject > *measurement.middle + measurement.noise;
}

std::string shiftedWarning(const PairMeasurement& measurement)
{
    return "most matching points lie the wrong way round along the baseline (" +
           std::to_string(measurement.wrongWay) + " of " + std::to_string(measurement.along.apart) +
           "), yet the subject (inside the focus) lies nearer than most of the pair, about " +
           pixels(*measurement.subject) + " pixels apart against about " + pixels(*measurement.middle) +
           ": the pair lies shifted along the baseline from where the calibration puts it, and the library, "
           "which looks only the right way, may blur it in the wrong places; the two pictures may be swapped, or "
           "the calibration not be this pair's (a camera turned since it was made, or another camera's)";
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
    measurement.noise = noise;
    // The baseline runs along the sensor view's columns; nearer points lie
    // higher up in the auxiliary picture when its camera is below.
    const double towardsAuxiliary = input.inputRotation == 90 ? -1.0 : 1.0;
    auto along = [&](const Match& m) { return (m.main.y - m.aux.y) * pair.toPicture * towardsAuxiliary; };
    auto across = [&](const Match& m) { return (m.main.x - m.aux.x) * pair.toPicture; };

    // Matched anywhere first, for what the library's re-calibration makes of
    // the pair: a pair whose pictures are a few rows apart (a camera turned a
    // little since its calibration) is re-aligned across the baseline by it,
    // and lies right once it is; one it cannot fit keeps its offsets.
    Keypoints found = keypoints(pair);
    const std::vector<Match> anywhere = matched(pair, found, int(kSearchShare * pair.main.cols),
                                                int(kSearchShare * pair.main.rows), &measurement.keypoints);
    measurement.matchedAnywhere = int(anywhere.size());
    const int offset = recalibrationOffset(pair, &measurement.tooFewToRealign);
    if (offset != 0) {
        const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, offset, 0, 1, 0);
        cv::warpAffine(pair.aux, pair.aux, move, pair.aux.size());
        found = keypoints(pair);
    }
    measurement.acrossOffset = offset * pair.toPicture;
    std::vector<double> outOfLine;
    for (const Match& m : anywhere) {
        const double left = std::abs(across(m) - measurement.acrossOffset);
        if (left > noise)
            outOfLine.push_back(left);
    }
    measurement.outOfLine = int(outOfLine.size());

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
    if (!acrossShown.empty() || !outOfLine.empty())
        measurement.acrossDistance = quantile(acrossShown.empty() ? outOfLine : acrossShown, 0.5);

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
        measurement.middle = quantile(disparities, 0.5);
    }
    return measurement;
}

namespace {

enum class Reading { Unmeasured, Unrelated, Across, WrongWay, RightWay };

Reading readingOf(const PairMeasurement& measurement)
{
    // Two pictures of one scene match a good share of their keypoints
    // somewhere; pictures of two scenes only the few look-alikes chance
    // brings.
    if (measurement.keypoints >= kKeypointsToJudge &&
        measurement.matchedAnywhere < kSceneMatchShare * measurement.keypoints)
        return Reading::Unrelated;
    // Many of the matches found across the baseline lie apart that way, far
    // more than those found along it, or many matches lie apart that way
    // beyond what the library's re-calibration takes away: a pair whose
    // matches lie apart neither way (a far scene, or look-alikes matched by
    // chance) is not judged.
    const PairMeasurement::Direction along = measurement.along, across = measurement.across;
    if ((across.apart >= kMatchesToJudge && across.apart > 2 * along.apart &&
         kAcrossShare * across.matches < across.apart) ||
        (measurement.outOfLine >= kMatchesToJudge &&
         measurement.outOfLine > kAcrossShare * measurement.matchedAnywhere))
        return Reading::Across;
    if (!measurement.subject)
        return Reading::Unmeasured;
    // Mismatches fall either way; a pair the wrong way round has its
    // matches apart that way, far more than the other.
    const int rightWay = along.apart - measurement.wrongWay;
    if (measurement.wrongWay >= kMatchesInFocus && measurement.wrongWay > 2 * rightWay)
        return Reading::WrongWay;
    return Reading::RightWay;
}

// A pair that reads right and shows depth the library can blur by: what a
// piece of advice must bring a pair to before it is given.
bool readsRight(const PairMeasurement& measurement)
{
    return readingOf(measurement) == Reading::RightWay &&
           measurement.along.apart - measurement.wrongWay >= kMatchesToJudge;
}

// The pair as the user would give it, its main and auxiliary pictures
// exchanged.
Input exchanged(const Input& input)
{
    Input pair = input;
    std::swap(pair.main, pair.aux);
    return pair;
}

// The user's pictures and calibration given in the other layout; none for a
// module record, which goes with the phone layout only.
std::optional<Input> inOtherLayout(const Input& input)
{
    if (input.cameras.K1.empty())
        return std::nullopt;
    Input pair = input;
    pair.layout = input.layout == Layout::Phone ? Layout::LeftRight : Layout::Phone;
    for (cv::Mat* picture : {&pair.main, &pair.aux, &pair.subject, &pair.background})
        *picture = toSensorView(toUserView(*picture, input.layout), pair.layout);
    pair.focus = cv::boundingRect(pair.subject);
    // From the phone layout the cameras turn a quarter clockwise with the
    // pictures; back from the other one, three quarters.
    const int turns = pair.layout == Layout::LeftRight ? 1 : 3;
    cv::Size size = input.main.size();
    for (int turn = 0; turn < turns; turn++) {
        pair.cameras = turnedClockwise(pair.cameras, size);
        size = {size.height, size.width};
    }
    pair.calibration = camera_scene::build_otp_calib_record(pair.cameras);
    pair.inputRotation = inputRotationOf(pair.cameras);
    return pair;
}

// The pictures turned a quarter against the calibration, which stays as it
// is: it speaks of the pixels as the sensors wrote them.
Input turnedQuarter(const Input& input, cv::RotateFlags turn)
{
    Input pair = input;
    for (cv::Mat* picture : {&pair.main, &pair.aux, &pair.subject, &pair.background})
        cv::rotate(*picture, *picture, turn);
    pair.focus = cv::boundingRect(pair.subject);
    return pair;
}

// Whether the calibration's principal point lies nearer the middle of the
// pictures turned a quarter than of the pictures as they are: the mark of
// pictures turned against a calibration made at the sensors' own size.
bool fitsTurned(const Input& input)
{
    camera_scene::StereoCalibration cameras;
    if (!pairCameras(input, &cameras))
        return false;
    const cv::Point2d principal(cameras.K1.at<double>(0, 2), cameras.K1.at<double>(1, 2));
    const cv::Size size = input.main.size();
    const cv::Point2d middle((size.width - 1) / 2.0, (size.height - 1) / 2.0);
    const cv::Point2d turnedMiddle((size.height - 1) / 2.0, (size.width - 1) / 2.0);
    return cv::norm(principal - turnedMiddle) < cv::norm(principal - middle);
}

std::string turnedWarning(const PairMeasurement& measurement, const char* turn)
{
    return "the two pictures' matching points lie apart across the baseline (about " +
           pixels(measurement.acrossDistance) + " pixels) rather than along it, and lie along it once both are turned "
           "a quarter " + turn + ": the pictures lie turned against the calibration, which speaks of the pixels as the "
           "cameras' sensors wrote them (a viewer or an editor that turned them upright, or a camera held turned); "
           "give both as the sensors wrote them, turned a quarter " + turn;
}

// `tried` names the advice that was measured and would not mend the pair.
std::string outOfLineWarning(const PairMeasurement& measurement, const std::string& tried)
{
    const std::string found = "the two pictures' matching points lie apart across the baseline (about " +
                              pixels(measurement.acrossDistance) + " pixels, " +
                              std::to_string(measurement.outOfLine) + " of " +
                              std::to_string(measurement.matchedAnywhere) + " points)";
    if (measurement.tooFewToRealign)
        return found + ", and the pair shows too little (too dark or too bare) for the library's re-calibration to "
                       "find the points it needs to take that away, so that it will blur the pair in the wrong "
                       "places; a brighter pair, or a calibration that puts the two pictures in line, would mend it";
    return found + ", further than the library's re-calibration takes away, so that it cannot bring the pair into "
                   "line and will blur it in the wrong places; " + tried +
           " brings them into line either, so the calibration is probably not this pair's (a camera turned since it "
           "was made, or another camera's), or the two pictures were not taken together";
}

std::string notExchangedWarning(const PairMeasurement& measurement)
{
    return "most matching points lie the wrong way round along the baseline (" +
           std::to_string(measurement.wrongWay) + " of " + std::to_string(measurement.along.apart) +
           "), and the pictures exchanged do not lie the right way either: the pair lies shifted along the baseline "
           "from where the calibration puts it, and the library, which looks only the right way, may blur it in the "
           "wrong places; the calibration is probably not this pair's (a camera turned since it was made, or "
           "another camera's)";
}

// The advice a pair that does not read right gets: the first change of the
// pair the user can make that, measured, makes it read right; else what can
// put a pair so, with no advice. Empty when the pair says too little.
// *turned is set when the change is turning both pictures back a quarter.
std::string adviceFor(const Input& input, Reading reading, const PairMeasurement& measurement, bool* turned)
{
    const PairMeasurement swapped = measurePair(exchanged(input));
    if (readsRight(swapped))
        return wrongWayWarning(
            input, reading == Reading::WrongWay
                       ? "most matching points lie the wrong way round along the baseline (" +
                             std::to_string(measurement.wrongWay) + " of " + std::to_string(measurement.along.apart) +
                             ", the subject about " + pixels(*measurement.subject) + " pixels)"
                       : "the two pictures' points match along the baseline only once exchanged (the subject then "
                         "about " + pixels(*swapped.subject) + " pixels apart)");
    const std::optional<Input> otherLayout = inOtherLayout(input);
    if (otherLayout && readsRight(measurePair(*otherLayout)))
        return layoutWarning(input, measurement);
    for (const auto& [turn, name] : {std::pair{cv::ROTATE_90_CLOCKWISE, "clockwise"},
                                     std::pair{cv::ROTATE_90_COUNTERCLOCKWISE, "anticlockwise"}}) {
        if (fitsTurned(input) && readsRight(measurePair(turnedQuarter(input, turn)))) {
            *turned = true;
            return turnedWarning(measurement, name);
        }
    }
    if (reading == Reading::WrongWay)
        return notExchangedWarning(measurement);
    if (reading == Reading::Across)
        return outOfLineWarning(measurement, otherLayout ? "neither the other --layout nor the pictures exchanged or "
                                                           "turned a quarter"
                                                         : "neither the pictures exchanged nor turned a quarter");
    return "";
}

// The pictures' own detail: how far each pixel lies from its neighbourhood,
// on average.
double detail(const cv::Mat& picture)
{
    cv::Mat smooth;
    cv::blur(picture, smooth, cv::Size(5, 5));
    return cv::norm(picture, smooth, cv::NORM_L1);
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
    // apart never see a scene alike, however dark or flat it is.
    if (measurement.matchedAnywhere >= kMatchesToJudge &&
        cv::norm(input.main, input.aux, cv::NORM_L1) < kSamePictureShare * detail(input.main)) {
        check.measured = true;
        check.warnings.push_back("the main and auxiliary pictures are the same picture: with no difference between "
                                 "them the library finds no depth and blurs nothing; give the auxiliary camera's own "
                                 "picture as --aux");
        return check;
    }
    const Reading reading = readingOf(measurement);
    std::string warning;
    if (reading == Reading::Unrelated)
        warning = "the two pictures, rectified with the calibration, have almost nothing in common: only " +
                  std::to_string(measurement.matchedAnywhere) + " of the " + std::to_string(measurement.keypoints) +
                  " points found in each match in the other (within a third of the picture either way), where two "
                  "cameras' pictures of one scene match a good share of them, so the library cannot find their "
                  "depth; check that the two pictures show one scene, taken together, and that the calibration is "
                  "this pair's";
    else if (reading == Reading::WrongWay && shiftedAlongTheBaseline(measurement))
        warning = shiftedWarning(measurement);
    else if (readsRight(measurement)) {
        if (std::max(*measurement.subject, *measurement.nearest) > disparityRange(input))
            warning = beyondRangeWarning(input, measurement);
    } else {
        bool turned = false;
        warning = adviceFor(input, reading, measurement, &turned);
        if (turned) {
            check.measured = true;
            check.refusal = warning;
            return check;
        }
    }
    check.measured = reading != Reading::Unmeasured || !warning.empty();
    if (!warning.empty())
        check.warnings.push_back(warning);
    return check;
}

}  // namespace camera_host
