// The calibration record: the host hands it over (or names none, and the
// engine reads the calibration file), and the depth pass and the
// re-calibration each take a shared reference at the start of their pass.
#include "stereo_engine.h"

#include "engine_log.h"

#include <cstdio>

namespace {

const char* const kCalibrationFile = "persist/dual_camera_calibration/calibrationOutput.bin";

// The smallest module calibration record (type 1) is 240 bytes; the largest
// (type 2 with eight distortion coefficients) 444.
constexpr int kMinCalibrationRecordSize = 240;
constexpr int kMaxCalibrationRecordSize = 4096;

}  // namespace

bool StereoEngine::initCalibBuffer(const unsigned char* data, int size,
                                   const std::function<bool(const std::vector<unsigned char>&)>& acceptable)
{
    std::shared_ptr<std::vector<unsigned char>> record;
    if (size < kMinCalibrationRecordSize || size > kMaxCalibrationRecordSize) {
        STEREO_LOGE("initCalibBuffer: %d bytes is not the size of a calibration record; no calibration.", size);
    } else if (data) {
        record = std::make_shared<std::vector<unsigned char>>(data, data + size);
    } else if (FILE* file = fopen(kCalibrationFile, "r")) {
        record = std::make_shared<std::vector<unsigned char>>(size_t(size));
        const size_t got = fread(record->data(), 1, record->size(), file);
        fclose(file);
        if (got < record->size()) {
            STEREO_LOGE("initCalibBuffer: %s holds %zu of %d bytes; no calibration.", kCalibrationFile, got,
                        size);
            record.reset();
        }
    } else {
        STEREO_LOGE("initCalibBuffer: cannot open %s; no calibration.", kCalibrationFile);
    }
    if (record && acceptable && !acceptable(*record))
        record.reset();
    const bool read = record != nullptr;
    std::lock_guard<std::mutex> lock(calibrationBufferMutex);
    calibrationBuffer = std::move(record);
    return read;
}

std::shared_ptr<const std::vector<unsigned char>> StereoEngine::calibrationRecord() const
{
    std::lock_guard<std::mutex> lock(calibrationBufferMutex);
    return calibrationBuffer;
}
