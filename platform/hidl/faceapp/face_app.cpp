// Stands for the phone's face trusted application "faceapp" in the secure environment; backed here by this class in an ordinary process (faceapp_main.cpp) that shares each client's buffer through a memfd.
#include "face_app.h"

#include <string.h>

#include <algorithm>

namespace {

// FPP request: command, two floats, a 10000-byte feature field, the compared
// length and an int; its 64-byte response holds the status at 8 and the
// double score at 16.
constexpr uint32_t kFppRequestBytes = 10048;
// The feature follows the 4-byte command and two 4-byte floats (offset 12); the length follows the
// 10000-byte field (12 + 10000 = 10012).
constexpr uint32_t kFppFeatureOffset = 12;
constexpr uint32_t kFppFeatureField = 10000;
constexpr uint32_t kFppLengthOffset = 10012;
// Status at 8 plus an 8-byte double at 16 ends at 24, the least response this code writes into.
constexpr uint32_t kFppResponseBytes = 24;

// memcpy reads from any alignment, since the offsets into the shared buffer need not be aligned.
uint32_t readU32(const uint8_t* at)
{
    uint32_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

template <typename T>
void write(uint8_t* at, T value)
{
    memcpy(at, &value, sizeof(value));
}

// explicit_bzero keeps the zeroing from being optimised away; the empty check avoids passing
// data() of an empty vector.
void wipe(std::vector<uint8_t>& data)
{
    if (!data.empty())
        explicit_bzero(data.data(), data.size());
    data.clear();
}

}  // namespace

FaceApp::~FaceApp()
{
    wipe(fppFeature_);
    wipe(zqFeature_);
    for (auto& frame : frames_)
        wipe(frame);
}

FaceApp::Protocol FaceApp::protocolFor(uint32_t bufferSize)
{
    return bufferSize == kFppBufferSize ? Protocol::Fpp : Protocol::Zq;
}

// Example: a = {1,2,3}, b = {1,9}: one equal byte over the longer length 3 gives 0.333.
double FaceApp::similarity(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength)
{
    size_t longer = std::max(aLength, bLength);
    if (longer == 0)
        return 0.0;
    size_t same = 0;
    for (size_t i = 0; i < std::min(aLength, bLength); ++i)
        same += a[i] == b[i];
    return double(same) / double(longer);
}

int FaceApp::serve(Protocol protocol, uint8_t* buffer, uint32_t bufferSize, const qseecom_wire::Command& command)
{
    using qseecom_wire::areaInside;
    if (!areaInside(command.requestOffset, command.requestLength, bufferSize) ||
        !areaInside(command.responseOffset, command.responseLength, bufferSize))
        return -1;
    const uint8_t* request = buffer + command.requestOffset;
    uint8_t* response = buffer + command.responseOffset;
    if (protocol == Protocol::Fpp) {
        // With these minimums checked here, serveFpp reads its fixed offsets without further
        // bounds checks.
        if (command.requestLength < kFppRequestBytes || command.responseLength < kFppResponseBytes)
            return -1;
        return serveFpp(request, response);
    }
    if (command.requestLength < kZqHeaderBytes || command.responseLength < kZqResponseHeaderBytes)
        return -1;
    return serveZq(request, command.requestLength, response, command.responseLength);
}

int FaceApp::serveFpp(const uint8_t* request, uint8_t* response)
{
    const uint8_t* feature = request + kFppFeatureOffset;
    int32_t status = kOk;
    switch (readU32(request)) {
    case 1:
        // Stores the whole 10000-byte field, whatever the length field says.
        fppFeature_.assign(feature, feature + kFppFeatureField);
        break;
    case 2: {
        // Every compare writes its score, 0 when it cannot match: the client
        // reads the score without looking at the status.
        uint32_t length = readU32(request + kFppLengthOffset);
        double score = 0.0;
        if (length > kFppFeatureField)
            status = kBadLength;
        else if (fppFeature_.empty())
            status = kNothingStored;
        else
            score = similarity(feature, length, fppFeature_.data(), length);
        write(response + 16, score);
        break;
    }
    case 3:
        wipe(fppFeature_);
        break;
    default:
        status = kUnknownCommand;
    }
    // A status is written for every command, including unknown ones; -1 is left to serve for bad
    // areas.
    write(response + 8, status);
    return 0;
}

int FaceApp::serveZq(const uint8_t* request, uint32_t requestLength, uint8_t* response, uint32_t responseLength)
{
    uint32_t payloadLength = readU32(request + 4);
    uint32_t slot = readU32(request + 8);
    const uint8_t* payload = request + kZqHeaderBytes;
    // serve guarantees requestLength >= 48, so the subtraction cannot wrap; a 100-byte request
    // allows up to 52 payload bytes.
    bool payloadFits = payloadLength <= requestLength - kZqHeaderBytes;
    int32_t status = kOk;
    switch (readU32(request)) {
    case 1:
        if (!payloadFits)
            status = kBadLength;
        else
            zqFeature_.assign(payload, payload + payloadLength);
        break;
    case 2: {
        float score = 0.0f;
        if (!payloadFits)
            status = kBadLength;
        else if (zqFeature_.empty())
            status = kNothingStored;
        else
            score = float(similarity(payload, payloadLength, zqFeature_.data(), zqFeature_.size()));
        write(response, score);
        break;
    }
    case 3:
        wipe(zqFeature_);
        break;
    case 4:
        if (slot >= kFrameSlots)
            status = kBadSlot;
        else if (!payloadFits || payloadLength != kFrameBytes)
            status = kBadLength;
        else
            frames_[slot].assign(payload, payload + payloadLength);
        break;
    case 5:
        if (slot >= kFrameSlots)
            status = kBadSlot;
        else if (payloadLength > kFrameBytes || payloadLength > responseLength - kZqResponseHeaderBytes)
            status = kBadLength;
        else if (frames_[slot].empty())
            status = kNothingStored;
        else
            memcpy(response + kZqResponseHeaderBytes, frames_[slot].data(), payloadLength);
        break;
    case 6:
        if (slot >= kFrameSlots)
            status = kBadSlot;
        else
            wipe(frames_[slot]);
        break;
    default:
        status = kUnknownCommand;
    }
    write(response + 4, status);
    return 0;
}
