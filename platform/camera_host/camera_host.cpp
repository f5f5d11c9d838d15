// Stands for the phone's camera host, which loads libtwinbokeh and drives its
// C interface once per preview frame; here it feeds a generated stereo scene
// and writes the output frame as a picture.
#include "dualcam_preview_bokeh_api.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string outDir = "out";
    int frames = 30;
    int width = 1440;
    int height = 1080;
};

void usage()
{
    fprintf(stderr, "usage: camera_host [--out DIR] [--frames N] [--size WxH]\n");
}

bool parse(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "--out")
            options->outDir = value;
        else if (arg == "--frames")
            options->frames = atoi(value);
        else if (arg == "--size") {
            if (sscanf(value, "%dx%d", &options->width, &options->height) != 2)
                return false;
        } else
            return false;
    }
    return options->frames > 0 && options->width > 0 && options->height > 0;
}

// A semi-planar YUV 4:2:0 frame (interleaved V, U) in a host buffer.
struct HostFrame {
    rtbImageDesc_t geometry;
    std::vector<unsigned char> pixels;
    rtbFrame_t record{};

    explicit HostFrame(const rtbImageDesc_t& g)
        : geometry(g), pixels(size_t(g.stride) * g.scanlines + size_t(g.stride) * (g.height / 2))
    {
        record.data = pixels.data();
    }

    void fromBgr(const cv::Mat& bgr)
    {
        cv::Mat yuv;
        cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_YV12);  // Y, then V plane, then U plane
        const int w = geometry.width, h = geometry.height;
        const unsigned char* y = yuv.ptr();
        const unsigned char* v = y + size_t(w) * h;
        const unsigned char* u = v + size_t(w / 2) * (h / 2);
        for (int r = 0; r < h; r++)
            memcpy(&pixels[size_t(r) * geometry.stride], y + size_t(r) * w, w);
        unsigned char* chroma = &pixels[size_t(geometry.stride) * geometry.scanlines];
        for (int r = 0; r < h / 2; r++)
            for (int c = 0; c < w / 2; c++) {
                chroma[size_t(r) * geometry.stride + 2 * c] = v[size_t(r) * (w / 2) + c];
                chroma[size_t(r) * geometry.stride + 2 * c + 1] = u[size_t(r) * (w / 2) + c];
            }
    }

    cv::Mat toBgr() const
    {
        const int w = geometry.width, h = geometry.height;
        cv::Mat nv21(h * 3 / 2, w, CV_8UC1);
        for (int r = 0; r < h; r++)
            memcpy(nv21.ptr(r), &pixels[size_t(r) * geometry.stride], w);
        for (int r = 0; r < h / 2; r++)
            memcpy(nv21.ptr(h + r), &pixels[size_t(geometry.stride) * (geometry.scanlines + r)], w);
        cv::Mat bgr;
        cv::cvtColor(nv21, bgr, cv::COLOR_YUV2BGR_NV21);
        return bgr;
    }
};

// A textured subject in front of a textured background, seen by two cameras
// side by side: the subject shifts more between them than the background.
void renderScene(int width, int height, int subjectShift, int backgroundShift, cv::Mat* main, cv::Mat* aux)
{
    cv::RNG rng(7);
    cv::Mat background(height, width + backgroundShift, CV_8UC3);
    rng.fill(background, cv::RNG::UNIFORM, 40, 200);
    cv::GaussianBlur(background, background, cv::Size(0, 0), 3.0);
    cv::Mat subject(height / 2, width / 3, CV_8UC3);
    rng.fill(subject, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(subject, subject, cv::Size(0, 0), 1.5);
    const cv::Point subjectAt(width / 3, height / 4);

    auto view = [&](int backgroundOffset, int subjectOffset) {
        cv::Mat frame = background(cv::Rect(backgroundOffset, 0, width, height)).clone();
        subject.copyTo(frame(cv::Rect(subjectAt.x - subjectOffset, subjectAt.y, subject.cols, subject.rows)));
        return frame;
    };
    *main = view(backgroundShift, 0);
    *aux = view(0, subjectShift);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        usage();
        return 2;
    }
    const int w = options.width & ~1, h = options.height & ~1;
    const rtbImageDesc_t geometry = {w, h, (w + 63) & ~63, (h + 31) & ~31};

    cv::Mat mainBgr, auxBgr;
    renderScene(w, h, w / 40, w / 160, &mainBgr, &auxBgr);
    HostFrame main(geometry), aux(geometry), out(geometry);
    main.fromBgr(mainBgr);
    aux.fromBgr(auxBgr);

    void* handle = nullptr;
    if (rtbInitialize(&handle, &geometry, &geometry, &geometry) != 0) {
        fprintf(stderr, "camera_host: rtbInitialize failed\n");
        return 1;
    }
    rtbBokehParam_t param{};
    param.focusX = w / 3;
    param.focusY = h / 4;
    param.focusWidth = w / 3;
    param.focusHeight = h / 2;
    param.bokehMode = 1;
    param.blurLevel = 80;
    param.orientation = 0;

    int result = 0;
    for (int i = 0; i < options.frames; i++) {
        rtbCalcDepthMap(handle, &main.record, &aux.record);
        if (rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &result) != 0) {
            fprintf(stderr, "camera_host: rtbdoBokehEffect failed on frame %d\n", i);
            rtbdeInitialize(&handle);
            return 1;
        }
    }
    rtbdeInitialize(&handle);

    const std::string input = options.outDir + "/bokeh_input.png";
    const std::string output = options.outDir + "/bokeh_output.png";
    if (!cv::imwrite(input, mainBgr) || !cv::imwrite(output, out.toBgr())) {
        fprintf(stderr, "camera_host: cannot write pictures under %s\n", options.outDir.c_str());
        return 1;
    }
    printf("camera_host: %d frames of %dx%d, last result %d, wrote %s\n", options.frames, w, h, result,
           output.c_str());
    return 0;
}
