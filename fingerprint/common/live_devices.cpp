#include "live_devices.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>

namespace fingerprint {

LiveDevices::~LiveDevices()
{
    for (const auto& [memory, size] : closed_) {
        ASAN_UNPOISON_MEMORY_REGION(memory, size);
        std::free(memory);
    }
}

void LiveDevices::add(const void* device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[device] = Device{};
}

bool LiveDevices::retire(const void* device)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = devices_.find(device);
    if (found == devices_.end() || !found->second.open)
        return false;
    // A reference outlives the rehashing that an open meanwhile may cause.
    Device& closing = found->second;
    closing.open = false;
    idle_.wait(lock, [&] { return closing.inFlight == 0; });
    devices_.erase(device);
    return true;
}

void LiveDevices::keepClosed(void* memory, size_t size)
{
    if (!memory)
        return;
    ASAN_POISON_MEMORY_REGION(memory, size);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.emplace_back(memory, size);
}

LiveDevices::Hold::Hold(LiveDevices& live, const void* device) : live(live), device(device)
{
    std::lock_guard<std::mutex> lock(live.mutex_);
    auto found = live.devices_.find(device);
    open = found != live.devices_.end() && found->second.open;
    if (open)
        ++found->second.inFlight;
}

LiveDevices::Hold::~Hold()
{
    if (!open)
        return;
    std::lock_guard<std::mutex> lock(live.mutex_);
    if (--live.devices_.at(device).inFlight == 0)
        live.idle_.notify_all();
}

}  // namespace fingerprint
