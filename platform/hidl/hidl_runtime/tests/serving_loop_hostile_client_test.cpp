// The serving side of a process that serves objects, against hostile and
// unlucky clients.
#include "hostile_clients.h"
#include "log_capture.h"
#include "served_object.h"

namespace hidl_runtime_test {
namespace {

std::vector<uint8_t> pingRequest() {
    Parcel request;
    request.writeInterfaceToken(IBase::descriptor);
    return ::android::hardware::encodeFrame(::android::hidl::base::V1_0::kPingTransaction, 0, request);
}

class ServingLoopHostileClientTest : public ServedObjectTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ServingLoopHostileClientTest, OthersAreServedAndDescriptorsComeBack) {
    expectOthersServedDespite(
        GetParam(), endpoint, pingRequest(), [&] { return connect()->ping().isOk(); },
        [] { return openDescriptors(); });
}

INSTANTIATE_TEST_SUITE_P(Clients, ServingLoopHostileClientTest, ::testing::ValuesIn(commonHostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using ServingLoopCallersTest = ServedObjectTest;

TEST_F(ServingLoopCallersTest, AnotherUserIsRefusedWithALogLineWhileThisUserIsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
    twinbokeh_test::LogCapture log;
    const pid_t caller = startOtherUsersCall(endpoint, pingRequest());
    EXPECT_EQ(wait_child(caller), kRefused);
    EXPECT_TRUE(log.contains("HidlServiceManagement", "Refused a connection of uid 65534, pid " +
                                                          std::to_string(caller) + ": not this server's user"));
    EXPECT_TRUE(connect()->ping().isOk());
}

}  // namespace
}  // namespace hidl_runtime_test
