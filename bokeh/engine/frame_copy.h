// Row-by-row copies between the host's strided frames and the engine's
// packed planes, and the release of a stage's planes.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

inline void copyRows(unsigned char* dst, size_t dstPitch, const unsigned char* src, size_t srcPitch, int rows,
                     size_t bytes)
{
    for (int i = 0; i < rows; i++)
        memcpy(dst + i * dstPitch, src + i * srcPitch, bytes);
}

// Gives the buffers' memory back, not only their contents.
template <typename... Buffers>
void releaseBuffers(Buffers&... buffers)
{
    (std::vector<typename Buffers::value_type>().swap(buffers), ...);
}
