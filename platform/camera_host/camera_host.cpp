// Stands for the phone's camera host, which loads libtwinbokeh and drives its C interface once per preview frame;
// here it feeds a generated stereo scene, or a user's own image pair, and writes the result as pictures.
#include "dualcam_preview_bokeh_api.h"
#include "stereo_frames.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The preview's frame interval: the depth pass paces itself to 130-300 ms of
// wall time, so the frames must come at a camera's rate, not as fast as
// possible, for the masks to follow.
constexpr std::chrono::milliseconds kFrameInterval(33);
// Disparities as the depth pass sees them; it finds up to 15.
constexpr double kSubjectDisparity = 10.0, kBackgroundDisparity = 2.0;
constexpr int kInputRotation = 270;
constexpr int kBlurLevel = 80;
// Generated frames are at least 64 and at most this many pixels a side.
constexpr int kLargestSide = 8192;
// A type-1 calibration record holds at least this many bytes.
constexpr size_t kMinCalibrationBytes = 240;

struct Options {
    std::string outDir = "out";
    int frames = 90;
    cv::Size size{1440, 1080};
    std::string mainPath, auxPath, calibPath;
};

void usage()
{
    fprintf(stderr, "usage: camera_host [--out DIR] [--frames N] [--size WxH] [--main IMG --aux IMG --calib FILE]\n");
}

bool parse(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[i + 1];
        if (arg == "--out")
            options->outDir = value;
        else if (arg == "--frames")
            options->frames = atoi(value);
        else if (arg == "--size") {
            if (sscanf(value, "%dx%d", &options->size.width, &options->size.height) != 2)
                return false;
        } else if (arg == "--main")
            options->mainPath = value;
        else if (arg == "--aux")
            options->auxPath = value;
        else if (arg == "--calib")
            options->calibPath = value;
        else
            return false;
    }
    const int given = !options->mainPath.empty() + !options->auxPath.empty() + !options->calibPath.empty();
    auto fits = [](int side) { return side >= 64 && side <= kLargestSide; };
    return (given == 0 || given == 3) && options->frames > 0 && fits(options->size.width) &&
           fits(options->size.height);
}

// What the host feeds: the two camera views (BGR), the module calibration,
// the focus rectangle, and where the subject and the background are, for
// the summary.
struct Input {
    std::string origin;
    cv::Mat main, aux;
    std::vector<uint8_t> calibration;
    cv::Rect focus;
    cv::Mat subject, background;  // 8-bit masks
};

Input generatedInput(cv::Size requested)
{
    const cv::Size size(requested.width & ~1, requested.height & ~1);
    camera_scene::SceneParams params;
    params.size = size;
    params.subjectShift = camera_scene::shiftForDisparity(size.height, kSubjectDisparity);
    params.backgroundShift = camera_scene::shiftForDisparity(size.height, kBackgroundDisparity);
    const camera_scene::StereoFrames frames = camera_scene::renderStereoFrames(params);

    Input input;
    input.origin = "a generated scene";
    input.main = frames.main;
    input.aux = frames.aux;
    // The auxiliary camera is as far below the main one as the figure's
    // shift implies for a figure 1.5 m away.
    const double focal = size.width;
    const double baseline = params.subjectShift * 1500.0 / focal;
    input.calibration =
        camera_scene::build_otp_calib_record(camera_scene::verticalStereoPair(size, focal, baseline));
    input.focus = frames.focus;
    input.subject = frames.subject;
    input.background = frames.background;
    return input;
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The user's own pair: two pictures of the same size and a raw calibration
// record. The focus is on the centre; the summary compares it with the
// frame's outer part.
bool userInput(const Options& options, Input* input, std::string* error)
{
    cv::Mat main = cv::imread(options.mainPath, cv::IMREAD_COLOR);
    cv::Mat aux = cv::imread(options.auxPath, cv::IMREAD_COLOR);
    if (main.empty() || aux.empty()) {
        *error = "cannot read " + (main.empty() ? options.mainPath : options.auxPath) + " as a picture";
        return false;
    }
    if (main.size() != aux.size() || main.cols < 64 || main.rows < 64) {
        *error = "the main and auxiliary pictures must have the same size, at least 64x64";
        return false;
    }
    if (!readFile(options.calibPath, &input->calibration)) {
        *error = "cannot read " + options.calibPath;
        return false;
    }
    if (input->calibration.size() < kMinCalibrationBytes) {
        *error = options.calibPath + " holds " + std::to_string(input->calibration.size()) +
                 " bytes; a calibration record holds at least " + std::to_string(kMinCalibrationBytes);
        return false;
    }
    const cv::Rect even(0, 0, main.cols & ~1, main.rows & ~1);
    input->origin = options.mainPath + " and " + options.auxPath;
    input->main = main(even).clone();
    input->aux = aux(even).clone();
    const cv::Size size = even.size();
    input->focus = cv::Rect(size.width / 3, size.height / 3, size.width / 3, size.height / 3);
    input->subject = cv::Mat::zeros(size, CV_8U);
    input->subject(input->focus).setTo(255);
    input->background = cv::Mat(size, CV_8U, cv::Scalar(255));
    input->background(cv::Rect(size.width / 6, size.height / 6, size.width * 2 / 3, size.height * 2 / 3)).setTo(0);
    return true;
}

// One camera frame in the phone's buffer layout: rows padded to a multiple of
// 64 bytes, the Y plane's rows to a multiple of 32.
struct CameraFrame {
    rtbImageDesc_t desc;
    std::vector<unsigned char> pixels;
    rtbFrame_t record{};

    explicit CameraFrame(cv::Size size)
        : desc{size.width, size.height, (size.width + 63) & ~63, (size.height + 31) & ~31},
          pixels(size_t(desc.stride) * (desc.scanlines + desc.height / 2))
    {
        record.data = pixels.data();
    }

    cv::Mat plane(int firstRow, int rows) const
    {
        return cv::Mat(rows, desc.width, CV_8UC1, const_cast<unsigned char*>(&pixels[size_t(firstRow) * desc.stride]),
                       desc.stride);
    }
    cv::Mat y() const { return plane(0, desc.height); }
    cv::Mat chroma() const { return plane(desc.scanlines, desc.height / 2); }

    void fill(const cv::Mat& bgr)
    {
        const cv::Mat semiPlanar = camera_scene::toSemiPlanar(bgr);
        semiPlanar.rowRange(0, desc.height).copyTo(y());
        semiPlanar.rowRange(desc.height, semiPlanar.rows).copyTo(chroma());
    }

    cv::Mat bgr() const
    {
        cv::Mat semiPlanar;
        cv::vconcat(y(), chroma(), semiPlanar);
        return camera_scene::fromSemiPlanar(semiPlanar);
    }
};

struct Run {
    int lastResult = 0;
    cv::Mat input;  // the main frame as fed, after the camera's chroma subsampling
    cv::Mat output;
};

// Drives one engine as the phone does: calibration and geometry first, then
// every frame at the preview's rate.
bool runBokeh(const Input& input, int frames, Run* run, std::string* error)
{
    const cv::Size size = input.main.size();
    CameraFrame main(size), aux(size), out(size);
    main.fill(input.main);
    aux.fill(input.aux);

    void* handle = nullptr;
    if (rtbInitialize(&handle, &main.desc, &aux.desc, &out.desc) != 0) {
        *error = "rtbInitialize failed";
        return false;
    }
    rtbCalibData_t calib{const_cast<unsigned char*>(input.calibration.data()), int32_t(input.calibration.size())};
    int32_t info[14] = {};
    info[0] = info[2] = info[10] = info[12] = size.width;
    info[1] = info[3] = info[11] = info[13] = size.height;
    rtbSetCalibData(handle, &calib);
    rtbSetCameraImageInfo(handle, info);
    rtbSetInputRotation(handle, kInputRotation);

    rtbBokehParam_t param{};
    param.focusX = input.focus.x;
    param.focusY = input.focus.y;
    param.focusWidth = input.focus.width;
    param.focusHeight = input.focus.height;
    param.bokehMode = 1;
    param.blurLevel = kBlurLevel;

    auto due = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < frames && ok; i++) {
        std::this_thread::sleep_until(due);
        due += kFrameInterval;
        rtbCalcDepthMap(handle, &main.record, &aux.record);
        ok = rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &run->lastResult) == 0;
        if (!ok)
            *error = "rtbdoBokehEffect failed on frame " + std::to_string(i);
    }
    rtbdeInitialize(&handle);
    run->input = main.bgr();
    run->output = out.bgr();
    return ok;
}

// Where the output differs from the input, four times brighter, so that the
// blurred area shows at a glance.
cv::Mat blurDifference(const cv::Mat& input, const cv::Mat& output)
{
    cv::Mat difference;
    cv::absdiff(input, output, difference);
    difference.convertTo(difference, CV_8UC3, 4.0);
    return difference;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        usage();
        return 2;
    }
    // Failures are reported here, once, with their cause.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    Input input;
    std::string error;
    if (options.mainPath.empty())
        input = generatedInput(options.size);
    else if (!userInput(options, &input, &error)) {
        fprintf(stderr, "camera_host: %s\n", error.c_str());
        return 1;
    }

    Run run;
    if (!runBokeh(input, options.frames, &run, &error)) {
        fprintf(stderr, "camera_host: %s\n", error.c_str());
        return 1;
    }

    const std::vector<std::pair<std::string, cv::Mat>> pictures = {
        {options.outDir + "/bokeh_input.png", run.input},
        {options.outDir + "/bokeh_output.png", run.output},
        {options.outDir + "/bokeh_blur_difference.png", blurDifference(run.input, run.output)},
    };
    std::string written;
    for (const auto& [path, picture] : pictures) {
        if (!cv::imwrite(path, picture)) {
            fprintf(stderr, "camera_host: cannot write %s\n", path.c_str());
            return 1;
        }
        written += " " + path;
    }

    const double subjectKept = camera_scene::detailKept(run.input, run.output, input.subject);
    const double backgroundKept = camera_scene::detailKept(run.input, run.output, input.background);
    printf("camera_host: %d frames of %dx%d from %s, last result %d, detail kept: subject %.2f, background %.2f "
           "(sharpness ratio %.1f); wrote%s\n",
           options.frames, input.main.cols, input.main.rows, input.origin.c_str(), run.lastResult, subjectKept,
           backgroundKept, subjectKept / std::max(backgroundKept, 1e-9), written.c_str());
    return 0;
}
