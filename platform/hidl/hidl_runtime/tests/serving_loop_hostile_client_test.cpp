// The serving side of a process that serves objects, against hostile and
// unlucky clients.
#include "hostile_clients.h"
#include "log_capture.h"
#include "refusal_lines.h"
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

// Every connect of another user is refused at once; the log grows by a few
// lines, not by one a connect, and soon after the flood stops a line counts
// the refusals not logged one by one.
TEST_F(ServingLoopCallersTest, AnotherUsersFloodOfConnectsLeavesAFewLinesThatCountEveryRefusal) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
    constexpr int kConnects = 3000;
    twinbokeh_test::LogCapture log;
    const int flooded = run_in_child([&] {
        if (!become_user(kOtherUser)) return 1;
        for (int i = 0; i < kConnects; ++i) {
            const int socket = ::android::hardware::connectToEndpoint(endpoint);
            if (socket < 0) return 2;
            ::close(socket);
        }
        return 0;
    });
    ASSERT_EQ(flooded, 0);
    EXPECT_TRUE(connect()->ping().isOk());
    const auto refusals = [&] { return log.texts("HidlServiceManagement"); };
    EXPECT_TRUE(eventually([&] {
        return local_socket_test::refusalsAccountedFor(refusals(), "Refused a connection of uid 65534") == kConnects;
    })) << local_socket_test::refusalsAccountedFor(refusals(), "Refused a connection of uid 65534")
        << " refusals accounted for";
    EXPECT_LT(refusals().size(), 100u);
}

}  // namespace
}  // namespace hidl_runtime_test
