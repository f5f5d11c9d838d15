/*
 * Frames sit in one byte buffer: the Y rows at the stride over `scanlines` rows, then height/2
 * chroma rows, with record.data pointing into it. BGR pictures go in and out through one
 * semi-planar matrix, with the Y rows stacked above the chroma rows.
 */
#include "host_frame.h"

#include "stereo_frames.h"

#include <cstring>

namespace camera_scene {

HostFrame::HostFrame(const rtbImageDesc_t& g, Zeroed)
    : geometry(g), pixels(size_t(g.stride) * g.scanlines + size_t(g.stride) * (g.height / 2))
{
    // The pointer is set once; pixels is never resized afterwards, so it stays valid.
    record.data = pixels.data();
}

HostFrame::HostFrame(const rtbImageDesc_t& g, unsigned seed) : HostFrame(g, Zeroed{})
{
    unsigned state = seed;
    for (auto& p : pixels) {
        // A linear congruential step; the top byte is taken because the low bits of such a
        // generator repeat with short periods.
        state = state * 1103515245u + 12345u;
        p = static_cast<unsigned char>(state >> 24);
    }
}

HostFrame HostFrame::blank(const rtbImageDesc_t& g)
{
    return HostFrame(g, Zeroed{});
}

void HostFrame::setPlanes(const cv::Mat& y, const cv::Mat& uv)
{
    CV_Assert(y.type() == CV_8UC1 && y.cols == geometry.width && y.rows == geometry.height);
    CV_Assert(uv.type() == CV_8UC1 && uv.cols == geometry.width && uv.rows == geometry.height / 2);
    // Only `width` bytes are copied per row, so the padding keeps its earlier bytes.
    for (int i = 0; i < geometry.height; i++)
        memcpy(row(i), y.ptr(i), geometry.width);
    for (int i = 0; i < geometry.height / 2; i++)
        memcpy(chromaRow(i), uv.ptr(i), geometry.width);
}

cv::Mat HostFrame::yPlane() const
{
    cv::Mat y(geometry.height, geometry.width, CV_8UC1);
    for (int i = 0; i < geometry.height; i++)
        memcpy(y.ptr(i), row(i), geometry.width);
    return y;
}

cv::Mat HostFrame::uvPlane() const
{
    cv::Mat uv(geometry.height / 2, geometry.width, CV_8UC1);
    for (int i = 0; i < geometry.height / 2; i++)
        memcpy(uv.ptr(i), chromaRow(i), geometry.width);
    return uv;
}

void HostFrame::fill(const cv::Mat& bgr)
{
    const cv::Mat semiPlanar = toSemiPlanar(bgr);
    // toSemiPlanar stacks the Y rows above the chroma rows, so the split falls at row `height`.
    setPlanes(semiPlanar.rowRange(0, geometry.height), semiPlanar.rowRange(geometry.height, semiPlanar.rows));
}

cv::Mat HostFrame::bgr() const
{
    cv::Mat semiPlanar;
    cv::vconcat(yPlane(), uvPlane(), semiPlanar);
    return fromSemiPlanar(semiPlanar);
}

}  // namespace camera_scene
