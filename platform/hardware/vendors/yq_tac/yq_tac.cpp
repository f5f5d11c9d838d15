// Stands for the conventional sensor vendor's trusted-application client yq_tac (its engineering tests); simulated here: every call is recorded with its arguments and answers what the test scripted.
#include "yq_tac.h"

#include "fp_vendor_sim.h"

#include <atomic>

using fpsim::answer;

namespace {

std::atomic<fp_eng_notify_t> engNotify{nullptr};

const fpsim::ResetHook resetHook([] { engNotify = nullptr; });

}  // namespace

int yq_get_eng_test(void* handle, fp_eng_tests_t* tests) { return answer("yq_get_eng_test", handle, tests); }

int yq_set_eng_notify(void* handle, fp_eng_notify_t notify)
{
    engNotify = notify;
    return answer("yq_set_eng_notify", handle, notify);
}

int yq_start_eng_test(void* handle, unsigned command)
{
    return fpsim::reportEngOutcome(engNotify, command, answer("yq_start_eng_test", handle, command));
}

int yq_stop_eng_test(void* handle, unsigned command) { return answer("yq_stop_eng_test", handle, command); }
