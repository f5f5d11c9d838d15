// The extension record every fingerprint module hands to the phone's
// fingerprint extension service, and the engineering-test list. Plain C, laid
// out for 64-bit and 32-bit builds alike.
#pragma once

#include "fingerprint_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FP_ENG_TEST_COUNT 31
#define FP_ENG_TEST_NAME_SIZE 64

typedef struct fp_eng_test_t {
    char name[FP_ENG_TEST_NAME_SIZE];
    uint32_t id;
} fp_eng_test_t;

typedef struct fp_eng_tests_t {
    fp_eng_test_t tests[FP_ENG_TEST_COUNT];
    uint32_t count;
} fp_eng_tests_t;

// Filled by the sensor vendor's library, which owns its layout.
struct fp_eng_tests_result;
typedef void (*fp_eng_notify_t)(const struct fp_eng_tests_result* result);

// The service calls every operation with slot 0 as the device.
typedef struct fp_ext_ops_t {
    fingerprint_device_t* device;
    int (*update_status)(fingerprint_device_t* device, unsigned status);
    int (*get_status)(fingerprint_device_t* device);
    int (*get_eng_test)(fingerprint_device_t* device, fp_eng_tests_t* tests);
    int (*set_eng_notify)(fingerprint_device_t* device, fp_eng_notify_t notify);
    int (*start_eng_test)(fingerprint_device_t* device, unsigned command);
    int (*stop_eng_test)(fingerprint_device_t* device, unsigned command);
    int (*send_command)(fingerprint_device_t* device, unsigned command);
} fp_ext_ops_t;

HW_LAYOUT_ASSERT(sizeof(fp_eng_test_t) == 68, "fp_eng_test_t size");
HW_LAYOUT_ASSERT(offsetof(fp_eng_tests_t, count) == 2108, "fp_eng_tests_t count");
HW_LAYOUT_ASSERT(sizeof(fp_eng_tests_t) == 2112, "fp_eng_tests_t size");
HW_LAYOUT_ASSERT(sizeof(fp_ext_ops_t) == 8 * sizeof(void*), "fp_ext_ops_t: eight slots");
HW_LAYOUT_ASSERT(offsetof(fp_ext_ops_t, send_command) == 7 * sizeof(void*), "fp_ext_ops_t order");

#ifdef __cplusplus
}
#endif
