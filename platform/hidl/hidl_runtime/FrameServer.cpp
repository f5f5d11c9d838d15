/*
 * Runs the serving side as a single-threaded poll loop in which each call to serveOnce is one
 * turn. A turn polls the wake descriptors, the unpaused listeners and every connection at once,
 * with a timeout set by the nearest deadline. It then accepts, flushes replies, receives bytes,
 * hands whole frames to onFrame, and ends connections that stalled. end() only marks a connection;
 * closeEnded closes the marked connections at the end of the turn and only then calls onNoticeDone
 * or onClosed, so no connection vanishes partway through a turn. Each connection keeps its unread
 * bytes between inputStart and inputEnd, and its replies in a deque whose front has frontSent
 * bytes already sent.
 */
#include "FrameServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include <local_socket.h>
#include <log/log.h>

namespace android::hardware {
namespace {

// The smallest size the input buffer grows to, and the size above which an idle connection's
// buffer is freed.
constexpr size_t kInputChunk = 16 * 1024;
// Whole frames served from one connection before the others get their turn.
constexpr int kFramesPerTurn = 16;
// Bounds the accepts made in one turn, so a burst of new connections cannot keep the connections
// already open waiting.
constexpr int kAcceptsPerTurn = 16;

// Errors that mean no new descriptor or socket can be made right now; acceptFrom pauses the
// listener on these.
bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

// Only the pointer logTag is stored, both in mLogTag and in the refusal lambda, so the string it
// points to must outlive the server.
FrameServer::FrameServer(const char* logTag)
    : mLogTag(logTag),
      mRefusals([logTag](const char* line) { __android_log_write(ANDROID_LOG_WARN, logTag, line); }) {}

// Closes the descriptors without calling onClosed or onNoticeDone.
FrameServer::~FrameServer() {
    for (const auto& listener : mListeners) ::close(listener.first);
    for (const auto& connection : mConnections) ::close(connection.second.fd);
}

void FrameServer::addListener(int listenFd) {
    // Accepting goes on until the backlog is empty, which must not wait.
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    // A fresh Listener has a default pausedUntil, which is never later than now, so the listener
    // is polled from the next turn; re-adding a descriptor also clears its removed flag.
    mListeners[listenFd] = Listener{};
}

void FrameServer::removeListener(int listenFd) {
    auto found = mListeners.find(listenFd);
    // Only flagged here; closeEnded closes the listener at the end of the turn, so the descriptors
    // already collected for this turn's poll stay valid.
    if (found != mListeners.end()) found->second.removed = true;
}

uint64_t FrameServer::sendThenClose(int fd, std::vector<uint8_t> frame) {
    const uint64_t id = mNextConnection++;
    Connection& connection = mConnections.emplace(id, Connection{}).first->second;
    connection.fd = fd;
    connection.notice = true;
    // With receiving false, flush ends the connection once its only frame is sent. A small frame
    // may be sent in full before this returns, but it is still closed, and onNoticeDone called,
    // only at the next closeEnded.
    connection.receiving = false;
    connection.sendingSince = Clock::now();
    connection.queuedBytes = frame.size();
    connection.output.push_back(std::move(frame));
    flush(connection, connection.sendingSince);
    return id;
}

void FrameServer::reply(uint64_t id, std::vector<uint8_t> frame) {
    auto found = mConnections.find(id);
    if (found == mConnections.end() || found->second.overBecause) return;
    Connection& connection = found->second;
    // An unread queue drops the connection. For example, 0 bytes queued plus a frame of exactly
    // kMaxQueuedBytes fits, but one byte more ends it. Unknown ids and ended connections are
    // ignored silently.
    if (connection.queuedBytes + frame.size() > kMaxQueuedBytes)
        return end(connection, "its replies are not read (queue full)", true);
    const Clock::time_point now = Clock::now();
    // sendingSince is reset only when the queue was empty, so the stall deadline keeps timing the
    // front reply rather than the newest one.
    if (connection.output.empty()) connection.sendingSince = now;
    connection.queuedBytes += frame.size();
    connection.output.push_back(std::move(frame));
    flush(connection, now);
}

int FrameServer::socketOf(uint64_t id) const {
    auto found = mConnections.find(id);
    // A connection that has ended but is not yet closed also gives -1.
    return found == mConnections.end() || found->second.overBecause ? -1 : found->second.fd;
}

int FrameServer::serveOnce(std::initializer_list<int> wakeFds) {
    Clock::time_point now = Clock::now();
    Clock::time_point wakeAt = onTurn(now);
    std::vector<pollfd> fds;
    for (int wakeFd : wakeFds)
        if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    // fds holds the wake descriptors, then the listeners, then the connections; firstListener and
    // firstConnection mark where each group starts, and listenFds and ids map the entries back.
    const size_t firstListener = fds.size();
    std::vector<int> listenFds;
    for (const auto& [fd, listener] : mListeners) {
        // A paused listener is left out of poll, and its pause end becomes a wake time instead.
        if (listener.pausedUntil > now) {
            wakeAt = std::min(wakeAt, listener.pausedUntil);
            continue;
        }
        listenFds.push_back(fd);
        fds.push_back({fd, POLLIN, 0});
    }
    const size_t firstConnection = fds.size();
    std::vector<uint64_t> ids;
    for (const auto& [id, connection] : mConnections) {
        short events = connection.output.empty() ? 0 : POLLOUT;
        // A connection that still holds a whole frame, for example one left over from the
        // kFramesPerTurn limit, makes the poll return at once, and it is not polled for input
        // because receive would read nothing more.
        if (holdsWholeFrame(connection))
            wakeAt = now;
        else if (connection.receiving)
            events |= POLLIN;
        wakeAt = std::min(wakeAt, deadlineOf(connection));
        ids.push_back(id);
        fds.push_back({connection.fd, events, 0});
    }
    wakeAt = std::min(wakeAt, mRefusals.countDueAt());
    int timeoutMs = -1;
    if (wakeAt != Clock::time_point::max()) {
        // Rounding up stops the loop from waking just before the deadline and spinning; for
        // example, 1.2 ms left gives a 2 ms wait, a deadline already past gives 0, and no wait
        // exceeds 60 s.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
        timeoutMs = int(std::clamp<decltype(wait)>(wait, 0, 60 * 1000));
    }
    // EINTR leaves every revents at 0, so the turn still checks deadlines and closes the ended
    // connections.
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
        __android_log_print(ANDROID_LOG_ERROR, mLogTag, "poll: %s", std::strerror(errno));
        return -1;
    }
    now = Clock::now();
    mRefusals.logDueCount();

    // New connections are not in ids, so they are first served on the next turn.
    for (size_t i = 0; i < listenFds.size(); ++i)
        if (fds[firstListener + i].revents) acceptFrom(listenFds[i], mListeners[listenFds[i]], now);
    for (size_t i = 0; i < ids.size(); ++i) {
        auto found = mConnections.find(ids[i]);
        if (found == mConnections.end()) continue;
        Connection& connection = found->second;
        const short revents = fds[firstConnection + i].revents;
        // POLLERR and POLLHUP also trigger a flush, so that send reports the error and ends the
        // connection.
        if (!connection.output.empty() && (revents & (POLLOUT | POLLERR | POLLHUP))) flush(connection, now);
        if (!connection.receiving || connection.overBecause) continue;
        if (revents & (POLLIN | POLLERR | POLLHUP)) receive(connection, now);
        // Runs even when nothing new arrived, to continue frames held back by the per-turn limit.
        if (!connection.overBecause) serveFrames(ids[i], connection, now);
    }
    now = Clock::now();
    // Checked with a fresh clock after this turn's work, so progress made this turn counts. Which
    // reason is given depends on whether replies were still pending.
    for (auto& [id, connection] : mConnections)
        if (!connection.overBecause && deadlineOf(connection) <= now)
            end(connection,
                connection.output.empty() ? "a request stalled half-received" : "a reply stalled half-sent", true);
    closeEnded();
    // The wake descriptor is reported only after the turn's own work is done.
    for (size_t i = 0; i < firstListener; ++i)
        if (fds[i].revents) return fds[i].fd;
    return -1;
}

void FrameServer::acceptFrom(int listenFd, Listener& listener, Clock::time_point now) {
    for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The connections already open go on being served meanwhile; the
            // waiting ones stay in the backlog.
            if (outOfDescriptors(errno)) {
                // Logged once per spell: the flag is cleared by the next successful accept.
                if (!listener.outOfDescriptors)
                    __android_log_print(ANDROID_LOG_WARN, mLogTag, "Out of descriptors; accepting again in %lld ms",
                                        static_cast<long long>(kAcceptBackoff.count()));
                listener.outOfDescriptors = true;
                listener.pausedUntil = now + kAcceptBackoff;
            }
            // Any other failure, including EAGAIN when the backlog is empty, ends accepting for
            // this turn without a pause.
            return;
        }
        listener.outOfDescriptors = false;
        // A refused peer still counts toward kAcceptsPerTurn, because continue also advances the
        // loop counter.
        if (!fromThisUserOrRoot(fd)) {
            ::close(fd);
            continue;
        }
        const uint64_t id = mNextConnection++;
        // The id exists before onAccepted runs, so the callback can use it; a rejected connection
        // is erased without onClosed being called.
        mConnections.emplace(id, Connection{}).first->second.fd = fd;
        if (!onAccepted(id, listenFd)) {
            ::close(fd);
            mConnections.erase(id);
        }
    }
}

// Abstract endpoints carry no file permissions: the peer's user, as the
// kernel recorded it at connect, is what keeps other users out.
bool FrameServer::fromThisUserOrRoot(int fd) {
    ucred peer;
    if (local_socket::peerIsThisUserOrRoot(fd, &peer)) return true;
    mRefusals.refused("Refused a connection of uid %d, pid %d: not this server's user", int(peer.uid), int(peer.pid));
    return false;
}

bool FrameServer::holdsWholeFrame(const Connection& connection) const {
    const size_t held = connection.inputEnd - connection.inputStart;
    // A frameLength of 0 marks a malformed header; counting it as whole lets serveFrames end the
    // connection at once.
    if (held < kFrameHeaderBytes) return false;
    const size_t length = frameLength(connection.input.data() + connection.inputStart);
    return length == 0 || held >= length;  // a malformed header is served (refused) at once
}

void FrameServer::receive(Connection& connection, Clock::time_point now) {
    if (holdsWholeFrame(connection)) return;
    std::vector<uint8_t>& input = connection.input;
    // Moves the partial frame to the front of the buffer so the free space is all at the end.
    if (connection.inputStart > 0) {
        std::memmove(input.data(), input.data() + connection.inputStart,
                     connection.inputEnd - connection.inputStart);
        connection.inputEnd -= connection.inputStart;
        connection.inputStart = 0;
    }
    if (connection.inputEnd == input.size()) {
        // Grows with what arrives, not with what a header announces.
        size_t wanted = std::max(kInputChunk, 2 * input.size());
        // For example, with a full 16 KiB buffer and a header announcing 20 KiB, wanted is min(32
        // KiB, 20 KiB) = 20 KiB. The header's length here is never 0 and always exceeds inputEnd,
        // because holdsWholeFrame returned false above.
        if (connection.inputEnd >= kFrameHeaderBytes) wanted = std::min(wanted, frameLength(input.data()));
        input.resize(wanted);
    }
    const ssize_t got = ::recv(connection.fd, input.data() + connection.inputEnd,
                               input.size() - connection.inputEnd, MSG_DONTWAIT);
    // A return of 0 means the peer has finished sending.
    if (got == 0) {
        if (connection.output.empty()) return end(connection, "closed by its peer", false);
        // A peer that has said all it will say still reads its replies; what
        // is left of a frame can never be completed.
        connection.receiving = false;
        connection.inputStart = connection.inputEnd = 0;
        return;
    }
    if (got < 0) {
        // EAGAIN, EWOULDBLOCK and EINTR leave the connection unchanged until the next turn.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) end(connection, "receive failed", false);
        return;
    }
    // Starts the stall clock at the first byte of a new frame.
    if (connection.inputEnd == 0) connection.receivingSince = now;
    connection.inputEnd += size_t(got);
}

void FrameServer::serveFrames(uint64_t id, Connection& connection, Clock::time_point now) {
    for (int served = 0; served < kFramesPerTurn && holdsWholeFrame(connection); ++served) {
        const uint8_t* frame = connection.input.data() + connection.inputStart;
        const size_t length = frameLength(frame);
        // The frame pointer is valid only during onFrame, because the buffer is moved or freed
        // after it returns.
        if (length == 0) return end(connection, "a frame header breaks the size limits", true);
        onFrame(id, frame, length);
        if (connection.overBecause) return;
        connection.inputStart += length;
        // Restarts the stall clock, so that any following partial frame is timed from now.
        connection.receivingSince = now;
        if (connection.inputStart == connection.inputEnd) {
            connection.inputStart = connection.inputEnd = 0;
            // An idle connection keeps no large buffer.
            if (connection.input.size() > kInputChunk) std::vector<uint8_t>().swap(connection.input);
        }
    }
}

void FrameServer::flush(Connection& connection, Clock::time_point now) {
    // Sends until the queue is empty or the socket is full. MSG_NOSIGNAL makes a closed peer give
    // EPIPE rather than raise SIGPIPE.
    while (!connection.output.empty()) {
        std::vector<uint8_t>& front = connection.output.front();
        const ssize_t sent = ::send(connection.fd, front.data() + connection.frontSent,
                                    front.size() - connection.frontSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) end(connection, "send failed", false);
            return;
        }
        connection.frontSent += size_t(sent);
        if (connection.frontSent < front.size()) return;  // the socket is full
        connection.queuedBytes -= front.size();
        connection.output.pop_front();
        connection.frontSent = 0;
        connection.sendingSince = now;
    }
    // Reached only once the queue is empty. A connection that is not receiving, such as a notice
    // or one whose peer has finished sending, then ends without a log line.
    if (!connection.receiving) end(connection, "sent", false);
}

void FrameServer::end(Connection& connection, const char* reason, bool worthLogging) {
    // The first reason wins; later calls do not change it.
    if (connection.overBecause) return;
    connection.overBecause = reason;
    connection.logged = worthLogging;
}

FrameServer::Clock::time_point FrameServer::deadlineOf(const Connection& connection) const {
    Clock::time_point deadline = Clock::time_point::max();
    if (!connection.output.empty()) deadline = connection.sendingSince + kStalledFrameDeadline;
    // A buffered whole frame does not count as stalled; it is only waiting for its turn to be
    // served.
    if (connection.inputEnd > connection.inputStart && !holdsWholeFrame(connection))
        deadline = std::min(deadline, connection.receivingSince + kStalledFrameDeadline);
    return deadline;
}

void FrameServer::closeEnded() {
    for (auto listener = mListeners.begin(); listener != mListeners.end();) {
        if (!listener->second.removed) {
            ++listener;
            continue;
        }
        ::close(listener->first);
        listener = mListeners.erase(listener);
    }
    struct Ended {
        uint64_t id;
        bool notice;
        bool delivered;
    };
    std::vector<Ended> ended;
    for (auto entry = mConnections.begin(); entry != mConnections.end();) {
        Connection& connection = entry->second;
        if (!connection.overBecause) {
            ++entry;
            continue;
        }
        if (connection.logged)
            __android_log_print(ANDROID_LOG_WARN, mLogTag, "Dropped connection %" PRIu64 ": %s", entry->first,
                                connection.overBecause);
        ::close(connection.fd);
        // delivered is true only if nothing was left queued when the connection closed.
        ended.push_back(Ended{entry->first, connection.notice, connection.output.empty()});
        entry = mConnections.erase(entry);
    }
    // Told last: what they do may open connections of its own.
    for (const Ended& connection : ended) {
        // Every ended connection is reported exactly once, because it is erased above: a notice
        // connection to onNoticeDone, any other to onClosed.
        if (connection.notice)
            onNoticeDone(connection.id, connection.delivered);
        else
            onClosed(connection.id);
    }
}

}  // namespace android::hardware
