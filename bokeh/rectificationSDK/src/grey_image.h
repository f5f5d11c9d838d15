// Pictures as the keypoint matcher describes them: one 8-bit grey channel.
#pragma once

#include <opencv2/imgproc.hpp>

// An 8-bit picture of 1 channel as it is (sharing its data), of 3 (BGR) or 4
// (BGRA) channels converted to grey; false, with grey untouched, for any
// other type.
inline bool grey_image(const cv::Mat& image, cv::Mat& grey)
{
    if (image.depth() != CV_8U)
        return false;
    switch (image.channels()) {
    case 1:
        grey = image;
        return true;
    case 3:
    case 4:
        if (image.empty())
            grey = cv::Mat();
        else
            cv::cvtColor(image, grey, image.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
        return true;
    default:
        return false;
    }
}
