// What the host sets between frames and the results it reads back after
// each: each setter takes the lock its field is read under.
#include "stereo_engine.h"

#include "engine_seams.h"

#include <algorithm>
#include <cstdlib>

using twinbokeh::engineNow;

void StereoEngine::setCameraImageInfo(const int32_t info[8])
{
    std::lock_guard<std::mutex> lock(settings.mutex);
    std::copy(info, info + 8, settings.cameraImageInfo);
}

void StereoEngine::setInputRotation(int rotation)
{
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.inputRotation = rotation;
}

void StereoEngine::setFramePair(unsigned char* mainData, unsigned char* auxData)
{
    mainFrameData = mainData;
    auxFrameData = auxData;
}

void StereoEngine::setBlurSettings(int level, int deviceOrientation)
{
    blur.blurLevel = level;
    blur.orientation = deviceOrientation;
}

// The focus disparity with a jitter of 0..0.495. The process's generator is
// reseeded from the clock's microseconds on every call, not drawn on from
// one seed: the host's results were made with exactly this sequence.
float StereoEngine::getDispROIval()
{
    const struct timeval now = engineNow();
    srand48(now.tv_usec);
    const long n = lrand48();
    const float jitter = float((n % 100) * 0.005);
    if (road.resetPending) {
        road.dispROIval = -16.0f;
        return -16.0f + jitter;
    }
    return road.dispROIval + jitter;
}

void StereoEngine::getTexturelessFlag(int* value)
{
    if (texture.handOff.textureless)
        *value = -50;
}

void StereoEngine::setTexturelessBlurlevel()
{
    if (texture.handOff.textureless)
        blur.blurLevel = 0;
}

void StereoEngine::resetStateMachine()
{
    road.resetPending = true;
    texture.handOff.textureless = false;
}

void StereoEngine::setblurBesidesFace(int level)
{
    blurBesidesFace = std::min(std::max(level, 0), 10);
}

void StereoEngine::setBackGroundBright(int level)
{
    backGroundBright = std::min(std::max(level, 0), 10);
}

// The engine has one brightness level: the foreground setting writes the
// same field as the background one, and the later call wins.
void StereoEngine::setForeGroundBright(int level)
{
    setBackGroundBright(level);
}
