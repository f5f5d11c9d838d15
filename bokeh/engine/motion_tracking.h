// Pieces of the motion tracking that stand on their own.
#pragma once

// Takes at most 25 of the n kept corners (x, y pairs), evenly spaced, into
// points and origins; returns how many.
int selectTrackedPoints(const float* kept, int n, float* points, float* origins);
