// Stands for the phone's fingerprint extension library fp_hal_extension; simulated here: it keeps every record handed to it and records each call.
#pragma once

#include "fp_ext_ops.h"

#ifdef __cplusplus
#include <vector>

extern "C" {
#endif

// Keeps ops for the life of the process (the caller never frees it).
int add_fingerprint_ext_service(fp_ext_ops_t* ops);

#ifdef __cplusplus
}

namespace fpsim {
// The records registered since the last reset, oldest first. A reset frees
// them, as the service would when it ends.
std::vector<fp_ext_ops_t*> extensionRecords();
}  // namespace fpsim
#endif
