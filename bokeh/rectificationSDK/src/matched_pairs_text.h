// The matched-pairs cache's text file as the kits read and write it: the
// version, the count, nine matrix entries and one line per pair. Numbers are
// read and written in the C locale whatever the host's locale; a file is
// written beside its target and renamed over it, so that a failed write never
// leaves half a cache behind.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

struct MatchedPairsText {
    std::string version;
    double matrix[9] = {};
    std::vector<cv::Vec4f> pairs;  // x1, y1, x2, y2
};

enum class MatchedPairsRead { ok, unopenable, wrong_version, malformed };

// Reads every field and checks every read: a version token of at most 99
// characters that equals `version` (anything else, or none, is a wrong
// version), the count (a negative count reads as no pairs), nine numbers and
// count pairs. `text` is written only when the whole file was read.
MatchedPairsRead read_matched_pairs_text(const char* path, const std::string& version, MatchedPairsText* text);

// True when the whole file was written and put in place.
bool write_matched_pairs_text(const char* path, const MatchedPairsText& text);
