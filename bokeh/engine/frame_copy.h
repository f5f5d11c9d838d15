// Row-by-row copies between the host's strided frames and the engine's
// packed planes.
#pragma once

#include <cstddef>
#include <cstring>

inline void copyRows(unsigned char* dst, size_t dstPitch, const unsigned char* src, size_t srcPitch, int rows,
                     size_t bytes)
{
    for (int i = 0; i < rows; i++)
        memcpy(dst + i * dstPitch, src + i * srcPitch, bytes);
}
