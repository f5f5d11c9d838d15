/*
 * Drives FaceApp::serve directly, with no socket: each test lays a request into a zeroed vector
 * the size of a client's buffer, then reads the status and score back from fixed offsets. ZQ
 * requests go through ZqSession, which puts the response right after the request. FPP requests are
 * laid out by hand. Stored features and frames stay in the FaceApp object, so a test's steps share
 * one app and must run in order.
 */
#include "face_app.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kZqBufferSize = 819200;

// Copies raw bytes, so offsets such as 10012 need not be aligned for T.
template <typename T>
void put(std::vector<uint8_t>& buffer, size_t offset, T value)
{
    memcpy(buffer.data() + offset, &value, sizeof(value));
}

template <typename T>
T get(const std::vector<uint8_t>& buffer, size_t offset)
{
    T value;
    memcpy(&value, buffer.data() + offset, sizeof(value));
    return value;
}

// Builds ZQ requests at the start of a shared buffer with the response right
// after them, as the service's client does.
class ZqSession {
public:
    ZqSession(FaceApp& app) : app_(app), buffer_(kZqBufferSize, 0) {}

    // The status the application wrote, or the serve result when it refused.
    int32_t run(uint32_t command, uint32_t payloadLength, uint32_t slot, const std::vector<uint8_t>& payload,
                uint32_t requestLength = 64, uint32_t responseLength = 64)
    {
        // ZQ header: command at 0, payload length at 4, slot at 8; the payload starts at 48, after
        // the header.
        put(buffer_, 0, command);
        put(buffer_, 4, payloadLength);
        put(buffer_, 8, slot);
        if (!payload.empty())
            memcpy(buffer_.data() + 48, payload.data(), payload.size());
        // Plants 9 in the response's status field, so a status the application never wrote shows
        // as 9. It is skipped when the field would lie past the buffer, as in the
        // request-beyond-the-buffer case.
        if (requestLength + 8 <= kZqBufferSize)
            put<int32_t>(buffer_, requestLength + 4, 9);
        // The request runs from offset 0 for requestLength bytes, and the response starts where
        // the request ends.
        int result = app_.serve(FaceApp::Protocol::Zq, buffer_.data(), kZqBufferSize,
                                {0, requestLength, requestLength, responseLength});
        responseOffset_ = requestLength;
        // A nonzero serve result means refusal, and the response is not read.
        return result == 0 ? get<int32_t>(buffer_, requestLength + 4) : result;
    }

    int32_t saveFeature(const std::vector<uint8_t>& feature)
    {
        // Rounds header plus payload down to a multiple of 64, which still leaves room past the
        // payload: for 700 bytes, 812 rounds to 768, past the 748 where the payload ends.
        return run(1, uint32_t(feature.size()), 0, feature, (uint32_t(feature.size()) + 112) & ~63u);
    }
    int32_t compare(const std::vector<uint8_t>& feature)
    {
        return run(2, uint32_t(feature.size()), 0, feature, (uint32_t(feature.size()) + 112) & ~63u);
    }
    // Response layout: the score as a float at 0, the status at 4, a frame image from 8.
    float score() const { return get<float>(buffer_, responseOffset_); }
    const uint8_t* responseImage() const { return buffer_.data() + responseOffset_ + 8; }

private:
    FaceApp& app_;
    std::vector<uint8_t> buffer_;
    size_t responseOffset_ = 0;
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + seed);
    return bytes;
}

TEST(FaceApp, ZqFeatureIsStoredComparedAndRemoved)
{
    FaceApp app;
    ZqSession session(app);
    std::vector<uint8_t> feature = pattern(700, 1);
    EXPECT_EQ(session.compare(feature), FaceApp::kNothingStored);
    ASSERT_EQ(session.saveFeature(feature), FaceApp::kOk);
    ASSERT_EQ(session.compare(feature), FaceApp::kOk);
    EXPECT_FLOAT_EQ(session.score(), 1.0f);

    std::vector<uint8_t> halfChanged = feature;
    // Flipping every bit of half the 700 bytes leaves 350 equal positions, hence a score of 0.5.
    for (size_t i = 0; i < 350; ++i)
        halfChanged[i] ^= 0xFF;
    ASSERT_EQ(session.compare(halfChanged), FaceApp::kOk);
    EXPECT_FLOAT_EQ(session.score(), 0.5f);

    EXPECT_EQ(session.run(3, 0, 0, {}), FaceApp::kOk);
    EXPECT_EQ(session.compare(feature), FaceApp::kNothingStored);
}

TEST(FaceApp, ZqFramesLiveInFiveSlots)
{
    FaceApp app;
    ZqSession session(app);
    const uint32_t frameBytes = FaceApp::kFrameBytes;
    const uint32_t frameRequest = (frameBytes + 112) & ~63u;
    // The response needs 8 bytes of score and status before the image, and frameBytes + 72 rounded
    // down still holds them.
    const uint32_t frameResponse = (frameBytes + 72) & ~63u;
    std::vector<uint8_t> frame = pattern(frameBytes, 3);
    ASSERT_EQ(session.run(4, frameBytes, 2, frame, frameRequest), FaceApp::kOk);

    ASSERT_EQ(session.run(5, frameBytes, 2, {}, 64, frameResponse), FaceApp::kOk);
    EXPECT_EQ(memcmp(session.responseImage(), frame.data(), frameBytes), 0);
    // Slot 1 was never filled; only slot 2 holds the frame.
    EXPECT_EQ(session.run(5, frameBytes, 1, {}, 64, frameResponse), FaceApp::kNothingStored);

    EXPECT_EQ(session.run(6, 0, 2, {}), FaceApp::kOk);
    EXPECT_EQ(session.run(5, frameBytes, 2, {}, 64, frameResponse), FaceApp::kNothingStored);
}

TEST(FaceApp, ZqRequestsThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        uint32_t command, payloadLength, slot, requestLength, responseLength;
        int32_t expected;
    };
    const uint32_t frameBytes = FaceApp::kFrameBytes;
    // The -1 cases are refused by serve itself: a response too short for the status at offset 4, a
    // request shorter than the 48-byte header, and a request reaching the buffer's end with no
    // room for a response.
    const Case cases[] = {
        {"slot 5 save", 4, frameBytes, 5, 460864, 64, FaceApp::kBadSlot},
        {"slot 5 get", 5, frameBytes, 5, 64, 460864, FaceApp::kBadSlot},
        {"slot 5 remove", 6, 0, 5, 64, 64, FaceApp::kBadSlot},
        {"frame of the wrong size", 4, 1000, 0, 1088, 64, FaceApp::kBadLength},
        {"payload beyond the request", 1, 700, 0, 64, 64, FaceApp::kBadLength},
        {"image larger than the response", 5, frameBytes, 0, 64, 64, FaceApp::kBadLength},
        {"unknown command", 7, 0, 0, 64, 64, FaceApp::kUnknownCommand},
        {"response area too small", 1, 0, 0, 64, 4, -1},
        {"request shorter than a header", 1, 0, 0, 32, 64, -1},
        {"request beyond the buffer", 1, 0, 0, kZqBufferSize, 64, -1},
    };
    for (const Case& c : cases) {
        // A fresh app per case keeps state from an earlier case out of its answer.
        FaceApp app;
        ZqSession session(app);
        EXPECT_EQ(session.run(c.command, c.payloadLength, c.slot, {}, c.requestLength, c.responseLength), c.expected)
            << c.what;
    }
}

TEST(FaceApp, FppComparesTheSentLengthOfTheFeatureField)
{
    FaceApp app;
    std::vector<uint8_t> buffer(FaceApp::kFppBufferSize, 0);
    auto send = [&](uint32_t command, const std::vector<uint8_t>& feature, uint32_t length) {
        put(buffer, 0, command);
        // Clears the 10000-byte feature field so that bytes of an earlier, longer feature never
        // linger.
        memset(buffer.data() + 12, 0, 10000);
        std::copy(feature.begin(), feature.end(), buffer.begin() + 12);
        // The length field follows the feature field. The request spans 10048 bytes, and the
        // response after it has the status at +8 and a double score at +16.
        put(buffer, 10012, length);
        put<uint32_t>(buffer, 10048 + 8, 9);
        EXPECT_EQ(app.serve(FaceApp::Protocol::Fpp, buffer.data(), FaceApp::kFppBufferSize, {0, 10048, 10048, 64}), 0);
        return get<int32_t>(buffer, 10048 + 8);
    };
    std::vector<uint8_t> feature = pattern(9000, 5);
    EXPECT_EQ(send(2, feature, 8192), FaceApp::kNothingStored);
    // Saved with a length field of 0, yet the later 8192-byte compare scores 1.0.
    ASSERT_EQ(send(1, feature, 0), FaceApp::kOk);
    ASSERT_EQ(send(2, feature, 8192), FaceApp::kOk);
    EXPECT_DOUBLE_EQ(get<double>(buffer, 10048 + 16), 1.0);

    std::vector<uint8_t> tailChanged = feature;
    // 2048 of the 8192 compared bytes change, giving 6144 / 8192 = 0.75.
    for (size_t i = 6144; i < 8192; ++i)
        tailChanged[i] ^= 0x55;
    ASSERT_EQ(send(2, tailChanged, 8192), FaceApp::kOk);
    EXPECT_DOUBLE_EQ(get<double>(buffer, 10048 + 16), 0.75);
    EXPECT_EQ(send(2, feature, 10001), FaceApp::kBadLength);
    ASSERT_EQ(send(3, {}, 0), FaceApp::kOk);
    EXPECT_EQ(send(2, feature, 8192), FaceApp::kNothingStored);
}

// A compare with nothing stored must not leave the last score in place: the
// FPP client reads the score whatever the status says.
TEST(FaceApp, CompareWithNothingStoredAnswersNoMatch)
{
    FaceApp app;
    std::vector<uint8_t> fpp(FaceApp::kFppBufferSize, 0);
    put(fpp, 0, 2u);
    put(fpp, 10012, 100u);
    // A score of 1.0 is planted in the response area, so a compare that leaves the area alone is
    // caught.
    put(fpp, 10048 + 16, 1.0);
    ASSERT_EQ(app.serve(FaceApp::Protocol::Fpp, fpp.data(), FaceApp::kFppBufferSize, {0, 10048, 10048, 64}), 0);
    EXPECT_EQ(get<int32_t>(fpp, 10048 + 8), FaceApp::kNothingStored);
    EXPECT_EQ(get<double>(fpp, 10048 + 16), 0.0);

    std::vector<uint8_t> zq(kZqBufferSize, 0);
    put(zq, 0, 2u);
    put(zq, 4, 100u);
    // The 192-byte request holds the 48-byte header plus the 100 payload bytes.
    put(zq, 192, 1.0f);
    ASSERT_EQ(app.serve(FaceApp::Protocol::Zq, zq.data(), kZqBufferSize, {0, 192, 192, 64}), 0);
    EXPECT_EQ(get<int32_t>(zq, 192 + 4), FaceApp::kNothingStored);
    EXPECT_EQ(get<float>(zq, 192), 0.0f);
}

TEST(FaceApp, ProtocolFollowsTheBufferSize)
{
    EXPECT_EQ(FaceApp::protocolFor(12014), FaceApp::Protocol::Fpp);
    EXPECT_EQ(FaceApp::protocolFor(819200), FaceApp::Protocol::Zq);
}

TEST(FaceApp, SimilarityCountsEqualPositionsOverTheLongerFeature)
{
    const uint8_t a[] = {1, 2, 3, 4};
    const uint8_t b[] = {1, 2, 9, 4, 5, 6, 7, 8};
    EXPECT_DOUBLE_EQ(FaceApp::similarity(a, 4, a, 4), 1.0);
    // Positions 0, 1 and 3 agree, and the divisor is the longer length, 8, in either order.
    EXPECT_DOUBLE_EQ(FaceApp::similarity(a, 4, b, 8), 3.0 / 8.0);
    EXPECT_DOUBLE_EQ(FaceApp::similarity(b, 8, a, 4), 3.0 / 8.0);
    // Two empty features give 0.0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(FaceApp::similarity(a, 0, a, 0), 0.0);
}

}  // namespace
