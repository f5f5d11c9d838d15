#include "host_input.h"

#include "camera_paras.h"
#include "host_file.h"
#include "host_picture.h"
#include "opencv_calibration.h"
#include "stereo_frames.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace camera_host {
namespace {

// The generated figure and background, as far as the depth pass sees them.
constexpr double kSubjectDisparity = 10.0, kBackgroundDisparity = 2.0;
// The sizes of a module calibration record the library takes.
constexpr size_t kMinCalibrationBytes = 240, kMaxCalibrationBytes = 4096;
// The sides of a frame the library takes.
constexpr int kSmallestSide = 64, kLargestSide = 16384;
// The generated scene's figure and textures scale with the frame's height:
// in a frame more than this many times wider, the figure is too narrow for
// the depth pass to see.
constexpr int kLargestGeneratedAspect = 4;
// A scene taller than this is its drawing enlarged more than threefold; in
// such a frame less than half as wide as tall, the blur leaves the enlarged
// background much of its detail.
constexpr int kTallestNarrowScene = 3072;

bool generatedSceneComesOutRight(cv::Size size)
{
    if (size.width > kLargestGeneratedAspect * size.height)
        return false;
    return size.height <= kTallestNarrowScene || 2 * size.width >= size.height;
}

Input generatedInput(cv::Size size)
{
    camera_scene::CalibratedScene scene =
        camera_scene::renderCalibratedScene(size, kSubjectDisparity, kBackgroundDisparity);
    const camera_scene::StereoFrames& frames = scene.frames;

    Input input;
    input.origin = "a generated scene";
    input.main = frames.main;
    input.aux = frames.aux;
    input.calibration = std::move(scene.calibration);
    input.calibrationOrigin = "the generated scene";
    input.focus = frames.focus;
    input.subject = frames.subject;
    input.background = frames.background;
    return input;
}

// No calibration file comes near this; a larger one is not read to its end.
constexpr size_t kLargestCalibrationFile = 1 << 20;

bool readCalibrationFile(const std::string& path, std::string* bytes, std::string* error)
{
    std::error_code failure;
    if (std::filesystem::is_directory(path, failure)) {
        *error = path + " is a folder, not a calibration file";
        return false;
    }
    std::vector<unsigned char> read;
    if (!readUserFile(path, kLargestCalibrationFile, "calibration file", &read, error))
        return false;
    if (read.size() > kLargestCalibrationFile) {
        *error = path + " is larger than any calibration file (" + std::to_string(kLargestCalibrationFile) +
                 " bytes at most)";
        return false;
    }
    bytes->assign(read.begin(), read.end());
    return true;
}

std::string sizeText(cv::Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string joined(const std::vector<std::string>& paths)
{
    return paths.size() == 1 ? paths[0] : paths[0] + " and " + paths[1];
}

// The module record as it is, or an OpenCV stereo calibration (one file, or
// its intrinsics and extrinsics apart) converted to one. The module record
// describes the phone's sensors, so it goes with the phone layout only.
bool readCalibration(const Options& options, cv::Size pictureSize, Input* input, std::string* error)
{
    std::vector<std::string> contents(options.calibPaths.size());
    for (size_t i = 0; i < contents.size(); i++) {
        if (!readCalibrationFile(options.calibPaths[i], &contents[i], error))
            return false;
    }
    const std::string origin = joined(options.calibPaths);
    input->calibrationOrigin = origin;
    const bool fileStorage = std::all_of(contents.begin(), contents.end(), looksLikeFileStorage);
    if (fileStorage) {
        camera_scene::StereoCalibration calibration;
        if (!readOpenCvStereoCalibration(contents, &calibration, error)) {
            *error = origin + ": " + *error;
            return false;
        }
        std::optional<cv::Size> calibratedSize;
        if (!readCalibratedPictureSize(contents, &calibratedSize, error)) {
            *error = origin + ": " + *error;
            return false;
        }
        if (calibratedSize && *calibratedSize != pictureSize) {
            // A calibration program that read the pictures turned upright
            // made one of their turned size.
            const std::string asStored = input->orientationNote.empty()
                                             ? ""
                                             : " as their camera wrote them (their EXIF orientation is not applied)";
            *error = origin + " is a calibration of " + sizeText(*calibratedSize) + " pictures (its imageSize), and " +
                     "these are " + sizeText(pictureSize) + asStored +
                     "; give pictures of that size or a calibration made at theirs";
            return false;
        }
        input->calibrationStatesSize = calibratedSize.has_value();
        const std::string dropped = termsTheRecordDrops(calibration);
        if (!dropped.empty())
            input->calibrationNote = "the module record keeps k1, k2 and k3 only, so " + dropped + " (not zero in " +
                                     origin + ") are left out";
        if (options.layout == Layout::LeftRight)
            calibration = turnedClockwise(calibration, pictureSize);
        input->calibration = camera_scene::build_otp_calib_record(calibration);
        input->cameras = calibration;
        return true;
    }
    if (contents.size() > 1) {
        *error = "two --calib files must be an OpenCV stereo calibration's intrinsics and extrinsics (YAML, XML or "
                 "JSON); " + origin + " are not both";
        return false;
    }
    const std::string& path = options.calibPaths[0];
    const std::string& content = contents[0];
    if (options.layout == Layout::LeftRight) {
        *error = path + " is not an OpenCV stereo calibration file, which --layout left-right needs "
                        "(a module record describes the phone's own sensors)";
        return false;
    }
    if (content.size() < kMinCalibrationBytes || content.size() > kMaxCalibrationBytes) {
        *error = path + " is neither a module calibration record (" + std::to_string(kMinCalibrationBytes) +
                 " to " + std::to_string(kMaxCalibrationBytes) + " bytes, it holds " +
                 std::to_string(content.size()) +
                 ") nor an OpenCV stereo calibration file (YAML, XML or JSON with K1/D1/K2/D2/R/T)";
        return false;
    }
    input->calibration.assign(content.begin(), content.end());
    return true;
}

// What makes the module record unable to describe two cameras in pictures of
// `size`, as the library judges it (it refuses such a record, but only once
// started, after lines of its own); empty when it can, with the cameras it
// describes in `cameras`.
std::string cameraFault(const std::vector<uint8_t>& record, cv::Size size, camera_scene::StereoCalibration* cameras)
{
    camera_scene::StereoCalibration& c = *cameras;
    if (get_camera_paras_from_buffer(calib_record_otp, record.data(), record.size(), c.K1, c.D1, c.K2, c.D2, c.R,
                                     c.T) != 0)
        return "it is not a module calibration record";
    for (const auto& [K, camera] : {std::pair{&c.K1, "main"}, std::pair{&c.K2, "auxiliary"}}) {
        const double focal = K->at<double>(0, 0), x = K->at<double>(0, 2), y = K->at<double>(1, 2);
        if (!std::isfinite(focal) || focal <= 0)
            return std::string("the ") + camera + " camera's focal length " + cv::format("%g", focal) +
                   " is not a positive number of pixels";
        if (x < 0 || x > size.width || y < 0 || y > size.height)
            return std::string("the ") + camera + " camera's principal point (" + cv::format("%g, %g", x, y) +
                   ") lies outside the " + sizeText(size) +
                   " pictures; a calibration made for pictures of another size?";
    }
    if (!cv::checkRange(c.R) || !cv::checkRange(c.T))
        return "its rotation or translation is not finite";
    if (cv::norm(c.T) == 0)
        return "its translation is zero, which puts both cameras in one place";
    return "";
}

// What the user hears of pictures whose EXIF orientation was not applied;
// empty when neither carries one.
std::string orientationNote(const Options& options, int mainOrientation, int auxOrientation)
{
    std::vector<std::string> tagged;
    for (const auto& [orientation, path] : {std::pair{mainOrientation, &options.mainPath},
                                            std::pair{auxOrientation, &options.auxPath}}) {
        if (orientation != 1)
            tagged.push_back(std::to_string(orientation) + " in " + *path);
    }
    if (tagged.empty())
        return "";
    return "the EXIF orientation " + joined(tagged) +
           " (how a viewer turns or mirrors a picture to show it) is not applied: the pictures are taken as "
           "their camera wrote them, the pixels the calibration describes, and --focus and the pictures written "
           "are in those pixels too";
}

bool userInput(const Options& options, Input* input, std::string* error)
{
    cv::Mat main, aux;
    int mainOrientation = 1, auxOrientation = 1;
    if (!readPicture(options.mainPath, kLargestSide, &main, &mainOrientation, error) ||
        !readPicture(options.auxPath, kLargestSide, &aux, &auxOrientation, error))
        return false;
    input->orientationNote = orientationNote(options, mainOrientation, auxOrientation);
    const std::string size = sizeText(main.size());
    if (main.size() != aux.size()) {
        *error = "the main picture is " + size + " and the auxiliary one " + sizeText(aux.size()) +
                 "; they must have the same size";
        return false;
    }
    if (main.cols < kSmallestSide || main.rows < kSmallestSide || main.cols > kLargestSide ||
        main.rows > kLargestSide || main.cols % 2 || main.rows % 2) {
        *error = "the pictures are " + size + "; both sides must be even, at least " +
                 std::to_string(kSmallestSide) + " and at most " + std::to_string(kLargestSide) +
                 " (what the library takes)";
        return false;
    }
    const cv::Rect picture(cv::Point(), main.size());
    const cv::Rect focus = options.focus.value_or(
        cv::Rect(main.cols / 3, main.rows / 3, main.cols / 3, main.rows / 3));
    if ((focus & picture) != focus) {
        *error = "the focus " + std::to_string(focus.x) + "," + std::to_string(focus.y) + "," +
                 std::to_string(focus.width) + "," + std::to_string(focus.height) + " lies outside the " + size +
                 " picture";
        return false;
    }
    if (!readCalibration(options, main.size(), input, error))
        return false;
    const cv::Size sensorView = options.layout == Layout::Phone ? main.size() : cv::Size(main.rows, main.cols);
    camera_scene::StereoCalibration cameras;
    const std::string fault = cameraFault(input->calibration, sensorView, &cameras);
    if (!fault.empty()) {
        *error = input->calibrationOrigin + " cannot describe two cameras: " + fault;
        return false;
    }
    input->inputRotation = inputRotationOf(cameras);

    // Without a depth truth, the summary compares the focus with the outer
    // part of the picture.
    cv::Mat subject = cv::Mat::zeros(main.size(), CV_8U);
    subject(focus).setTo(255);
    cv::Mat background(main.size(), CV_8U, cv::Scalar(255));
    background(cv::Rect(main.cols / 6, main.rows / 6, main.cols * 2 / 3, main.rows * 2 / 3)).setTo(0);

    input->origin = options.mainPath + " and " + options.auxPath;
    input->layout = options.layout;
    input->main = toSensorView(main, options.layout);
    input->aux = toSensorView(aux, options.layout);
    input->subject = toSensorView(subject, options.layout);
    input->background = toSensorView(background, options.layout);
    input->focus = cv::boundingRect(input->subject);
    return true;
}

}  // namespace

int inputRotationOf(const camera_scene::StereoCalibration& cameras)
{
    // T takes the main camera's points into the auxiliary camera's frame:
    // a positive y there puts the auxiliary camera above the main one.
    const double across = cameras.T.at<double>(0), along = cameras.T.at<double>(1);
    return along > 0 && along > std::abs(across) ? 90 : 270;
}

cv::Mat toSensorView(const cv::Mat& picture, Layout layout)
{
    if (layout == Layout::Phone)
        return picture;
    cv::Mat turned;
    cv::rotate(picture, turned, cv::ROTATE_90_CLOCKWISE);
    return turned;
}

cv::Mat toUserView(const cv::Mat& picture, Layout layout)
{
    if (layout == Layout::Phone)
        return picture;
    cv::Mat turned;
    cv::rotate(picture, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    return turned;
}

bool loadInput(const Options& options, Input* input, std::string* error)
{
    if (options.mainPath.empty()) {
        const cv::Size size = options.size;
        if (!generatedSceneComesOutRight(size)) {
            *error = "the generated scene comes out wrong at " + sizeText(size) + ": --size may be at most " +
                     std::to_string(kLargestGeneratedAspect) + " times as wide as tall, and above " +
                     std::to_string(kTallestNarrowScene) + " rows at least half as wide as tall";
            return false;
        }
        *input = generatedInput(size);
        if (options.focus) {
            const cv::Rect picture(cv::Point(), input->main.size());
            if ((*options.focus & picture) != *options.focus) {
                *error = "the focus lies outside the generated " + sizeText(picture.size()) + " scene";
                return false;
            }
            input->focus = *options.focus;
        }
        return true;
    }
    return userInput(options, input, error);
}

}  // namespace camera_host
