// The frames' geometry the engine was started with, and the working sizes
// derived from it. Set once before any pass; every stage keeps a copy.
#pragma once

struct FrameGeometry {
    int mainWidth = 0, mainHeight = 0, mainStride = 0, mainScanlines = 0;
    int auxWidth = 0, auxHeight = 0, auxStride = 0, auxScanlines = 0;
    int outWidth = 0, outHeight = 0, outStride = 0, outScanlines = 0;
    int halfWidth = 0, halfHeight = 0;
    int auxHalfWidth = 0, auxHalfHeight = 0;
    int thirdWidth = 0, thirdHeight = 0;
    int eighthWidth = 0, eighthHeight = 0;
};
