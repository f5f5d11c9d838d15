// The camera host's command line.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace camera_host {

// How the two pictures lie. `Phone`: as the phone's sensors see them, the
// auxiliary camera below the main one and the frames turned by 270 degrees.
// `LeftRight`: an ordinary upright pair from a side-by-side rig, the main
// picture taken by the left camera and the auxiliary one by the right.
enum class Layout { Phone, LeftRight };

struct Options {
    std::string outDir = "out";
    int frames = 90;
    cv::Size size{1440, 1080};  // of the generated scene
    std::string mainPath, auxPath;
    // One file, or an OpenCV stereo calibration's intrinsics and extrinsics
    // given as two files.
    std::vector<std::string> calibPaths;
    Layout layout = Layout::Phone;
    std::optional<cv::Rect> focus;  // in the user's picture's pixels
    bool help = false;
};

// Reads the command line. On a mistake returns false and one line saying what
// is wrong; the picture-dependent checks come when the pictures are read.
// --help (or -h) sets `help` and stops there.
bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error);

const char* usageText();

}  // namespace camera_host
