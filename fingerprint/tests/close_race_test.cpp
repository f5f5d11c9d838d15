// The extension service calls a device's extension operations on a thread of
// its own, whenever it likes; the host may close the device meanwhile. Each
// module, loaded by id, runs its extension operations in a loop on the newest
// record while another thread opens and closes the device: every operation
// must see either a live device or none, never a freed one.
#include "loaded_module.h"
#include "open_device_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

namespace fingerprint_test {
namespace {

constexpr int kOpenCloseRounds = 1000;

class CloseRaceTest : public testing::TestWithParam<const char*> {
protected:
    // Runs the extension operations of the newest record until done, and
    // collects what they answer.
    std::set<int> callUntil(const std::atomic<bool>& done)
    {
        std::set<int> results;
        while (!done) {
            for (int result : callEveryExtensionOperation(*LoadedModule::extensionRecords().back()))
                results.insert(result);
        }
        return results;
    }
};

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
    std::set<int> results = callUntil(done);
    host.join();

    EXPECT_EQ(failedRounds, 0);
    // A live device answers 0, a closed one -ENODEV; nothing else may show.
    results.erase(0);
    results.erase(-ENODEV);
    EXPECT_EQ(results, std::set<int>{});
    // The same thread, after close: no device.
    EXPECT_EQ(callEveryExtensionOperation(*module.extensionRecords().back()),
              std::set<int>{-ENODEV});
}

INSTANTIATE_TEST_SUITE_P(EveryModule, CloseRaceTest, testing::ValuesIn(kEveryModuleId),
                         [](const auto& info) { return testNameOf(info.param); });

}  // namespace
}  // namespace fingerprint_test
