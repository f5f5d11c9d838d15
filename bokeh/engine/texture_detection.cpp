// Occlusion and texture detection: the host offers frame pairs, the texture
// thread compares the two cameras' brightness and vertical edges on small
// copies, at most once per pass time.
#include "stereo_engine.h"

#include "engine_seams.h"
#include "frame_copy.h"
#include "resize_area_shrink4.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using twinbokeh::engineNow;
using twinbokeh::sleepOutPeriod;

// Sum of a small image whose mean is about 174.9: a brighter image is not
// taken for dimmed, and a bright auxiliary image beside a flat main one
// means the main camera is covered.
constexpr long kBrightSum = 1010000;
// Sum of |main - aux| above which the two cameras see different scenes.
constexpr long kDimmingSpread = 70000;
// Sum of (main - aux) below which the main camera is the darker one.
constexpr long kMainDarker = -50000;
// Edge energy (sum of absolute vertical gradients / 255) below which an
// image has too little texture.
constexpr float kWeakEdges = 65.0f;
constexpr float kInv255 = 0.003921569f;
constexpr int kBorderRows = 3;
constexpr double kPassMs = 300.0;
constexpr int kPacingSlices = 100;

// Y plane (pitch width) to side x side, through an exact quarter.
void shrinkToSmall(const unsigned char* plane, int width, int height, unsigned char* quarter, unsigned char* small,
                   int side)
{
    ResizeAreaShrink4Uchar1(plane, quarter, 0, width, height / 4, width / 4);
    cv::Mat smallImage(side, side, CV_8UC1, small);
    cv::resize(cv::Mat(height / 4, width / 4, CV_8UC1, quarter), smallImage, smallImage.size(), 0, 0,
               cv::INTER_AREA);
}

// Replaces `small` by its absolute vertical gradient, with the rows near the
// top and bottom cleared, and returns the gradient's energy.
float verticalEdgeEnergy(unsigned char* small, int16_t* edges, int side)
{
    cv::Mat image(side, side, CV_8UC1, small);
    cv::Mat gradient(side, side, CV_16SC1, edges);
    cv::Sobel(image, gradient, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_DEFAULT);
    cv::convertScaleAbs(gradient, image, 1, 0);
    image.rowRange(0, kBorderRows).setTo(0);
    image.rowRange(side - kBorderRows, side).setTo(0);
    float energy = 0;
    for (int i = 0; i < side * side; i++)
        energy += small[i] * kInv255;
    return energy;
}

}  // namespace

void* StereoEngine::textureThread_run(void* argument)
{
    StereoEngine* engine = static_cast<StereoEngine*>(argument);
    engine->gpu.run(fgsWidth, fgsHeight);
    while (engine->running) {
        engine->textureSignal.waitForWork(engine->running);
        if (!engine->textureStop)
            runPass("detectTexture", [engine] { engine->detectTexture(); }, [engine] { engine->textureBusy = false; });
    }
    return reinterpret_cast<void*>(1);
}

void StereoEngine::OcclusionDetect(unsigned char* mainData, unsigned char* auxData, int* mainOccludedOut,
                                   int* auxOccludedOut)
{
    std::lock_guard<std::mutex> lock(textureSignal.mutex);
    if (!textureBusy) {
        copyRows(textureMainY.data(), mainWidth, mainData, mainStride, mainHeight, mainWidth);
        copyRows(textureAuxY.data(), auxWidth, auxData, auxStride, auxHeight, auxWidth);
        // Busy from the hand-off on: a pair offered before the pass starts
        // would otherwise be taken as well and start a second pass.
        textureBusy = true;
        textureSignal.requestLocked();
    }
    *mainOccludedOut = mainOccluded ? 1 : 0;
    *auxOccludedOut = auxOccluded ? 1 : 0;
}

void StereoEngine::detectTexture()
{
    const int side = int(dispWidth * 0.3);
    const int pixels = side * side;
    unsigned char* mainSmall = textureMainSmall.data();
    unsigned char* auxSmall = textureAuxSmall.data();

    {
        std::lock_guard<std::mutex> lock(textureSignal.mutex);
        textureBusy = true;
    }
    const struct timeval start = engineNow();
    {
        std::lock_guard<std::mutex> lock(textureSignal.mutex);
        shrinkToSmall(textureAuxY.data(), auxWidth, auxHeight, textureAuxQuarter.data(), auxSmall, side);
        shrinkToSmall(textureMainY.data(), mainWidth, mainHeight, textureMainQuarter.data(), mainSmall, side);
    }

    long sumMain = 0, sumAux = 0, sumDiff = 0, sumAbsDiff = 0;
    for (int i = 0; i < pixels; i++) {
        const int m = mainSmall[i], a = auxSmall[i];
        sumMain += m;
        sumAux += a;
        sumDiff += m - a;
        sumAbsDiff += std::abs(m - a);
    }
    bool mainDimmed = false, auxDimmed = false;
    if (sumAux < kBrightSum && sumMain < kBrightSum && sumAbsDiff > kDimmingSpread) {
        mainDimmed = sumDiff < kMainDarker;
        auxDimmed = !mainDimmed;
    }

    // A dimming counts once it was seen in two consecutive passes.
    bool mainPersist = mainDimmed && prevMainDimmed;
    prevMainDimmed = mainDimmed;
    const bool auxPrev = prevAuxDimmed;
    prevAuxDimmed = auxDimmed;

    const bool auxWeak = verticalEdgeEnergy(auxSmall, textureAuxEdges.data(), side) < kWeakEdges;
    const bool mainWeak = verticalEdgeEnergy(mainSmall, textureMainEdges.data(), side) < kWeakEdges;
    float edgeDifference = 0;
    for (int i = 0; i < pixels; i++)
        edgeDifference += std::abs(mainSmall[i] * kInv255 - auxSmall[i] * kInv255);
    const bool similar = edgeDifference < kWeakEdges && mainWeak;

    if (mainWeak && sumAux > kBrightSum)
        mainPersist = true;
    bool auxPersist = auxDimmed && auxPrev;
    // Two flat, alike images are a flat scene, not a covered camera.
    if (similar && auxWeak)
        mainPersist = auxPersist = false;

    {
        std::lock_guard<std::mutex> lock(textureSignal.mutex);
        auxOccluded = auxPersist && auxWeak;
        mainOccluded = mainPersist && mainWeak;
        textureless = mainWeak && auxWeak;
    }

    sleepOutPeriod(start, kPassMs, kPacingSlices, &textureStop);

    std::lock_guard<std::mutex> lock(textureSignal.mutex);
    textureBusy = false;
}
