// What every module does the same way at open.
#pragma once

#include "fp_ext_ops.h"
#include "live_devices.h"

namespace fingerprint {

// Zeroes the device record and writes the header every device carries: the
// device tag, module API version 2.1 and the module record it came from.
void startDeviceRecord(fingerprint_device_t* device, const hw_module_t* module);

// A device record of its own, started as above; null without memory. Once
// handed out, the module's close hands it to LiveDevices::keepClosed.
fingerprint_device_t* newDeviceRecord(const hw_module_t* module);

// The last steps of a successful open: makes ops.device live, hands a copy
// of ops to the extension service and hands the device out through out.
// The service keeps its copy for the life of the process (the module never
// frees it); without memory for the copy nothing is registered and the
// device still works, without the extension.
void handOutDevice(LiveDevices& live, const fp_ext_ops_t& ops, hw_device_t** out);

}  // namespace fingerprint
