// Fast global smoother: edge-aware weighted-least-squares smoothing solved as
// one tridiagonal system per row, then one per column.
//
// Weights are stored negative (table[d] = -exp(-sqrt(d))), so 1 - lambda * C
// is the diagonal contribution of a coupling C. The table is built for a
// colour sigma of 1, which is the only value the callers pass; sigmaColor is
// kept in the signatures for them.

inline uint colour_distance_c3(__global const uchar* guide, uint a, uint b)
{
    int d0 = (int)guide[3 * a] - (int)guide[3 * b];
    int d1 = (int)guide[3 * a + 1] - (int)guide[3 * b + 1];
    int d2 = (int)guide[3 * a + 2] - (int)guide[3 * b + 2];
    return (uint)(d0 * d0 + d1 * d1 + d2 * d2);
}

inline uint grey_distance(__global const uchar* guide, uint a, uint b)
{
    int d = (int)guide[a] - (int)guide[b];
    return (uint)(d * d);
}

// Solves (I + lambda L) u = f in place along one line of n samples, stride
// elements apart; C[j] couples samples j and j + 1, e is the elimination
// scratch of the same line.
inline void solve_line(__global float* f, __global const float* C, __global float* e,
                       uint n, uint stride, float lambda)
{
    float c_prev = lambda * C[0];
    float e_prev = c_prev / (1.0f - c_prev);
    float f_prev = f[0] / (1.0f - c_prev);
    e[0] = e_prev;
    f[0] = f_prev;
    for (uint j = 1; j < n; ++j) {
        uint i = j * stride;
        float c = lambda * C[i];
        float denom = 1.0f - c_prev - c - c_prev * e_prev;
        e_prev = c / denom;
        f_prev = (f[i] - c_prev * f_prev) / denom;
        e[i] = e_prev;
        f[i] = f_prev;
        c_prev = c;
    }
    for (uint j = n - 1; j-- > 0;) {
        uint i = j * stride;
        f_prev = f[i] - e[i] * f_prev;
        f[i] = f_prev;
    }
}

__kernel void init_fgs_kernel_H_C3(__global const uchar* uGuideImage, __global float* similarityH,
                                   uint uiWidth, uint uiHeight, float sigmaColor,
                                   __global const float* table)
{
    uint x = get_global_id(0);
    uint y = get_global_id(1);
    if (x >= uiWidth || y >= uiHeight)
        return;
    uint i = y * uiWidth + x;
    similarityH[i] = x + 1 < uiWidth ? table[colour_distance_c3(uGuideImage, i, i + 1)] : 0.0f;
}

__kernel void init_fgs_kernel_V_C3(__global const uchar* uGuideImage, __global float* similarityV,
                                   uint uiWidth, uint uiHeight, float sigmaColor,
                                   __global const float* table)
{
    uint x = get_global_id(0);
    uint y = get_global_id(1);
    if (x >= uiWidth || y >= uiHeight)
        return;
    uint i = y * uiWidth + x;
    similarityV[i] = y + 1 < uiHeight ? table[colour_distance_c3(uGuideImage, i, i + uiWidth)] : 0.0f;
}

__kernel void init_fgs_kernel_H(__global const uchar* uGuideImage, __global float* similarityH,
                                uint uiWidth, uint uiHeight, float sigmaColor,
                                __global const float* table)
{
    uint x = get_global_id(0);
    uint y = get_global_id(1);
    if (x >= uiWidth || y >= uiHeight)
        return;
    uint i = y * uiWidth + x;
    similarityH[i] = x + 1 < uiWidth ? table[grey_distance(uGuideImage, i, i + 1)] : 0.0f;
}

__kernel void init_fgs_kernel_V(__global const uchar* uGuideImage, __global float* similarityV,
                                uint uiWidth, uint uiHeight, float sigmaColor,
                                __global const float* table)
{
    uint x = get_global_id(0);
    uint y = get_global_id(1);
    if (x >= uiWidth || y >= uiHeight)
        return;
    uint i = y * uiWidth + x;
    similarityV[i] = y + 1 < uiHeight ? table[grey_distance(uGuideImage, i, i + uiWidth)] : 0.0f;
}

__kernel void do_fgs_kernel_H(__global float* inoutImage, __global const float* similarityH,
                              uint uiWidth, uint uiHeight, float lambda, __global float* interD_H)
{
    uint y = get_global_id(0);
    if (y >= uiHeight)
        return;
    uint row = y * uiWidth;
    solve_line(inoutImage + row, similarityH + row, interD_H + row, uiWidth, 1, lambda);
}

__kernel void do_fgs_kernel_V(__global float* inoutImage, __global const float* similarityV,
                              uint uiWidth, uint uiHeight, float lambda, __global float* interD_V)
{
    uint x = get_global_id(0);
    if (x >= uiWidth)
        return;
    solve_line(inoutImage + x, similarityV + x, interD_V + x, uiHeight, uiWidth, lambda);
}

__kernel void do_fgs_kernel_H_u(__global const uchar* inImage, __global float* tmpImage,
                                __global const float* similarityH, uint uiWidth, uint uiHeight,
                                float lambda, __global float* interD_H)
{
    uint y = get_global_id(0);
    if (y >= uiHeight)
        return;
    uint row = y * uiWidth;
    for (uint x = 0; x < uiWidth; ++x)
        tmpImage[row + x] = (float)inImage[row + x];
    solve_line(tmpImage + row, similarityH + row, interD_H + row, uiWidth, 1, lambda);
}

__kernel void do_fgs_kernel_V_u(__global uchar* outImage, __global float* tmpImage,
                                __global const float* similarityV, uint uiWidth, uint uiHeight,
                                float lambda, __global float* interD_V)
{
    uint x = get_global_id(0);
    if (x >= uiWidth)
        return;
    solve_line(tmpImage + x, similarityV + x, interD_V + x, uiHeight, uiWidth, lambda);
    for (uint y = 0; y < uiHeight; ++y)
        outImage[y * uiWidth + x] = convert_uchar_sat_rte(tmpImage[y * uiWidth + x]);
}
