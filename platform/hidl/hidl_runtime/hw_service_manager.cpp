// The hardware service manager: maps (interface descriptor, instance name) to
// the endpoint that serves it. A name belongs to the connection that added it
// and is dropped when that connection closes (its process has gone); another
// live process cannot take it over. Usage: hw_service_manager [socket path]
// (default: $HW_SERVICE_MANAGER_SOCKET, else /run/hw_service_manager/socket for
// root and /tmp/hw_service_manager-<uid>/socket for any other user). Ends on
// SIGTERM or SIGINT, unless ignored when it starts.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IBinder.h>
#include <local_socket.h>
#include <log/log.h>
#include <stop_signals.h>

#include "FrameServer.h"
#include "ServiceManagerProtocol.h"

using namespace android;
using namespace android::hardware;
namespace protocol = android::hardware::manager_protocol;

namespace {

using Name = std::pair<std::string, std::string>;  // descriptor, instance

// Enough for any process's own interest in registrations, and for the
// services it offers; what is beyond them only grows the manager.
constexpr size_t kMaxWatchesPerConnection = 256;
constexpr size_t kMaxRegistrationsPerConnection = 256;
// Descriptors, instance names and endpoints alike. The longest the system
// uses is the face unlock service's descriptor, 60 bytes, and an endpoint
// must fit a socket address, 107: 256 leaves room.
constexpr size_t kMaxNameBytes = 256;
// A watcher whose backlog is full (anyone can fill it with connects) is not
// gone: its notices wait, tried again after a growing rest, and are given up
// only when none has gone out for kNoticesWaitAtMost.
constexpr std::chrono::milliseconds kFirstNoticeRetry{5};
constexpr std::chrono::milliseconds kLongestNoticeRest{100};
constexpr std::chrono::seconds kNoticesWaitAtMost{10};
// Far beyond what one watcher's registrations give it; what is beyond only
// grows the manager.
constexpr size_t kMaxWaitingNotices = 64;

// A limit a connection has met; each is logged once per connection.
enum Limit : unsigned {
    kWatchLimit = 1,
    kRegistrationLimit = 2,
    kNameLimit = 4,
};

// What one connection holds.
struct Share {
    size_t registrations = 0;
    size_t watches = 0;
    unsigned limitsLogged = 0;
};

struct Registration {
    std::string endpoint;
    uint64_t owner;  // connection
    pid_t ownerPid;
};

struct Watch {
    Name name;
    std::string endpoint;
    uint64_t owner;  // connection
};

struct Notice {
    Name name;
    bool preexisting;
    bool operator==(const Notice& other) const { return name == other.name && preexisting == other.preexisting; }
};

// Notices for one watcher that found no room yet, oldest first.
struct WaitingNotices {
    std::deque<Notice> notices;
    FrameServer::Clock::time_point retryAt;
    FrameServer::Clock::duration rest;
    FrameServer::Clock::time_point giveUpAt;
    bool overflowLogged = false;
};

enum class Reached { kYes, kNoRoom, kGone };

class ServiceManager : private FrameServer {
public:
    explicit ServiceManager(int listenSocket) : FrameServer(kTag) { addListener(listenSocket); }
    // Serves until `stopFd` becomes readable.
    void run(int stopFd) {
        while (serveOnce({stopFd}) != stopFd) {
        }
    }

private:
    static constexpr const char* kTag = "hw_service_manager";

    bool onAccepted(uint64_t, int) override { return true; }
    void onFrame(uint64_t connection, const uint8_t* frame, size_t length) override;
    void onClosed(uint64_t connection) override { dropOwner(connection); }
    void onNoticeDone(uint64_t notice, bool delivered) override;
    Clock::time_point onTurn(Clock::time_point now) override;

    status_t handle(uint32_t code, const Parcel& request, uint64_t connection, Parcel* reply);
    // Sends the notice after any still waiting for the watcher; false when
    // the watcher is gone.
    bool notify(const Watch& watch, bool preexisting);
    Reached send(const std::string& endpoint, const Notice& notice);
    void waitForRoom(const std::string& endpoint, const Notice& notice);
    // Sends what waits for `endpoint` while there is room; false when the
    // watcher is gone.
    bool sendWaiting(const std::string& endpoint, WaitingNotices& waiting, Clock::time_point now);
    void dropWatcher(const std::string& endpoint);
    void dropOwner(uint64_t connection);
    // A closed connection whose end the loop has not reached yet counts as gone.
    bool connectionAlive(uint64_t connection) const;
    // Logs the refusal the first time `connection` meets `limit`.
    void refuseOnce(uint64_t connection, Limit limit, const char* what, size_t most);
    bool withinNameLimit(uint64_t connection, std::initializer_list<const char*> names);

    std::map<Name, Registration> mNames;
    std::vector<Watch> mWatches;
    std::map<uint64_t, Share> mShares;               // by owner
    std::map<uint64_t, std::string> mNoticeTargets;  // endpoint, by notice connection
    std::map<std::string, WaitingNotices> mWaiting;  // by endpoint
};

pid_t peerPid(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 ? credentials.pid : -1;
}

bool ServiceManager::connectionAlive(uint64_t connection) const {
    const int socket = socketOf(connection);
    char byte;
    return socket >= 0 && ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

void ServiceManager::refuseOnce(uint64_t connection, Limit limit, const char* what, size_t most) {
    unsigned& logged = mShares[connection].limitsLogged;
    if (logged & limit) return;
    logged |= limit;
    __android_log_print(ANDROID_LOG_WARN, kTag, "Refusing %s from connection %" PRIu64 " (limit %zu)", what, connection,
                        most);
}

bool ServiceManager::withinNameLimit(uint64_t connection, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (::strnlen(name, kMaxNameBytes + 1) <= kMaxNameBytes) continue;
        refuseOnce(connection, kNameLimit, "long names", kMaxNameBytes);
        return false;
    }
    return true;
}

void ServiceManager::onFrame(uint64_t connection, const uint8_t* frame, size_t length) {
    uint32_t code = 0;
    uint32_t flags = 0;
    Parcel request;
    status_t err = decodeFrame(frame, length, &code, &flags, &request);
    Parcel answer;
    const Parcel nothing;
    if (err == OK) err = handle(code, request, connection, &answer);
    reply(connection, encodeFrame(uint32_t(err), 0, err == OK ? answer : nothing));
}

status_t ServiceManager::handle(uint32_t code, const Parcel& request, uint64_t connection, Parcel* reply) {
    if (!request.enforceInterface(protocol::kToken)) return BAD_TYPE;
    const char* descriptor = request.readCString();
    const char* instance = request.readCString();
    if (!descriptor || !instance || !withinNameLimit(connection, {descriptor, instance})) return BAD_VALUE;
    const Name name{descriptor, instance};
    switch (code) {
        case protocol::kAdd: {
            const char* endpoint = request.readCString();
            if (!endpoint || !*endpoint || !withinNameLimit(connection, {endpoint})) return BAD_VALUE;
            const pid_t pid = peerPid(socketOf(connection));
            auto held = mNames.find(name);
            if (held != mNames.end() && !connectionAlive(held->second.owner)) dropOwner(held->second.owner);
            held = mNames.find(name);
            // Taking a name over from another connection of the same process
            // moves it to this connection's share.
            const bool joinsShare = held == mNames.end() || held->second.owner != connection;
            Share& share = mShares[connection];
            bool refused = held != mNames.end() && held->second.ownerPid != pid;
            if (!refused && joinsShare && share.registrations >= kMaxRegistrationsPerConnection) {
                refused = true;
                refuseOnce(connection, kRegistrationLimit, "registrations", kMaxRegistrationsPerConnection);
            }
            writeToParcel(Status::ok(), reply);
            reply->writeBool(!refused);
            if (refused) return OK;
            if (joinsShare) {
                if (held != mNames.end()) --mShares[held->second.owner].registrations;
                ++share.registrations;
            }
            mNames[name] = Registration{endpoint, connection, pid};
            std::vector<std::string> unreachable;
            for (const Watch& watch : mWatches)
                if (watch.name == name && !notify(watch, false)) unreachable.push_back(watch.endpoint);
            for (const std::string& watcher : unreachable) dropWatcher(watcher);
            return OK;
        }
        case protocol::kGet: {
            auto held = mNames.find(name);
            writeToParcel(Status::ok(), reply);
            return reply->writeCString(held == mNames.end() ? "" : held->second.endpoint.c_str());
        }
        case protocol::kRegisterForNotifications: {
            const char* endpoint = request.readCString();
            if (!endpoint || !*endpoint || !withinNameLimit(connection, {endpoint})) return BAD_VALUE;
            writeToParcel(Status::ok(), reply);
            size_t& count = mShares[connection].watches;
            if (count >= kMaxWatchesPerConnection) {
                refuseOnce(connection, kWatchLimit, "watches", kMaxWatchesPerConnection);
                return reply->writeBool(false);
            }
            ++count;
            mWatches.push_back(Watch{name, endpoint, connection});
            reply->writeBool(true);
            if (mNames.count(name) && !notify(mWatches.back(), true)) dropWatcher(endpoint);
            return OK;
        }
    }
    return UNKNOWN_TRANSACTION;
}

bool ServiceManager::notify(const Watch& watch, bool preexisting) {
    const Notice notice{watch.name, preexisting};
    if (mWaiting.count(watch.endpoint)) {
        waitForRoom(watch.endpoint, notice);
        return true;
    }
    switch (send(watch.endpoint, notice)) {
        case Reached::kYes: return true;
        case Reached::kNoRoom: waitForRoom(watch.endpoint, notice); return true;
        case Reached::kGone: return false;
    }
    return false;
}

Reached ServiceManager::send(const std::string& endpoint, const Notice& notice) {
    const int socket = connectToEndpointWithoutWaiting(endpoint);
    if (socket < 0) {
        // Room the watcher's backlog or this process lacks for now.
        const bool noRoom = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EMFILE ||
                            errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        return noRoom ? Reached::kNoRoom : Reached::kGone;
    }
    Parcel frame;
    frame.writeInterfaceToken(hidl::manager::V1_0::IServiceNotification::descriptor);
    frame.writeCString(notice.name.first.c_str());
    frame.writeCString(notice.name.second.c_str());
    frame.writeBool(notice.preexisting);
    const uint64_t sending = sendThenClose(socket, encodeFrame(protocol::kOnRegistration, IBinder::FLAG_ONEWAY, frame));
    mNoticeTargets[sending] = endpoint;
    return Reached::kYes;
}

void ServiceManager::waitForRoom(const std::string& endpoint, const Notice& notice) {
    auto [entry, added] = mWaiting.try_emplace(endpoint);
    WaitingNotices& waiting = entry->second;
    if (added) {
        const Clock::time_point now = Clock::now();
        waiting.rest = kFirstNoticeRetry;
        waiting.retryAt = now + waiting.rest;
        waiting.giveUpAt = now + kNoticesWaitAtMost;
    }
    // A notice already waiting says all this one would.
    for (const Notice& queued : waiting.notices)
        if (queued == notice) return;
    if (waiting.notices.size() < kMaxWaitingNotices) {
        waiting.notices.push_back(notice);
        return;
    }
    if (!waiting.overflowLogged)
        __android_log_print(ANDROID_LOG_WARN, kTag, "Dropped notices to the watcher at %s: %zu already wait for room",
                            endpoint.c_str(), kMaxWaitingNotices);
    waiting.overflowLogged = true;
}

bool ServiceManager::sendWaiting(const std::string& endpoint, WaitingNotices& waiting, Clock::time_point now) {
    while (!waiting.notices.empty()) {
        switch (send(endpoint, waiting.notices.front())) {
            case Reached::kYes:
                waiting.notices.pop_front();
                waiting.rest = kFirstNoticeRetry;
                waiting.giveUpAt = now + kNoticesWaitAtMost;
                continue;
            case Reached::kNoRoom:
                waiting.retryAt = now + waiting.rest;
                waiting.rest = std::min<Clock::duration>(2 * waiting.rest, kLongestNoticeRest);
                return true;
            case Reached::kGone: return false;
        }
    }
    return true;
}

FrameServer::Clock::time_point ServiceManager::onTurn(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    std::vector<std::string> gone;
    for (auto entry = mWaiting.begin(); entry != mWaiting.end();) {
        WaitingNotices& waiting = entry->second;
        if (waiting.retryAt > now) {
            next = std::min(next, waiting.retryAt);
            ++entry;
            continue;
        }
        if (!sendWaiting(entry->first, waiting, now)) {
            gone.push_back(entry->first);
            ++entry;
            continue;
        }
        if (!waiting.notices.empty() && now >= waiting.giveUpAt) {
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "Gave up %zu notice(s) to the watcher at %s: it had no room for %lld s",
                                waiting.notices.size(), entry->first.c_str(),
                                static_cast<long long>(kNoticesWaitAtMost.count()));
            waiting.notices.clear();
        }
        if (waiting.notices.empty()) {
            entry = mWaiting.erase(entry);
            continue;
        }
        next = std::min(next, waiting.retryAt);
        ++entry;
    }
    for (const std::string& endpoint : gone) dropWatcher(endpoint);
    return next;
}

void ServiceManager::onNoticeDone(uint64_t notice, bool delivered) {
    auto target = mNoticeTargets.find(notice);
    if (target == mNoticeTargets.end()) return;
    const std::string endpoint = target->second;
    mNoticeTargets.erase(target);
    if (!delivered) dropWatcher(endpoint);
}

void ServiceManager::dropWatcher(const std::string& endpoint) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "Dropped the watcher at %s: it takes no notices", endpoint.c_str());
    mWaiting.erase(endpoint);
    for (auto watch = mWatches.begin(); watch != mWatches.end();) {
        if (watch->endpoint != endpoint) {
            ++watch;
            continue;
        }
        --mShares[watch->owner].watches;
        watch = mWatches.erase(watch);
    }
}

void ServiceManager::dropOwner(uint64_t connection) {
    for (auto entry = mNames.begin(); entry != mNames.end();)
        entry = entry->second.owner == connection ? mNames.erase(entry) : std::next(entry);
    for (auto watch = mWatches.begin(); watch != mWatches.end();)
        watch = watch->owner == connection ? mWatches.erase(watch) : std::next(watch);
    mShares.erase(connection);
    // What waits for a watcher nobody watches through any more goes with it.
    for (auto waiting = mWaiting.begin(); waiting != mWaiting.end();) {
        const bool watched = std::any_of(mWatches.begin(), mWatches.end(),
                                         [&](const Watch& watch) { return watch.endpoint == waiting->first; });
        waiting = watched ? std::next(waiting) : mWaiting.erase(waiting);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : serviceManagerSocketPath();
    local_socket::ListeningPlace place(path);
    const int listenSocket = place.takeListener();
    if (listenSocket < 0) {
        std::fprintf(stderr, "hw_service_manager: cannot listen on %s: %s\n", path.c_str(), place.refusal().c_str());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const local_socket::StopSignals stop;
    if (stop.fd() < 0) {
        std::perror("hw_service_manager: signalfd");
        return 1;
    }
    ServiceManager(listenSocket).run(stop.fd());
    return 0;
}
