// No counterpart on the phone: the call journal and the scripted results shared by the simulated fingerprint vendor libraries.
//
// Every simulated library records each call with its arguments here, asks
// here for the result a test scripted, and registers how to forget its own
// state (stored callbacks) when a test starts over.
#pragma once

#include "fingerprint_module.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

// What the simulated vendors hand to an engineering-test callback.
struct fp_eng_tests_result {
    uint32_t command;
    int32_t result;
};

namespace fpsim {

std::string describeText(const char* text);        // "\"text\"" or "null"
std::string describeAddress(const void* address);  // "0x..." or "null"

template <typename T>
std::string describe(T value)
{
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return describeText(value);
    else if constexpr (std::is_pointer_v<T>)
        return describeAddress(reinterpret_cast<const void*>(value));
    else
        return std::to_string(value);
}

// "function(argument, argument, ...)"
template <typename... Args>
std::string describeCall(const char* function, Args... args)
{
    std::string arguments;
    ((arguments += (arguments.empty() ? "" : ", ") + describe(args)), ...);
    return std::string(function) + "(" + arguments + ")";
}

void recordLine(std::string call);

template <typename... Args>
void record(const char* function, Args... args)
{
    recordLine(describeCall(function, args...));
}

// Every call recorded since the last reset, oldest first.
std::vector<std::string> calls();

// Makes function answer value until the next reset.
void script(const std::string& function, int64_t value);
// The scripted answer of function, or fallback.
int64_t result(const std::string& function, int64_t fallback = 0);

// Records the call and returns its scripted answer (0 unless scripted): the
// whole body of most simulated vendor functions.
template <typename Result = int, typename... Args>
Result answer(const char* function, Args... args)
{
    record(function, args...);
    return static_cast<Result>(result(function));
}

// Hands an engineering command's outcome to notify, when one is set; returns
// result.
int reportEngOutcome(void (*notify)(const fp_eng_tests_result*), unsigned command, int result);

// Hands notify an acquired event, when one is set.
void reportAcquired(fingerprint_notify_t notify);

// Forgets calls, scripts and every loaded simulated library's own state.
void reset();

// How a simulated library forgets its own state (stored callbacks) on reset:
// one static instance per library, in force while the library is loaded.
class ResetHook {
public:
    explicit ResetHook(std::function<void()> forget);
    ~ResetHook();
    ResetHook(const ResetHook&) = delete;
    ResetHook& operator=(const ResetHook&) = delete;
};

}  // namespace fpsim
