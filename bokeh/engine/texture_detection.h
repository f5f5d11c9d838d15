// The texture and occlusion stage: the host offers frame pairs, the texture
// thread compares the two cameras' brightness and vertical edges on small
// copies, at most once per pass time.
#pragma once

#include "frame_geometry.h"
#include "worker_signal.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Between the host and the texture thread. In: a frame pair, copied under
// signal.mutex while `busy` is clear; `busy` is set from the hand-off to the
// end of the pass. Out: the flags, written by the pass under signal.mutex and
// read by the host as they stand.
struct TextureHandOff {
    WorkerSignal signal;
    std::atomic<bool> busy{false}, stop{false};
    std::vector<unsigned char> mainY, auxY;
    std::atomic<bool> mainOccluded{false}, auxOccluded{false};
    // Also cleared by the host's reset.
    std::atomic<bool> textureless{false};
};

class TextureStage {
public:
    void allocate(const FrameGeometry& geometry);
    void release();

    // Host thread: hands the pair over when no pass is under way and reports
    // the flags of the last pass.
    void offer(const unsigned char* mainData, const unsigned char* auxData, int* mainOccludedOut,
               int* auxOccludedOut);
    // Texture thread: one pass on the handed-over pair.
    void detect();

    TextureHandOff handOff;

private:
    FrameGeometry geometry;
    std::vector<unsigned char> mainQuarter, auxQuarter, mainSmall, auxSmall;
    std::vector<int16_t> mainEdges, auxEdges;
    // The previous pass's dimming, texture thread only.
    bool prevMainDimmed = false, prevAuxDimmed = false;
};
