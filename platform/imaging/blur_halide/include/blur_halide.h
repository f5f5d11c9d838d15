// Stand-in for the phone's outside blur library libblur_halide (mask-guided YUV blur); backed here by Halide pipelines built ahead of time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Frame layout: a Y plane of height rows of width bytes (pitch width), and an
// interleaved chroma plane of height / 2 rows holding width / 2 pairs each
// (pitch width). The mask has (width / 2) x (height / 2) bytes, pitch
// width / 2; the level map ((width / 2) / 2) x ((height / 2) / 2) bytes,
// pitch (width / 2) / 2.
//
// How a frame is blurred:
// - mask: 255 marks a sharp pixel, which keeps its bytes exactly; lower values
//   mix in the blurred value linearly, 0 taking it whole. A Y pixel reads the
//   mask value of its 2 x 2 block, a chroma pair the one at its own position.
// - level map: how strong the blur is where the mask lets it in; 255 none,
//   1 (or 0) the full strength, linear in between. Without a level map (null,
//   or a frame under 4 pixels wide or high) the full strength applies.
// - strength (1..30, clamped): radius of the full-strength blur in pixels of
//   the half-size grid.
// - layers (1..8, clamped; the engine passes 3): the blur is prepared at
//   `layers` radii evenly spaced up to the strength, and each pixel blends the
//   two layers around its level.
// - mode, the kernel: 0 disc (lens aperture), 1 Gaussian, 2 square, 4 streak
//   along the viewer's horizontal; any other value the disc.
// - rotation (0, 90, 180, 270; others count as 0): how the frame is turned
//   for the viewer; only the streak depends on it (along the rows for 0 and
//   180, along the columns for 90 and 270).
// The blur itself runs on the half-size grid (the Y plane averaged down 2 x 2),
// or on a grid halved again as often as a large radius allows, and is
// enlarged bilinearly before it is mixed in.

// Fork: the blur runs its parallel loops on threads of the library's own,
// started by the first blur and ended at exit. A child forked at any moment,
// while another thread blurs too, forgets them: it holds none of their locks
// and ends with exit as with _exit. Such a child must not blur, as the
// pipelines take another lock of their runtime on every call, which a thread
// of the parent may have held at the fork.

// An engine for frames of width x height; null when either is 0 or memory is
// short. Release it with releaseHalideEngine.
void* initHalideEngine(unsigned int width, unsigned int height);

// Blurs the frame in place. Returns 0 when it ran; -1, leaving the frame
// untouched, for a null engine, Y plane or mask, a frame of another size than
// the engine's, or a frame under 2 pixels wide or high. A null chroma plane
// blurs the Y plane only. The two trailing pointers are not used.
int blur_ds_yuv_halide(void* engine, int strength, int layers, unsigned char* yPlane,
                       unsigned char* uvPlane, unsigned int width, unsigned int height,
                       const unsigned char* mask, const unsigned char* levelMap, int mode,
                       int rotation, void* unused0, void* unused1);

void releaseHalideEngine(void* engine);

#ifdef __cplusplus
}
#endif
