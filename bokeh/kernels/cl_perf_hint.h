// Context property of the phone GPU driver's performance-hint extension
// (extension name "cl_qcom_perf_hint"); the OpenCL headers of this machine do
// not carry it.
#pragma once

#include <CL/cl.h>

#ifndef CL_CONTEXT_PERF_HINT_QCOM
#define CL_CONTEXT_PERF_HINT_QCOM 0x40C2
#endif
#ifndef CL_PERF_HINT_NORMAL_QCOM
#define CL_PERF_HINT_NORMAL_QCOM 0x40C4
#endif
