// The library started as the camera host starts it: the three frames'
// geometry, the camera image information, the module calibration record and
// the input rotation, in that order, before any frame. The camera host, the
// end-to-end test and the frame and depth pass benchmarks all start the
// library here.
#pragma once

#include "dualcam_preview_bokeh_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace camera_scene {

struct HostSetup {
    std::vector<uint8_t> calibration;  // the module's record; empty sets none
    int inputRotation = 270;           // the phone's frames
};

// One library handle, released when the session ends. Both cameras are
// described to the library by the main frame's size, as the host does when
// it previews at the sensors' size.
class BokehSession {
public:
    BokehSession(const rtbImageDesc_t& main, const rtbImageDesc_t& aux, const rtbImageDesc_t& out,
                 const HostSetup& setup);
    ~BokehSession();
    BokehSession(const BokehSession&) = delete;
    BokehSession& operator=(const BokehSession&) = delete;

    // The handle, or null when a start-up call failed.
    void* handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // The start-up call that failed, empty when all succeeded.
    const std::string& failedCall() const { return failedCall_; }
    // rtbdeInitialize's result; 0 once the handle is gone.
    int release();

private:
    void* handle_ = nullptr;
    std::string failedCall_;
};

}  // namespace camera_scene
