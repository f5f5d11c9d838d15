// A test double of the secure-environment client library: the same three
// calls, no application behind them. It records every start and send (with a
// snapshot of the shared buffer as sent), lets a test answer in place of the
// application and fails any call on request.
#pragma once

#include "QSEEComAPI.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qseecom_fake {

struct Start {
    std::string path;
    std::string appName;
    uint32_t bufferSize;
};

struct Send {
    size_t requestOffset;
    uint32_t requestLength;
    size_t responseOffset;
    uint32_t responseLength;
    uint32_t bufferSize;          // of the connection's shared buffer
    std::vector<uint8_t> buffer;  // the whole shared buffer when it was sent, if recorded
};

struct Script {
    int startResult = 0;
    bool startWithoutConnection = false;  // start succeeds but hands back null
    bool startWithoutBuffer = false;      // start succeeds, connection without buffer
    int sendResult = 0;
    int shutdownResult = 0;
    // Copies of the shared buffer at each send and shutdown; a fuzz target
    // that never looks at them runs much faster without.
    bool recordBuffers = true;
    // Runs on every successful send, in place of the application.
    std::function<void(uint8_t* sharedBuffer, const Send& send)> answer;
};

// The byte a new shared buffer holds everywhere, so that tests tell bytes the
// client wrote (zeros included) from bytes it left alone.
constexpr uint8_t kFreshBufferByte = 0xA5;

// Forgets all records, frees every live connection and restores the default
// script (everything succeeds, nothing answers).
void reset();
Script& script();
const std::vector<Start>& starts();
const std::vector<Send>& sends();
int shutdowns();
// The shared buffer of the last connection shut down, as it was then.
const std::vector<uint8_t>& lastShutdownBuffer();
int liveConnections();

}  // namespace qseecom_fake
