// Stands for the phone's hardware binder thread pool and service registry
// calls; backed here by Unix-domain sockets and the hw_service_manager program.
//
// Finding the service manager: every process reaches it at the Unix socket
// path named by the environment variable HW_SERVICE_MANAGER_SOCKET, or, when
// that is not set, at its user's own place: /run/hw_service_manager/socket for
// root, /tmp/hw_service_manager-<uid>/socket for any other user. Start it with
// `hw_service_manager [socket path]`; tests use ScopedServiceManager
// (hidl/testing/ScopedServiceManager.h), which starts one on a private path
// and points the variable at it. A client talks only to a manager or service
// of its own user or root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <utils/Errors.h>

namespace android::hardware {

// The serving thread of this process answers one transaction at a time,
// whatever maxThreads says. When callerWillJoin is false the thread starts as
// soon as the first object is registered; otherwise it waits for
// joinRpcThreadpool.
status_t configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);
// Serves this process's objects on the calling thread, for as long as the
// process runs.
void joinRpcThreadpool();
// The same, until `stopFd` becomes readable (a program's stop signals, say);
// it then returns, with no call running, and the objects may go.
void joinRpcThreadpoolUntil(int stopFd);

// The client connection that made the call this thread is serving: an
// opaque non-zero id, never reused while the process lives. 0 when this
// thread is not serving a call from another process (an in-process or
// passthrough call, or any other thread).
uint64_t getCallingConnection();

// Listeners run on the serving thread, between calls and never during one,
// once for each client connection that has gone away (closed by its client
// or dropped by this process), with the id getCallingConnection gave its
// calls. Connections still open when the process stops serving are not
// announced.
using ConnectionClosedListener = std::function<void(uint64_t connection)>;
// Returns a non-zero cookie for removeConnectionClosedListener.
uint64_t addConnectionClosedListener(ConnectionClosedListener listener);
// Once this returns the listener is not running and never runs again; it may
// be called from inside a listener.
void removeConnectionClosedListener(uint64_t cookie);

// Path of the service manager's socket, as described above.
std::string serviceManagerSocketPath();

namespace details {
using ::android::hidl::base::V1_0::IBase;

// Serves `service` (through the stub factory registered for `descriptor`) and
// enters it with the service manager. OK, INVALID_OPERATION when no manager
// answers, UNKNOWN_ERROR when the manager refuses the name.
status_t registerAsServiceInternal(const sp<IBase>& service, const std::string& descriptor,
                                   const std::string& instance);
// The object registered as (descriptor, instance): the local object itself
// when it lives in this process, else a binder to the remote one; nullptr when
// there is none. With retry, waits up to a few seconds for it to appear.
// getStub asks only for an object of this process.
sp<IBase> getRawServiceInternal(const std::string& descriptor, const std::string& instance,
                                bool retry, bool getStub);
bool registerForNotificationsInternal(
    const std::string& descriptor, const std::string& instance,
    const sp<::android::hidl::manager::V1_0::IServiceNotification>& notification);
// The passthrough wrapper of `object` from the constructor map, or nullptr.
sp<IBase> wrapPassthrough(const sp<IBase>& object);
// Reports a registration the way the runtime's instrumentation would (a log line).
void onRegistration(const std::string& package, const std::string& interface,
                    const std::string& instance);
}  // namespace details

}  // namespace android::hardware
