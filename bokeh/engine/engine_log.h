// Every message of the engine goes to the Android log under "Stereo", at
// error priority.
#pragma once

#include <android/log.h>

#define STEREO_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "Stereo", __VA_ARGS__)
