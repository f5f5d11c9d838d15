// Stands for the phone's camera host, which loads libtwinbokeh and drives its C interface once per preview frame;
// here it feeds a generated stereo scene, or a user's own image pair, and writes the result as pictures.
#include "host_input.h"
#include "host_options.h"
#include "host_output.h"
#include "host_run.h"
#include "pair_check.h"
#include "removed_on_signal.h"
#include "stereo_frames.h"

#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Where the output differs from the input, four times brighter, so that the
// blurred area shows at a glance.
cv::Mat blurDifference(const cv::Mat& input, const cv::Mat& output)
{
    // Scaling by 4 saturates at 255, so a difference of 64 or more in a channel shows white, and a
    // difference of 10 shows as 40.
    cv::Mat difference;
    cv::absdiff(input, output, difference);
    difference.convertTo(difference, CV_8UC3, 4.0);
    return difference;
}

// Exit status 1 marks a failure after the options were read; a bad command line exits with 2
// instead.
int fail(const std::string& error)
{
    fprintf(stderr, "camera_host: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace camera_host;
    keepIgnoredSignalsIgnored();
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        fprintf(stderr, "camera_host: %s\n%s", error.c_str(), usageText());
        return 2;
    }
    if (options.help) {
        fputs(usageText(), stdout);
        return 0;
    }
    // Failures are reported here, once, with their cause.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    const std::string& dir = options.outDir;
    // These names are in the order of the pictures handed to writePictures below: input, output,
    // difference.
    const std::vector<std::string> files = {dir + "/bokeh_input.png", dir + "/bokeh_output.png",
                                            dir + "/bokeh_blur_difference.png"};
    Input input;
    // The input is loaded and checked before prepareOutput runs, so a refused input never reaches
    // the output step.
    if (!loadInput(options, &input, &error) || !prepareOutput(dir, files, &error))
        return fail(error);

    // Notes come before the pair check so that the user hears them even when the pair is then
    // refused.
    for (const std::string& note : {input.orientationNote, input.calibrationNote}) {
        if (!note.empty())
            fprintf(stderr, "camera_host: note: %s\n", note.c_str());
    }
    const PairCheck check = checkPair(input);
    if (!check.refusal.empty())
        return fail(check.refusal);
    for (const std::string& warning : check.warnings)
        fprintf(stderr, "camera_host: warning: %s\n", warning.c_str());

    Run run;
    if (!runBokeh(input, options.frames, &run, &error))
        return fail(error);

    // The run's frames are in the sensor view. They are turned back to the user's layout before
    // the difference is taken, so all three pictures line up with the user's files.
    const cv::Mat fed = toUserView(run.input, input.layout), output = toUserView(run.output, input.layout);
    if (!writePictures(files, {fed, output, blurDifference(fed, output)}, &error))
        return fail(error);
    std::string written;
    for (const std::string& file : files)
        written += " " + file;

    // Both masks are in the sensor view, as run.input and run.output are, so detail is measured
    // before any turning.
    const double subjectKept = camera_scene::detailKept(run.input, run.output, input.subject);
    const double backgroundKept = camera_scene::detailKept(run.input, run.output, input.background);
    std::string frames = std::to_string(run.framesFed) + " frames";
    if (run.framesFed > options.frames)
        frames += " (" + std::to_string(run.framesFed - options.frames) +
                  " more to wait for the first depth pass's mask)";
    std::string depth;
    if (!run.depthPassCompleted)
        depth = " (no depth pass completed: nothing blurred)";
    else if (!run.outputBlurred)
        depth = " (nothing blurred: the depth pass's mask keeps every pixel sharp, or did not reach the output "
                "within " + std::to_string(kMaskPatience.count()) + " s)";
    // The floor of 1e-9 keeps the ratio finite when the background keeps no detail; a subject of
    // 0.90 over a background of 0.30 prints 3.0.
    printf("camera_host: %s of %dx%d from %s, last result %d%s, detail kept: subject %.2f, background %.2f "
           "(sharpness ratio %.1f); wrote%s\n",
           frames.c_str(), fed.cols, fed.rows, input.origin.c_str(), run.lastResult, depth.c_str(), subjectKept,
           backgroundKept, subjectKept / std::max(backgroundKept, 1e-9), written.c_str());
    const std::string warning = afterRunWarning(input, run, check, subjectKept, backgroundKept);
    if (!warning.empty())
        fprintf(stderr, "camera_host: warning: %s\n", warning.c_str());
    return 0;
}
