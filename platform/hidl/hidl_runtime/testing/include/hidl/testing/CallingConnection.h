// Test support: a method body run as though a client connection of another
// process had called it, and that connection's going away, without sockets.
#pragma once

#include <cstdint>
#include <functional>

namespace android::hardware::testing {

// Runs `call` on this thread with getCallingConnection() answering
// `connection`, then 0 again.
void callAsConnection(uint64_t connection, const std::function<void()>& call);
// Runs the connection-closed listeners on this thread, as the serving thread
// does when `connection` goes away.
void announceConnectionClosed(uint64_t connection);

}  // namespace android::hardware::testing
