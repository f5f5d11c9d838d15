// libtwinbokeh: dual-camera preview bokeh.
//
// The camera host creates one engine per preview with rtbInitialize, hands it
// the module calibration and camera geometry, then for every preview frame
// calls rtbCalcDepthMap (records the frame pair) and rtbdoBokehEffect (writes
// the output frame), and finally releases the engine with rtbdeInitialize.
// Functions return 0 on success and -1 for a null handle, a failed
// initialisation or a record they refuse; no exception leaves them.
// rtbdeInitialize sets the host's handle variable to null.
//
// One engine per host thread at a time: the face, focus and frame-flag fields
// that rtbCalcDepthMap and rtbdoBokehEffect pass on go through one
// process-wide record, so two engines fed from two threads at once would
// share them. Every call of an engine comes from the host's one thread; the
// engine's own worker threads (texture, depth, re-calibration) never call
// back into the host.
//
// Loading and fork. Once loaded, the library stays in the process until the
// process ends: dlclose leaves it loaded (it is linked with -z nodelete), so
// a service that loads and unloads it per session keeps a flat thread count
// and memory. Its worker threads are kept for the process: a released
// engine's threads park and serve the next engine's loops, and new ones are
// made only when more engines run at once than ever before. One OpenCL
// context serves every engine. At exit the parked workers end and are
// joined; those of an engine never released run on.
// Neither threads nor the OpenCL platform's state survive fork. In a child
// forked after the library started them (after its first rtbInitialize), the
// library refuses to work, with one log line each time ending "refused after
// fork": rtbInitialize returns -1 and sets *handle to null; every call given
// an engine (an engine made before the fork) returns -1 (rtbReset does
// nothing), and rtbdeInitialize sets *handle to null but leaves the engine
// as it was: the child's copy of it ends with the child. This holds for a
// child forked at any moment, while another thread of the parent runs a
// frame too, and whatever process id the child has (a child in a new PID
// namespace can have its parent's): the library knows a fork from fork's
// own handlers (pthread_atfork), not from process ids. Such a child waits on
// none of its parent's threads or their locks, and ends with exit as with
// _exit. A child forked before the first rtbInitialize, or one that
// calls exec (posix_spawn, system and vfork among them), uses the library as
// any process does.
//
// Every line the library logs goes to the Android log, nearly all at error
// priority: the engine's under the tag "Stereo", problems with a calibration
// record or the rectification under "rect_debug". On a Linux host the log
// library writes them to standard error.
//
// The records below keep the byte offsets of the phone's 32-bit host; the
// only pointer-sized field, rtbFrame_t::data, sits at byte 268 either way.
//
// Camera geometry. Frames are given as the sensors deliver them, and the
// input rotation (rtbSetInputRotation) says how the two cameras lie in those
// sensor coordinates (x to the right along a row, y down):
//   270  the auxiliary camera below the main one: the baseline runs along the
//        sensor's columns and a scene point appears higher up (smaller y) in
//        the auxiliary frame, the nearer the higher. The built-in layout.
//   90   the auxiliary camera above the main one (points appear lower in it).
//   0, 180  side by side along the rows, the main camera on the right
//        (points appear further right in the auxiliary frame).
// The calibration's R and T follow OpenCV's stereo convention: a point X in
// the main camera's frame is R * X + T in the auxiliary camera's frame. For
// the built-in layout T is about (0, -baseline, 0); for 90 (0, +baseline, 0);
// for 0 and 180 (+baseline, 0, 0). Only T's direction matters, not its unit.
//
// Disparity range. The depth pass matches the pair scaled to about 262
// pixels along the baseline and finds disparities of 0 to 15 pixels there:
// about 5.7% of the frame's extent along the baseline (15 * extent / 262).
// For the built-in layout that extent is the frame's height: up to about 62
// pixels in a 1440x1080 frame, 27 in a 640x480 one. Nearer points (a subject
// too close, cameras too far apart) are beyond what it sees, and its search,
// run past its end, finds wrong disparities that look right. So every depth
// pass also matches keypoints of the pair along the baseline, up to four
// times the range apart, over the focus region (or a square of about a fifth
// of the frame around its centre, when it is smaller). When they put the
// focus region beyond the range, the focus result reads the top of the range
// (90 or more) and one line per engine says so ("processDepth: the focus
// region lies beyond the disparity range: ..."); the blur mask is still
// wrong there, as it does not follow the scene's depth. Only matches that
// fit clearly better than any other shift along the row count, so a
// checkered or striped subject, whose repeats fit about as well, is not read
// as beyond the range (nor noticed there when a repeat falls inside it). A focus region with too little texture to match, or one more than
// four times the range apart, goes unnoticed. Scaling the frames does not help (the disparities scale
// with them); the pair itself must lie within the range.
//
// Pacing. The depth thread runs one pass per frame pair it is handed and
// paces each pass to 300 ms (130 to 200 ms while the camera moves), so give
// frames at the camera's rate (say every 33 ms), not as fast as they can be
// made: the blur follows the depth thread's masks in wall time. The first
// depth pass completes about half a second after the first frames (later the
// first time in a process, while the GPU program is built); until then the
// result stays in -100..-96 and nothing is blurred. A host that needs the
// blur (a capture, a short run) waits for the result to leave -100..-96, then
// for one more pass, before it takes the output.
#ifndef DUALCAM_PREVIEW_BOKEH_API_H
#define DUALCAM_PREVIEW_BOKEH_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 4)

// One semi-planar YUV 4:2:0 image geometry: the Y plane's rows are `stride`
// bytes apart; the interleaved chroma plane starts stride * scanlines bytes
// after the Y plane and holds height / 2 rows of `width` bytes (chroma pairs),
// also `stride` apart. Width and height are even, 64..16384 pixels; stride is
// at least width and scanlines at least height; one frame spans at most
// 2^31 - 1 bytes. The pairs are V then U (NV21, as a camera's preview gives
// them). The library treats the two bytes of a pair alike (it blurs them
// alike and weighs them alike as colour in the depth pass), so NV12 frames,
// U then V, come out right too, in their own order.
typedef struct {
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t scanlines;
} rtbImageDesc_t;

// The host's record of one frame. The library reads the face fields (main
// frame only), frameFlag and data, and writes nothing into the record.
// The face rectangle is in main-frame pixels (sensor coordinates); a
// faceCount of 0 means no face, and only the first face is described.
typedef struct {
    int32_t faceCount;
    int32_t faceX;
    int32_t faceY;
    int32_t faceWidth;
    int32_t faceHeight;
    uint8_t hostReserved0[220 - 20];
    int32_t frameFlag;            // non-zero: never start a re-calibration on it
    uint8_t hostReserved1[268 - 224];
    unsigned char* data;          // the frame's pixels, laid out as its rtbImageDesc_t says
} rtbFrame_t;

// What the host wants of the output frame, read by rtbdoBokehEffect on every
// frame.
typedef struct {
    // The region to keep sharp, in main-frame pixels (sensor coordinates):
    // the depth estimate takes its focus level there. While the main frame
    // reports a face, a square of the region's shorter side is used.
    int32_t focusX;
    int32_t focusY;
    int32_t focusWidth;
    int32_t focusHeight;
    int32_t hostReserved0;
    // The blur's kernel: 1 (or 0) a disc like a lens aperture, 2 a Gaussian,
    // 3 a streak along the viewer's horizontal, 4 a square; any other value
    // a disc.
    int32_t bokehMode;
    // 0..100, clamped: the full-strength blur radius is int(level * 0.3) + 1
    // half-frame pixels, at most 30. Level 0 still blurs slightly; a
    // textureless scene is always blurred at level 0.
    int32_t blurLevel;
    int32_t hostReserved1[4];
    // Device orientation in degrees (0, 90, 180 or 270): only the streak
    // depends on it, running along the sensor's columns for 0 and 180 and
    // along its rows for 90, 270 and any other value.
    int32_t orientation;
} rtbBokehParam_t;

// The module calibration record (calibration-record.md, installed beside this
// header; docs/ in the source tree): `size` bytes
// at `data`, 240..4096. With data null the engine reads `size` bytes from
// "persist/dual_camera_calibration/calibrationOutput.bin" under the process's
// working directory instead.
typedef struct {
    unsigned char* data;
    int32_t size;
} rtbCalibData_t;

// Three NUL-terminated texts, each at the start of a 256-byte field.
typedef struct {
    char makerName[256];
    char buildDate[256];
    char version[256];
} rtbVersion_t;

#pragma pack(pop)

// Creates an engine for frames of the three geometries and starts its worker
// threads; *handle receives it. The output frame must have the main frame's
// width and height (its own stride and scanlines); each geometry must meet
// rtbImageDesc_t's bounds. The records are read during the call only.
// Returns 0, or -1 with *handle set to null when a geometry is refused or the
// engine could not start ("rtbInitialize 2: Init_fail" is logged), or, without
// creating anything, when handle itself is null; -1, with *handle set to
// null, in a child forked after the library started (see "Loading and fork").
// Once per engine.
int rtbInitialize(void** handle, const rtbImageDesc_t* mainImage, const rtbImageDesc_t* auxImage,
                  const rtbImageDesc_t* outImage);

// Fills a 768-byte rtbVersion_t at `version`: maker "KESTRIX", build date
// "2018-07-06", version "v1.3.58-845-test-v0.1"; the bytes after each text's
// NUL are left as they were. Returns 0; -1, writing nothing, for a null
// handle or version. At any time.
int rtbGetVersion(void* handle, char* version);

// Accepted and ignored: the log's volume is the log library's setting.
// Returns 0, even for a null handle.
int rtbSetLogLevel(void* handle, int level);

// Copies the calibration record (or reads it from the calibration file, see
// rtbCalibData_t) into the engine; nothing of *calib is kept. Returns 0; -1
// for a null handle or calib; -1, logged, for a size outside 240..4096, a
// file that cannot be opened or holds fewer than `size` bytes, or a record
// whose values cannot describe two cameras (a focal length that is not finite
// and positive, a principal point outside the calibration size, a rotation or
// translation that is not finite, a zero translation); the engine is then
// left without calibration: depth passes work on the unrectified pair and
// re-calibration passes find nothing to do. The principal points are held to
// the calibration sizes of rtbSetCameraImageInfo when it came first (call it
// first), else only to 0..65536. The depth pass builds
// its rectification maps once, from the first calibration it finds, so set
// it before the first frame; a later record is used by the re-calibration,
// not for those maps.
int rtbSetCalibData(void* handle, const rtbCalibData_t* calib);

// `info` holds at least 14 values; the engine keeps eight of them, in pixels:
//   info[0], info[1]    main camera calibration width and height
//   info[10], info[11]  auxiliary camera calibration width and height
//   info[2], info[3]    main camera view window width and height
//   info[12], info[13]  auxiliary camera view window width and height
// The calibration size is the image size in whose pixels the calibration's
// camera matrices are expressed; the view window is the centred part of that
// image the preview frames show (equal to the calibration size when the
// frames show the whole sensor image). info[4] to info[9] are not read. Both
// calibration sizes are normally equal: the rectification is computed at the
// auxiliary one.
// Returns 0; -1 for a null handle ("the handle of StereoEngine is void." is
// logged) or null info, and -1, logged and keeping the earlier values, when a
// kept value lies outside 1..65536. Required before the first frame, best
// before rtbSetCalibData: without it the depth pass cannot rectify the pair
// and its results are wrong (the first rtbdoBokehEffect logs once that the
// camera image info has not been set).
int rtbSetCameraImageInfo(void* handle, const int32_t* info);

// Tells the engine how the two cameras lie in sensor coordinates: 0, 90, 180
// or 270 degrees (see "Camera geometry" above; 270 until set). Any other
// value is stored but gives neither a usable depth estimate nor a
// re-calibration. Logs "rtbSetCameraImageInfo:camera_module_rotation: %d."
// with the value. Returns 0; -1 for a null handle. Before the first frame;
// a later change reaches the next depth pass.
int rtbSetInputRotation(void* handle, int rotation);

// Accepted and ignored: no depth map leaves the library. Returns 0.
int rtbSetDepthMapSize(void* handle, int width, int height);

// Records the frame pair for the next rtbdoBokehEffect: keeps the two
// records' `data` pointers (not the records), and copies the main frame's
// face fields and both frameFlag fields into the process-wide per-frame
// record. No image work happens here. The two pixel buffers must stay valid
// and unchanged until the next rtbdoBokehEffect has returned (and for every
// later rtbdoBokehEffect made without a new rtbCalcDepthMap). Returns 0; -1
// for a null handle or record, and -1, logged and keeping the earlier pair,
// for a record without pixels. Once per frame, before rtbdoBokehEffect.
int rtbCalcDepthMap(void* handle, const rtbFrame_t* mainFrame, const rtbFrame_t* auxFrame);

// Accepted and ignored: no depth map leaves the library. Return 0 and write
// nothing.
int rtbGetDepthMapBufLen(void* handle, int* length);
int rtbGetDepthData(void* handle, void* buffer);

// Starts the focus estimate over: the next processed frame drops the current
// mask, so the output stays sharp until the depth pass publishes a new one;
// the depth pass's history over frames restarts; the textureless flag is
// cleared; rtbdoBokehEffect reports the reset value (-100 .. -96) until a
// depth pass reports a new focus disparity. Nothing for a null handle.
// Between frames.
void rtbReset(void* handle);

// Does the frame's work on the caller's thread and writes the output frame
// into outFrame->data, laid out as the output geometry given to
// rtbInitialize (row padding is left as it was). The pixels are those of the
// last rtbCalcDepthMap; inFrame and reserved are not read. It copies what it
// needs of the pair and hands copies to the worker threads; nothing given
// here is kept.
//   - The first two frames of an engine are copied through unchanged, and
//     each of those calls lasts at least 20 ms.
//   - From the third frame the output is the frame blurred under the latest
//     depth mask, moved with the camera's motion since that mask's frame
//     (sharp all over until the depth thread's first mask). When the call
//     has already taken 30 ms before the blur, the output repeats the
//     previous blurred frame instead (or the frame itself before the first).
//     Frames so large that every call takes that long (the largest sizes
//     rtbImageDesc_t allows) are never blurred; once a second of frames has
//     gone by without a blur, one line says so ("stereoBlur: no frame
//     blurred for 1 s: ..."). The result below follows the depth pass
//     either way.
// *result (when result is not null): the focus region's disparity d, as the
// latest depth pass measured it, in pixels of the pair scaled to about 262
// pixels along the baseline (see "Disparity range" above), reported as
// (d + j) * 100 * 0.0625 truncated toward zero, j being a jitter of
// 0 .. 0.495; nearer subjects higher. The depth pass finds d in 0 .. 15,
// which reads 0 .. 96, but its smoothing can carry d a little past 15 where
// the pair reaches the top of the range: results up to about 100 are seen
// there. A focus region found beyond the range reads d = 15 or more (see
// "Disparity range" above). Read 90 or more as "at the top of the range":
// the subject may lie beyond it. Special values: -100 .. -96 after rtbInitialize or rtbReset
// until a depth pass has reported (the reset value; its leaving that range
// is how a host knows the first depth pass has completed); -50 while the
// last occlusion check found the scene textureless (see rtbOcclusionDetect).
// Returns 0; -1, writing nothing, for a null handle, outFrame, outFrame->data
// or param, or when no frame pair was recorded yet; -1, logged, when the
// frame's work fails inside. Once per frame, after rtbCalcDepthMap.
int rtbdoBokehEffect(void* handle, const rtbFrame_t* inFrame, rtbFrame_t* outFrame, void* reserved,
                     const rtbBokehParam_t* param, int* result);

// Store a brightness level of clamp(level >> 1, 0, 10); both write the same
// one field, and no stage reads it. Returns 0; -1 for a null handle.
int rtbsetBackGroundBright(void* handle, void* reserved0, void* reserved1, void* reserved2, int level);
int rtbsetForeGroundBright(void* handle, void* reserved0, void* reserved1, void* reserved2, int level);

// Stores clamp(level, 0, 10); no stage reads it. Returns 0; -1 for a null
// handle.
int rtbdoblurBesidesFace(void* handle, void* reserved, int level);

// Writes into *mainOccluded and *auxOccluded (0 or 1) whether the main or the
// auxiliary camera was found covered by the last finished check, and, when
// the texture thread is idle, copies the two frames' Y planes for the next
// check (one check at most every 300 ms; the pointers are not kept). The same
// check decides whether the scene is textureless (see rtbdoBokehEffect's
// result and blurLevel), so a host that never calls this never sees -50.
// Returns 0; -1 for a null handle or pointer, and -1, logged and writing
// nothing, for a record without pixels. Between frames, as often as wanted.
int rtbOcclusionDetect(void* handle, const rtbFrame_t* mainFrame, const rtbFrame_t* auxFrame,
                       int* mainOccluded, int* auxOccluded);

// Stops and joins the worker threads (waiting for a running pass to end),
// frees the engine and sets *handle to null. Returns 0; -1 when handle or
// *handle is null, so a second release through the same variable is refused.
// In a child forked after the library started, *handle is set to null and
// -1 returned, the engine left as it was (see "Loading and fork").
// Last; the frames given to rtbCalcDepthMap may be freed afterwards.
int rtbdeInitialize(void** handle);

#ifdef __cplusplus
}
#endif

#endif
