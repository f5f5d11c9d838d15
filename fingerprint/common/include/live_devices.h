// The devices of one module that are open now. The extension service keeps
// a device's extension record after close and calls its operations on a
// thread of its own, at any time; the host may close the device meanwhile.
// So every operation runs through forward(), which holds the device open
// until the operation returns, and close takes the device out with retire(),
// which waits for the operations in flight; what an open device is to stop
// reaching while it stays open is taken from it under whenNoOperationOf(),
// which holds no operation off. A device pointer is only compared until it
// is known to be open. The service calls a closed device's record with its
// old address, however long after: the memory of a closed device stays with
// the registry, so that no later device gets that address.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fingerprint {

// The result of an operation on a device that is not open.
constexpr int kNoDevice = -ENODEV;

// The result of an open or close called from inside an operation on the
// same thread (a notify callback that opens or closes): it cannot wait for
// its own caller to return, nor for a lock or another device's operations
// whose thread may be waiting for that caller; and a device cannot go while
// one of its operations runs.
constexpr int kCalledInsideOperation = -EBUSY;

// What an operation of that result type answers for a device that is not
// open: kNoDevice, or 0 from the operations that return a 64-bit value (a
// challenge, an authenticator id), where 0 means none.
template <typename Result>
constexpr Result noDeviceResult()
{
    static_assert(std::is_same_v<Result, int> || std::is_same_v<Result, uint64_t>,
                  "device operations answer an int or a 64-bit value");
    return std::is_same_v<Result, int> ? Result(kNoDevice) : Result(0);
}

class LiveDevices {
public:
    // logTag: the module's log tag, for the line a refused close logs.
    explicit LiveDevices(const char* logTag) : logTag_(logTag) {}
    // Frees the closed devices' memory: the module is being unloaded, and
    // with it go the operations the service's records point to.
    ~LiveDevices();
    LiveDevices(const LiveDevices&) = delete;
    LiveDevices& operator=(const LiveDevices&) = delete;

    void add(const void* device);

    // 0 when no operation of device starts from now on and those in flight
    // have returned, so the device can be let go; kNoDevice when device was
    // not open, once a close of it on another thread has seen its operations
    // return; kCalledInsideOperation, with one log line, when the calling
    // thread is inside an operation of any device of the module (nothing
    // changes then).
    int retire(const void* device);

    enum class Call { open, close };

    // kCalledInsideOperation, with one log line, when the calling thread is
    // inside an operation of any device of the module; 0 otherwise. An open
    // or close asks first when it takes a lock of the module that may be
    // held by a thread waiting for that operation to return.
    int refuseInsideOperation(Call call);

    // Runs detach, with the registry's lock held, at a moment when no
    // operation of device is in flight: every operation of device that starts
    // later sees what detach changed. Operations go on meanwhile, of device
    // too, so that one whose callback waits for another host thread's
    // operation returns; true when that moment came within limit and detach
    // ran. detach only flips state: it calls nothing of the module. Never
    // from inside an operation of device (it would wait for itself): ask
    // refuseInsideOperation first.
    template <typename Detach>
    bool whenNoOperationOf(const void* device, std::chrono::milliseconds limit, Detach&& detach)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!idle_.wait_for(lock, limit, [&] { return !operationInFlight(device); }))
            return false;
        detach();
        return true;
    }

    // Takes the memory (size bytes) of a device that was handed out and is
    // retired now, where the module would free it: it stays allocated, never
    // to be reused, and unreadable under the address sanitizer as freed
    // memory would be. Null is ignored.
    void keepClosed(void* memory, size_t size);

    // What operation returns, run while device is held open; for a device
    // that is not open, noDeviceResult() without running it.
    template <typename Operation>
    auto forward(const void* device, Operation&& operation)
    {
        using Result = std::invoke_result_t<Operation&>;
        const Hold hold(*this, device);
        return hold.open ? operation() : noDeviceResult<Result>();
    }

private:
    struct Device {
        bool open = true;
        // The threads of the operations in flight, one entry each.
        std::vector<std::thread::id> inFlight;
    };

    // One operation in flight on device, while device is open.
    struct Hold {
        Hold(LiveDevices& live, const void* device);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        LiveDevices& live;
        const void* device;
        bool open;
    };

    // Whether the calling thread is inside an operation of any device; with
    // mutex_ held.
    bool callerInsideOperation() const;
    // Whether an operation of device is in flight; with mutex_ held.
    bool operationInFlight(const void* device) const;
    void logRefusal(Call call) const;

    const char* const logTag_;
    std::mutex mutex_;
    std::condition_variable idle_;
    // Open devices, and closing ones until their last operation returns.
    std::unordered_map<const void*, Device> devices_;
    // The memory of closed devices, and its size.
    std::vector<std::pair<void*, size_t>> closed_;
};

}  // namespace fingerprint
