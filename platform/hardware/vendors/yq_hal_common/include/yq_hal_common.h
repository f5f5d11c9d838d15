// Stands for the conventional sensor vendor's library yq_hal_common; simulated here: every call is recorded with its arguments and answers what the test scripted.
//
// The library reports events through a table of callbacks, each called with
// the context given to yq_hal_open.
#pragma once

#include "fingerprint_module.h"

#ifdef __cplusplus
#include <functional>

extern "C" {
#endif

typedef struct yq_hal_callbacks {
    void (*on_enroll_result)(void* context, uint32_t fid, uint32_t gid, uint32_t remaining);
    void (*on_acquired)(void* context, int32_t info);
    void (*on_authenticated)(void* context, uint32_t fid, uint32_t gid, const uint8_t* token,
                             uint32_t token_size);
    void (*on_error)(void* context, int32_t code);
    void (*on_removed)(void* context, uint32_t fid, uint32_t gid, uint32_t remaining);
    void (*on_enumerate)(void* context, uint32_t fid, uint32_t gid, uint32_t remaining);
} yq_hal_callbacks;

// Sets *handle to a new session, or leaves it as it was on failure.
int yq_hal_open(void** handle, const yq_hal_callbacks* callbacks, void* context);
// Ends the session (nothing for a null handle).
int yq_hal_close(void* handle);
uint64_t yq_pre_enroll(void* handle);
int yq_enroll(void* handle, const hw_auth_token_t* token, uint32_t token_size, uint32_t gid,
              uint32_t timeout_sec);
int yq_post_enroll(void* handle);
uint64_t yq_get_authenticator_id(void* handle);
int yq_cancel(void* handle);
int yq_remove(void* handle, uint32_t gid, uint32_t fid);
int yq_set_active_group(void* handle, uint32_t gid, const char* path);
int yq_authenticate(void* handle, uint64_t operation_id, uint32_t gid);
int yq_update_status(void* handle, unsigned status);
int yq_get_status(void* handle);

#ifdef __cplusplus
}

namespace fpsim {
// The callbacks and context of the open session, for a test to fire events.
const yq_hal_callbacks* yqCallbacks();
void* yqContext();
// Runs inside yq_hal_open once the session holds its callbacks, as a sensor
// that reports while it starts up.
void yqDuringOpen(std::function<void()> events);
}  // namespace fpsim
#endif
