// How the toolkit's entry points fail: input they cannot use, an error that
// OpenCV raises and results that are not numbers all end in the entry
// point's own failure result and one log line under "rect_debug" saying why,
// never in an exception at the caller or in success over such results.
#pragma once

#include <opencv2/core.hpp>

#include <initializer_list>

// "[ERROR] <entry>: <why>" at error priority.
void log_refusal(const char* entry, const char* why);

// Every entry of every matrix is a finite number.
bool all_finite(std::initializer_list<cv::Mat> matrices);

// body's result; when body raises cv::Exception, `failure` after a line
// naming the entry point and OpenCV's complaint.
template <typename Result, typename Body>
Result failure_on_cv_error(const char* entry, Result failure, Body body)
{
    try {
        return body();
    } catch (const cv::Exception& e) {
        log_refusal(entry, ("OpenCV error: " + e.err).c_str());
        return failure;
    }
}
