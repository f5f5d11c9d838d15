// Stands for the under-display sensor vendor's library libqz_fp_impl; simulated here: every call is recorded with its arguments and answers what the test scripted.
//
// The library keeps one sensor state of its own, so no call takes a device.
#pragma once

#include "fp_ext_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

int qzfp_finger_init(void);
int qzfp_finger_deinit(void);
uint64_t qzfp_finger_pre_enroll(void);
int qzfp_finger_enroll(const hw_auth_token_t* token, uint32_t gid, uint32_t timeout_sec);
int qzfp_finger_post_enroll(void);
int qzfp_finger_authenticate(uint64_t operation_id, uint32_t gid);
uint64_t qzfp_finger_get_auth_id(void);
int qzfp_finger_cancel(void);
int qzfp_finger_remove(uint32_t gid, uint32_t fid);
int qzfp_finger_set_active_group(uint32_t gid, const char* path);
int qzfp_finger_enumerate(void);
// The sensor reports its events through notify (a finger down, for one).
int qzfp_finger_set_notify_callback(fingerprint_notify_t notify);
int qzfp_touch_down(void);
int qzfp_touch_up(void);
int qzfp_set_screen_state(int on);
int qzfp_continue_enroll(void);
int qzfp_pause_enroll(void);
int qzfp_finger_updates_status(unsigned status);
// Every engineering command's outcome goes to notify.
int qzfp_finger_set_eng_notify_callback(fp_eng_notify_t notify);
int qzfp_send_fingerprint_cmd(unsigned command, int arg1, int arg2, int stop);

#ifdef __cplusplus
}
#endif
