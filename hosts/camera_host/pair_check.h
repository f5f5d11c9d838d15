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
    // How far the library's re-calibration moves the auxiliary picture
    // across the baseline before it looks for disparities: as far as a fit
    // of its own holds for most of the pair, and no further. The
    // displacements here are measured from there.
    double acrossOffset = 0;
    // Keypoints of the poorer of the two pictures that lie far enough inside
    // it to be matched, how many of them matched anywhere within the search
    // window, either way, and how many of those the re-calibration leaves
    // clearly apart across the baseline.
    int keypoints = 0, matchedAnywhere = 0, outOfLine = 0;
    // Whether the re-calibration would find too few matches to fit at all.
    bool tooFewToRealign = false;
    // Disparities along the baseline of the matches found that way: their
    // median inside the focus rectangle (or over the whole pair when too few
    // lie there), the one a tenth of them exceed, the pair's nearest parts,
    // and their median over the whole pair. None when too few matched to say.
    std::optional<double> subject, nearest, middle;
    // Displacements smaller than this are what a calibration leaves over.
    double noise = 0;
};

PairMeasurement measurePair(const Input& input);

struct PairCheck {
    // Whether enough of the pair matched to judge it; when not, the run's own
    // result is all there is to go by.
    bool measured = false;
    // One line each, for the user to hear before the run.
    std::vector<std::string> warnings;
    // Said in place of the run: pictures turned against their calibration,
    // whose every frame would be rectified across the wrong axis, as a
    // calibration of another picture size would be.
    std::string refusal;
};

// The measurement judged: one picture given twice; two pictures of which
// only a few points match anywhere; a pair whose subject or nearest parts lie
// beyond the library's range; and a pair that does not read right (apart
// across the baseline once re-aligned as the library re-aligns it, the wrong
// way along it, or showing no depth), measured again as each change the user
// could make would give it (the pictures exchanged, the other layout, both
// turned a quarter), advised the first that reads right, or else told what
// was found and its possible causes; pictures that read right only turned a
// quarter are refused. And principal points more than a
// quarter of the picture off its centre, for a calibration that states no
// picture size.
PairCheck checkPair(const Input& input);

}  // namespace camera_host
