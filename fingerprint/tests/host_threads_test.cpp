// A host that calls a module from several threads at once, and from inside
// the callbacks its operations notify, in each module loaded by id: no call
// waits for ever, a vendor record goes only once no operation uses it, and
// what one thread stores another reads whole.
#include "findings_in_child.h"
#include "fp_vendor_sim.h"
#include "loaded_module.h"
#include "open_device_test.h"
#include "polling.h"
#include "yq_hal_common.h"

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
#include <utility>

namespace fingerprint_test {
namespace {

// Long enough for a call started on another thread to be waiting for the
// operation in flight.
constexpr auto kOtherCallUnderway = std::chrono::milliseconds(50);
constexpr int kRounds = 2000;

// What the host's notify function does next, on the thread that notifies.
std::function<void()> onNotify;

void runOnNotify(const fingerprint_msg_t*)
{
    if (onNotify)
        std::exchange(onNotify, nullptr)();
}

// Collects what went otherwise than it should, one line each.
class Findings {
public:
    void expect(bool held, const std::string& what)
    {
        if (!held)
            text_ += what + "\n";
    }
    void expectResult(int result, int expected, const std::string& call)
    {
        expect(result == expected, call + " answered " + std::to_string(result) + ", not " +
                                       std::to_string(expected));
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

constexpr char kCloseRefusedLine[] =
    "device not closed: the calling thread is inside one of its operations";
constexpr char kVendorRecordKeptLine[] =
    "vendor record not released: an operation of its device is still running";

// The lines text the module logged under tag at error priority.
long linesLogged(const LoadedModule& module, const std::string& tag, const std::string& text)
{
    const auto lines = module.log.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.tag == tag && line.text == text && line.priority == ANDROID_LOG_ERROR;
    });
}

// The thread a call is started on from inside a callback, and what it
// answered once joined.
class OtherHostThread {
public:
    // Starts call and returns once it has had time to reach whatever it
    // waits for.
    void start(std::function<int()> call)
    {
        thread_ = std::thread([this, call = std::move(call)] {
            started_ = true;
            result_ = call();
        });
        eventually([&] { return started_.load(); });
        std::this_thread::sleep_for(kOtherCallUnderway);
    }
    int join()
    {
        thread_.join();
        return result_;
    }

private:
    std::thread thread_;
    std::atomic<bool> started_{false};
    int result_ = 0;
};

// In "brennic.fod": the callback of the device's authenticate opens the
// module, or closes an older device the host has not closed yet, while
// another host thread opens the module, as a session restart would. That
// open waits for the authenticate to return; the callback's call must not
// wait for it.
struct ReentrantCall {
    const char* label;
    bool closesOlderDevice;
    const char* refusalLine;
};

void PrintTo(const ReentrantCall& row, std::ostream* out)
{
    *out << row.label;
}

const ReentrantCall kReentrantCalls[] = {
    {"open", false, "device not opened: the calling thread is inside one of the module's operations"},
    {"close_of_an_older_device", true, kCloseRefusedLine},
};

std::string reentrantCallFindings(const ReentrantCall& row, LoadedModule& module)
{
    Findings findings;
    fingerprint_device_t* older = nullptr;
    if (row.closesOlderDevice && module.open(&older) != 0)
        return "the older device did not open\n";
    fingerprint_device_t* device = nullptr;
    if (module.open(&device) != 0)
        return "open failed\n";
    OtherHostThread restart;
    fingerprint_device_t* restarted = nullptr;
    int callbackResult = 0;
    onNotify = [&] {
        restart.start([&] { return module.open(&restarted); });
        fingerprint_device_t* reopened = nullptr;
        callbackResult = row.closesOlderDevice ? LoadedModule::close(older) : module.open(&reopened);
    };
    device->set_notify(device, runOnNotify);
    module.log.clear();

    findings.expectResult(device->authenticate(device, 1, 1), 0, "authenticate");
    findings.expectResult(restart.join(), 0, "the other thread's open");
    findings.expectResult(callbackResult, -EBUSY, std::string("the callback's ") + row.label);
    findings.expect(linesLogged(module, "FingerprintHal", row.refusalLine) == 1,
                    "not one refusal line logged");
    if (!restarted)
        return findings.text();
    // The restarted device works; the devices it replaced only close.
    findings.expectResult(restarted->cancel(restarted), 0, "the restarted device's cancel");
    findings.expectResult(LoadedModule::close(device), -1, "the replaced device's close");
    if (older)
        findings.expectResult(LoadedModule::close(older), -1, "the older device's close");
    findings.expectResult(LoadedModule::close(restarted), 0, "the restarted device's close");
    return findings.text();
}

class ReentrantCallTest : public testing::TestWithParam<ReentrantCall> {};

TEST_P(ReentrantCallTest, IsRefusedWhileAnotherThreadsOpenWaitsForTheOperation)
{
    LoadedModule module("brennic.fod");
    ASSERT_NE(module.record(), nullptr);
    EXPECT_EQ(findingsFromChild([&] { return reentrantCallFindings(GetParam(), module); }), "");
}

INSTANTIATE_TEST_SUITE_P(BrennicFod, ReentrantCallTest, testing::ValuesIn(kReentrantCalls),
                         [](const auto& info) { return std::string(info.param.label); });

// In "brennic.fingerprint": a close without a device releases the vendor
// record, which another host thread's authenticate is using; the release
// waits for the authenticate to return.
std::string closeWithNoDeviceFindings(LoadedModule& module)
{
    Findings findings;
    fingerprint_device_t* device = nullptr;
    if (module.open(&device) != 0)
        return "open failed\n";
    auto released = [] {
        const auto functions = calledFunctions(fpsim::calls());
        return std::count(functions.begin(), functions.end(), "jx_hal_close");
    };
    OtherHostThread host;
    bool releasedDuringOperation = false;
    onNotify = [&] {
        host.start([&] { return device->common.close(nullptr); });
        releasedDuringOperation = released() != 0;
    };
    device->set_notify(device, runOnNotify);
    module.log.clear();

    findings.expectResult(device->authenticate(device, 1, 1), 0, "authenticate");
    findings.expectResult(host.join(), -1, "the close without a device");
    findings.expect(!releasedDuringOperation, "the vendor record was released during authenticate");
    findings.expect(released() == 1, "the vendor record was not released once");
    findings.expect(module.log.contains("FingerprintHal", "no device"), "no \"no device\" line");
    findings.expectResult(device->cancel(device), -ENODEV, "cancel without a vendor record");
    findings.expectResult(LoadedModule::close(device), 0, "the device's close");
    return findings.text();
}

TEST(CloseWithNoDeviceTest, WaitsForTheOperationInFlightBeforeItReleasesTheVendorRecord)
{
    LoadedModule module("brennic.fingerprint");
    ASSERT_NE(module.record(), nullptr);
    EXPECT_EQ(findingsFromChild([&] { return closeWithNoDeviceFindings(module); }), "");
}

// The device a close without a device left without its vendor record calls
// on one thread while another host thread opens and closes later devices:
// it never reaches their records.
TEST(CloseWithNoDeviceTest, DeviceLeftWithoutItsRecordReachesNoLaterOneWhileTheyOpen)
{
    LoadedModule module("brennic.fingerprint");
    ASSERT_NE(module.record(), nullptr);
    fingerprint_device_t* left = nullptr;
    ASSERT_EQ(module.open(&left), 0);
    ASSERT_EQ(left->common.close(nullptr), -1);
    std::atomic<bool> done{false};
    std::set<int> results;
    std::thread calls([&] {
        do
            results.insert(left->cancel(left));
        while (!done);
    });
    int failedRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        fingerprint_device_t* later = nullptr;
        if (module.open(&later) != 0 || LoadedModule::close(later) != 0)
            ++failedRounds;
    }
    done = true;
    calls.join();

    EXPECT_EQ(failedRounds, 0);
    EXPECT_EQ(results, std::set<int>{-ENODEV});
    EXPECT_EQ(LoadedModule::close(left), 0);
}

// In "brennic.fingerprint": closes without a device on one host thread,
// opens and closes on another, and a third running the newest device's
// operations, whose callback sets the notify function again: each operation
// reaches a record its device owns, never one a close freed (the address
// sanitizer ends the child on a read of a freed record), and no call waits
// for ever.
std::string racingCloseWithNoDeviceFindings(LoadedModule& module)
{
    constexpr auto kRaceRun = std::chrono::seconds(1);
    Findings findings;
    fingerprint_device_t* open = nullptr;
    if (module.open(&open) != 0)
        return "open failed\n";
    // The module's functions, called through a copy on the other threads: a
    // closed device's record is not to be read.
    const fingerprint_device_t functions = *open;
    std::atomic<fingerprint_device_t*> newest{open};
    std::atomic<bool> done{false};
    std::set<int> closeResults, openResults, operationResults;
    std::thread closer([&] {
        while (!done)
            closeResults.insert(functions.common.close(nullptr));
    });
    std::thread operations([&] {
        while (!done) {
            fingerprint_device_t* device = newest;
            onNotify = [&] { functions.set_notify(device, runOnNotify); };
            functions.set_notify(device, runOnNotify);
            operationResults.insert(functions.authenticate(device, 1, 1));
            operationResults.insert(functions.cancel(device));
        }
    });
    const auto end = std::chrono::steady_clock::now() + kRaceRun;
    while (std::chrono::steady_clock::now() < end) {
        findings.expectResult(LoadedModule::close(open), 0, "a device's close");
        // Refused (-22) while a record taken from its device waits to be
        // freed.
        int result;
        do {
            result = module.open(&open);
            openResults.insert(result);
        } while (result != 0);
        newest = open;
    }
    done = true;
    closer.join();
    operations.join();

    closeResults.erase(-1);
    closeResults.erase(-EBUSY);
    findings.expect(closeResults.empty(),
                    "a close without a device answered neither -1 nor -EBUSY");
    openResults.erase(-EINVAL);
    findings.expect(openResults == std::set<int>{0}, "an open answered neither 0 nor -22");
    operationResults.erase(-ENODEV);
    findings.expect(operationResults == std::set<int>{0},
                    "an operation answered neither 0 nor -ENODEV");
    findings.expectResult(LoadedModule::close(open), 0, "the last device's close");
    return findings.text();
}

TEST(CloseWithNoDeviceTest, RacingOpensClosesAndOperationsFreesNoRecordInUse)
{
    constexpr auto kRaceDeadline = std::chrono::seconds(20);
    LoadedModule module("brennic.fingerprint");
    ASSERT_NE(module.record(), nullptr);
    EXPECT_EQ(findingsFromChild([&] { return racingCloseWithNoDeviceFindings(module); },
                                kRaceDeadline),
              "");
}

// A host that serialises its work on a handler thread: the callback of an
// operation hands the handler the cancel of the same device and waits for it.
// Meanwhile, with closeWithNoDevice, a third host thread closes without a
// device. The close must not hold the handler's cancel off while it waits for
// the operation, nor the operation wait for the close.
struct HandOffRow {
    const char* label;
    const char* module;
    // Makes the callback the operation notifies run onNotify.
    std::function<void(fingerprint_device_t*, const fp_ext_ops_t*)> setCallback;
    std::function<int(fingerprint_device_t*, const fp_ext_ops_t*)> operation;
    // What the module's close without a device answers.
    int closeWithNoDeviceResult;
};

void PrintTo(const HandOffRow& row, std::ostream* out)
{
    *out << row.label;
}

void runOnEngNotify(const fp_eng_tests_result*)
{
    runOnNotify(nullptr);
}

void setHostCallback(fingerprint_device_t* device, const fp_ext_ops_t*)
{
    device->set_notify(device, runOnNotify);
}

void setEngCallback(fingerprint_device_t*, const fp_ext_ops_t* ops)
{
    ops->set_eng_notify(ops->device, runOnEngNotify);
}

int authenticateOnce(fingerprint_device_t* device, const fp_ext_ops_t*)
{
    return device->authenticate(device, 1, 1);
}

int startEngTest(fingerprint_device_t*, const fp_ext_ops_t* ops)
{
    return ops->start_eng_test(ops->device, 1);
}

const HandOffRow kHandOffRows[] = {
    {"brennic_fingerprint_authenticate", "brennic.fingerprint", setHostCallback, authenticateOnce,
     -1},
    {"brennic_fingerprint_start_eng_test", "brennic.fingerprint", setEngCallback, startEngTest, -1},
    {"brennic_fod_authenticate", "brennic.fod", setHostCallback, authenticateOnce, -1},
    {"brennic_fod_start_eng_test", "brennic.fod", setEngCallback, startEngTest, -1},
    {"ostrel_fod_send_command_0", "ostrel.fod", setHostCallback,
     [](fingerprint_device_t* device, const fp_ext_ops_t*) {
         return device->send_command(device, 0);
     },
     -1},
    {"ostrel_fod_start_eng_test", "ostrel.fod", setEngCallback, startEngTest, -1},
    {"fingerprint_start_eng_test", "fingerprint", setEngCallback, startEngTest, 0},
};

std::string handOffFindings(const HandOffRow& row, LoadedModule& module, bool closeWithNoDevice)
{
    Findings findings;
    fingerprint_device_t* device = nullptr;
    if (module.open(&device) != 0)
        return "open failed\n";
    const fp_ext_ops_t* ops = module.extensionRecords().back();
    OtherHostThread closer;
    int handedOffResult = 1;
    onNotify = [&] {
        if (closeWithNoDevice)
            closer.start([&] { return device->common.close(nullptr); });
        std::thread handler([&] { handedOffResult = device->cancel(device); });
        handler.join();
    };
    row.setCallback(device, ops);

    findings.expectResult(row.operation(device, ops), 0, "the operation");
    findings.expectResult(handedOffResult, 0, "the handed-off cancel");
    if (closeWithNoDevice)
        findings.expectResult(closer.join(), row.closeWithNoDeviceResult,
                              "the close without a device");
    findings.expectResult(LoadedModule::close(device), 0, "the device's close");
    return findings.text();
}

class HandOffTest : public testing::TestWithParam<HandOffRow> {
protected:
    std::string findings(bool closeWithNoDevice)
    {
        LoadedModule module(GetParam().module);
        if (!module.record())
            return "module not loaded\n";
        return findingsFromChild(
            [&] { return handOffFindings(GetParam(), module, closeWithNoDevice); });
    }
};

TEST_P(HandOffTest, CallbackWaitingForAnotherThreadsCancelReturns)
{
    EXPECT_EQ(findings(false), "");
}

TEST_P(HandOffTest, CallbackWaitingForAnotherThreadsCancelReturnsWhileAThirdClosesWithNoDevice)
{
    EXPECT_EQ(findings(true), "");
}

INSTANTIATE_TEST_SUITE_P(NotifyingOperations, HandOffTest, testing::ValuesIn(kHandOffRows),
                         [](const auto& info) { return std::string(info.param.label); });

// In "brennic.fingerprint", after a close without a device, a later device
// owns the vendor record; the host closes the older one, left without a
// record, while the later one's callback hands off its cancel. That close
// waits for nothing of the later device.
std::string closeOfDeviceLeftWithoutRecordFindings(LoadedModule& module)
{
    Findings findings;
    fingerprint_device_t* left = nullptr;
    fingerprint_device_t* later = nullptr;
    if (module.open(&left) != 0 || left->common.close(nullptr) != -1 || module.open(&later) != 0)
        return "set-up failed\n";
    OtherHostThread closer;
    int handedOffResult = 1;
    onNotify = [&] {
        closer.start([&] { return LoadedModule::close(left); });
        std::thread handler([&] { handedOffResult = later->cancel(later); });
        handler.join();
    };
    later->set_notify(later, runOnNotify);

    findings.expectResult(later->authenticate(later, 1, 1), 0, "the later authenticate");
    findings.expectResult(handedOffResult, 0, "the handed-off cancel");
    findings.expectResult(closer.join(), 0, "the older device's close");
    findings.expectResult(LoadedModule::close(later), 0, "the later device's close");
    return findings.text();
}

TEST(CloseWithNoDeviceTest, CloseOfTheDeviceLeftWithoutItsRecordHoldsOffNoOtherDevice)
{
    LoadedModule module("brennic.fingerprint");
    ASSERT_NE(module.record(), nullptr);
    EXPECT_EQ(findingsFromChild([&] { return closeOfDeviceLeftWithoutRecordFindings(module); }),
              "");
}

// In "brennic.fingerprint": the handler thread is busy with a close without
// a device when the callback of an operation hands it a cancel. The close
// waits for the operation, which waits for the handler: the close gives up,
// with one line, leaves the vendor record with its device, and the cancel
// runs.
std::string closeGivingUpFindings(LoadedModule& module)
{
    Findings findings;
    fingerprint_device_t* device = nullptr;
    if (module.open(&device) != 0)
        return "open failed\n";
    int closeResult = 0;
    int handedOffResult = 1;
    onNotify = [&] {
        std::thread handler([&] {
            closeResult = device->common.close(nullptr);
            handedOffResult = device->cancel(device);
        });
        handler.join();
    };
    device->set_notify(device, runOnNotify);
    module.log.clear();

    findings.expectResult(device->authenticate(device, 1, 1), 0, "authenticate");
    findings.expectResult(closeResult, -EBUSY, "the close without a device");
    findings.expect(linesLogged(module, "FingerprintHal", kVendorRecordKeptLine) == 1,
                    "not one line for the close that gave up");
    findings.expect(!module.log.contains("FingerprintHal", "no device"),
                    "the close that gave up logged \"no device\"");
    findings.expectResult(handedOffResult, 0, "the handed-off cancel");
    findings.expectResult(device->cancel(device), 0, "cancel once the close gave up");
    findings.expectResult(LoadedModule::close(device), 0, "the device's close");
    const auto functions = calledFunctions(fpsim::calls());
    findings.expect(std::count(functions.begin(), functions.end(), "jx_hal_close") == 1,
                    "the vendor record was not released once, by the device's close");
    return findings.text();
}

TEST(CloseWithNoDeviceTest, GivesUpWhenTheOperationInFlightWaitsForItsOwnThread)
{
    constexpr auto kLongerThanTheCloseWaits = std::chrono::seconds(6);
    LoadedModule module("brennic.fingerprint");
    ASSERT_NE(module.record(), nullptr);
    EXPECT_EQ(findingsFromChild([&] { return closeGivingUpFindings(module); },
                                kLongerThanTheCloseWaits),
              "");
}

// In the modules that keep several devices open at once: two host threads
// each run an operation of their own device, whose callback closes the
// other's device. Were the closes to wait for the operation in flight, each
// would wait for the other for ever.
struct CrossClosingModule {
    const char* id;
    const char* logTag;
};

void PrintTo(const CrossClosingModule& row, std::ostream* out)
{
    *out << row.id;
}

const CrossClosingModule kCrossClosingModules[] = {
    {"ostrel.fod", "fingerprint"},
    {"fingerprint", "yq_fingerprint_hal"},
};

// The device the callback on this thread closes, and what its close answered.
thread_local fingerprint_device_t* crossCloseTarget = nullptr;
thread_local int crossCloseResult = 0;
std::atomic<int> callbacksEntered{0};

// Closes once both threads are inside their operations.
void closeTheOtherDevice(const fp_eng_tests_result*)
{
    ++callbacksEntered;
    eventually([] { return callbacksEntered.load() == 2; });
    crossCloseResult = LoadedModule::close(crossCloseTarget);
}

std::string crossCloseFindings(const CrossClosingModule& row, LoadedModule& module)
{
    Findings findings;
    fingerprint_device_t* devices[2] = {};
    if (module.open(&devices[0]) != 0 || module.open(&devices[1]) != 0)
        return "open failed\n";
    const auto records = module.extensionRecords();
    const fp_ext_ops_t* ops[2] = {records[records.size() - 2], records.back()};
    ops[0]->set_eng_notify(ops[0]->device, closeTheOtherDevice);
    module.log.clear();

    int operationResults[2] = {};
    int closeResults[2] = {};
    auto host = [&](int own) {
        crossCloseTarget = devices[1 - own];
        operationResults[own] = ops[own]->start_eng_test(ops[own]->device, 1);
        closeResults[own] = crossCloseResult;
    };
    std::thread first(host, 0), second(host, 1);
    first.join();
    second.join();

    findings.expect(linesLogged(module, row.logTag, kCloseRefusedLine) == 2,
                    "not one refusal line for each close");
    for (int own : {0, 1}) {
        const std::string which = own ? "the second" : "the first";
        findings.expectResult(operationResults[own], 0, which + " operation");
        findings.expectResult(closeResults[own], -EBUSY, which + " callback's close");
        findings.expect(callEveryExtensionOperation(*ops[own]) == std::set<int>{0},
                        which + " device stopped working");
        findings.expectResult(LoadedModule::close(devices[own]), 0, which + " device's close");
    }
    return findings.text();
}

class CrossCloseTest : public testing::TestWithParam<CrossClosingModule> {};

TEST_P(CrossCloseTest, CallbacksClosingEachOthersDeviceAreRefused)
{
    LoadedModule module(GetParam().id);
    ASSERT_NE(module.record(), nullptr);
    EXPECT_EQ(findingsFromChild([&] { return crossCloseFindings(GetParam(), module); }), "");
}

INSTANTIATE_TEST_SUITE_P(SeveralOpenDevices, CrossCloseTest, testing::ValuesIn(kCrossClosingModules),
                         [](const auto& info) { return testNameOf(info.param.id); });

// How an event of the sensor reaches the host's notify function in each
// module: through an operation, or on a vendor thread of its own.
struct NotifyingModule {
    const char* id;
    std::function<void(fingerprint_device_t*)> notify;
};

void PrintTo(const NotifyingModule& row, std::ostream* out)
{
    *out << row.id;
}

void authenticate(fingerprint_device_t* device)
{
    device->authenticate(device, 1, 1);
}

const NotifyingModule kNotifyingModules[] = {
    {"ostrel.fod", [](fingerprint_device_t* device) { device->send_command(device, 0); }},
    {"brennic.fingerprint", authenticate},
    {"brennic.fod", authenticate},
    {"fingerprint",
     [](fingerprint_device_t*) { fpsim::yqCallbacks()->on_acquired(fpsim::yqContext(), 1); }},
};

std::atomic<int> firstNotifyCalls{0};
std::atomic<int> secondNotifyCalls{0};

void firstNotify(const fingerprint_msg_t*)
{
    ++firstNotifyCalls;
}

void secondNotify(const fingerprint_msg_t*)
{
    ++secondNotifyCalls;
}

class NotifySetWhileNotifyingTest : public testing::TestWithParam<NotifyingModule> {};

// Two host threads set the notify function over and over while events are
// delivered: each event reaches one of the functions, whole.
TEST_P(NotifySetWhileNotifyingTest, EveryEventReachesOneFunctionSet)
{
    LoadedModule module(GetParam().id);
    ASSERT_NE(module.record(), nullptr);
    fingerprint_device_t* device = nullptr;
    ASSERT_EQ(module.open(&device), 0);
    ASSERT_EQ(device->set_notify(device, firstNotify), 0);
    firstNotifyCalls = 0;
    secondNotifyCalls = 0;
    std::atomic<int> failedSets{0};
    auto setter = [&] {
        for (int round = 0; round < kRounds; ++round) {
            if (device->set_notify(device, round % 2 ? firstNotify : secondNotify) != 0)
                ++failedSets;
        }
    };
    std::thread firstSetter(setter), secondSetter(setter);
    std::thread events([&] {
        for (int round = 0; round < kRounds; ++round)
            GetParam().notify(device);
    });
    firstSetter.join();
    secondSetter.join();
    events.join();

    EXPECT_EQ(failedSets, 0);
    EXPECT_EQ(firstNotifyCalls + secondNotifyCalls, kRounds);
    EXPECT_EQ(LoadedModule::close(device), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, NotifySetWhileNotifyingTest,
                         testing::ValuesIn(kNotifyingModules),
                         [](const auto& info) { return testNameOf(info.param.id); });

class TwoExtensionThreadsTest : public testing::TestWithParam<const char*> {};

// The extension service may call one record from two threads at once.
TEST_P(TwoExtensionThreadsTest, BothSeeTheLiveDevice)
{
    LoadedModule module(GetParam());
    ASSERT_NE(module.record(), nullptr);
    fingerprint_device_t* device = nullptr;
    ASSERT_EQ(module.open(&device), 0);
    const fp_ext_ops_t& ops = *module.extensionRecords().back();
    auto extension = [&] {
        std::set<int> results;
        for (int round = 0; round < kRounds; ++round) {
            for (int result : callEveryExtensionOperation(ops))
                results.insert(result);
        }
        EXPECT_EQ(results, std::set<int>{0});
    };
    std::thread first(extension), second(extension);
    first.join();
    second.join();
    EXPECT_EQ(LoadedModule::close(device), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, TwoExtensionThreadsTest, testing::ValuesIn(kEveryModuleId),
                         [](const auto& info) { return testNameOf(info.param); });

}  // namespace
}  // namespace fingerprint_test
