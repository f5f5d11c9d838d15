// What the host sets between frames for the worker passes: the depth pass and
// the re-calibration copy it at the start of each pass.
#pragma once

#include <mutex>

struct PassSettings {
    std::mutex mutex;
    // Under `mutex`.
    int inputRotation = 270;
    int cameraImageInfo[8] = {};
};
