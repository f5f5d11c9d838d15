// Stands for the phone's hardware-module loader; backed here by dlopen on a folder of module libraries.
#pragma once

#include "hw_module.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens "<folder>/<id>.<variant>.so" with its symbols kept local (modules all
// export the same name HMI), looks up HMI, checks the module tag and that the
// record's id is id, and records the library handle in the record's dso.
// 0 and *module set, or -EINVAL for a null argument, -ENOENT when the
// library does not load, -EINVAL when it has no valid record for id.
int hw_module_load(const char* folder, const char* id, const char* variant,
                   const hw_module_t** module);

// Calls the module's open for the device named id.
int hw_module_open(const hw_module_t* module, const char* id, hw_device_t** device);

// Closes the library of a module loaded by hw_module_load.
void hw_module_unload(const hw_module_t* module);

#ifdef __cplusplus
}
#endif
