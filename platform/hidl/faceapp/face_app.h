// Stands for the phone's face trusted application "faceapp" in the secure environment; backed here by this class in an ordinary process (faceapp_main.cpp) that shares each client's buffer through a memfd.
#pragma once

#include "qseecom_wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Keeps one stored feature per protocol and five 640 x 480 NV21 frame slots,
// shared by every session, and answers the two request formats: FPP
// (sessions with a 12014-byte buffer) and ZQ (every other size).
class FaceApp {
public:
    enum class Protocol { Fpp, Zq };

    // Statuses this application writes into a response.
    enum Status : int32_t {
        kOk = 0,
        kUnknownCommand = 1,
        kBadLength = 2,
        kBadSlot = 3,
        kNothingStored = 4,
    };

    // The name its clients start it by.
    static constexpr const char* kAppName = "faceapp";
    static constexpr uint32_t kFppBufferSize = 12014;
    static constexpr uint32_t kFrameBytes = 640 * 480 * 3 / 2;
    static constexpr uint32_t kFrameSlots = 5;
    // ZQ request: a 48-byte header (command, payload length, slot, a zero
    // byte, eight float thresholds) and the payload; the response holds the
    // float score at 0, the status at 4 and an image from 8.
    static constexpr uint32_t kZqHeaderBytes = 48;
    static constexpr uint32_t kZqResponseHeaderBytes = 8;
    // The largest command, a face frame saved with its request header and a
    // response header after it: 460,856 bytes.
    static constexpr uint32_t kLargestCommandBytes = kZqHeaderBytes + kFrameBytes + kZqResponseHeaderBytes;
    // Largest buffer a session may share: the largest command rounded up to
    // a whole MiB, 1 MiB, which also holds the 819,200-byte buffer of the ZQ
    // client. A larger one would only let a command copy more than it uses.
    static constexpr uint32_t kMiB = 1u << 20;
    static constexpr uint32_t kMaxBufferSize = (kLargestCommandBytes + kMiB - 1) / kMiB * kMiB;

    FaceApp() = default;
    FaceApp(const FaceApp&) = delete;
    FaceApp& operator=(const FaceApp&) = delete;
    ~FaceApp();

    static Protocol protocolFor(uint32_t bufferSize);

    // Serves one command whose areas lie in `buffer`. 0 once a response is
    // written; -1 when the areas are outside the buffer or too small to hold
    // the format's fixed fields (nothing is touched then).
    int serve(Protocol protocol, uint8_t* buffer, uint32_t bufferSize, const qseecom_wire::Command& command);

    // Similarity of two features: the share of positions, over the longer
    // of the two, that hold the same byte. 0 when both are empty.
    static double similarity(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength);

private:
    int serveFpp(const uint8_t* request, uint8_t* response);
    int serveZq(const uint8_t* request, uint32_t requestLength, uint8_t* response, uint32_t responseLength);

    std::vector<uint8_t> fppFeature_;
    std::vector<uint8_t> zqFeature_;
    std::array<std::vector<uint8_t>, kFrameSlots> frames_;
};
