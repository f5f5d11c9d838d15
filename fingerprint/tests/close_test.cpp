// What a close leaves behind, in each module loaded by id: the extension
// record of a closed device reaches no device opened after it, even one at
// the same address.
#include "failing_allocation.h"
#include "loaded_module.h"
#include "open_device_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace fingerprint_test {
namespace {

constexpr int kReopenRounds = 20;

class StaleRecordTest : public testing::TestWithParam<const char*> {};

// The extension service calls a record with slot 0 as the device, however
// long ago that device was closed. Should the module free the closed device,
// the allocator is made to hand its address to the next device, as it
// mostly does anyway.
TEST_P(StaleRecordTest, ClosedDevicesRecordReachesNoDeviceOpenedAtItsAddress)
{
    LoadedModule module(GetParam());
    ASSERT_NE(module.record(), nullptr);
    for (int round = 0; round < kReopenRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fingerprint_device_t* first = nullptr;
        ASSERT_EQ(module.open(&first), 0);
        const fp_ext_ops_t* stale = module.extensionRecords().back();
        fingerprint_device_t* second = nullptr;
        {
            const ReusedBlock reused(module.fileName(), first);
            ASSERT_EQ(LoadedModule::close(first), 0);
            ASSERT_EQ(module.open(&second), 0);
        }
        EXPECT_EQ(callEveryExtensionOperation(*stale), std::set<int>{-ENODEV});
        // The new device's own record still reaches it.
        EXPECT_EQ(callEveryExtensionOperation(*module.extensionRecords().back()), std::set<int>{0});
        ASSERT_EQ(LoadedModule::close(second), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, StaleRecordTest, testing::ValuesIn(kEveryModuleId),
                         [](const auto& info) { return testNameOf(info.param); });

}  // namespace
}  // namespace fingerprint_test
