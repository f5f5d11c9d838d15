// Stands for the phone's hardware binder objects; backed here by Unix-domain
// socket connections, one listening endpoint per served object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <hidl/HidlSupport.h>
#include <hwbinder/Parcel.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android::hardware {

class BHwBinder;
class BpHwBinder;

class IBinder : public virtual RefBase {
public:
    enum : uint32_t {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,
        FLAG_ONEWAY = 0x00000001,
    };
    // Hands the finished reply to the transport.
    using TransactCallback = std::function<void(Parcel& reply)>;

    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                              TransactCallback callback = nullptr) = 0;
    virtual BHwBinder* localBinder() { return nullptr; }
    virtual BpHwBinder* remoteBinder() { return nullptr; }
};

// An object served by this process. The transport calls transact with each
// received request; a reply not handed to the callback by onTransact is sent
// when onTransact returns.
class BHwBinder : public IBinder {
public:
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) override;
    BHwBinder* localBinder() override { return this; }

protected:
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                                TransactCallback callback);
};

// Reads whole frames from one stream socket, taking in as much as one
// receive gives so that a small frame costs one system call.
class FrameReader {
public:
    FrameReader();
    // DEAD_OBJECT when the stream ends, TIMED_OUT when the peer stalls,
    // BAD_VALUE when the header breaks the size limits (the stream cannot be
    // trusted further then).
    status_t next(int socket, std::vector<uint8_t>* frame);
    // True when bytes of a further frame have already been received.
    bool hasBuffered() const { return mEnd > mStart; }

private:
    static constexpr size_t kChunk = 16 * 1024;
    std::unique_ptr<uint8_t[]> mBuffer;
    size_t mStart = 0;
    size_t mEnd = 0;
};
// A connection to an object served by another process, named by its
// endpoint. Calls from several threads take turns on the one connection.
class BpHwBinder : public IBinder {
public:
    explicit BpHwBinder(std::string endpoint);
    ~BpHwBinder() override;
    // Sends the request as one frame and waits for the reply frame (none for
    // a one-way call). DEAD_OBJECT once the peer has gone away.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) override;
    BpHwBinder* remoteBinder() override { return this; }
    const std::string& endpoint() const { return mEndpoint; }

    // The recipient hears serviceDied(cookie, who) once, when a call finds
    // the peer gone.
    bool linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                     const wp<hidl::base::V1_0::IBase>& who);
    bool unlinkToDeath(const sp<hidl_death_recipient>& recipient);

private:
    struct DeathLink {
        wp<hidl_death_recipient> recipient;
        uint64_t cookie;
        wp<hidl::base::V1_0::IBase> who;
    };
    void markDead();

    std::vector<DeathLink> mDeathLinks;
    FrameReader mReader;
    const std::string mEndpoint;
    std::mutex mMutex;
    int mSocket = -1;
    bool mDead = false;
};

// Frames on a stream socket: a header (code or status, flags and the sizes of
// the three areas), the data, the object offsets, the buffer area.
constexpr size_t kFrameHeaderBytes = 20;
constexpr size_t kMaxFrameBytes =
    kFrameHeaderBytes + 2 * kMaxParcelBytes + kMaxParcelBytes / sizeof(WireBufferObject) * sizeof(uint32_t);
// The whole length of the frame that starts with `header` (kFrameHeaderBytes
// bytes); 0 when the header breaks the size limits.
size_t frameLength(const uint8_t* header);
std::vector<uint8_t> encodeFrame(uint32_t codeOrStatus, uint32_t flags, const Parcel& parcel);
// BAD_VALUE for a frame or parcel that is malformed.
status_t decodeFrame(const uint8_t* bytes, size_t length, uint32_t* codeOrStatus, uint32_t* flags,
                     Parcel* parcel);
status_t writeFully(int socket, const void* bytes, size_t length);
// Has `binder` answer one request frame and gives the reply frame: the
// status first, then the reply parcel (nothing for a one-way request). A
// malformed request is answered BAD_VALUE without reaching the binder.
std::vector<uint8_t> answerFrame(IBinder& binder, const uint8_t* request, size_t length);
inline std::vector<uint8_t> answerFrame(IBinder& binder, const std::vector<uint8_t>& request) {
    return answerFrame(binder, request.data(), request.size());
}

// A connected stream socket to `endpoint` (a path, or "@name" for the
// abstract namespace); -1 on failure, with errno saying why (EPERM: the
// server is of another user).
int connectToEndpoint(const std::string& endpoint);
// The same as a non-blocking socket, failing at once with EAGAIN where a
// connect would wait (a listener whose backlog is full).
int connectToEndpointWithoutWaiting(const std::string& endpoint);
int listenOnEndpoint(const std::string& endpoint);

}  // namespace android::hardware
