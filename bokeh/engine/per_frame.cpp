#include "stereo_engine.h"

#include <cstring>

void StereoEngine::stereoBlur(unsigned char* mainData, unsigned char* /*auxData*/, unsigned char* outData, int,
                              int, zqStereoEnv_t /*env*/, int* status, int mode)
{
    frameInProgress = true;
    bokehMode = mode;

    for (int i = 0; i < mainHeight; i++)
        memcpy(&frameY[size_t(i) * mainWidth], mainData + size_t(i) * mainStride, mainWidth);
    const unsigned char* mainChroma = mainData + size_t(mainStride) * mainScanlines;
    for (int i = 0; i < mainHeight / 2; i++)
        memcpy(&frameUV[size_t(i) * mainWidth], mainChroma + size_t(i) * mainStride, mainWidth);

    unsigned char* outChroma = outData + size_t(outStride) * outScanlines;
    for (int i = 0; i < outHeight; i++)
        memcpy(outData + size_t(i) * outStride, &frameY[size_t(i) * outWidth], outWidth);
    for (int i = 0; i < outHeight / 2; i++)
        memcpy(outChroma + size_t(i) * outStride, &frameUV[size_t(i) * outWidth], outWidth);

    *status = 0;
    frameInProgress = false;
}
