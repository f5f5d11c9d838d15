// Occlusion and texture detection: the host offers frame pairs, the texture
// thread compares the two cameras' brightness and vertical edges on small
// copies, at most once per pass time.
#include "texture_detection.h"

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
// The small copies' side: three tenths of the disparity library's 256.
constexpr int kSmallSide = int(256 * 0.3);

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

void TextureStage::allocate(const FrameGeometry& frames)
{
    geometry = frames;
    const size_t W = frames.mainWidth, H = frames.mainHeight, aW = frames.auxWidth, aH = frames.auxHeight;
    const size_t small = size_t(kSmallSide) * kSmallSide;
    handOff.mainY.assign(W * H, 0);
    handOff.auxY.assign(aW * aH, 0);
    mainQuarter.assign(W * (H / 4) / 4, 0);
    auxQuarter.assign(aW * (aH / 4) / 4, 0);
    mainSmall.assign(small, 0);
    auxSmall.assign(small, 0);
    mainEdges.assign(small, 0);
    auxEdges.assign(small, 0);
}

void TextureStage::release()
{
    releaseBuffers(handOff.mainY, handOff.auxY, mainQuarter, auxQuarter, mainSmall, auxSmall, mainEdges, auxEdges);
}

void TextureStage::offer(const unsigned char* mainData, const unsigned char* auxData, int* mainOccludedOut,
                         int* auxOccludedOut)
{
    const FrameGeometry& g = geometry;
    std::lock_guard<std::mutex> lock(handOff.signal.mutex);
    if (!handOff.busy) {
        copyRows(handOff.mainY.data(), g.mainWidth, mainData, g.mainStride, g.mainHeight, g.mainWidth);
        copyRows(handOff.auxY.data(), g.auxWidth, auxData, g.auxStride, g.auxHeight, g.auxWidth);
        // Busy from the hand-off on: a pair offered before the pass starts
        // would otherwise be taken as well and start a second pass.
        handOff.busy = true;
        handOff.signal.requestLocked();
    }
    *mainOccludedOut = handOff.mainOccluded ? 1 : 0;
    *auxOccludedOut = handOff.auxOccluded ? 1 : 0;
}

void TextureStage::detect()
{
    const FrameGeometry& g = geometry;
    const int side = kSmallSide;
    const int pixels = side * side;
    std::mutex& mutex = handOff.signal.mutex;

    {
        std::lock_guard<std::mutex> lock(mutex);
        handOff.busy = true;
    }
    const struct timeval start = engineNow();
    {
        std::lock_guard<std::mutex> lock(mutex);
        shrinkToSmall(handOff.auxY.data(), g.auxWidth, g.auxHeight, auxQuarter.data(), auxSmall.data(), side);
        shrinkToSmall(handOff.mainY.data(), g.mainWidth, g.mainHeight, mainQuarter.data(), mainSmall.data(), side);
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

    const bool auxWeak = verticalEdgeEnergy(auxSmall.data(), auxEdges.data(), side) < kWeakEdges;
    const bool mainWeak = verticalEdgeEnergy(mainSmall.data(), mainEdges.data(), side) < kWeakEdges;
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
        std::lock_guard<std::mutex> lock(mutex);
        handOff.auxOccluded = auxPersist && auxWeak;
        handOff.mainOccluded = mainPersist && mainWeak;
        handOff.textureless = mainWeak && auxWeak;
    }

    sleepOutPeriod(start, kPassMs, kPacingSlices, &handOff.stop);

    std::lock_guard<std::mutex> lock(mutex);
    handOff.busy = false;
}
