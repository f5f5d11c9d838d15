#include "stereo_engine.h"

void StereoEngine::doCalibration()
{
}
