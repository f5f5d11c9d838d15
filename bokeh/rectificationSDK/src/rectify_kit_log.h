// The kits' log lines: progress (and refusals) under "rect_debug" at error
// priority, decisions at information priority, and percentages of a pair
// count.
#pragma once

#include <android/log.h>

#include <cstddef>

#define KIT_PROGRESS(...) __android_log_print(ANDROID_LOG_ERROR, "rect_debug", __VA_ARGS__)
#define KIT_DECISION(...) __android_log_print(ANDROID_LOG_INFO, "rect_debug", __VA_ARGS__)

inline float kit_percent(int count, size_t of)
{
    return static_cast<float>(count) * 100.f / static_cast<float>(of);
}
