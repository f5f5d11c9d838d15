// Drives faceapp's command handling with what a hostile client can put in
// its shared buffer: any offsets and lengths of the two areas, any command,
// payload length and slot, against buffers of every size a hello may
// announce. No command may read or write outside the buffer, touch it when
// refused, or leave a stale score behind a failed compare.
#include "face_app.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kZqBufferSize = 819200;
constexpr uint32_t kZqHeaderBytes = 48;
constexpr uint32_t kFppLengthOffset = 10012;
constexpr uint32_t kCheckedCopyLimit = 16384;

// One allocation for every run: the bytes past the announced size are
// poisoned, so that a step beyond the buffer is caught as if it ended there.
uint8_t* sharedBuffer(uint32_t size)
{
    static std::vector<uint8_t> storage(kZqBufferSize);
    ASAN_UNPOISON_MEMORY_REGION(storage.data(), storage.size());
    memset(storage.data(), 0, size);
    ASAN_POISON_MEMORY_REGION(storage.data() + size, storage.size() - size);
    return storage.data();
}

uint32_t pickBufferSize(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: return FaceApp::kFppBufferSize;
    case 1: return kZqBufferSize;
    default: return input.ConsumeIntegralInRange<uint32_t>(0, 8192);
    }
}

// Mostly a value that lands inside the buffer; now and then any value.
uint32_t pickOffsetOrLength(FuzzedDataProvider& input, uint32_t bufferSize)
{
    if (input.ConsumeIntegralInRange(0, 7) == 0)
        return input.ConsumeIntegral<uint32_t>();
    return input.ConsumeIntegralInRange<uint32_t>(0, bufferSize);
}

template <typename T>
void putIfInside(uint8_t* buffer, uint32_t bufferSize, uint64_t offset, T value)
{
    if (offset + sizeof(value) <= bufferSize)
        memcpy(buffer + offset, &value, sizeof(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    FaceApp app;
    uint32_t bufferSize = pickBufferSize(input);
    FaceApp::Protocol protocol = FaceApp::protocolFor(bufferSize);
    uint8_t* buffer = sharedBuffer(bufferSize);
    std::vector<uint8_t> before;
    for (int round = 0; round < 8 && input.remaining_bytes() > 0; ++round) {
        qseecom_wire::Command command{};
        command.requestOffset = pickOffsetOrLength(input, bufferSize);
        command.requestLength = pickOffsetOrLength(input, bufferSize);
        command.responseOffset = pickOffsetOrLength(input, bufferSize);
        command.responseLength = pickOffsetOrLength(input, bufferSize);
        uint64_t request = command.requestOffset;
        uint32_t commandId = input.ConsumeIntegralInRange<uint32_t>(0, 7);
        putIfInside(buffer, bufferSize, request, commandId);
        // A whole frame now and then, so that frames are stored and read back.
        uint32_t payloadLength = input.ConsumeBool() ? FaceApp::kFrameBytes : pickOffsetOrLength(input, bufferSize);
        putIfInside(buffer, bufferSize, request + 4, payloadLength);
        putIfInside(buffer, bufferSize, request + 8, input.ConsumeIntegralInRange<uint32_t>(0, 6));
        putIfInside(buffer, bufferSize, request + kFppLengthOffset, pickOffsetOrLength(input, 10001));
        std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 64));
        if (request + kZqHeaderBytes + payload.size() <= bufferSize && !payload.empty())
            memcpy(buffer + request + kZqHeaderBytes, payload.data(), payload.size());

        bool compare = commandId == 2;
        if (bufferSize <= kCheckedCopyLimit)
            before.assign(buffer, buffer + bufferSize);
        int served = app.serve(protocol, buffer, bufferSize, command);
        if (served != 0 && served != -1)
            abort();
        if (served == -1 && !before.empty() && memcmp(before.data(), buffer, bufferSize) != 0)
            abort();  // a refused command touched the buffer
        if (served == 0 && compare) {
            uint8_t* response = buffer + command.responseOffset;
            int32_t status;
            memcpy(&status, response + (protocol == FaceApp::Protocol::Fpp ? 8 : 4), sizeof(status));
            bool scoreIsZero = protocol == FaceApp::Protocol::Fpp
                                   ? [&] { double s; memcpy(&s, response + 16, sizeof(s)); return s == 0.0; }()
                                   : [&] { float s; memcpy(&s, response, sizeof(s)); return s == 0.0f; }();
            if (status != FaceApp::kOk && !scoreIsZero)
                abort();  // a failed compare left a score behind
        }
        before.clear();
    }
    return 0;
}
