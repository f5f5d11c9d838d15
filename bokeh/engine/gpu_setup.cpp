#include "stereo_engine.h"

// Without a GPU program the set-up ends at once, unusable, so that the depth
// thread and the release never wait on it.
void StereoEngine::initCLengine()
{
    gpuReady = false;
    gpuSetupFinished = true;
}
