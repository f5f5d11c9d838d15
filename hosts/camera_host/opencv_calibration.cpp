/*
 * Reads a stereo calibration from one or more in-memory OpenCV FileStorage contents, trying three
 * naming schemes in turn and keeping the first whose six matrices are all found across the
 * contents. Shapes and finiteness are then checked, and every value is converted to double, with
 * the distortion vectors as columns. A separate reader takes an optional imageSize. The file also
 * lists the distortion terms the module record cannot carry, writes a calibration back under the K
 * names, and re-expresses a calibration for pictures turned a quarter clockwise. Every failure
 * comes back as false with one line in *error, and cv::Exception is turned into such a line.
 */
#include "opencv_calibration.h"

#include <opencv2/core/persistence.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <cctype>
#include <cmath>
#include <limits>

namespace camera_host {
namespace {

// The names calibration programs commonly give the six matrices, in the
// order K1, D1, K2, D2, R, T.
const std::array<std::array<const char*, 6>, 3> kNameSets = {{
    {"M1", "D1", "M2", "D2", "R", "T"},
    {"K1", "D1", "K2", "D2", "R", "T"},
    {"cameraMatrix1", "distCoeffs1", "cameraMatrix2", "distCoeffs2", "R", "T"},
}};

const char* const kExpected =
    "an OpenCV stereo calibration file with M1/D1/M2/D2/R/T or K1/D1/K2/D2/R/T "
    "(3x3 camera matrices, 4, 5, 8, 12 or 14 distortion coefficients, 3x3 R, 3x1 T)";

// OpenCV's distortion terms in its order; the module record keeps k1, k2, k3.
const char* const kTermNames[14] = {"k1", "k2", "p1", "p2", "k3", "k4", "k5",
                                    "k6", "s1", "s2", "s3", "s4", "tauX", "tauY"};
// Indices into kTermNames: k1, k2 and k3 sit at 0, 1 and 4 in OpenCV's order.
constexpr int kRecordTerms[3] = {0, 1, 4};

bool shaped(const cv::Mat& m, int rows, int cols) { return m.rows == rows && m.cols == cols; }

bool distortionShaped(const cv::Mat& d)
{
    const int n = int(d.total());
    // Only a row or a column passes, so a 1x5 or 5x1 is accepted while a 2x4 holding 8 values is
    // not.
    return (d.rows == 1 || d.cols == 1) && (n == 4 || n == 5 || n == 8 || n == 12 || n == 14);
}

// The named matrix from the first content that holds it.
cv::Mat firstHolding(std::vector<cv::FileStorage>& storages, const char* name)
{
    cv::Mat m;
    // Contents are asked in order, so a name held by several takes the earliest one's matrix; this
    // is how intrinsics and extrinsics written to separate contents combine.
    for (cv::FileStorage& storage : storages) {
        storage[name] >> m;
        if (!m.empty())
            break;
    }
    return m;
}

cv::Mat column(const cv::Mat& d)
{
    cv::Mat out;
    // Flattens a row or column into an N x 1 CV_64F column, so D1 and D2 share one layout
    // whichever way the file wrote them.
    d.reshape(1, int(d.total())).convertTo(out, CV_64F);
    return out;
}

// Two positive whole numbers of any depth as a width and a height.
bool wholePictureSize(const cv::Mat& values, std::optional<cv::Size>* size)
{
    if (values.total() != 2 || values.channels() != 1)
        return false;
    cv::Mat sides;
    values.reshape(1, 1).convertTo(sides, CV_64F);
    const double width = sides.at<double>(0), height = sides.at<double>(1);
    for (const double side : {width, height}) {
        // The negated test also rejects NaN, since any comparison with it is false; 0, negatives
        // and values such as 640.5 fail too.
        if (!(side >= 1 && side <= std::numeric_limits<int>::max()) || side != std::floor(side))
            return false;
    }
    *size = cv::Size(int(width), int(height));
    return true;
}

}  // namespace

bool looksLikeFileStorage(const std::string& content)
{
    size_t i = 0;
    // Leading whitespace is skipped, so a content that opens with a newline before "%YAML" still
    // counts; JSON is recognised only by its first '{'.
    while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i])))
        i++;
    const std::string start = content.substr(i, 5);
    return start == "%YAML" || start == "<?xml" || start.rfind('{', 0) == 0;
}

bool readOpenCvStereoCalibration(const std::vector<std::string>& contents,
                                 camera_scene::StereoCalibration* calibration, std::string* error)
{
    try {
        std::vector<cv::FileStorage> storages(contents.size());
        for (size_t i = 0; i < contents.size(); i++) {
            // One unreadable content fails the whole read, even when the others hold all six
            // matrices.
            if (!storages[i].open(contents[i], cv::FileStorage::READ | cv::FileStorage::MEMORY)) {
                *error = std::string("not readable as ") + kExpected;
                return false;
            }
        }
        // A set missing any name falls through to the next; a set found whole but misshapen ends
        // the read without trying the others.
        for (const auto& names : kNameSets) {
            cv::Mat m[6];
            bool all = true;
            for (int k = 0; k < 6 && all; k++) {
                m[k] = firstHolding(storages, names[k]);
                all = !m[k].empty();
            }
            if (!all)
                continue;
            // T is checked only by its count, so 3x1 and 1x3 both pass; the reshape below makes it
            // 3x1.
            if (!shaped(m[0], 3, 3) || !shaped(m[2], 3, 3) || !distortionShaped(m[1]) || !distortionShaped(m[3]) ||
                !shaped(m[4], 3, 3) || m[5].total() != 3) {
                *error = std::string("the matrices have the wrong shapes; expected ") + kExpected;
                return false;
            }
            cv::Mat d[6];
            for (int k = 0; k < 6; k++)
                m[k].convertTo(d[k], CV_64F);
            *calibration = {d[0], column(d[1]), d[2], column(d[3]), d[4], d[5].reshape(1, 3)};
            for (const cv::Mat* matrix : {&calibration->K1, &calibration->D1, &calibration->K2, &calibration->D2,
                                          &calibration->R, &calibration->T}) {
                // With its default bounds, checkRange rejects NaN and infinities.
                if (!cv::checkRange(*matrix)) {
                    *error = "the calibration holds values that are not finite numbers";
                    return false;
                }
            }
            return true;
        }
    } catch (const cv::Exception&) {
        *error = std::string("not readable as ") + kExpected;
        return false;
    }
    *error = std::string("missing matrices; expected ") + kExpected;
    // Reached only when no name set had all six matrices.
    return false;
}

bool readOpenCvStereoCalibration(const std::string& content, camera_scene::StereoCalibration* calibration,
                                 std::string* error)
{
    return readOpenCvStereoCalibration(std::vector<std::string>{content}, calibration, error);
}

bool readCalibratedPictureSize(const std::vector<std::string>& contents, std::optional<cv::Size>* size,
                               std::string* error)
{
    // Cleared first, so a content list without imageSize returns true with no size.
    size->reset();
    try {
        // The first content stating imageSize decides; later ones are not consulted.
        for (const std::string& content : contents) {
            cv::FileStorage storage(content, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            const cv::FileNode node = storage["imageSize"];
            if (node.empty())
                continue;
            // A cv::Size is written as a sequence; a program that writes an
            // array instead leaves a matrix.
            auto number = [](const cv::FileNode& n) { return n.isInt() || n.isReal(); };
            cv::Mat values;
            // A two-number sequence becomes a 1x2 double; a map is read as a matrix node; any
            // other node leaves values empty, which wholePictureSize rejects.
            if (node.isSeq() && node.size() == 2 && number(node[0]) && number(node[1]))
                values = (cv::Mat_<double>(1, 2) << double(node[0]), double(node[1]));
            else if (node.isMap())
                node >> values;
            if (!wholePictureSize(values, size)) {
                *error = "imageSize must be the pictures' width and height, as [ 640, 480 ]";
                return false;
            }
            return true;
        }
    } catch (const cv::Exception&) {
        *error = std::string("not readable as ") + kExpected;
        return false;
    }
    return true;
}

std::string termsTheRecordDrops(const camera_scene::StereoCalibration& calibration)
{
    std::string phrase;
    for (const auto& [D, camera] : {std::pair{&calibration.D1, "the main camera"},
                                    std::pair{&calibration.D2, "the auxiliary camera"}}) {
        std::string terms;
        for (int k = 0; k < int(D->total()); k++) {
            // Zero terms and kept terms are skipped. For example, D1 = (0.1, 0.2, 0.001, 0, 0.3)
            // yields "p1 of the main camera". Needs CV_64F vectors of at most 14 entries, as the
            // reader produces.
            if (D->at<double>(k) == 0.0 || std::find(std::begin(kRecordTerms), std::end(kRecordTerms), k) !=
                                               std::end(kRecordTerms))
                continue;
            terms += (terms.empty() ? "" : ", ") + std::string(kTermNames[k]);
        }
        if (!terms.empty())
            phrase += (phrase.empty() ? "" : " and ") + terms + " of " + camera;
    }
    return phrase;
}

void writeOpenCvStereoCalibration(const std::string& path, const camera_scene::StereoCalibration& calibration)
{
    // FileStorage picks YAML, XML or JSON from the path's extension.
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    // These are the second name set, so readOpenCvStereoCalibration reads the file back.
    storage << "K1" << calibration.K1 << "D1" << calibration.D1 << "K2" << calibration.K2 << "D2" << calibration.D2
            << "R" << calibration.R << "T" << calibration.T;
}

camera_scene::StereoCalibration turnedClockwise(const camera_scene::StereoCalibration& calibration,
                                                cv::Size pictureSize)
{
    // A pixel (x, y) of the upright picture lands at (H - 1 - y, x); the
    // camera frame turns with it: X' = -Y, Y' = X, Z' = Z.
    const cv::Mat P = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
    const double last = pictureSize.height - 1;
    // The new matrix swaps the focal lengths and has zero skew; cx' = H - 1 - cy and cy' = cx. For
    // example, with H = 480 and cy = 239.5, cx' = 239.5.
    auto camera = [&](const cv::Mat& K) {
        return cv::Mat((cv::Mat_<double>(3, 3) << K.at<double>(1, 1), 0, last - K.at<double>(1, 2), 0,
                        K.at<double>(0, 0), K.at<double>(0, 2), 0, 0, 1));
    };
    // Radial terms do not change; the tangential pair does: p1' = p2, p2' = -p1.
    auto distortion = [](const cv::Mat& D) {
        // The input's coefficients are left untouched; indices 2 and 3 need at least 4 entries,
        // which distortionShaped guarantees for calibrations that were read.
        cv::Mat turned = D.clone();
        turned.at<double>(2) = D.at<double>(3);
        turned.at<double>(3) = -D.at<double>(2);
        return turned;
    };
    // R is conjugated by P so that both camera frames turn alike. T = (-60, 0, 0) becomes (0, -60,
    // 0): a baseline along x becomes one along y.
    return {camera(calibration.K1), distortion(calibration.D1), camera(calibration.K2),
            distortion(calibration.D2), P * calibration.R * P.t(), P * calibration.T};
}

}  // namespace camera_host
