#include "host_session.h"

namespace camera_scene {

BokehSession::BokehSession(const rtbImageDesc_t& main, const rtbImageDesc_t& aux, const rtbImageDesc_t& out,
                           const HostSetup& setup)
{
    if (rtbInitialize(&handle_, &main, &aux, &out) != 0 || !handle_) {
        handle_ = nullptr;
        failedCall_ = "rtbInitialize";
        return;
    }
    // Sensor and preview sizes of both cameras: entries 0-3 and 10-13.
    int32_t info[14] = {};
    info[0] = info[2] = info[10] = info[12] = main.width;
    info[1] = info[3] = info[11] = info[13] = main.height;
    rtbCalibData_t calib{const_cast<unsigned char*>(setup.calibration.data()), int32_t(setup.calibration.size())};
    // The camera information first: the library checks the record's principal
    // points against the calibration sizes it holds.
    if (rtbSetCameraImageInfo(handle_, info) != 0)
        failedCall_ = "rtbSetCameraImageInfo";
    else if (!setup.calibration.empty() && rtbSetCalibData(handle_, &calib) != 0)
        failedCall_ = "rtbSetCalibData";
    else if (rtbSetInputRotation(handle_, setup.inputRotation) != 0)
        failedCall_ = "rtbSetInputRotation";
    if (!failedCall_.empty())
        rtbdeInitialize(&handle_);
}

BokehSession::~BokehSession()
{
    release();
}

int BokehSession::release()
{
    if (!handle_)
        return 0;
    return rtbdeInitialize(&handle_);
}

}  // namespace camera_scene
