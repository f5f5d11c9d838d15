// Conversions the engine applies to values that may come from the host or
// from a degenerate image: never undefined, whatever the input.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Truncates toward zero; non-finite values give 0, values beyond the int32
// range the nearest end of it.
inline int32_t truncateSaturated(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}
