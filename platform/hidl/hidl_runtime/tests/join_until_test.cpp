// Joining the serving loop until a stop descriptor becomes readable, where
// the loop already runs on a thread of its own: the join stops it.
#include <poll.h>
#include <sys/eventfd.h>

#include "served_object.h"

namespace hidl_runtime_test {
namespace {

using namespace std::chrono_literals;

// True when a ping sent to `endpoint` is answered within `limit`.
bool answeredWithin(const std::string& endpoint, std::chrono::milliseconds limit) {
    const int socket = ::android::hardware::connectToEndpoint(endpoint);
    if (socket < 0) return false;
    Parcel request;
    request.writeInterfaceToken(IBase::descriptor);
    const std::vector<uint8_t> frame = ::android::hardware::encodeFrame(::android::hidl::base::V1_0::kPingTransaction, 0, request);
    pollfd answer{socket, POLLIN, 0};
    const bool answered = ::android::hardware::writeFully(socket, frame.data(), frame.size()) == ::android::OK &&
                          ::poll(&answer, 1, int(limit.count())) == 1;
    ::close(socket);
    return answered;
}

using JoinUntilTest = ServedObjectTest;

TEST_F(JoinUntilTest, StopsTheLoopThatServesOnItsOwnThread) {
    ASSERT_TRUE(answeredWithin(endpoint, 2000ms));
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stopFd, 0);
    std::thread stopper([stopFd] {
        std::this_thread::sleep_for(100ms);
        const uint64_t one = 1;
        EXPECT_EQ(::write(stopFd, &one, sizeof one), ssize_t(sizeof one));
    });
    ::android::hardware::joinRpcThreadpoolUntil(stopFd);
    stopper.join();
    ::close(stopFd);
    EXPECT_FALSE(answeredWithin(endpoint, 300ms));
}

}  // namespace
}  // namespace hidl_runtime_test
