// Clients that stall, drip, never read or stay silent, as a table that runs
// against any server of the transport: while each is connected a
// well-behaved client must be served within a second, and once it is gone
// (dropped by the server or closed by itself) the server's descriptors must
// be back where they were.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hidl/testing/ScopedServiceManager.h>
#include <hwbinder/IBinder.h>

namespace hidl_runtime_test {

using namespace std::chrono_literals;

// Descriptors open in process `pid`, or in this process for 0.
inline int openDescriptors(pid_t pid = 0) {
    const std::string folder = pid ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(listing);
    return count - (pid ? 0 : 1);  // the listing's own descriptor
}

// True once the server has closed `socket`, seen without reading from it (a
// read would rescue a server stalled on replies nobody reads).
inline bool closedByServer(int socket, std::chrono::milliseconds within = 5000ms) {
    pollfd closed{socket, POLLRDHUP, 0};
    return ::poll(&closed, 1, int(within.count())) == 1 && (closed.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// One hostile client: its sockets, and a thread for those that act over time.
struct Hostile {
    std::vector<int> sockets;
    std::thread actor;
    std::atomic<bool> stop{false};

    int connect(const std::string& endpoint) {
        const int socket = ::android::hardware::connectToEndpoint(endpoint);
        EXPECT_GE(socket, 0);
        sockets.push_back(socket);
        return socket;
    }
    ~Hostile() { leave(); }
    void leave() {
        stop = true;
        if (actor.joinable()) actor.join();
        for (int socket : sockets) ::close(socket);
        sockets.clear();
    }
};

struct HostileCase {
    const char* name;
    // Starts the client against `endpoint`; `request` is a valid request frame.
    std::function<void(Hostile&, const std::string& endpoint, const std::vector<uint8_t>& request)> start;
    bool droppedByServer;  // else it stays until it leaves
};

// Names the case in test listings.
inline void PrintTo(const HostileCase& hostileCase, std::ostream* out) { *out << hostileCase.name; }

inline void sendAll(int socket, const uint8_t* bytes, size_t length) {
    EXPECT_EQ(::send(socket, bytes, length, MSG_NOSIGNAL), ssize_t(length));
}

// Up to `most` bytes of requests, while the server takes them; the replies
// are left unread.
inline void sendUnread(int socket, const std::vector<uint8_t>& request, size_t most) {
    for (size_t sent = 0; sent < most;) {
        pollfd writable{socket, POLLOUT, 0};
        if (::poll(&writable, 1, 100) <= 0) break;
        const ssize_t got = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if ((got < 0 && errno != EAGAIN) || (got > 0 && size_t(got) < request.size())) break;
        sent += request.size();
    }
}

// The cases every server must withstand.
inline std::vector<HostileCase> commonHostileCases() {
    return {
        {"PartialHeader",
         [](Hostile& client, const std::string& endpoint, const std::vector<uint8_t>& request) {
             sendAll(client.connect(endpoint), request.data(), 10);
         },
         true},
        {"DripFeed",
         [](Hostile& client, const std::string& endpoint, const std::vector<uint8_t>& request) {
             const int socket = client.connect(endpoint);
             client.actor = std::thread([&client, socket, request] {
                 for (size_t at = 0; at + 1 < request.size() && !client.stop; ++at) {
                     if (::send(socket, &request[at], 1, MSG_NOSIGNAL) != 1) return;
                     std::this_thread::sleep_for(50ms);
                 }
             });
         },
         true},
        {"NeverReads",
         [](Hostile& client, const std::string& endpoint, const std::vector<uint8_t>& request) {
             sendUnread(client.connect(endpoint), request, 16 * 1024 * 1024);
         },
         true},
        {"EndsItsInputLeavingRepliesUnread",
         [](Hostile& client, const std::string& endpoint, const std::vector<uint8_t>& request) {
             // More replies than the sockets hold, fewer than overfill the queue.
             const int socket = client.connect(endpoint);
             sendUnread(socket, request, 4 * 1024 * 1024);
             ::shutdown(socket, SHUT_WR);
         },
         true},
        {"Silent", [](Hostile& client, const std::string& endpoint, const std::vector<uint8_t>&) { client.connect(endpoint); },
         false},
        {"HeaderOverTheSizeLimits",
         [](Hostile& client, const std::string& endpoint, const std::vector<uint8_t>&) {
             const uint32_t header[5] = {1, 0, 0xffffffffu, 0, 0};
             sendAll(client.connect(endpoint), reinterpret_cast<const uint8_t*>(header), sizeof header);
         },
         true},
        {"LeavesMidFrame",
         [](Hostile& client, const std::string& endpoint, const std::vector<uint8_t>& request) {
             sendAll(client.connect(endpoint), request.data(), request.size() - 1);
             client.leave();
         },
         false},
    };
}

// The user a client of another user runs as: nobody.
constexpr uid_t kOtherUser = 65534;

// How a call of another user's client went: its child's exit status.
enum OtherUsersCall { kRefused = 0, kAnswered = 1, kNotMade = 2 };

// Starts a child that becomes kOtherUser, sends `request` to `endpoint` and
// exits with the OtherUsersCall it saw.
inline pid_t startOtherUsersCall(const std::string& endpoint, const std::vector<uint8_t>& request) {
    return start_child([&] {
        if (!become_user(kOtherUser)) return kNotMade;
        const int socket = ::android::hardware::connectToEndpoint(endpoint);
        if (socket < 0) return kNotMade;
        const timeval patience{5, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::android::hardware::FrameReader reader;
        std::vector<uint8_t> reply;
        const ::android::status_t err = ::android::hardware::writeFully(socket, request.data(), request.size());
        switch (err == ::android::OK ? reader.next(socket, &reply) : err) {
            case ::android::OK: return kAnswered;
            case ::android::DEAD_OBJECT: return kRefused;
            default: return kNotMade;
        }
    });
}

// Runs one case: `served` must succeed within a second while the hostile
// client is there; `descriptors` must come back to its first value.
inline void expectOthersServedDespite(const HostileCase& hostileCase, const std::string& endpoint,
                                      const std::vector<uint8_t>& request, const std::function<bool()>& served,
                                      const std::function<int()>& descriptors) {
    const int before = descriptors();
    ASSERT_GT(before, 0);
    Hostile client;
    hostileCase.start(client, endpoint, request);

    const auto askedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(served());
    EXPECT_LT(std::chrono::steady_clock::now() - askedAt, 1s);

    if (hostileCase.droppedByServer) {
        for (int socket : client.sockets) EXPECT_TRUE(closedByServer(socket)) << "not dropped";
    }
    client.leave();
    // At most: a connection of the fixture's may have closed meanwhile.
    EXPECT_TRUE(eventually([&] { return descriptors() <= before; }))
        << descriptors() << " descriptors open, " << before << " before";
}

}  // namespace hidl_runtime_test
