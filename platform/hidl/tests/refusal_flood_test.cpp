// Floods of refused connections against the programs as they run: each
// writes a few lines, not one a refusal, and by the time it ends those lines
// account for every refusal.
#include "child_process.h"
#include "program_run.h"
#include "qseecom_wire.h"
#include "refusal_lines.h"
#include "temp_folder.h"

#include <hidl/testing/ScopedServiceManager.h>
#include <hwbinder/IBinder.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uid_t kOtherUser = 65534;
constexpr int kConnects = 3000;

// Connects kConnects times, sends `greeting` each time and waits until the
// server has closed the connection; 0 when every connection was made.
int flood(const std::string& endpoint, const std::string& greeting)
{
    for (int i = 0; i < kConnects; ++i) {
        const int socket = ::android::hardware::connectToEndpoint(endpoint);
        if (socket < 0)
            return 1;
        if (!greeting.empty())
            send(socket, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        char answer[16];
        while (recv(socket, answer, sizeof answer, 0) > 0) {
        }
        close(socket);
    }
    return 0;
}

// Ends `run` and checks what it wrote to standard error.
void expectAFewLinesThatCountEveryRefusal(ProgramRun& run, const std::string& refusal)
{
    EXPECT_EQ(run.stop(), 0);
    const std::vector<std::string> lines = local_socket_test::linesOf(run.errors());
    EXPECT_LT(lines.size(), 100u);
    EXPECT_EQ(local_socket_test::refusalsAccountedFor(lines, refusal), uint64_t(kConnects));
}

TEST(RefusalFlood, AnotherUsersConnectsToAManagerOnAnAbstractEndpoint)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    const std::string endpoint = "@twinbokeh-refusal-flood-" + std::to_string(getpid());
    ProgramRun manager({HW_SERVICE_MANAGER_PROGRAM, endpoint});
    ASSERT_TRUE(::android::hardware::testing::waitForListener(endpoint));
    ASSERT_EQ(run_in_child([&] { return become_user(kOtherUser) ? flood(endpoint, "") : 2; }), 0);
    expectAFewLinesThatCountEveryRefusal(manager, "Refused a connection of uid 65534");
}

TEST(RefusalFlood, HellosThatFaceappRefuses)
{
    TempFolder folder;
    ProgramRun faceapp({FACEAPP_PROGRAM, folder.path()});
    const std::string socketPath = qseecom_wire::socketPath("faceapp", folder.path().c_str());
    ASSERT_TRUE(::android::hardware::testing::waitForListener(socketPath));
    qseecom_wire::Hello hello{};
    hello.bufferSize = 4096;
    strcpy(hello.appName, "another application");
    ASSERT_EQ(flood(socketPath, std::string(reinterpret_cast<const char*>(&hello), sizeof hello)), 0);
    expectAFewLinesThatCountEveryRefusal(faceapp, "faceapp: refusing a session: a hello for another application");
}

}  // namespace
