// What the host finds in a pair before feeding it: keypoints matched between
// the two pictures once rectified with the calibration as the library
// rectifies them (the principal points made equal), so that a pair the
// library cannot see right (the subject beyond its disparity range, a layout
// that does not match the calibration, a calibration made for pictures of
// another size) is said before the run rather than guessed from a wrong
// picture after it.
#pragma once

#include "host_input.h"

#include <optional>
#include <string>
#include <vector>

namespace camera_host {

// Displacements between the two pictures' matched points once rectified, in
// the pictures' pixels: along the baseline is where the library looks for
// disparities (positive for points nearer than infinity when the auxiliary
// camera lies where the input rotation has it), across it is where a
// matching calibration leaves none.
struct PairMeasurement {
    // Matches looked for in one direction (along the baseline, as the library
    // looks, or across it), and how many of them lie clearly apart that way.
    struct Direction {
        int matches = 0, apart = 0;
    };
    Direction along, across;
    // Of the matches along the baseline clearly apart, those the wrong way
    // (a disparity below zero).
    int wrongWay = 0;
    // How far apart across the baseline those that are lie, typically.
    double acrossDistance = 0;
    // Where the auxiliary picture lies across the baseline from the main one
    // as a whole: the library's re-calibration moves it by as much before it
    // looks for disparities, so the displacements here are measured from it.
    double acrossOffset = 0;
    // Keypoints of the poorer of the two pictures that lie far enough inside
    // it to be matched, and how many of them matched anywhere within the
    // search window, either way.
    int keypoints = 0, matchedAnywhere = 0;
    // Disparities along the baseline of the matches found that way: their
    // median inside the focus rectangle (or over the whole pair when too few
    // lie there), and the one a tenth of them exceed, the pair's nearest
    // parts. None when too few matched to say.
    std::optional<double> subject, nearest;
};

PairMeasurement measurePair(const Input& input);

struct PairCheck {
    // Whether enough of the pair matched to judge it; when not, the run's own
    // result is all there is to go by.
    bool measured = false;
    // One line each, for the user to hear before the run.
    std::vector<std::string> warnings;
};

// The measurement judged: one picture given twice; two pictures of which
// only a few points match anywhere; a pair that, re-aligned across the
// baseline as the library re-aligns it, still lies apart across the baseline
// rather than along it (the layout does not match the calibration), or one that
// lies apart mostly the wrong way along it (the pictures swapped, or the
// auxiliary camera on the other side), or else one whose subject or nearest
// parts lie beyond the library's range; and principal points more than a
// quarter of the picture off its centre, for a calibration that states no
// picture size.
PairCheck checkPair(const Input& input);

}  // namespace camera_host
