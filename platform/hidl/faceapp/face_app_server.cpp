// Stands for the secure environment's side of the "faceapp" sessions: here one thread that serves every client of the stand-in library over its listening Unix socket.
#include "face_app_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Without both seals a client could shrink the buffer under a command.
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;
// Room for a few descriptors, so that a hello carrying more than one is seen
// (and all of them closed) rather than cut short by the kernel.
constexpr size_t kMaxDescriptorsSeen = 4;
// Messages taken from one connection before the others get their turn.
constexpr int kMessagesPerTurn = 16;
constexpr int kAcceptsPerTurn = 16;

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void logLine(const char* format, const char* reason)
{
    fprintf(stderr, format, reason);
    fputc('\n', stderr);
}

}  // namespace

struct FaceAppServer::Connection {
    explicit Connection(int socketFd, Clock::time_point now) : socketFd(socketFd), messageStarted(now) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        if (buffer)
            munmap(buffer, bufferSize);
        if (memFd >= 0)
            close(memFd);
        close(socketFd);
    }

    size_t messageSize() const { return helloTaken ? sizeof(qseecom_wire::Command) : sizeof(qseecom_wire::Hello); }
    // The hello is due from the moment of the accept; a command from its first
    // byte; the answers left to send from the client's end of input.
    bool messageUnfinished() const { return !helloTaken || received > 0 || inputEnded; }

    int socketFd;
    Clock::time_point messageStarted;
    bool helloTaken = false;
    // The client has ended its input; the connection closes once its
    // answers are sent.
    bool inputEnded = false;
    uint8_t message[sizeof(qseecom_wire::Hello)];
    size_t received = 0;
    // Descriptors that came with the hello: the buffer, and whether any other came.
    int memFd = -1;
    bool otherDescriptors = false;
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    FaceApp::Protocol protocol = FaceApp::Protocol::Zq;
    std::vector<uint8_t> unsentAnswers;
};

static_assert(sizeof(qseecom_wire::Hello) >= sizeof(qseecom_wire::Command));

FaceAppServer::FaceAppServer(int listenFd)
    : listenFd_(listenFd), refusals_([](const char* line) { fprintf(stderr, "faceapp: %s\n", line); })
{
    fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
}

FaceAppServer::~FaceAppServer()
{
    connections_.clear();
    close(listenFd_);
}

void FaceAppServer::run(int stopFd)
{
    std::vector<pollfd> watched;
    std::vector<size_t> ended;
    for (;;) {
        Clock::time_point now = Clock::now();
        for (size_t i = connections_.size(); i-- > 0;) {
            Connection& connection = *connections_[i];
            if (connection.messageUnfinished() && now - connection.messageStarted >= kMessageDeadline) {
                logLine("faceapp: dropping a connection: %s",
                        connection.inputEnded   ? "answers unread past the deadline after its end of input"
                        : connection.helloTaken ? "command unfinished past the deadline"
                                                : "no hello before the deadline");
                connections_.erase(connections_.begin() + long(i));
            }
        }
        // A negative descriptor is left out of the wait while accepting rests.
        watched.assign(1, {now < acceptRestsUntil_ ? -1 : listenFd_, POLLIN, 0});
        for (auto& connection : connections_) {
            short events = (connection->inputEnded ? 0 : POLLIN) | (connection->unsentAnswers.empty() ? 0 : POLLOUT);
            watched.push_back({connection->socketFd, events, 0});
        }
        watched.push_back({stopFd, POLLIN, 0});
        if (poll(watched.data(), watched.size(), waitMilliseconds(now)) < 0)
            continue;
        if (watched.back().revents)
            return;
        refusals_.logDueCount();
        ended.clear();
        for (size_t i = 0; i < connections_.size(); ++i) {
            Connection& connection = *connections_[i];
            short events = watched[i + 1].revents;
            bool open = true;
            // Once its input has ended a connection is watched for sending
            // only; a hang-up then shows as a failed send.
            if ((events & POLLOUT) || (connection.inputEnded && events != 0))
                open = flushAnswers(connection);
            if (open && !connection.inputEnded && (events & (POLLIN | POLLHUP | POLLERR)))
                open = readInput(connection);
            if (!open || (connection.inputEnded && connection.unsentAnswers.empty()))
                ended.push_back(i);
        }
        for (auto i = ended.rbegin(); i != ended.rend(); ++i)
            connections_.erase(connections_.begin() + long(*i));
        if (watched[0].revents & POLLIN)
            acceptConnections();
    }
}

void FaceAppServer::acceptConnections()
{
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        int socketFd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socketFd < 0) {
            // Accepting again at once would fail again: it rests, the clients
            // wait in the backlog, and the sessions open are served meanwhile.
            if (outOfDescriptors(errno)) {
                if (!outOfDescriptors_)
                    fprintf(stderr, "faceapp: out of descriptors; accepting again in %lld ms\n",
                            static_cast<long long>(kAcceptRest.count()));
                outOfDescriptors_ = true;
                acceptRestsUntil_ = Clock::now() + kAcceptRest;
            }
            return;
        }
        outOfDescriptors_ = false;
        connections_.push_back(std::make_unique<Connection>(socketFd, Clock::now()));
    }
}

bool FaceAppServer::readInput(Connection& connection)
{
    for (int taken = 0; taken < kMessagesPerTurn;) {
        iovec part{connection.message + connection.received, connection.messageSize() - connection.received};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsSeen)];
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        // Descriptors are taken only with the hello; any sent later are
        // dropped by the kernel, as no room is offered for them.
        if (!connection.helloTaken) {
            header.msg_control = control;
            header.msg_controllen = sizeof(control);
        }
        ssize_t got = recvmsg(connection.socketFd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t k = 0; k < count; ++k) {
                int fd;
                memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof(int));
                if (connection.memFd < 0 && !connection.otherDescriptors) {
                    connection.memFd = fd;
                } else {
                    close(fd);
                    connection.otherDescriptors = true;
                }
            }
        }
        if (header.msg_flags & MSG_CTRUNC)
            connection.otherDescriptors = true;
        if (got == 0) {
            // The answers already due still go out, within the deadline.
            connection.inputEnded = true;
            connection.messageStarted = Clock::now();
            return true;
        }
        if (connection.received == 0 && connection.helloTaken)
            connection.messageStarted = Clock::now();
        connection.received += size_t(got);
        if (connection.received < connection.messageSize())
            continue;
        connection.received = 0;
        ++taken;
        if (!(connection.helloTaken ? serveCommand(connection) : takeHello(connection)))
            return false;
    }
    return true;
}

bool FaceAppServer::takeHello(Connection& connection)
{
    qseecom_wire::Hello hello;
    memcpy(&hello, connection.message, sizeof(hello));
    hello.appName[sizeof(hello.appName) - 1] = '\0';
    connection.helloTaken = true;
    const char* refusal = nullptr;
    struct stat info{};
    // Fails, with -1, for anything but a memfd.
    int seals = connection.memFd < 0 ? -1 : fcntl(connection.memFd, F_GET_SEALS);
    if (strcmp(hello.appName, FaceApp::kAppName) != 0)
        refusal = "a hello for another application";
    else if (connection.memFd < 0 || connection.otherDescriptors)
        refusal = "a hello without exactly one buffer";
    else if (hello.bufferSize == 0)
        refusal = "an empty buffer";
    else if (hello.bufferSize > FaceApp::kMaxBufferSize)
        refusal = "a buffer larger than any command needs";
    else if (liveSessions() >= kMaxSessions)
        refusal = "the session limit is reached";
    else if (seals < 0)
        refusal = "a buffer that is not a memfd";
    else if ((seals & kSizeSeals) != kSizeSeals)
        refusal = "a buffer not sealed against resizing";
    else if (fstat(connection.memFd, &info) != 0 || uint64_t(info.st_size) < hello.bufferSize)
        refusal = "a buffer smaller than announced";
    if (!refusal) {
        void* mapped = mmap(nullptr, hello.bufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, connection.memFd, 0);
        if (mapped == MAP_FAILED) {
            refusal = "a buffer that cannot be mapped";
        } else {
            connection.buffer = static_cast<uint8_t*>(mapped);
            connection.bufferSize = hello.bufferSize;
            connection.protocol = FaceApp::protocolFor(hello.bufferSize);
        }
    }
    // The mapping holds the buffer from here on.
    close(connection.memFd);
    connection.memFd = -1;
    if (refusal) {
        refusals_.refused("refusing a session: %s", refusal);
        queueAnswer(connection, -1);
        return false;
    }
    return queueAnswer(connection, 0);
}

bool FaceAppServer::serveCommand(Connection& connection)
{
    qseecom_wire::Command command;
    memcpy(&command, connection.message, sizeof(command));
    return queueAnswer(connection, app_.serve(connection.protocol, connection.buffer, connection.bufferSize, command));
}

bool FaceAppServer::queueAnswer(Connection& connection, int32_t answer)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&answer);
    connection.unsentAnswers.insert(connection.unsentAnswers.end(), bytes, bytes + sizeof(answer));
    return flushAnswers(connection);
}

bool FaceAppServer::flushAnswers(Connection& connection)
{
    std::vector<uint8_t>& unsent = connection.unsentAnswers;
    while (!unsent.empty()) {
        ssize_t sent = send(connection.socketFd, unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent < 0)
            return false;
        unsent.erase(unsent.begin(), unsent.begin() + sent);
    }
    if (unsent.size() > kMaxQueuedAnswerBytes) {
        logLine("faceapp: dropping a connection: %s", "its answers go unread");
        return false;
    }
    return true;
}

size_t FaceAppServer::liveSessions() const
{
    return size_t(std::count_if(connections_.begin(), connections_.end(),
                                [](const auto& connection) { return connection->buffer != nullptr; }));
}

int FaceAppServer::waitMilliseconds(Clock::time_point now) const
{
    int wait = -1;
    auto waitUntil = [&](Clock::time_point due) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        int milliseconds = int(std::max<long>(0, long(left.count())));
        wait = wait < 0 ? milliseconds : std::min(wait, milliseconds);
    };
    for (const auto& connection : connections_) {
        if (connection->messageUnfinished())
            waitUntil(connection->messageStarted + kMessageDeadline);
    }
    if (now < acceptRestsUntil_)
        waitUntil(acceptRestsUntil_);
    if (refusals_.countDueAt() != Clock::time_point::max())
        waitUntil(refusals_.countDueAt());
    return wait;
}
