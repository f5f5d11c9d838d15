// A camera host's frame: a semi-planar YUV 4:2:0 buffer laid out by an image
// description, with the record that points at it. The camera host and the
// library's tests and benchmarks hand the library these.
#pragma once

#include "dualcam_preview_bokeh_api.h"

#include <opencv2/core.hpp>

#include <vector>

namespace camera_scene {

inline rtbImageDesc_t imageDesc(int width, int height, int stride, int scanlines)
{
    return rtbImageDesc_t{width, height, stride, scanlines};
}

// The phone's camera buffer layout: rows padded to a multiple of 64 bytes,
// the Y plane's rows to a multiple of 32.
inline rtbImageDesc_t cameraLayout(cv::Size size)
{
    return imageDesc(size.width, size.height, (size.width + 63) & ~63, (size.height + 31) & ~31);
}

// Per-frame parameters focused on `focus` (main-frame pixels).
inline rtbBokehParam_t focusParam(const cv::Rect& focus, int bokehMode, int blurLevel)
{
    rtbBokehParam_t param{};
    param.focusX = focus.x;
    param.focusY = focus.y;
    param.focusWidth = focus.width;
    param.focusHeight = focus.height;
    param.bokehMode = bokehMode;
    param.blurLevel = blurLevel;
    return param;
}

// Per-frame parameters focused on a centred square a quarter of the frame's
// height wide, as a host sends them (the depth pass reads the region around
// the focus).
inline rtbBokehParam_t focusedParam(const rtbImageDesc_t& g)
{
    const int side = g.height / 4;
    return focusParam(cv::Rect((g.width - side) / 2, (g.height - side) / 2, side, side), 0, 80);
}

struct HostFrame {
    rtbImageDesc_t geometry;
    std::vector<unsigned char> pixels;
    rtbFrame_t record{};

    // Filled with pseudo-random bytes from `seed`, padding included.
    explicit HostFrame(const rtbImageDesc_t& g, unsigned seed = 1);
    // Filled with zeros, as a camera's fresh buffer.
    static HostFrame blank(const rtbImageDesc_t& g);
    // A copy's record would point at the original's pixels; a move keeps
    // the buffer and so the record.
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;
    HostFrame(HostFrame&&) = default;
    HostFrame& operator=(HostFrame&&) = default;

    unsigned char* row(int i) { return &pixels[size_t(i) * geometry.stride]; }
    const unsigned char* row(int i) const { return &pixels[size_t(i) * geometry.stride]; }
    unsigned char* chromaRow(int i) { return &pixels[size_t(geometry.stride) * (geometry.scanlines + i)]; }
    const unsigned char* chromaRow(int i) const
    {
        return &pixels[size_t(geometry.stride) * (geometry.scanlines + i)];
    }

    // Copies width x height (Y) and width x height/2 (chroma) planes in.
    void setPlanes(const cv::Mat& y, const cv::Mat& uv);
    // The visible planes, packed.
    cv::Mat yPlane() const;
    cv::Mat uvPlane() const;
    // The visible picture in and out as 8-bit BGR.
    void fill(const cv::Mat& bgr);
    cv::Mat bgr() const;

private:
    struct Zeroed {};
    HostFrame(const rtbImageDesc_t& g, Zeroed);
};

}  // namespace camera_scene
