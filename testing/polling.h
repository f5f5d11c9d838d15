// Waiting in a test for something another process or thread brings about.
#pragma once

#include <chrono>
#include <functional>

// True once `condition` holds, asked every 5 ms; false after `timeout`
// without.
bool eventually(const std::function<bool()>& condition,
                std::chrono::steady_clock::duration timeout = std::chrono::seconds(5));
