// Stands for the phone's hardware-module and device records; written here from the layouts the fingerprint host reads.
//
// A module library exports one module record under the symbol name HMI. The
// loader checks its tag and id, records the library handle in dso and calls
// methods->open, which builds a device record whose first part is
// hw_device_t. Plain C, so that the layouts can also be checked by a 32-bit
// compiler that has no C library headers (-ffreestanding).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HW_LAYOUT_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#else
#define HW_LAYOUT_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#define HARDWARE_MODULE_TAG 0x48574D54u  // "HWMT"
#define HARDWARE_DEVICE_TAG 0x48574454u  // "HWDT"

// The exported symbol name of every module record.
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    hw_module_methods_t* methods;
    void* dso;
    uintptr_t reserved[25];
} hw_module_t;

typedef struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    struct hw_module_t* module;
    uintptr_t reserved[12];
    int (*close)(struct hw_device_t* device);
} hw_device_t;

#if UINTPTR_MAX == 0xFFFFFFFFu
HW_LAYOUT_ASSERT(offsetof(hw_module_t, id) == 8 && offsetof(hw_module_t, dso) == 24, "hw_module_t");
HW_LAYOUT_ASSERT(sizeof(hw_module_t) == 128, "hw_module_t size");
HW_LAYOUT_ASSERT(offsetof(hw_device_t, module) == 8 && offsetof(hw_device_t, reserved) == 12, "hw_device_t");
HW_LAYOUT_ASSERT(offsetof(hw_device_t, close) == 60 && sizeof(hw_device_t) == 64, "hw_device_t size");
#else
HW_LAYOUT_ASSERT(offsetof(hw_module_t, id) == 8 && offsetof(hw_module_t, dso) == 40, "hw_module_t");
HW_LAYOUT_ASSERT(sizeof(hw_module_t) == 248, "hw_module_t size");
HW_LAYOUT_ASSERT(offsetof(hw_device_t, module) == 8 && offsetof(hw_device_t, reserved) == 16, "hw_device_t");
HW_LAYOUT_ASSERT(offsetof(hw_device_t, close) == 112 && sizeof(hw_device_t) == 120, "hw_device_t size");
#endif

#ifdef __cplusplus
}
#endif
