// Stands for the secure environment's side of the "faceapp" sessions: here one thread that serves every client of the stand-in library over its listening Unix socket.
#pragma once

#include "face_app.h"
#include "qseecom_wire.h"
#include "refusal_log.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Waits on every connection at once and assembles each connection's hello
// and commands in that connection's own buffer, so that no client, however
// slow or silent, holds up another; commands still run one at a time. A
// connection that keeps a message half-sent past kMessageDeadline, or lets
// more than kMaxQueuedAnswerBytes of answers pile up unread, is dropped. A
// client that ends its input is sent the answers already due, within
// kMessageDeadline, then closed. Refused sessions are logged at a bounded rate.
class FaceAppServer {
public:
    // Live sessions at most; a hello beyond them is refused.
    static constexpr size_t kMaxSessions = 256;
    static constexpr std::chrono::milliseconds kMessageDeadline{1000};
    // A well-behaved client reads each 4-byte answer before its next command.
    static constexpr size_t kMaxQueuedAnswerBytes = 1024;
    // How long accepting rests after running out of descriptors.
    static constexpr std::chrono::milliseconds kAcceptRest{100};

    // Serves on `listenFd`, a listening stream socket it takes over.
    explicit FaceAppServer(int listenFd);
    ~FaceAppServer();
    FaceAppServer(const FaceAppServer&) = delete;
    FaceAppServer& operator=(const FaceAppServer&) = delete;

    // Serves until `stopFd` becomes readable.
    void run(int stopFd);

private:
    struct Connection;
    using Clock = std::chrono::steady_clock;

    void acceptConnections();
    // False once the connection is to be closed.
    bool readInput(Connection& connection);
    bool takeHello(Connection& connection);
    bool serveCommand(Connection& connection);
    bool queueAnswer(Connection& connection, int32_t answer);
    bool flushAnswers(Connection& connection);
    size_t liveSessions() const;
    int waitMilliseconds(Clock::time_point now) const;

    int listenFd_;
    FaceApp app_;
    std::vector<std::unique_ptr<Connection>> connections_;
    Clock::time_point acceptRestsUntil_{};
    // Set while accepts fail for want of descriptors, so that it is logged once.
    bool outOfDescriptors_ = false;
    local_socket::RefusalLog refusals_;
};
