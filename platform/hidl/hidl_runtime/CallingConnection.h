// What the serving loop tells the calling-connection bookkeeping, and what
// tests use to stand in for the serving loop.
#pragma once

#include <cstdint>

namespace android::hardware::details {

// Sets what getCallingConnection answers on this thread.
void setCallingConnection(uint64_t connection);
// Runs the connection-closed listeners on this thread.
void announceConnectionClosed(uint64_t connection);

}  // namespace android::hardware::details
