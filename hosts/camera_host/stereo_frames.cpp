#include "stereo_frames.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace camera_scene {
namespace {

// Blends two colours by t (0 gives `from`, 1 gives `to`), 32-bit float BGR.
cv::Mat paint(const cv::Mat& t, const cv::Scalar& from, const cv::Scalar& to)
{
    cv::Mat channels[3];
    for (int c = 0; c < 3; c++)
        channels[c] = from[c] + t * (to[c] - from[c]);
    cv::Mat bgr;
    cv::merge(channels, 3, bgr);
    return bgr;
}

// The layer as the auxiliary camera sees it: row y shows the layer's row
// y + shift.
cv::Mat raised(const cv::Mat& layer, cv::Size size, float shift)
{
    const cv::Matx23f move(1, 0, 0, 0, 1, shift);
    cv::Mat out;
    cv::warpAffine(layer, out, move, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat composite(const cv::Mat& background, const cv::Mat& subject, const cv::Mat& alpha)
{
    cv::Mat alpha3;
    cv::merge(std::vector<cv::Mat>(3, alpha), alpha3);
    const cv::Mat uncovered = cv::Scalar::all(1.0) - alpha3;
    const cv::Mat blend = background.mul(uncovered) + subject.mul(alpha3);
    cv::Mat out;
    blend.convertTo(out, CV_8UC3);
    return out;
}

// A focus rectangle on the figure's head and chest.
cv::Rect figureFocus(cv::Size size)
{
    const int H = size.height;
    return cv::Rect(size.width / 2 - int(0.15 * H), int(0.28 * H), int(0.3 * H), int(0.44 * H));
}

// Cells of `cell` pixels, light and dark: a checkerboard, or horizontal
// bands, which repeat along the baseline alone.
cv::Mat pattern(cv::Size size, SceneParams::Texture texture, int cell)
{
    cv::Mat t(size, CV_32F);
    for (int y = 0; y < size.height; y++)
        for (int x = 0; x < size.width; x++) {
            const int across = texture == SceneParams::Texture::checkerboard ? x / cell : 0;
            t.at<float>(y, x) = float((across + y / cell) % 2);
        }
    return t;
}

cv::Mat subjectTexture(cv::Size size, const SceneParams& params, cv::RNG& rng, int unit)
{
    if (params.subjectTexture == SceneParams::Texture::noise)
        return layeredNoise(size, rng, {8 * unit, 2 * unit, unit});
    return pattern(size, params.subjectTexture, params.patternCell);
}

void addPixelNoise(StereoFrames& frames, const SceneParams& params)
{
    if (params.pixelNoise <= 0)
        return;
    cv::RNG rng(params.seed + 1);
    for (cv::Mat* frame : {&frames.main, &frames.aux}) {
        cv::Mat noise(frame->size(), CV_32FC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, params.pixelNoise);
        cv::Mat noisy;
        frame->convertTo(noisy, CV_32FC3);
        noisy += noise;
        noisy.convertTo(*frame, CV_8UC3);
    }
}

// Scenes taller than this are drawn at this height and enlarged.
constexpr int kLargestDrawnHeight = 1080;

// The scene drawn kLargestDrawnHeight rows high and enlarged to its size. Its
// textures, lights, figure and margins all scale with the frame's height, so
// it is the scene a drawing at full size shows, made in time and memory in
// proportion to its pixels: at full size the masks' margins (a 25th of the
// height) make the time grow far faster than the pixels.
StereoFrames enlargedScene(const SceneParams& params)
{
    const double scale = double(kLargestDrawnHeight) / params.size.height;
    SceneParams drawn = params;
    drawn.size = cv::Size(std::max(2, int(std::lround(params.size.width * scale))), kLargestDrawnHeight);
    drawn.subjectShift = float(params.subjectShift * scale);
    drawn.backgroundShift = float(params.backgroundShift * scale);
    drawn.patternCell = std::max(1, int(std::lround(params.patternCell * scale)));
    drawn.pixelNoise = 0.0;
    const StereoFrames small = renderStereoFrames(drawn);
    StereoFrames frames;
    cv::resize(small.main, frames.main, params.size, 0, 0, cv::INTER_LINEAR);
    cv::resize(small.aux, frames.aux, params.size, 0, 0, cv::INTER_LINEAR);
    cv::resize(small.subject, frames.subject, params.size, 0, 0, cv::INTER_NEAREST);
    cv::resize(small.background, frames.background, params.size, 0, 0, cv::INTER_NEAREST);
    frames.focus = figureFocus(params.size);
    addPixelNoise(frames, params);
    return frames;
}

}  // namespace

cv::Mat layeredNoise(cv::Size size, cv::RNG& rng, std::initializer_list<int> cells)
{
    cv::Mat sum = cv::Mat::zeros(size, CV_32F);
    for (const int cell : cells) {
        cv::Mat coarse(size.height / cell + 2, size.width / cell + 2, CV_32F);
        rng.fill(coarse, cv::RNG::UNIFORM, 0.0f, 1.0f);
        cv::Mat fine;
        cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
        sum += fine;
    }
    cv::normalize(sum, sum, 0.0, 1.0, cv::NORM_MINMAX);
    return sum;
}

StereoFrames renderStereoFrames(const SceneParams& params)
{
    if (params.size.height > kLargestDrawnHeight)
        return enlargedScene(params);
    const cv::Size size = params.size;
    const int W = size.width, H = size.height;
    // The layers reach below the frame by the largest shift, so that the
    // auxiliary view has content to raise into its bottom rows.
    const int reach = int(std::ceil(std::max({params.subjectShift, params.backgroundShift, 0.0f}))) + 2;
    const cv::Size canvas(W, H + reach);
    const int unit = std::max(H / 216, 1);
    cv::RNG rng(params.seed);

    cv::Mat background = paint(layeredNoise(canvas, rng, {12 * unit, 3 * unit, unit}), cv::Scalar(70, 35, 10),
                               cv::Scalar(210, 200, 110));
    // Scattered lights, the kind of background detail a blur turns into
    // soft discs.
    for (int i = 0; i < 80; i++) {
        const cv::Point at(rng.uniform(0, W), rng.uniform(0, canvas.height));
        const int radius = rng.uniform(unit, 4 * unit);
        cv::circle(background, at, radius, cv::Scalar(170, 235, 250), cv::FILLED, cv::LINE_AA);
    }

    const cv::Mat subject =
        paint(subjectTexture(canvas, params, rng, unit), cv::Scalar(20, 30, 120), cv::Scalar(90, 210, 255));
    cv::Mat figure = cv::Mat::zeros(canvas, CV_8U);
    const int cx = W / 2;
    cv::circle(figure, cv::Point(cx, int(0.36 * H)), int(0.15 * H), 255, cv::FILLED, cv::LINE_AA);
    cv::rectangle(figure, cv::Rect(cx - int(0.07 * H), int(0.45 * H), int(0.14 * H), int(0.15 * H)), 255,
                  cv::FILLED);
    cv::ellipse(figure, cv::Point(cx, int(1.02 * H)), cv::Size(int(0.34 * H), int(0.5 * H)), 0, 0, 360, 255,
                cv::FILLED, cv::LINE_AA);
    cv::Mat alpha;
    figure.convertTo(alpha, CV_32F, 1.0 / 255);

    const cv::Rect frame(0, 0, W, H);
    StereoFrames frames;
    frames.main = composite(background(frame), subject(frame), alpha(frame));
    frames.aux = composite(raised(background, size, params.backgroundShift), raised(subject, size, params.subjectShift),
                           raised(alpha, size, params.subjectShift));
    cv::Mat outline;
    cv::threshold(figure(frame), outline, 127, 255, cv::THRESH_BINARY);
    const int margin = std::max(H / 25, 1);
    const cv::Mat round = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * margin + 1, 2 * margin + 1));
    cv::erode(outline, frames.subject, round);
    cv::Mat nearFigure;
    cv::dilate(outline, nearFigure, round, cv::Point(-1, -1), 3);
    frames.background = ~nearFigure;
    frames.focus = figureFocus(size);
    addPixelNoise(frames, params);
    return frames;
}

CalibratedScene renderCalibratedScene(cv::Size size, double subjectDisparity, double backgroundDisparity)
{
    SceneParams params;
    params.size = size;
    params.subjectShift = shiftForDisparity(size.height, subjectDisparity);
    params.backgroundShift = shiftForDisparity(size.height, backgroundDisparity);
    CalibratedScene scene;
    scene.frames = renderStereoFrames(params);
    const double focal = size.width;
    const double baseline = params.subjectShift * 1500.0 / focal;
    scene.calibration = build_otp_calib_record(verticalStereoPair(size, focal, baseline));
    return scene;
}

float shiftForDisparity(int frameHeight, double disparity)
{
    constexpr double kMatchingRows = 262.0;
    return float(disparity * frameHeight / kMatchingRows);
}

double detailKept(const cv::Mat& before, const cv::Mat& after, const cv::Mat& region)
{
    auto detail = [&](const cv::Mat& image) {
        cv::Mat grey, edges;
        if (image.channels() == 3)
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        else
            grey = image;
        cv::Laplacian(grey, edges, CV_32F);
        return cv::mean(cv::abs(edges), region)[0];
    };
    return detail(after) / std::max(detail(before), 1e-9);
}

StereoCalibration verticalStereoPair(cv::Size size, double focal, double baseline)
{
    StereoCalibration pair = ideal_stereo_pair(size, focal, baseline);
    pair.T = (cv::Mat_<double>(3, 1) << 0, -baseline, 0);
    return pair;
}

cv::Mat toSemiPlanar(const cv::Mat& bgr)
{
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols % 2 == 0 && bgr.rows % 2 == 0);
    const int w = bgr.cols, h = bgr.rows;
    cv::Mat planar;
    cv::cvtColor(bgr, planar, cv::COLOR_BGR2YUV_YV12);  // Y, then the V plane, then the U plane
    cv::Mat out(h * 3 / 2, w, CV_8UC1);
    planar.rowRange(0, h).copyTo(out.rowRange(0, h));
    const unsigned char* v = planar.ptr(h);
    const unsigned char* u = v + size_t(w / 2) * (h / 2);
    for (int r = 0; r < h / 2; r++) {
        unsigned char* pairs = out.ptr(h + r);
        for (int c = 0; c < w / 2; c++) {
            pairs[2 * c] = v[size_t(r) * (w / 2) + c];
            pairs[2 * c + 1] = u[size_t(r) * (w / 2) + c];
        }
    }
    return out;
}

cv::Mat fromSemiPlanar(const cv::Mat& semiPlanar)
{
    cv::Mat bgr;
    cv::cvtColor(semiPlanar, bgr, cv::COLOR_YUV2BGR_NV21);
    return bgr;
}

}  // namespace camera_scene
