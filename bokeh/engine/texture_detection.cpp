#include "stereo_engine.h"

void StereoEngine::OcclusionDetect(unsigned char* /*mainData*/, unsigned char* /*auxData*/, int* mainOccludedOut,
                                   int* auxOccludedOut)
{
    *mainOccludedOut = mainOccluded ? 1 : 0;
    *auxOccludedOut = auxOccluded ? 1 : 0;
}

void StereoEngine::detectTexture()
{
}
