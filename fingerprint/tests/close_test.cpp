// What a close leaves behind and when it may run, in each module loaded by
// id: the extension record of a closed device reaches no device opened
// after it, even one at the same address; a close from inside an operation
// of the same device, by a callback the operation notifies, returns.
#include "failing_allocation.h"
#include "findings_in_child.h"
#include "loaded_module.h"
#include "open_device_test.h"
#include "polling.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>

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

// A host whose notify callback closes the device it is called for, or closes
// with no device, while the operation that notifies runs on the same thread.
struct CloseFromCallback {
    const char* label;
    const char* module;
    const char* logTag;
    // Sets the callback that closes: closeFromHostNotify or closeFromEngNotify.
    std::function<void(fingerprint_device_t*, const fp_ext_ops_t*)> setCallback;
    std::function<int(fingerprint_device_t*, const fp_ext_ops_t*)> operation;
    bool closesWithNoDevice = false;
};

void PrintTo(const CloseFromCallback& row, std::ostream* out)
{
    *out << row.label;
}

// The module's close, and the device the callback closes (null for none).
int (*moduleClose)(hw_device_t*) = nullptr;
hw_device_t* deviceToClose = nullptr;
// What the callback does before it closes, when set.
std::function<void()> beforeCallbackCloses;
int callbackCloseResult = 0;

void closeFromCallback()
{
    if (beforeCallbackCloses)
        beforeCallbackCloses();
    callbackCloseResult = moduleClose(deviceToClose);
}

void closeFromHostNotify(const fingerprint_msg_t*)
{
    closeFromCallback();
}

void closeFromEngNotify(const fp_eng_tests_result*)
{
    closeFromCallback();
}

void setHostNotify(fingerprint_device_t* device, const fp_ext_ops_t*)
{
    device->set_notify(device, closeFromHostNotify);
}

void setEngNotify(fingerprint_device_t*, const fp_ext_ops_t* ops)
{
    ops->set_eng_notify(ops->device, closeFromEngNotify);
}

int startEngTest(fingerprint_device_t*, const fp_ext_ops_t* ops)
{
    return ops->start_eng_test(ops->device, 1);
}

int authenticate(fingerprint_device_t* device, const fp_ext_ops_t*)
{
    return device->authenticate(device, 1, 1);
}

const CloseFromCallback kCloseFromCallback[] = {
    {"ostrel_fod_start_eng_test", "ostrel.fod", "fingerprint", setEngNotify, startEngTest},
    {"ostrel_fod_send_command_0", "ostrel.fod", "fingerprint", setHostNotify,
     [](fingerprint_device_t* device, const fp_ext_ops_t*) { return device->send_command(device, 0); }},
    {"brennic_fingerprint_start_eng_test", "brennic.fingerprint", "FingerprintHal", setEngNotify,
     startEngTest},
    {"brennic_fingerprint_authenticate", "brennic.fingerprint", "FingerprintHal", setHostNotify,
     authenticate},
    {"brennic_fod_start_eng_test", "brennic.fod", "FingerprintHal", setEngNotify, startEngTest},
    {"brennic_fod_authenticate", "brennic.fod", "FingerprintHal", setHostNotify, authenticate},
    {"fingerprint_start_eng_test", "fingerprint", "yq_fingerprint_hal", setEngNotify, startEngTest},
    // In "ostrel.fod" a close with no device shuts the sensor library down,
    // which the operation is still in.
    {"ostrel_fod_start_eng_test_close_with_no_device", "ostrel.fod", "fingerprint", setEngNotify,
     startEngTest, true},
    {"ostrel_fod_send_command_0_close_with_no_device", "ostrel.fod", "fingerprint", setHostNotify,
     [](fingerprint_device_t* device, const fp_ext_ops_t*) { return device->send_command(device, 0); },
     true},
};

constexpr char kRefusedLine[] = "device not closed: the calling thread is inside one of its operations";
// Long enough for a close started on another thread to be waiting for the
// operation in flight.
constexpr auto kOtherCloseUnderway = std::chrono::milliseconds(50);

// Runs the row's operation with the closing callback set and returns what
// went otherwise than it should, one line each (empty when all held). With
// otherHostCloses, the callback first starts the host's own close of the
// device on another thread, which waits for the operation.
std::string closeFromCallbackFindings(const CloseFromCallback& row, LoadedModule& module,
                                      bool otherHostCloses)
{
    std::string findings;
    auto expect = [&](bool held, const std::string& what) {
        if (!held)
            findings += what + "\n";
    };
    fingerprint_device_t* device = nullptr;
    if (module.open(&device) != 0)
        return "open failed\n";
    const fp_ext_ops_t* ops = module.extensionRecords().back();
    moduleClose = device->common.close;
    deviceToClose = row.closesWithNoDevice ? nullptr : &device->common;
    row.setCallback(device, ops);
    std::thread otherHost;
    std::atomic<bool> otherCloseStarted{false};
    int otherCloseResult = 0;
    if (otherHostCloses) {
        beforeCallbackCloses = [&] {
            otherHost = std::thread([&] {
                otherCloseStarted = true;
                otherCloseResult = LoadedModule::close(device);
            });
            eventually([&] { return otherCloseStarted.load(); });
            std::this_thread::sleep_for(kOtherCloseUnderway);
        };
    }
    module.log.clear();

    expect(row.operation(device, ops) == 0, "the operation did not answer 0");
    expect(callbackCloseResult == -EBUSY, "the close inside the callback answered " +
                                              std::to_string(callbackCloseResult) + ", not -EBUSY");
    const auto lines = module.log.lines();
    expect(std::count_if(lines.begin(), lines.end(),
                         [&](const auto& line) {
                             return line.tag == row.logTag && line.text == kRefusedLine &&
                                    line.priority == ANDROID_LOG_ERROR;
                         }) == 1,
           "not one refusal line logged");
    if (otherHostCloses) {
        otherHost.join();
        expect(otherCloseResult == 0, "the other thread's close answered " +
                                          std::to_string(otherCloseResult) + ", not 0");
        expect(callEveryExtensionOperation(*ops) == std::set<int>{-ENODEV},
               "the device is still open");
    } else {
        // Still open: it works, and the host's close after the operation
        // succeeds.
        expect(callEveryExtensionOperation(*ops) == std::set<int>{0}, "the device stopped working");
        expect(LoadedModule::close(device) == 0, "the close after the operation failed");
    }
    return findings;
}

class CloseFromCallbackTest : public testing::TestWithParam<CloseFromCallback> {
protected:
    // On the code under test a hang is the fault, so the case runs in a
    // child that must be done in time.
    std::string findingsFromChild(bool otherHostCloses)
    {
        LoadedModule module(GetParam().module);
        if (!module.record())
            return "module not loaded\n";
        return fingerprint_test::findingsFromChild(
            [&] { return closeFromCallbackFindings(GetParam(), module, otherHostCloses); });
    }
};

TEST_P(CloseFromCallbackTest, ReturnsRefusedAndTheDeviceClosesAfterTheOperation)
{
    EXPECT_EQ(findingsFromChild(false), "");
}

// The host closes the device on one thread while the callback, on the
// thread of the operation, closes it too: neither waits for the other.
TEST_P(CloseFromCallbackTest, ReturnsRefusedWhileAnotherHostThreadClosesTheDevice)
{
    EXPECT_EQ(findingsFromChild(true), "");
}

INSTANTIATE_TEST_SUITE_P(NotifyingOperations, CloseFromCallbackTest,
                         testing::ValuesIn(kCloseFromCallback),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace fingerprint_test
