// The extension service calls a device's extension operations on a thread of
// its own, whenever it likes; the host may close the device meanwhile, from
// one thread or from several. Each module, loaded by id, runs its extension
// operations in a loop on the newest record while the host opens and closes
// devices: every operation must see either a live device or none, never a
// freed one.
#include "loaded_module.h"
#include "open_device_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace fingerprint_test {
namespace {

constexpr int kOpenCloseRounds = 1000;
constexpr auto kTwoHostsRun = std::chrono::seconds(2);

class CloseRaceTest : public testing::TestWithParam<const char*> {
protected:
    // A device opened and closed once: the newest record is there from the
    // start.
    void SetUp() override
    {
        ASSERT_NE(module.record(), nullptr);
        fingerprint_device_t* device = nullptr;
        ASSERT_EQ(module.open(&device), 0);
        ASSERT_EQ(LoadedModule::close(device), 0);
    }

    // Runs the extension operations of the newest record until done, and
    // collects what they answer.
    std::set<int> callUntilDone()
    {
        std::set<int> results;
        while (!done) {
            for (int result : callEveryExtensionOperation(*LoadedModule::extensionRecords().back()))
                results.insert(result);
        }
        return results;
    }

    LoadedModule module{GetParam()};
    std::atomic<bool> done{false};
};

TEST_P(CloseRaceTest, ExtensionOperationsRacingCloseSeeALiveDeviceOrNone)
{
    std::atomic<int> failedRounds{0};
    std::thread host([&] {
        for (int round = 0; round < kOpenCloseRounds; ++round) {
            fingerprint_device_t* opened = nullptr;
            if (module.open(&opened) != 0 || LoadedModule::close(opened) != 0)
                ++failedRounds;
        }
        done = true;
    });
    std::set<int> results = callUntilDone();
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

// Two host threads each open a device and close it again, so that one's open
// meets the other's open or close. Where a module serves one device at a
// time, an open over an open device is refused (brennic.fingerprint, -22) or
// replaces it, and the replaced device's close only releases it (brennic.fod,
// -1).
TEST_P(CloseRaceTest, OpensAndClosesFromTwoHostThreadsRacingExtensionOperations)
{
    std::mutex resultsMutex;
    std::set<int> openResults, closeResults;
    auto host = [&] {
        std::set<int> opens, closes;
        while (!done) {
            fingerprint_device_t* opened = nullptr;
            const int result = module.open(&opened);
            opens.insert(result);
            if (result == 0)
                closes.insert(LoadedModule::close(opened));
        }
        const std::lock_guard<std::mutex> lock(resultsMutex);
        openResults.insert(opens.begin(), opens.end());
        closeResults.insert(closes.begin(), closes.end());
    };
    std::thread firstHost(host), secondHost(host);
    std::thread extension([&] {
        std::set<int> results = callUntilDone();
        results.erase(0);
        results.erase(-ENODEV);
        EXPECT_EQ(results, std::set<int>{});
    });
    std::this_thread::sleep_for(kTwoHostsRun);
    done = true;
    firstHost.join();
    secondHost.join();
    extension.join();

    const std::string id = GetParam();
    openResults.erase(0);
    if (id == "brennic.fingerprint")
        openResults.erase(-22);
    EXPECT_EQ(openResults, std::set<int>{});
    closeResults.erase(0);
    if (id == "brennic.fod")
        closeResults.erase(-1);
    EXPECT_EQ(closeResults, std::set<int>{});
}

INSTANTIATE_TEST_SUITE_P(EveryModule, CloseRaceTest, testing::ValuesIn(kEveryModuleId),
                         [](const auto& info) { return testNameOf(info.param); });

}  // namespace
}  // namespace fingerprint_test
