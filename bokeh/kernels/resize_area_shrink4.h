// Area shrink by four on each axis of an 8-bit one-channel image: destination
// pixel (r, c) is the mean of the 4 x 4 source block at rows 4r..4r + 3 and
// columns 4c..4c + 3, rounded to the nearest integer with exact halves going
// to the even result, as (s + 7 + bit 4 of s) >> 4 for the block sum s.
//
// srcStep is the source row pitch in bytes; destination rows are packed
// (pitch dstCols). The source must hold 4 * dstRows rows of at least
// 4 * dstCols bytes. The third argument is not used (callers pass 0).
// Returns 0.
#pragma once

int ResizeAreaShrink4Uchar1(const unsigned char* src, unsigned char* dst, int, int srcStep, int dstRows,
                            int dstCols);

// Plain scalar body of the same operation: the reference the vector body is
// held to.
int ResizeAreaShrink4Uchar1_scalar(const unsigned char* src, unsigned char* dst, int, int srcStep, int dstRows,
                                   int dstCols);
