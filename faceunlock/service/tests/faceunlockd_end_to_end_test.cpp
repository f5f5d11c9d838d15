// Real processes: a hardware service manager, the simulated "faceapp",
// faceunlockd, and this test as the client, calling through the proxy.
#include "connect_flood.h"
#include "program_run.h"
#include "refusal_lines.h"
#include "running_faceapp.h"

#include <hidl/HidlBinderSupport.h>
#include <hidl/testing/ScopedServiceManager.h>
#include <vendor/quorvant/faceunlock/hal/1.0/BpHwFaceUnlockNativeService.h>
#include <vendor/quorvant/faceunlock/hal/1.0/IHwFaceUnlockNativeService.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using ::android::sp;
using ::android::hardware::BpHwBinder;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;
using ::android::hardware::testing::ScopedServiceManager;
using vendor::quorvant::faceunlock::hal::V1_0::BpHwFaceUnlockNativeService;
using vendor::quorvant::faceunlock::hal::V1_0::IFaceUnlockNativeService;

// Fills deterministic test bytes from i*29 + seed + i/640, with the sum reduced modulo 256 by the
// cast. With seed 1, byte 0 is 1, byte 1 is 30, and byte 640 is (18560 + 1 + 1) mod 256 = 130.
// Tests pass different seeds, so data saved by one test differs from another's.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 29 + seed + i / 640);
    return bytes;
}

class FaceunlockdEndToEnd : public ::testing::Test {
protected:
    // The daemon is launched only once the service manager and faceapp (both constructed as
    // members before SetUp) report ready. The client then looks up "default" through that manager;
    // a null result fails the test here.
    void SetUp() override
    {
        ASSERT_TRUE(manager_.ready());
        ASSERT_TRUE(faceApp_.ready());
        daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{FACEUNLOCKD_PROGRAM});
        service_ = IFaceUnlockNativeService::getService("default");
        ASSERT_NE(service_, nullptr);
    }

    // The frame arrives only through the callback, which copies it out. If the callback never
    // runs, or the daemon has nothing stored, the result is empty; the tests rely on that empty
    // result after a clear or close.
    std::vector<uint8_t> getFrame(uint64_t handle, uint32_t slot, uint32_t width, uint32_t height)
    {
        std::vector<uint8_t> frame;
        auto status = service_->getFaceFrameFromTEE(handle, slot, width, height, 0,
                                                    [&](const hidl_vec<uint8_t>& got) { frame = got; });
        EXPECT_TRUE(status.isOk());
        return frame;
    }

    // The daemon's endpoint, abstract and so open to every user.
    std::string daemonEndpoint() const
    {
        // Tests use this endpoint to reach the daemon without the generated proxy or the service
        // manager: raw sockets, another user's proxy, or the flood.
        return ::android::hardware::remoteBinderOf(service_)->remoteBinder()->endpoint();
    }

    // A face frame saved under slot 4 of a new frame handle; the handle.
    uint64_t saveFace(const std::vector<uint8_t>& frame)
    {
        // A zero handle means the open failed. The frame is stored as 640x480, the same size that
        // getFrame later asks for.
        uint64_t frames = service_->openFaceFrameTEE(2, 0);
        EXPECT_NE(frames, 0u);
        EXPECT_TRUE(service_->saveFaceFrameToTEE(frames, 4, hidl_vec<uint8_t>(frame), 640, 480, 0));
        return frames;
    }

    double compareZq(uint64_t handle, const std::vector<uint8_t>& feature)
    {
        // Passes eight zero floats, an empty vector and the counts 8 and 0. The score comes back
        // as a double; 1.0 is expected for an identical feature and NaN once the handle's features
        // are cleared.
        return service_->compareZQFeatureInTEE(handle, hidl_vec<uint8_t>(feature), hidl_vec<float>(8), {}, 8, 0);
    }

    // Members are destroyed in reverse order: the service proxy is dropped first, then the daemon
    // process, then faceapp, then the manager.
    ScopedServiceManager manager_;
    faceapp_test::RunningFaceApp faceApp_;
    std::unique_ptr<ChildProcess> daemon_;
    sp<IFaceUnlockNativeService> service_;
};

TEST_F(FaceunlockdEndToEnd, ClientOpensSavesComparesReadsBackClearsAndCloses)
{
    // The daemon reports version 3 to this client.
    EXPECT_EQ(uint32_t(service_->getVersion()), 3u);

    uint64_t features = service_->openFeatureTEE(2, 0);
    ASSERT_NE(features, 0u);
    std::vector<uint8_t> feature = pattern(512, 1);
    ASSERT_TRUE(service_->saveFeatureToTEE(features, hidl_vec<uint8_t>(feature), 0));
    EXPECT_DOUBLE_EQ(compareZq(features, feature), 1.0);

    uint64_t frames = service_->openFaceFrameTEE(2, 0);
    ASSERT_NE(frames, 0u);
    // 460800 bytes is 640*480*1.5.
    std::vector<uint8_t> frame = pattern(460800, 2);
    ASSERT_TRUE(service_->saveFaceFrameToTEE(frames, 4, hidl_vec<uint8_t>(frame), 640, 480, 0));
    EXPECT_EQ(getFrame(frames, 4, 640, 480), frame);
    // Asking for twice the width and height yields 1280*960*1.5 = 1843200 bytes. Its byte at
    // 1280*960-1 equals the saved frame's byte at 640*480-1.
    std::vector<uint8_t> large = getFrame(frames, 4, 1280, 960);
    ASSERT_EQ(large.size(), 1843200u);
    EXPECT_EQ(large[1280 * 960 - 1], frame[640 * 480 - 1]);

    EXPECT_TRUE(service_->clearFaceFramesFromTEE(frames, 0));
    EXPECT_TRUE(getFrame(frames, 4, 640, 480).empty());
    EXPECT_TRUE(service_->clearFeaturesFromTEE(features, 0));
    // A compare against cleared features gives NaN, not a low score.
    EXPECT_TRUE(std::isnan(compareZq(features, feature)));

    EXPECT_TRUE(service_->closeFeatureTEE(features, 0).isOk());
    EXPECT_TRUE(service_->closeFaceFrameTEE(frames, 0).isOk());
    // After close, the handle is no longer accepted for saving, and reading it gives an empty
    // frame.
    EXPECT_FALSE(service_->saveFeatureToTEE(features, hidl_vec<uint8_t>(feature), 0));
    EXPECT_TRUE(getFrame(frames, 4, 640, 480).empty());
}

TEST_F(FaceunlockdEndToEnd, FppFeaturesTravelTheOtherFormat)
{
    // Opened with 1 rather than the 2 used for the ZQ features, so compares go through
    // compareFppFeatureInTEE.
    uint64_t features = service_->openFeatureTEE(1, 0);
    ASSERT_NE(features, 0u);
    std::vector<uint8_t> feature = pattern(9000, 3);
    ASSERT_TRUE(service_->saveFeatureToTEE(features, hidl_vec<uint8_t>(feature), 0));
    EXPECT_DOUBLE_EQ(double(service_->compareFppFeatureInTEE(features, 0.5f, 0.75f, -2, hidl_vec<uint8_t>(feature), 0)),
                     1.0);
    std::vector<uint8_t> changed = feature;
    // Inverting the first 4096 bytes makes 4096 of the 8192 compared bytes differ, so the expected
    // score is 4096/8192 = 0.5.
    for (size_t i = 0; i < 4096; ++i)
        changed[i] ^= 0xFF;
    // Only the first 8192 bytes are compared.
    EXPECT_DOUBLE_EQ(double(service_->compareFppFeatureInTEE(features, 0, 0, 0, hidl_vec<uint8_t>(changed), 0)), 0.5);
    // Cleared: the last score does not linger for the next compare.
    EXPECT_TRUE(service_->clearFeaturesFromTEE(features, 0));
    // Unlike the ZQ compare's NaN, a cleared Fpp handle scores exactly 0.0.
    EXPECT_EQ(double(service_->compareFppFeatureInTEE(features, 0, 0, 0, hidl_vec<uint8_t>(feature), 0)), 0.0);
    service_->closeFeatureTEE(features, 0);
}

// A clear that never reached faceapp may have left the feature stored: the
// client is told so. Whatever faceapp answers, a clear it received succeeds.
TEST_F(FaceunlockdEndToEnd, AClearThatCannotReachFaceappFails)
{
    // Both values passed as the first argument to openFeatureTEE are checked, and SCOPED_TRACE
    // labels any failure with the value.
    for (uint32_t teeVersion : {1u, 2u}) {
        SCOPED_TRACE(teeVersion);
        uint64_t features = service_->openFeatureTEE(teeVersion, 0);
        ASSERT_NE(features, 0u);
        EXPECT_TRUE(service_->clearFeaturesFromTEE(features, 0));

        // With faceapp killed, the clear cannot be delivered, so the daemon must report false
        // rather than success.
        faceApp_.kill();
        EXPECT_FALSE(service_->clearFeaturesFromTEE(features, 0)) << "faceapp gone";

        ASSERT_TRUE(faceApp_.restart());
        // A fresh handle is opened against the restarted faceapp. The old handle is still closed
        // afterwards so the daemon keeps no entry for it.
        uint64_t renewed = service_->openFeatureTEE(teeVersion, 0);
        ASSERT_NE(renewed, 0u);
        EXPECT_TRUE(service_->clearFeaturesFromTEE(renewed, 0)) << "faceapp back";
        service_->closeFeatureTEE(features, 0);
        service_->closeFeatureTEE(renewed, 0);
    }
}

// A client that dies holding a full share of handles takes them, and their
// sessions in faceapp, with it; the next client opens as many.
TEST_F(FaceunlockdEndToEnd, AClientThatExitsHoldingHandlesLeavesNothingBehind)
{
    // Descriptor counts are taken before the holding client runs. Its handles and their faceapp
    // sessions should bring both processes back to these counts, or fewer, once it exits.
    size_t daemonBefore = faceapp_test::openDescriptors(daemon_->pid());
    size_t appBefore = faceapp_test::openDescriptors(faceApp_.pid());
    int status = std::system(HOLDING_CLIENT_PROGRAM);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the client opened its 32 handles";
    // At most as many as before: a connection of the fixture's may have been
    // closing when they were counted.
    EXPECT_TRUE(eventually([&] { return faceapp_test::openDescriptors(daemon_->pid()) <= daemonBefore; }))
        << faceapp_test::openDescriptors(daemon_->pid()) << " descriptors in faceunlockd, " << daemonBefore << " before";
    EXPECT_TRUE(eventually([&] { return faceapp_test::openDescriptors(faceApp_.pid()) <= appBefore; }))
        << faceapp_test::openDescriptors(faceApp_.pid()) << " descriptors in faceapp, " << appBefore << " before";

    // The fixture's client then opens the same 32 handles; any zero would show the dead client's
    // share was still counted.
    std::vector<uint64_t> handles;
    for (int i = 0; i < 32; ++i)
        handles.push_back(service_->openFeatureTEE(2, 0));
    EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);
    for (uint64_t handle : handles)
        service_->closeFeatureTEE(handle, 0);
}

TEST_F(FaceunlockdEndToEnd, AnotherUserCannotOpenAHandleNorReadTheSavedFace)
{
    // Switching to another uid in the child needs root, so the test is skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a client as another user";
    const std::vector<uint8_t> face = pattern(460800, 4);
    const uint64_t frames = saveFace(face);
    const std::string endpoint = daemonEndpoint();

    // 0: refused; 1: it read the face.
    int status = run_in_child([&] {
        if (!become_user(65534))
            return 2;
        // The proxy is built straight on the daemon's endpoint, not through getService.
        sp<IFaceUnlockNativeService> other = new BpHwFaceUnlockNativeService(new BpHwBinder(endpoint));
        auto opened = other->openFaceFrameTEE(2, 0);
        // A refused connection shows up as a failed transport status on the first call.
        if (!opened.isOk())
            return 0;
        std::vector<uint8_t> read;
        other->getFaceFrameFromTEE(opened, 4, 640, 480, 0, [&](const hidl_vec<uint8_t>& got) { read = got; });
        return read == face ? 1 : 3;
    });
    EXPECT_EQ(status, 0);
    // The owner still reads its face intact after the other user's attempt.
    EXPECT_EQ(getFrame(frames, 4, 640, 480), face);
}

// The request goes out, then the end of the client's input: the reply still
// arrives whole, then the daemon closes.
TEST_F(FaceunlockdEndToEnd, AClientThatHalfClosesGetsItsWholeReply)
{
    namespace hal = vendor::quorvant::faceunlock::hal::V1_0;
    const std::vector<uint8_t> face = pattern(460800, 5);
    const uint64_t frames = saveFace(face);
    Parcel request;
    request.writeInterfaceToken(IFaceUnlockNativeService::descriptor);
    // Arguments follow the order that getFrame passes: handle, slot, width, height, then 0.
    request.writeUint64(frames);
    for (uint32_t argument : {4u, 640u, 480u, 0u})
        request.writeUint32(argument);
    const std::vector<uint8_t> sent = ::android::hardware::encodeFrame(hal::kGetFaceFrameFromTEE, 0, request);

    const int socket = ::android::hardware::connectToEndpoint(daemonEndpoint());
    ASSERT_GE(socket, 0);
    ASSERT_EQ(::android::hardware::writeFully(socket, sent.data(), sent.size()), ::android::OK);
    // Shutting down only the write side sends end-of-input while the reply can still be read.
    ASSERT_EQ(shutdown(socket, SHUT_WR), 0);
    // This read returns only when the daemon closes the connection, so a daemon that never closes
    // would hang the test here.
    const std::string received = read_until_closed(socket);
    close(socket);

    // The received bytes are the 460800-byte frame plus 128 bytes for framing, status and vector
    // header.
    ASSERT_EQ(received.size(), 460928u);
    // status starts nonzero so that a decode which leaves it unset fails the check below.
    uint32_t status = 1, flags = 0;
    Parcel reply;
    ::android::hardware::Status callStatus;
    const hidl_vec<uint8_t>* read = nullptr;
    ASSERT_EQ(::android::hardware::decodeFrame(reinterpret_cast<const uint8_t*>(received.data()), received.size(),
                                               &status, &flags, &reply),
              ::android::OK);
    EXPECT_EQ(status, 0u);
    // The reply holds the call's Status first, then the frame vector.
    ASSERT_EQ(readFromParcel(callStatus, reply), ::android::OK);
    EXPECT_TRUE(callStatus.isOk());
    ASSERT_EQ(::android::hardware::readVector(&read, reply), ::android::OK);
    EXPECT_EQ(std::vector<uint8_t>(read->begin(), read->end()), face);
}

class FaceunlockdStop : public ::testing::TestWithParam<StopSignalCase> {};

// Stopped shortly after another user's flood, before the count of refusals
// is due: it ends cleanly and its log still accounts for every refusal. A
// stop signal ignored when it started stays ignored, and it serves on.
TEST_P(FaceunlockdStop, AfterAFloodItEndsCleanlyHavingLoggedEveryRefusal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to flood as another user";
    const StopSignalCase& stopCase = GetParam();
    // This test starts its own manager and daemon rather than using the fixture, so the stop
    // signal reaches a daemon it controls.
    ScopedServiceManager manager;
    ASSERT_TRUE(manager.ready());
    ProgramRun daemon({FACEUNLOCKD_PROGRAM}, stopCase.ignored());
    sp<IFaceUnlockNativeService> service = IFaceUnlockNativeService::getService("default");
    ASSERT_NE(service, nullptr);
    const std::string endpoint = ::android::hardware::remoteBinderOf(service)->remoteBinder()->endpoint();
    // Each flooder connects 1000 times and waits for the daemon to close each connection. Every
    // connect is refused as uid 65534.
    ConnectFlood::Plan plan;
    plan.connectsEach = 1000;
    plan.waitForClose = true;
    ConnectFlood flood([&] { return ::android::hardware::connectToEndpoint(endpoint); }, plan);
    ASSERT_TRUE(flood.finish());
    // The stop arrives 300ms after the flood, which the test relies on being before the daemon's
    // periodic refusal count is logged.
    std::this_thread::sleep_for(300ms);

    // A signal ignored at start is sent first. The daemon must still be running and answering
    // calls 300ms later.
    if (stopCase.ignoredAtStart) {
        ASSERT_EQ(kill(daemon.pid(), stopCase.signal), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(daemon.running());
        EXPECT_EQ(uint32_t(service->getVersion()), 3u);
    }
    // The ending signal must give exit status 0.
    EXPECT_EQ(daemon.stop(stopCase.endingSignal()), 0);
    const std::vector<std::string> lines = local_socket_test::linesOf(daemon.errors());
    // Every refused connect must be counted somewhere in the log.
    EXPECT_EQ(local_socket_test::refusalsAccountedFor(lines, "Refused a connection of uid 65534"), flood.connects());
    // With at least 1000 refusals, fewer than 100 lines means refusals are logged in aggregate,
    // not one line each.
    EXPECT_LT(lines.size(), 100u);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.find("Exit") != std::string::npos; }),
              lines.end());
}

// Each instance is named by its case's name field.
INSTANTIATE_TEST_SUITE_P(Signals, FaceunlockdStop, ::testing::ValuesIn(kStopSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaceunlockdStart, EndsWithOneWithoutAServiceManager)
{
    // The service-manager socket path points nowhere, the daemon's stderr is discarded, and the
    // variable is unset again before the assertions so a failure cannot leak it to later tests.
    setenv("HW_SERVICE_MANAGER_SOCKET", "/nonexistent/hw_service_manager", 1);
    int status = std::system(FACEUNLOCKD_PROGRAM " 2>/dev/null");
    unsetenv("HW_SERVICE_MANAGER_SOCKET");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
