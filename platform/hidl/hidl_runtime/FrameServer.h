// The serving side of the transport, shared by every process that serves
// objects and by hw_service_manager: one thread waits on all connections at
// once, assembles each connection's frames in its own buffer and hands only
// whole frames on; replies go out without blocking. No peer can hold the
// thread: a frame kept half-received or half-sent past a deadline, or a reply
// queue overfilled by a peer that does not read, drops that connection. A
// peer that ends its input still gets the replies queued for it. Only peers
// of the server's own user, or root, are served; the others are refused at
// once, and logged at a bounded rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <hwbinder/IBinder.h>
#include <refusal_log.h>

namespace android::hardware {

class FrameServer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kStalledFrameDeadline{2000};
    // How long accepting rests after running out of descriptors.
    static constexpr std::chrono::milliseconds kAcceptBackoff{100};
    // Room for one reply of the largest size: a client that waits for each
    // reply never has more than one queued.
    static constexpr size_t kMaxQueuedBytes = kMaxFrameBytes;

    explicit FrameServer(const char* logTag);
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;
    // Closes every descriptor; tells nobody.
    virtual ~FrameServer();

    // Accepts connections on `listenFd`, which the server then owns.
    void addListener(int listenFd);
    // Closes `listenFd` once the current turn is over.
    void removeListener(int listenFd);
    // Sends `frame` on the connected socket `fd` (owned from now on) and closes
    // it once sent; onNoticeDone hears how it went. Returns its id.
    uint64_t sendThenClose(int fd, std::vector<uint8_t> frame);
    // Queues a reply for `connection`; one that overfills the queue drops it.
    void reply(uint64_t connection, std::vector<uint8_t> frame);
    // The socket of a live connection, else -1.
    int socketOf(uint64_t connection) const;

    // Waits until a connection or listener has something to do, a deadline
    // falls due or one of `wakeFds` (those not -1) becomes readable, then
    // does what is due. The first of `wakeFds` found readable, else -1.
    int serveOnce(std::initializer_list<int> wakeFds = {});

protected:
    // A connection accepted on `listenFd`; false closes it at once.
    virtual bool onAccepted(uint64_t connection, int listenFd) = 0;
    // A whole request frame, valid during the call.
    virtual void onFrame(uint64_t connection, const uint8_t* frame, size_t length) = 0;
    // An accepted connection is over, for whatever reason.
    virtual void onClosed(uint64_t connection) = 0;
    // The connection of sendThenClose is over: its frame went out, or not.
    virtual void onNoticeDone(uint64_t, bool /*delivered*/) {}
    // At the start of every turn: does what has fallen due by `now`, and
    // says when it next wants a turn (max() for no time of its own).
    virtual Clock::time_point onTurn(Clock::time_point) { return Clock::time_point::max(); }

private:
    struct Listener {
        Clock::time_point pausedUntil;
        bool outOfDescriptors = false;  // said once per spell
        bool removed = false;
    };
    struct Connection {
        int fd;
        bool notice = false;     // sends its frame and closes
        bool receiving = true;   // else closes once its output is sent
        std::vector<uint8_t> input;
        size_t inputStart = 0;
        size_t inputEnd = 0;
        Clock::time_point receivingSince;  // first byte of the frame being received
        std::deque<std::vector<uint8_t>> output;
        size_t frontSent = 0;
        size_t queuedBytes = 0;
        Clock::time_point sendingSince;  // when the front reply began to go out
        const char* overBecause = nullptr;  // set: closed at the end of the turn
        bool logged = false;                // whether closing it is worth a log line
    };

    void acceptFrom(int listenFd, Listener& listener, Clock::time_point now);
    // True for a peer of this process's user or root; logs any other.
    bool fromThisUserOrRoot(int fd);
    void receive(Connection& connection, Clock::time_point now);
    void serveFrames(uint64_t id, Connection& connection, Clock::time_point now);
    void flush(Connection& connection, Clock::time_point now);
    void end(Connection& connection, const char* reason, bool worthLogging);
    bool holdsWholeFrame(const Connection& connection) const;
    // The time by which the connection must have made progress, or max().
    Clock::time_point deadlineOf(const Connection& connection) const;
    void closeEnded();

    const char* mLogTag;
    local_socket::RefusalLog mRefusals;
    std::map<int, Listener> mListeners;
    std::map<uint64_t, Connection> mConnections;
    uint64_t mNextConnection = 1;
};

}  // namespace android::hardware
