// Stands for the conventional sensor vendor's trusted-application client yq_tac (its engineering tests); simulated here: every call is recorded with its arguments and answers what the test scripted.
#pragma once

#include "fp_ext_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// handle: the session of yq_hal_open.
int yq_get_eng_test(void* handle, fp_eng_tests_t* tests);
int yq_set_eng_notify(void* handle, fp_eng_notify_t notify);
// Each command's outcome goes to the notify set before.
int yq_start_eng_test(void* handle, unsigned command);
int yq_stop_eng_test(void* handle, unsigned command);

#ifdef __cplusplus
}
#endif
