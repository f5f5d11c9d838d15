// Stands for the under-display sensor vendor's library libqz_fp_impl; simulated here: every call is recorded with its arguments and answers what the test scripted.
#include "qz_fp_impl.h"

#include "fp_vendor_sim.h"

#include <atomic>

namespace {

std::atomic<fingerprint_notify_t> hostNotify{nullptr};
std::atomic<fp_eng_notify_t> engNotify{nullptr};

// The sensor state the library keeps from init to deinit. A call that
// notifies goes on with its state once the host's callback returns, so a
// deinit meanwhile frees the state under it.
struct SensorState {
    std::atomic<unsigned> callsServed{0};
};
std::atomic<SensorState*> sensorState{nullptr};

void shutDown()
{
    delete sensorState.exchange(nullptr);
}

// What a notifying call does with its state after notifying.
void carryOn(SensorState* state)
{
    if (state)
        ++state->callsServed;
}

const fpsim::ResetHook resetHook([] {
    hostNotify = nullptr;
    engNotify = nullptr;
    shutDown();
});

}  // namespace

using fpsim::answer;

int qzfp_finger_init()
{
    SensorState* none = nullptr;
    auto* fresh = new SensorState;
    if (!sensorState.compare_exchange_strong(none, fresh))
        delete fresh;
    return answer("qzfp_finger_init");
}

int qzfp_finger_deinit()
{
    shutDown();
    return answer("qzfp_finger_deinit");
}
uint64_t qzfp_finger_pre_enroll() { return answer<uint64_t>("qzfp_finger_pre_enroll"); }
int qzfp_finger_enroll(const hw_auth_token_t* token, uint32_t gid, uint32_t timeout_sec)
{
    return answer("qzfp_finger_enroll", token, gid, timeout_sec);
}
int qzfp_finger_post_enroll() { return answer("qzfp_finger_post_enroll"); }
int qzfp_finger_authenticate(uint64_t operation_id, uint32_t gid)
{
    return answer("qzfp_finger_authenticate", operation_id, gid);
}
uint64_t qzfp_finger_get_auth_id() { return answer<uint64_t>("qzfp_finger_get_auth_id"); }
int qzfp_finger_cancel() { return answer("qzfp_finger_cancel"); }
int qzfp_finger_remove(uint32_t gid, uint32_t fid) { return answer("qzfp_finger_remove", gid, fid); }
int qzfp_finger_set_active_group(uint32_t gid, const char* path)
{
    return answer("qzfp_finger_set_active_group", gid, path);
}
int qzfp_finger_enumerate() { return answer("qzfp_finger_enumerate"); }

int qzfp_finger_set_notify_callback(fingerprint_notify_t notify)
{
    hostNotify = notify;
    return answer("qzfp_finger_set_notify_callback", notify);
}

int qzfp_touch_down()
{
    SensorState* state = sensorState;
    const int result = answer("qzfp_touch_down");
    fpsim::reportAcquired(hostNotify);
    carryOn(state);
    return result;
}

int qzfp_touch_up() { return answer("qzfp_touch_up"); }
int qzfp_set_screen_state(int on) { return answer("qzfp_set_screen_state", on); }
int qzfp_continue_enroll() { return answer("qzfp_continue_enroll"); }
int qzfp_pause_enroll() { return answer("qzfp_pause_enroll"); }
int qzfp_finger_updates_status(unsigned status) { return answer("qzfp_finger_updates_status", status); }

int qzfp_finger_set_eng_notify_callback(fp_eng_notify_t notify)
{
    engNotify = notify;
    return answer("qzfp_finger_set_eng_notify_callback", notify);
}

int qzfp_send_fingerprint_cmd(unsigned command, int arg1, int arg2, int stop)
{
    SensorState* state = sensorState;
    const int result = fpsim::reportEngOutcome(
        engNotify, command, answer("qzfp_send_fingerprint_cmd", command, arg1, arg2, stop));
    carryOn(state);
    return result;
}
