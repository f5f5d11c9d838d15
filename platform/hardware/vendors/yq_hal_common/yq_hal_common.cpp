// Stands for the conventional sensor vendor's library yq_hal_common; simulated here: every call is recorded with its arguments and answers what the test scripted.
#include "yq_hal_common.h"

#include "fp_vendor_sim.h"

#include <mutex>

using fpsim::answer;

namespace {

// Holds a copy of the caller's callback table and context; the handle that yq_hal_open hands out
// points to one of these.
struct Session {
    yq_hal_callbacks callbacks;
    void* context;
};

// Guards openSession and duringOpen, which the test helpers below read and set alongside the
// library calls.
std::mutex sessionMutex;
// The session most recently opened; a second open replaces it here without deleting the first.
Session* openSession = nullptr;
std::function<void()> duringOpen;

// A reset clears the scripted startup events but keeps openSession, which only yq_hal_close
// clears.
const fpsim::ResetHook resetHook([] {
    std::lock_guard<std::mutex> lock(sessionMutex);
    duringOpen = nullptr;
});

}  // namespace

int yq_hal_open(void** handle, const yq_hal_callbacks* callbacks, void* context)
{
    // The scripted answer comes first; a nonzero one returns before any session is made, so
    // *handle is left as it was.
    const int result = answer("yq_hal_open", handle, callbacks, context);
    if (result != 0)
        return result;
    // The table is copied, so the caller's callbacks struct need not outlive this call.
    auto* session = new Session{*callbacks, context};
    std::function<void()> events;
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        openSession = session;
        // The events are copied under the lock and run after it is released, because they may call
        // yqCallbacks() or yqContext(), which take the same non-recursive mutex.
        events = duringOpen;
    }
    if (events)
        events();
    *handle = session;
    return 0;
}

int yq_hal_close(void* handle)
{
    const int result = answer("yq_hal_close", handle);
    auto* session = static_cast<Session*>(handle);
    std::lock_guard<std::mutex> lock(sessionMutex);
    // Closing a session that is not the current one leaves openSession pointing at the current
    // one; deleting a null handle does nothing.
    if (session == openSession)
        openSession = nullptr;
    delete session;
    return result;
}

uint64_t yq_pre_enroll(void* handle) { return answer<uint64_t>("yq_pre_enroll", handle); }
int yq_enroll(void* handle, const hw_auth_token_t* token, uint32_t token_size, uint32_t gid,
              uint32_t timeout_sec)
{
    return answer("yq_enroll", handle, token, token_size, gid, timeout_sec);
}
int yq_post_enroll(void* handle) { return answer("yq_post_enroll", handle); }
uint64_t yq_get_authenticator_id(void* handle)
{
    return answer<uint64_t>("yq_get_authenticator_id", handle);
}
int yq_cancel(void* handle) { return answer("yq_cancel", handle); }
int yq_remove(void* handle, uint32_t gid, uint32_t fid) { return answer("yq_remove", handle, gid, fid); }
int yq_set_active_group(void* handle, uint32_t gid, const char* path)
{
    return answer("yq_set_active_group", handle, gid, path);
}
int yq_authenticate(void* handle, uint64_t operation_id, uint32_t gid)
{
    return answer("yq_authenticate", handle, operation_id, gid);
}
int yq_update_status(void* handle, unsigned status) { return answer("yq_update_status", handle, status); }
int yq_get_status(void* handle) { return answer("yq_get_status", handle); }

namespace fpsim {

const yq_hal_callbacks* yqCallbacks()
{
    std::lock_guard<std::mutex> lock(sessionMutex);
    // The pointer stays valid only until yq_hal_close deletes that session.
    return openSession ? &openSession->callbacks : nullptr;
}

void* yqContext()
{
    std::lock_guard<std::mutex> lock(sessionMutex);
    return openSession ? openSession->context : nullptr;
}

void yqDuringOpen(std::function<void()> events)
{
    std::lock_guard<std::mutex> lock(sessionMutex);
    duringOpen = std::move(events);
}

}  // namespace fpsim
