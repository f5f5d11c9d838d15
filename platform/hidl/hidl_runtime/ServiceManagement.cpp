/*
 * Runs the HIDL transport of a process over local sockets. `ServingLoop` serves local objects on
 * randomly named endpoints from one thread, handing each frame to a stub. `ManagerConnection`
 * carries requests to the service manager over one persistent socket. Registering serves an
 * endpoint, tells the manager the endpoint under (descriptor, instance), then records the object
 * in `LocalRegistry`. Lookups check `LocalRegistry` first and otherwise fetch an endpoint from the
 * manager, retrying for a while. Closed connections are announced to listeners added through
 * `addConnectionClosedListener`.
 */
#include <hidl/HidlTransportSupport.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <android/hidl/base/1.0/BnHwBase.h>
#include <hidl/HidlBinderSupport.h>
#include <local_socket.h>
#include <log/log.h>

#include "CallingConnection.h"
#include "FrameServer.h"
#include "ServiceManagerProtocol.h"

namespace android::hardware {

using hidl::base::V1_0::BnHwBase;
using hidl::base::V1_0::BpHwBase;
using hidl::base::V1_0::IBase;
using hidl::manager::V1_0::IServiceNotification;
namespace protocol = manager_protocol;

namespace {

// A retrying lookup asks the manager about every 10 ms until 5 s have passed, which is roughly 500
// attempts at most.
constexpr auto kGetServiceRetryFor = std::chrono::seconds(5);
constexpr auto kGetServiceRetryStep = std::chrono::milliseconds(10);
// Random endpoint names taken before one is free; a clash is already rare.
constexpr int kEndpointAttempts = 8;

// The connection whose frame the serving thread is handling, read by `getCallingConnection`; it is
// 0 outside a method body.
thread_local uint64_t tCallingConnection = 0;

// Who hears of closed connections. Listeners run under the lock, so that
// removing one waits for a run in progress; recursive, so that a listener
// may add or remove listeners.
class ConnectionClosedListeners {
public:
    static ConnectionClosedListeners& instance() {
        static ConnectionClosedListeners listeners;
        return listeners;
    }

    // Cookies start at 1 and increase, so none is reused and 0 is never handed out.
    uint64_t add(ConnectionClosedListener listener) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        const uint64_t cookie = mNextCookie++;
        mListeners.emplace(cookie, std::move(listener));
        return cookie;
    }

    void remove(uint64_t cookie) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mListeners.erase(cookie);
    }

    // Runs every listener registered when the announcement begins, in cookie order. A listener
    // added during the run is not called this time.
    void announce(uint64_t connection) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        std::vector<uint64_t> cookies;
        for (const auto& entry : mListeners) cookies.push_back(entry.first);
        for (uint64_t cookie : cookies) {
            auto found = mListeners.find(cookie);
            if (found == mListeners.end()) continue;  // removed by an earlier listener
            // The listener is copied before it runs, so it may remove itself without destroying
            // the function it is running in.
            const ConnectionClosedListener listener = found->second;
            listener(connection);
        }
    }

private:
    std::recursive_mutex mMutex;
    std::map<uint64_t, ConnectionClosedListener> mListeners;
    uint64_t mNextCookie = 1;
};

// Serves this process's objects. One thread, the serving thread, waits on
// every endpoint and connection and runs every method body, one at a time.
class ServingLoop : private FrameServer {
public:
    // Gives the stub that serves a new connection; nullptr once the object
    // it serves is gone.
    using StubForConnection = std::function<sp<BHwBinder>()>;

    // One loop per process; `serve`, `configure` and `join` all act on it.
    static ServingLoop& instance() {
        static ServingLoop loop;
        return loop;
    }

    // Stops and joins a thread the loop started before closing descriptors, so the thread never
    // waits on a closed one.
    ~ServingLoop() override {
        stop();
        if (mWakeFd >= 0) ::close(mWakeFd);
        for (const Pending& pending : mPending) ::close(pending.listenFd);
    }

    // A new endpoint that serves what `stubFor` gives; "" on failure.
    std::string serve(StubForConnection stubFor) {
        // `mMutex` guards the pending list and the running flags shared with the serving thread
        // and with `join`.
        std::lock_guard<std::mutex> lock(mMutex);
        std::string endpoint;
        int fd = -1;
        // A name another process could guess, it could bind first.
        for (int attempt = 0; attempt < kEndpointAttempts && fd < 0; ++attempt) {
            uint64_t random[2];
            // Each try draws 128 random bits, and any short or failed `getrandom` ends the attempt
            // with "".
            if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return "";
            char name[64];
            std::snprintf(name, sizeof name, "@hidl-%d-%016" PRIx64 "%016" PRIx64, int(::getpid()), random[0],
                          random[1]);
            endpoint = name;
            fd = listenOnEndpoint(endpoint);
            // Only a name clash is worth another try; any other listen error gives up.
            if (fd < 0 && errno != EADDRINUSE) return "";
        }
        if (fd < 0) return "";
        // The new socket waits in `mPending` until the serving thread picks it up at the top of
        // its next pass; the wake makes that happen now.
        mPending.push_back(Pending{fd, std::move(stubFor)});
        wakeLocked();
        // After `configure(true)` no thread is started, and endpoints stay pending until some
        // caller runs `join`.
        if (!mCallerWillJoin && !mThread.joinable() && !mRunning) {
            mRunning = true;
            mThread = std::thread([this] { run(); });
        }
        return endpoint;
    }

    // Only takes effect for endpoints served after the call; it does not stop a thread already
    // running.
    void configure(bool callerWillJoin) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallerWillJoin = callerWillJoin;
    }

    // Serves on the calling thread until `stopFd` (when not -1) becomes
    // readable; where another thread serves already, waits for that to end
    // or for `stopFd`, which then stops it.
    void join(int stopFd) {
        std::unique_lock<std::mutex> lock(mMutex);
        // When nothing is serving yet, this caller becomes the serving thread, and `mRunning` is
        // set under the lock so no second loop starts.
        if (!mRunning) {
            mRunning = true;
            lock.unlock();
            run(stopFd);
            return;
        }
        // With no stop descriptor, this returns only after the other serving run has ended.
        if (stopFd < 0) {
            mStoppedCondition.wait(lock, [this] { return !mRunning; });
            return;
        }
        lock.unlock();
        pollfd stopping{stopFd, POLLIN, 0};
        // Retries only on EINTR; any other poll error falls through to stop the loop at once.
        while (::poll(&stopping, 1, -1) < 0 && errno == EINTR) {
        }
        stop();
    }

    // Does nothing when no loop runs. Otherwise it asks the loop to end and, when the loop's own
    // thread serves, waits for it.
    void stop() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mRunning) return;
            mStopping = true;
            wakeLocked();
            // The thread is moved out under the lock but joined outside it, because the loop needs
            // `mMutex` to see `mStopping` and to clear `mRunning`.
            thread.swap(mThread);
        }
        if (thread.joinable()) thread.join();
    }

private:
    struct Pending {
        int listenFd;
        StubForConnection stubFor;
    };

    // The listeners are made first so that they outlive the loop.
    ServingLoop() : FrameServer("HidlServiceManagement"), mWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // The listeners singleton is built before the loop's constructor finishes, so it is
        // destroyed after the loop.
        ConnectionClosedListeners::instance();
    }

    // Bumps the eventfd counter so a blocked `serveOnce` returns. It does nothing if the eventfd
    // could not be made, in which case new endpoints wait for other traffic.
    void wakeLocked() {
        const uint64_t one = 1;
        // Callers hold `mMutex`, as the name says.
        if (mWakeFd >= 0) (void)!::write(mWakeFd, &one, sizeof one);
    }

    void run(int stopFd = -1) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (mStopping) break;
                // Moves the pending endpoints into the serving thread's own maps, which only this
                // thread reads from then on.
                for (Pending& pending : mPending) {
                    addListener(pending.listenFd);
                    mStubFor[pending.listenFd] = std::move(pending.stubFor);
                }
                mPending.clear();
            }
            // Serves one round and returns which of the extra descriptors woke it.
            const int woken = serveOnce({stopFd, mWakeFd});
            if (stopFd >= 0 && woken == stopFd) break;
            // The eventfd is non-blocking and is drained after each wake, so it cannot keep waking
            // the loop.
            if (mWakeFd >= 0 && woken == mWakeFd) {
                uint64_t count;
                (void)!::read(mWakeFd, &count, sizeof count);
            }
        }
        // Clears both flags and wakes `join` waiters, so a later `serve` or `join` can start the
        // loop again.
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = false;
        mStopping = false;
        mStoppedCondition.notify_all();
    }

    // Asks the endpoint's factory for a stub. A null stub means the served object is gone: the
    // endpoint stops listening and the connection is refused.
    bool onAccepted(uint64_t connection, int listenFd) override {
        sp<BHwBinder> stub = mStubFor[listenFd]();
        if (stub == nullptr) {
            removeListener(listenFd);
            mStubFor.erase(listenFd);
            return false;
        }
        mStubs[connection] = std::move(stub);
        return true;
    }

    // Method bodies see the calling connection only while `answerFrame` runs. An empty answer
    // sends no reply.
    void onFrame(uint64_t connection, const uint8_t* frame, size_t length) override {
        tCallingConnection = connection;
        std::vector<uint8_t> answer = answerFrame(*mStubs.at(connection), frame, length);
        tCallingConnection = 0;
        if (!answer.empty()) reply(connection, std::move(answer));
    }

    // Dropping the stub releases the connection's hold on the object before listeners hear of the
    // close.
    void onClosed(uint64_t connection) override {
        mStubs.erase(connection);
        ConnectionClosedListeners::instance().announce(connection);
    }

    std::mutex mMutex;
    std::condition_variable mStoppedCondition;
    std::vector<Pending> mPending;  // endpoints not yet handed to the serving thread
    int mWakeFd;
    // Set by `configure`; when true, `serve` never starts a thread.
    bool mCallerWillJoin = false;
    bool mRunning = false;
    bool mStopping = false;
    std::thread mThread;
    // Used by the serving thread only.
    std::map<int, StubForConnection> mStubFor;      // by listening socket
    std::map<uint64_t, sp<BHwBinder>> mStubs;       // by connection
};

// This process's one connection to the service manager. It stays open: the
// manager drops the names this process registered when it closes.
class ManagerConnection {
public:
    // Requests to the manager are serialized by `mMutex`, so replies match requests on the one
    // socket.
    static ManagerConnection& instance() {
        static ManagerConnection connection;
        return connection;
    }

    // False when no manager answers.
    bool available() {
        // Also reconnects when the socket path has changed since the last call.
        std::lock_guard<std::mutex> lock(mMutex);
        return connectLocked();
    }

    // The manager's status for the request, its Status, then the result in *reply.
    status_t call(protocol::Code code, const Parcel& request, Parcel* reply) {
        // On a socket error the connection is closed and its reader reset, so the next call
        // connects afresh.
        std::lock_guard<std::mutex> lock(mMutex);
        if (!connectLocked()) return INVALID_OPERATION;
        // The request goes out with flags 0.
        const std::vector<uint8_t> frame = encodeFrame(code, 0, request);
        status_t err = writeFully(mSocket, frame.data(), frame.size());
        std::vector<uint8_t> replyFrame;
        if (err == OK) err = mReader.next(mSocket, &replyFrame);
        if (err != OK) {
            ::close(mSocket);
            mSocket = -1;
            mReader = FrameReader();
            return err;
        }
        uint32_t status = 0;
        uint32_t flags = 0;
        if ((err = decodeFrame(replyFrame.data(), replyFrame.size(), &status, &flags, reply)) != OK)
            return err;
        Status callStatus;
        // A nonzero frame status is passed back as is. Otherwise the reply starts with a Status,
        // and reading it leaves `*reply` positioned at the result.
        if (status != OK) return status_t(status);
        if ((err = readFromParcel(callStatus, *reply)) != OK) return err;
        return callStatus.isOk() ? OK : UNKNOWN_ERROR;
    }

private:
    // Keeps the open socket only while `serviceManagerSocketPath` still names the same path. A
    // failed connect leaves `mSocket` at -1, so every call tries again.
    bool connectLocked() {
        const std::string path = serviceManagerSocketPath();
        if (mSocket >= 0 && path == mPath) return true;
        if (mSocket >= 0) ::close(mSocket);
        mPath = path;
        mReader = FrameReader();
        mSocket = connectToEndpoint(path);
        return mSocket >= 0;
    }

    std::mutex mMutex;
    int mSocket = -1;
    std::string mPath;
    FrameReader mReader;
};

// Local objects of this process by (descriptor, instance), for lookups
// that should not leave the process. A registration lasts as long as the
// object that made it.
class LocalRegistry {
public:
    static LocalRegistry& instance() {
        static LocalRegistry registry;
        return registry;
    }
    // A second add under the same pair replaces the first.
    void add(const std::string& descriptor, const std::string& instance, const sp<IBase>& object) {
        std::lock_guard<std::mutex> lock(mMutex);
        mObjects[{descriptor, instance}] = object;
    }
    // Holds only weak references: a dead object reads as absent, and its entry is dropped on the
    // spot.
    sp<IBase> find(const std::string& descriptor, const std::string& instance) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mObjects.find({descriptor, instance});
        if (found == mObjects.end()) return nullptr;
        sp<IBase> object = found->second.promote();
        if (object == nullptr) mObjects.erase(found);
        return object;
    }

private:
    std::mutex mMutex;
    std::map<std::pair<std::string, std::string>, wp<IBase>> mObjects;
};

// The stub of a notification object: delivers the manager's notices.
class BnHwServiceNotification : public BnHwBase {
public:
    explicit BnHwServiceNotification(const sp<IServiceNotification>& impl)
        : BnHwBase(impl, "android.hidl.manager@1.0", "IServiceNotification"), mImpl(impl) {}

protected:
    // Only `kOnRegistration` is handled here, read as the token, then descriptor, instance and a
    // bool. Other codes go to the base stub.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        TransactCallback callback) override {
        if (code != protocol::kOnRegistration) return BnHwBase::onTransact(code, data, reply, flags, callback);
        if (!data.enforceInterface(IServiceNotification::descriptor)) return BAD_TYPE;
        const char* descriptor = data.readCString();
        const char* instance = data.readCString();
        bool preexisting = false;
        // A missing string is BAD_VALUE before the bool is read.
        if (!descriptor || !instance) return BAD_VALUE;
        if (status_t err = data.readBool(&preexisting); err != OK) return err;
        mImpl->onRegistration(descriptor, instance, preexisting);
        return OK;
    }

private:
    sp<IServiceNotification> mImpl;
};

// Sends the manager a request of C-string arguments; its result is left in *reply.
status_t callManager(protocol::Code code, const std::vector<std::string>& arguments, Parcel* reply) {
    // The request is the manager token followed by each argument as a C string, in order. It stops
    // at the first failure.
    Parcel request;
    status_t err = request.writeInterfaceToken(protocol::kToken);
    for (const std::string& argument : arguments)
        if (err == OK) err = request.writeCString(argument.c_str());
    if (err == OK) err = ManagerConnection::instance().call(code, request, reply);
    return err;
}

// Asks the manager and reads a bool answer.
bool askManagerForBool(protocol::Code code, const std::vector<std::string>& arguments) {
    // False on any failure, on a reply without a bool, or on a false answer.
    Parcel reply;
    bool answer = false;
    return callManager(code, arguments, &reply) == OK && reply.readBool(&answer) == OK && answer;
}

}  // namespace

// Only zero is refused. The count sets nothing else here, since one thread serves every endpoint.
status_t configureRpcThreadpool(size_t maxThreads, bool callerWillJoin) {
    if (maxThreads == 0) return BAD_VALUE;
    ServingLoop::instance().configure(callerWillJoin);
    return OK;
}

// Blocks until the loop is stopped.
void joinRpcThreadpool() { ServingLoop::instance().join(-1); }

void joinRpcThreadpoolUntil(int stopFd) { ServingLoop::instance().join(stopFd); }

// 0 when the current thread is not running a method body for a connection.
uint64_t getCallingConnection() { return tCallingConnection; }

// The returned cookie is what `removeConnectionClosedListener` takes.
uint64_t addConnectionClosedListener(ConnectionClosedListener listener) {
    return ConnectionClosedListeners::instance().add(std::move(listener));
}

void removeConnectionClosedListener(uint64_t cookie) { ConnectionClosedListeners::instance().remove(cookie); }

// A nonempty `HW_SERVICE_MANAGER_SOCKET` overrides the default path, and `ManagerConnection`
// reconnects when it changes.
std::string serviceManagerSocketPath() {
    const char* path = std::getenv("HW_SERVICE_MANAGER_SOCKET");
    return path && *path ? path : local_socket::defaultFolder("hw_service_manager") + "/socket";
}

namespace details {

// Lets other transport code set the calling connection for the current thread.
void setCallingConnection(uint64_t connection) { tCallingConnection = connection; }

void announceConnectionClosed(uint64_t connection) {
    ConnectionClosedListeners::instance().announce(connection);
}

void onRegistration(const std::string& package, const std::string& interface,
                    const std::string& instance) {
    __android_log_print(ANDROID_LOG_VERBOSE, "HidlServiceManagement", "Registered %s::%s/%s",
                        package.c_str(), interface.c_str(), instance.c_str());
}

// Fails with INVALID_OPERATION when no manager answers, and with UNKNOWN_ERROR when the interface
// has no stub constructor, serving fails or the manager refuses. The object is recorded locally
// only after the manager accepts it.
status_t registerAsServiceInternal(const sp<IBase>& service, const std::string& descriptor,
                                   const std::string& instance) {
    if (service == nullptr) return UNEXPECTED_NULL;
    if (!ManagerConnection::instance().available()) return INVALID_OPERATION;
    BnConstructor makeStub = getBnConstructorMap().get(descriptor);
    if (!makeStub) return UNKNOWN_ERROR;
    // Each connection holds a stub, and through it the object; the endpoint
    // itself does not keep the object alive.
    const wp<IBase> object = service;
    // Each new connection gets a fresh stub over the object while it lives; once the object is
    // gone, the next connection closes the endpoint.
    const std::string endpoint = ServingLoop::instance().serve([object, makeStub]() -> sp<BHwBinder> {
        sp<IBase> alive = object.promote();
        return alive == nullptr ? nullptr : makeStub(alive.get());
    });
    if (endpoint.empty()) return UNKNOWN_ERROR;
    if (!askManagerForBool(protocol::kAdd, {descriptor, instance, endpoint})) return UNKNOWN_ERROR;
    LocalRegistry::instance().add(descriptor, instance, service);
    return OK;
}

// Finds an object in this process first. With `getStub`, only the local registry is consulted, and
// nullptr comes back when it has nothing.
sp<IBase> getRawServiceInternal(const std::string& descriptor, const std::string& instance,
                                bool retry, bool getStub) {
    sp<IBase> local = LocalRegistry::instance().find(descriptor, instance);
    if (local != nullptr || getStub) return local;
    const auto giveUpAt = std::chrono::steady_clock::now() + kGetServiceRetryFor;
    for (;;) {
        Parcel reply;
        const status_t err = callManager(protocol::kGet, {descriptor, instance}, &reply);
        // A failed call or an empty endpoint both mean the service is not there yet.
        const char* endpoint = err == OK ? reply.readCString() : nullptr;
        if (endpoint && *endpoint) return new BpHwBase(new BpHwBinder(endpoint));
        // INVALID_OPERATION means no manager answers, so there is no retry; other misses retry
        // until the deadline when `retry` is set.
        if (!retry || err == INVALID_OPERATION || std::chrono::steady_clock::now() >= giveUpAt)
            return nullptr;
        std::this_thread::sleep_for(kGetServiceRetryStep);
    }
}

// The lambda holds the stub strongly, so the notification object lives as long as its endpoint's
// entry in the serving loop.
bool registerForNotificationsInternal(const std::string& descriptor, const std::string& instance,
                                      const sp<IServiceNotification>& notification) {
    if (notification == nullptr || !ManagerConnection::instance().available()) return false;
    const sp<BHwBinder> stub = new BnHwServiceNotification(notification);
    const std::string endpoint = ServingLoop::instance().serve([stub] { return stub; });
    if (endpoint.empty()) return false;
    return askManagerForBool(protocol::kRegisterForNotifications, {descriptor, instance, endpoint});
}

// Wraps a local object in the passthrough wrapper registered for its descriptor, or returns
// nullptr when there is none.
sp<IBase> wrapPassthrough(const sp<IBase>& object) {
    if (object == nullptr) return nullptr;
    std::string descriptor;
    object->interfaceDescriptor([&](const hidl_string& name) { descriptor = name; });
    BsConstructor makeWrapper = getBsConstructorMap().get(descriptor);
    return makeWrapper ? makeWrapper(object.get()) : nullptr;
}

}  // namespace details
}  // namespace android::hardware
