// The extension service calls a device's extension operations on a thread of
// its own, whenever it likes; the host may close the device meanwhile. Each
// module, loaded by id, runs its extension operations in a loop on the newest
// record while another thread opens and closes the device: every operation
// must see either a live device or none, never a freed one.
#include "fp_vendor_sim.h"
#include "loaded_module.h"
#include "open_device_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>

namespace fingerprint_test {
namespace {

constexpr int kOpenCloseRounds = 1000;

// Every extension operation of the record once, with arguments every
// module's vendor answers 0 to.
std::set<int> callEveryOperation(const fp_ext_ops_t& ops)
{
    fp_eng_tests_t tests{};
    std::set<int> results = {
        ops.update_status(ops.device, 12),
        ops.get_status(ops.device),
        ops.get_eng_test(ops.device, &tests),
        ops.set_eng_notify(ops.device, engNotify),
        ops.start_eng_test(ops.device, 1),
        ops.stop_eng_test(ops.device, 1),
    };
    if (ops.send_command)
        results.insert(ops.send_command(ops.device, 1));
    return results;
}

class CloseRaceTest : public testing::TestWithParam<const char*> {};

TEST_P(CloseRaceTest, ExtensionOperationsRacingCloseSeeALiveDeviceOrNone)
{
    LoadedModule module(GetParam());
    ASSERT_NE(module.record(), nullptr);
    fingerprint_device_t* device = nullptr;
    ASSERT_EQ(module.open(&device), 0);
    ASSERT_EQ(LoadedModule::close(device), 0);

    std::atomic<bool> done{false};
    std::atomic<int> failedRounds{0};
    std::thread host([&] {
        for (int round = 0; round < kOpenCloseRounds; ++round) {
            fingerprint_device_t* opened = nullptr;
            if (module.open(&opened) != 0 || LoadedModule::close(opened) != 0)
                ++failedRounds;
        }
        done = true;
    });
    std::set<int> results;
    while (!done) {
        for (int result : callEveryOperation(*module.extensionRecords().back()))
            results.insert(result);
    }
    host.join();

    EXPECT_EQ(failedRounds, 0);
    // A live device answers 0, a closed one -ENODEV; nothing else may show.
    results.erase(0);
    results.erase(-ENODEV);
    EXPECT_EQ(results, std::set<int>{});
    // The same thread, after close: no device.
    EXPECT_EQ(callEveryOperation(*module.extensionRecords().back()), std::set<int>{-ENODEV});
}

INSTANTIATE_TEST_SUITE_P(EveryModule, CloseRaceTest,
                         testing::Values("ostrel.fod", "brennic.fingerprint", "brennic.fod",
                                         "fingerprint"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
}  // namespace fingerprint_test
