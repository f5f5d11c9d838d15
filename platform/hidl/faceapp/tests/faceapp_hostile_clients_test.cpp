// The faceapp process against clients that stall, lie about their buffer or
// hold too much: a well-behaved client is served meanwhile, and every
// descriptor faceapp took for them is given back.
#include "QSEEComAPI.h"
#include "child_process.h"
#include "face_app_server.h"
#include "qseecom_wire.h"
#include "running_faceapp.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kBufferSize = 4096;
constexpr unsigned kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// A shared buffer as a client makes it: `size` bytes, with `seals` set.
int sharedBuffer(uint32_t size, unsigned seals)
{
    int fd = memfd_create("hostile-sbuffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, size) != 0 || (seals && fcntl(fd, F_ADD_SEALS, seals) != 0))
        ADD_FAILURE() << "cannot make a shared buffer";
    return fd;
}

// A command that writes only its own response: ZQ compare areas over zeros.
const qseecom_wire::Command kHarmlessCommand{0, 64, 64, 64};

// One hostile connection and whatever it holds.
struct HostileClient {
    HostileClient() = default;
    HostileClient(const HostileClient&) = delete;
    HostileClient& operator=(const HostileClient&) = delete;
    ~HostileClient()
    {
        for (int fd : descriptors)
            close(fd);
    }

    int connectToFaceApp()
    {
        sockaddr_un address;
        qseecom_wire::unixAddress(qseecom_wire::socketPath("faceapp"), &address);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        descriptors.push_back(fd);
        socket = fd;
        return fd;
    }

    // The first `bytes` bytes of a hello announcing `bufferSize`, with
    // `memFd` beside them unless it is -1.
    bool sendHello(int memFd, uint32_t bufferSize = kBufferSize, size_t bytes = sizeof(qseecom_wire::Hello))
    {
        qseecom_wire::Hello hello{};
        hello.bufferSize = bufferSize;
        strcpy(hello.path, "/vendor/firmware_mnt/image");
        strcpy(hello.appName, "faceapp");
        qseecom_wire::HelloMessage message(&hello);
        message.part.iov_len = bytes;
        if (memFd >= 0) {
            cmsghdr* header = CMSG_FIRSTHDR(&message.header);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(header), &memFd, sizeof(int));
        } else {
            message.header.msg_control = nullptr;
            message.header.msg_controllen = 0;
        }
        return sendmsg(socket, &message.header, MSG_NOSIGNAL) == ssize_t(bytes);
    }

    // faceapp's answer to a hello or command; nullopt when none comes.
    std::optional<int32_t> answer()
    {
        pollfd watched{socket, POLLIN, 0};
        int32_t value;
        if (poll(&watched, 1, 2000) != 1 || recv(socket, &value, sizeof(value), MSG_WAITALL) != sizeof(value))
            return std::nullopt;
        return value;
    }

    // A whole session: sealed buffer, hello, accepted.
    bool startSession()
    {
        connectToFaceApp();
        int memFd = sharedBuffer(kBufferSize, kSizeSeals);
        descriptors.push_back(memFd);
        return sendHello(memFd) && answer() == 0;
    }

    bool sendBytes(const void* data, size_t size)
    {
        return send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(size);
    }

    // True once faceapp has closed its end of `socket` (answers it sent
    // before are read and thrown away).
    bool droppedByFaceApp()
    {
        return eventually(
            [&] {
                char bytes[4096];
                ssize_t got;
                while ((got = recv(socket, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0) {
                }
                return got == 0 || errno != EAGAIN;
            },
            3s);
    }

    // Sends harmless commands, without reading their answers, until faceapp
    // can no longer hand every answer over and keeps some waiting; how many
    // were sent.
    size_t sendUntilAnswersWait()
    {
        size_t sent = 0;
        auto everyAnswerArrived = [&] {
            int arrived = 0;
            return ioctl(socket, FIONREAD, &arrived) == 0 && size_t(arrived) == sent * sizeof(int32_t);
        };
        while (sent < 100000 && eventually(everyAnswerArrived, 200ms)) {
            for (int i = 0; i < 16; ++i)
                sent += sendBytes(&kHarmlessCommand, sizeof(kHarmlessCommand));
        }
        return sent;
    }

    // True once faceapp has closed its end of `socket`, with nothing read.
    bool hungUpOnUnread()
    {
        return eventually(
            [&] {
                pollfd watched{socket, POLLRDHUP, 0};
                return poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP);
            },
            3s);
    }

    std::vector<int> descriptors;
    int socket = -1;
};

class FaceAppHostileClients : public ::testing::Test {
protected:
    // Start, one command and shutdown through the client library, done within
    // a second. The call runs aside so that a stalled faceapp fails the test
    // instead of hanging it; it ends when faceapp does.
    bool wellBehavedClientServed()
    {
        pending_.push_back(std::async(std::launch::async, [] {
            QSEECom_handle* connection = nullptr;
            if (QSEECom_start_app(&connection, "/vendor/firmware_mnt/image", "faceapp", kBufferSize) != 0)
                return false;
            unsigned char* buffer = connection->ion_sbuffer;
            int sent = QSEECom_send_cmd(connection, buffer, 64, buffer + 64, 64);
            return QSEECom_shutdown_app(&connection) == 0 && sent == 0;
        }));
        return pending_.back().wait_for(1s) == std::future_status::ready && pending_.back().get();
    }

    // faceapp's descriptor count once it has stayed put for 100 ms.
    size_t settledDescriptors(pid_t pid)
    {
        size_t count = faceapp_test::openDescriptors(pid);
        for (;;) {
            std::this_thread::sleep_for(100ms);
            size_t now = faceapp_test::openDescriptors(pid);
            if (now == count)
                return count;
            count = now;
        }
    }

    // Declared before the application: these wait for calls that only end
    // once faceapp has gone.
    std::vector<std::future<bool>> pending_;
};

TEST_F(FaceAppHostileClients, OthersAreServedAndDescriptorsComeBack)
{
    struct Case {
        const char* what;
        std::function<void(HostileClient&)> act;
        bool dropped;  // faceapp ends the connection on its own
    };
    const Case cases[] = {
        {"partial hello", [](HostileClient& c) {
             c.connectToFaceApp();
             c.sendHello(-1, kBufferSize, 20);
         }, true},
        {"silent", [](HostileClient& c) { c.connectToFaceApp(); }, true},
        {"partial command",
         [](HostileClient& c) {
             ASSERT_TRUE(c.startSession());
             c.sendBytes(&kHarmlessCommand, 8);
         }, true},
        {"drip-fed command",
         [](HostileClient& c) {
             ASSERT_TRUE(c.startSession());
             for (size_t i = 0; i < 5; ++i) {
                 c.sendBytes(reinterpret_cast<const char*>(&kHarmlessCommand) + i, 1);
                 std::this_thread::sleep_for(100ms);
             }
         },
         true},
        {"never reads its answers",
         [](HostileClient& c) {
             ASSERT_TRUE(c.startSession());
             // Commands as fast as faceapp takes them, until it stops taking them.
             pollfd writable{c.socket, POLLOUT, 0};
             for (int i = 0; i < 1000000 && poll(&writable, 1, 200) == 1 && (writable.revents & POLLOUT); ++i) {
                 if (send(c.socket, &kHarmlessCommand, sizeof(kHarmlessCommand), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                     errno != EAGAIN)
                     break;
             }
         },
         true},
        {"ends its input and never reads the answers waiting for it",
         [](HostileClient& c) {
             ASSERT_TRUE(c.startSession());
             c.sendUntilAnswersWait();
             shutdown(c.socket, SHUT_WR);
             EXPECT_TRUE(c.hungUpOnUnread());
         },
         true},
        {"short hello with a descriptor",
         [](HostileClient& c) {
             c.connectToFaceApp();
             int memFd = sharedBuffer(kBufferSize, kSizeSeals);
             c.descriptors.push_back(memFd);
             c.sendHello(memFd, kBufferSize, 20);
             shutdown(c.socket, SHUT_WR);
         },
         true},
        {"buffer without seals, shrunk after the hello",
         [](HostileClient& c) {
             c.connectToFaceApp();
             int memFd = sharedBuffer(kBufferSize, 0);
             c.descriptors.push_back(memFd);
             c.sendHello(memFd);
             EXPECT_EQ(c.answer(), -1);
             ftruncate(memFd, 0);
             c.sendBytes(&kHarmlessCommand, sizeof(kHarmlessCommand));
         },
         true},
        {"buffer smaller than announced",
         [](HostileClient& c) {
             c.connectToFaceApp();
             int memFd = sharedBuffer(kBufferSize / 2, kSizeSeals);
             c.descriptors.push_back(memFd);
             c.sendHello(memFd);
             EXPECT_EQ(c.answer(), -1);
         },
         true},
        {"too many sessions",
         [](HostileClient& c) {
             std::vector<int> sessions;
             for (size_t i = 0; i < FaceAppServer::kMaxSessions; ++i) {
                 ASSERT_TRUE(c.startSession()) << i;
                 sessions.push_back(c.socket);
             }
             EXPECT_FALSE(c.startSession()) << "one past the cap";
             // One place freed for the well-behaved client.
             shutdown(sessions.back(), SHUT_RDWR);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        faceapp_test::RunningFaceApp faceApp;
        ASSERT_TRUE(faceApp.ready());
        ASSERT_TRUE(wellBehavedClientServed());
        size_t before = settledDescriptors(faceApp.pid());
        {
            HostileClient hostile;
            c.act(hostile);
            EXPECT_TRUE(wellBehavedClientServed());
            if (c.dropped) {
                EXPECT_TRUE(hostile.droppedByFaceApp());
            }
            EXPECT_TRUE(wellBehavedClientServed());
        }
        EXPECT_TRUE(eventually([&] { return faceapp_test::openDescriptors(faceApp.pid()) == before; }))
            << faceapp_test::openDescriptors(faceApp.pid()) << " descriptors, " << before << " before";
    }
}

// Answers already due when a client ends its input still reach it.
TEST_F(FaceAppHostileClients, AClientThatEndsItsInputGetsEveryAnswer)
{
    faceapp_test::RunningFaceApp faceApp;
    ASSERT_TRUE(faceApp.ready());
    HostileClient client;
    ASSERT_TRUE(client.startSession());
    size_t sent = client.sendUntilAnswersWait();
    int arrived = 0;
    ASSERT_EQ(ioctl(client.socket, FIONREAD, &arrived), 0);
    ASSERT_LT(size_t(arrived), sent * sizeof(int32_t)) << "some answers wait in faceapp";

    shutdown(client.socket, SHUT_WR);
    timeval patience{3, 0};
    setsockopt(client.socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    std::string answers = read_until_closed(client.socket);
    EXPECT_EQ(answers.size(), sent * sizeof(int32_t));
    EXPECT_EQ(answers.find_first_not_of('\0'), std::string::npos) << "every answer 0";
}

// Out of descriptors, faceapp rests between accepts instead of spinning on
// them, and serves the sessions it has meanwhile.
TEST_F(FaceAppHostileClients, OutOfDescriptorsItRestsAndServesItsSessions)
{
    faceapp_test::RunningFaceApp faceApp;
    ASSERT_TRUE(faceApp.ready());
    HostileClient kept;
    ASSERT_TRUE(kept.startSession());
    settledDescriptors(faceApp.pid());

    // No room for one more descriptor, then clients waiting to be accepted.
    rlimit before{};
    ASSERT_EQ(prlimit(faceApp.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    const rlimit full{rlim_t(faceapp_test::lowestFreeDescriptor(faceApp.pid())), before.rlim_max};
    ASSERT_EQ(prlimit(faceApp.pid(), RLIMIT_NOFILE, &full, nullptr), 0);
    HostileClient waiting[4];
    for (HostileClient& client : waiting)
        client.connectToFaceApp();

    const long ticksBefore = cpu_ticks(faceApp.pid());
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(cpu_ticks(faceApp.pid()) - ticksBefore, sysconf(_SC_CLK_TCK) / 10) << "spins at the limit";
    ASSERT_TRUE(kept.sendBytes(&kHarmlessCommand, sizeof(kHarmlessCommand)));
    EXPECT_EQ(kept.answer(), 0) << "its session is served meanwhile";

    ASSERT_EQ(prlimit(faceApp.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    for (HostileClient& client : waiting) {
        int memFd = sharedBuffer(kBufferSize, kSizeSeals);
        client.descriptors.push_back(memFd);
        ASSERT_TRUE(client.sendHello(memFd));
        EXPECT_EQ(client.answer(), 0) << "accepted once descriptors are free again";
    }
}

// A session's buffer must be a memfd sealed at its size, no larger than the
// largest command needs: anything else could shrink under a command (and
// fault faceapp) or make it copy far more than any command uses.
TEST_F(FaceAppHostileClients, HelloBuffersAreCheckedBeforeAnySession)
{
    TempFolder folder;
    struct Case {
        const char* what;
        std::function<int()> buffer;  // the descriptor the hello carries
        uint32_t announced;
        bool accepted;
    };
    const Case cases[] = {
        {"regular file",
         [&] {
             int fd = open((folder.path() + "/buffer").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
             EXPECT_EQ(ftruncate(fd, kBufferSize), 0);
             return fd;
         },
         kBufferSize, false},
        {"pipe",
         [] {
             int ends[2];
             EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
             close(ends[1]);
             return ends[0];
         },
         kBufferSize, false},
        {"socket",
         [] {
             int ends[2];
             EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
             close(ends[1]);
             return ends[0];
         },
         kBufferSize, false},
        {"memfd without seals", [] { return sharedBuffer(kBufferSize, 0); }, kBufferSize, false},
        {"memfd sealed against shrinking only", [] { return sharedBuffer(kBufferSize, F_SEAL_SHRINK); }, kBufferSize,
         false},
        {"memfd sealed against growing only", [] { return sharedBuffer(kBufferSize, F_SEAL_GROW); }, kBufferSize,
         false},
        {"larger than any command needs",
         [] { return sharedBuffer(FaceApp::kMaxBufferSize + 1, kSizeSeals); }, FaceApp::kMaxBufferSize + 1, false},
        {"the largest allowed", [] { return sharedBuffer(FaceApp::kMaxBufferSize, kSizeSeals); },
         FaceApp::kMaxBufferSize, true},
        {"the ZQ client's", [] { return sharedBuffer(819200, kSizeSeals); }, 819200, true},
    };
    faceapp_test::RunningFaceApp faceApp;
    ASSERT_TRUE(faceApp.ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileClient client;
        client.connectToFaceApp();
        int buffer = c.buffer();
        client.descriptors.push_back(buffer);
        ASSERT_TRUE(client.sendHello(buffer, c.announced));
        EXPECT_EQ(client.answer(), c.accepted ? 0 : -1);
        // What a refused buffer would have allowed: shrink it, then command.
        ftruncate(buffer, 0);
        client.sendBytes(&kHarmlessCommand, sizeof(kHarmlessCommand));
        if (c.accepted)
            EXPECT_EQ(client.answer(), 0) << "a command in the session";
        else
            EXPECT_TRUE(client.droppedByFaceApp());
        EXPECT_TRUE(wellBehavedClientServed());
    }
}

}  // namespace
