// The plain body of the blur: OpenCV's resize and filter2D, one layer after
// the other, and a scalar blend.
#include "blur_paths.h"

#include <opencv2/imgproc.hpp>

namespace blur_halide {

namespace {

// One blur layer of plane (on the half-size grid), enlarged to outSize.
void blurLayer(const cv::Mat& plane, int radius, int mode, int rotation, cv::Size outSize,
               cv::Mat& layer)
{
    const int factor = gridFactor(radius, plane.size());
    cv::Mat grid;
    if (factor > 1)
        cv::resize(plane, grid, {plane.cols / factor, plane.rows / factor}, 0, 0, cv::INTER_AREA);
    else
        grid = plane;
    cv::Mat blurred;
    cv::filter2D(grid, blurred, -1, blurKernel(mode, gridRadius(radius, factor), rotation), {-1, -1},
                 0, cv::BORDER_REFLECT_101);
    cv::resize(blurred, layer, outSize, 0, 0, cv::INTER_LINEAR);
}

// A map of a coarser grid read at full resolution: pixel x of the plane reads
// entry x / factor, the last entry covering whatever lies beyond.
struct GridReader {
    GridReader(const cv::Mat& grid, int factor, int planeWidth) : grid_(grid), factor_(factor)
    {
        if (grid.empty())
            return;
        for (int x = 0; x < planeWidth; ++x)
            columns_.push_back(std::min(x / factor, grid.cols - 1));
    }
    const uint8_t* row(int y) const
    {
        return grid_.empty() ? nullptr : grid_.ptr<uint8_t>(std::min(y / factor_, grid_.rows - 1));
    }
    int column(int x) const { return columns_[x]; }

private:
    const cv::Mat& grid_;
    int factor_;
    std::vector<int> columns_;
};

// Each pixel whose mask value is below 255 becomes the blend of the two
// layers around its level, mixed with the original by the mask value; sharp
// pixels are not written.
void composePlane(cv::Mat plane, const std::vector<cv::Mat>& layers, const GridReader& mask,
                  const GridReader& levels, const std::vector<LevelBlend>& blends)
{
    const int channels = plane.channels();
    std::vector<const uint8_t*> layerRows(layers.size() + 1);
    for (int y = 0; y < plane.rows; ++y) {
        uint8_t* row = plane.ptr<uint8_t>(y);
        const uint8_t* maskRow = mask.row(y);
        const uint8_t* levelRow = levels.row(y);
        layerRows[0] = row;  // each byte is read before it is written
        for (size_t k = 0; k < layers.size(); ++k)
            layerRows[k + 1] = layers[k].ptr<uint8_t>(y);
        for (int x = 0; x < plane.cols; ++x) {
            const int keep = maskRow[mask.column(x)];
            if (keep == kSharp)
                continue;
            const LevelBlend& blend = blends[levelRow ? levelRow[levels.column(x)] : 1];
            // Fixed point: the blend in 256ths, the mix with the original in
            // 255ths, both rounded to nearest.
            for (int c = 0; c < channels; ++c) {
                const int i = x * channels + c;
                const int blurred = (layerRows[blend.lower][i] * (256 - blend.weight) +
                                     layerRows[blend.upper][i] * blend.weight + 128) >> 8;
                row[i] = uint8_t((row[i] * keep + blurred * (kSharp - keep) + kSharp / 2) / kSharp);
            }
        }
    }
}

}  // namespace

void ReferenceBlur::run(const BlurRequest& request)
{
    const cv::Mat& luma = request.luma;
    const cv::Mat& chroma = request.chroma;
    const cv::Size halfSize = request.mask.size();
    const int layerCount = request.layerCount;
    lumaLayers_.resize(layerCount);
    chromaLayers_.resize(chroma.empty() ? 0 : layerCount);

    // Every layer is made from the untouched frame before any byte changes.
    cv::resize(luma, halfLuma_, halfSize, 0, 0, cv::INTER_AREA);
    for (int k = 0; k < layerCount; ++k) {
        const int radius = layerRadius(request.strength, k, layerCount);
        blurLayer(halfLuma_, radius, request.mode, request.rotation, luma.size(), lumaLayers_[k]);
        if (!chroma.empty())
            blurLayer(chroma, radius, request.mode, request.rotation, halfSize, chromaLayers_[k]);
    }

    const std::vector<LevelBlend> blends = levelBlends(layerCount);
    composePlane(luma, lumaLayers_, GridReader(request.mask, 2, luma.cols),
                 GridReader(request.levels, 4, luma.cols), blends);
    if (!chroma.empty())
        composePlane(chroma, chromaLayers_, GridReader(request.mask, 1, chroma.cols),
                     GridReader(request.levels, 2, chroma.cols), blends);
}

}  // namespace blur_halide
