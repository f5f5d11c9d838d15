/*
 * Carries a Parcel over a Unix stream socket as one frame: a five-word header (code or status,
 * flags, data size, object count, buffers size), then the data bytes, the object offsets and the
 * buffers. encodeFrame and decodeFrame convert between a Parcel and a frame. FrameReader takes
 * whole frames off a socket. answerFrame serves one request frame through a local binder.
 * BpHwBinder connects on its first call and writes request frames, reading a reply frame unless
 * the call is oneway. Once its stream fails, it stays dead and tells its death recipients once.
 */
#include <hwbinder/IBinder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <local_socket.h>

namespace android::hardware {
namespace {

// The header is copied raw with memcpy, so the field order is the wire layout and the words are in
// host byte order.
struct FrameHeader {
    uint32_t codeOrStatus;
    uint32_t flags;
    uint32_t dataSize;
    uint32_t objectCount;
    uint32_t buffersSize;
};

static_assert(sizeof(FrameHeader) == kFrameHeaderBytes, "a frame header is five 32-bit words");

// Checked before any size is used to allocate. Every object needs at least a WireBufferObject's
// worth of data, so a header claiming more objects than the data can hold is rejected.
bool headerWithinLimits(const FrameHeader& header) {
    return header.dataSize <= kMaxParcelBytes && header.buffersSize <= kMaxParcelBytes &&
           header.objectCount <= header.dataSize / sizeof(WireBufferObject);
}

// The sum is taken in size_t. Example: dataSize 24, objectCount 1 and buffersSize 16 give 24 + 4 +
// 16 = 44 body bytes, so a 64-byte frame with its 20-byte header.
size_t bodySize(const FrameHeader& header) {
    return size_t(header.dataSize) + size_t(header.objectCount) * sizeof(uint32_t) + header.buffersSize;
}

// Needs body to hold bodySize(header) bytes, which callers check first. The offsets are memcpy'd
// because the body has no alignment.
status_t parcelFromBody(const FrameHeader& header, const uint8_t* body, Parcel* parcel) {
    std::vector<uint8_t> data(body, body + header.dataSize);
    std::vector<uint32_t> offsets(header.objectCount);
    if (!offsets.empty())
        std::memcpy(offsets.data(), body + header.dataSize, offsets.size() * sizeof(uint32_t));
    const uint8_t* buffers = body + header.dataSize + offsets.size() * sizeof(uint32_t);
    return parcel->setFromWire(std::move(data), offsets,
                               std::vector<uint8_t>(buffers, buffers + header.buffersSize));
}

// Retries on EINTR. A peer that closes mid-read gives DEAD_OBJECT. EAGAIN or EWOULDBLOCK, which a
// receive timeout or a non-blocking socket yields, gives TIMED_OUT.
status_t readFully(int socket, void* bytes, size_t length) {
    auto* at = static_cast<uint8_t*>(bytes);
    while (length) {
        ssize_t got = ::recv(socket, at, length, 0);
        if (got == 0) return DEAD_OBJECT;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : DEAD_OBJECT;
        }
        at += got;
        length -= size_t(got);
    }
    return OK;
}

}  // namespace

// Tells a caller holding only the header how many bytes the whole frame needs, with 0 for a header
// out of limits. headerBytes must hold a full header.
size_t frameLength(const uint8_t* headerBytes) {
    FrameHeader header;
    std::memcpy(&header, headerBytes, sizeof header);
    return headerWithinLimits(header) ? sizeof header + bodySize(header) : 0;
}

std::vector<uint8_t> encodeFrame(uint32_t codeOrStatus, uint32_t flags, const Parcel& parcel) {
    const std::vector<uint32_t> offsets = parcel.wireObjectOffsets();
    size_t buffersSize = 0;
    // Each object's length is rounded up to 8 (13 becomes 16) only to size the reservation; the
    // header records what appendWireBuffers actually appends.
    for (size_t i = 0; i < parcel.objectsCount(); ++i) buffersSize += (parcel.object(i).length + 7) / 8 * 8;
    // Header space is zero-filled first and written last, because the buffers size is known only
    // after appending.
    std::vector<uint8_t> frame(sizeof(FrameHeader));
    frame.reserve(sizeof(FrameHeader) + parcel.dataSize() + offsets.size() * sizeof(uint32_t) + buffersSize);
    frame.insert(frame.end(), parcel.data(), parcel.data() + parcel.dataSize());
    const auto* offsetBytes = reinterpret_cast<const uint8_t*>(offsets.data());
    frame.insert(frame.end(), offsetBytes, offsetBytes + offsets.size() * sizeof(uint32_t));
    const size_t buffersStart = frame.size();
    parcel.appendWireBuffers(&frame);
    FrameHeader header{codeOrStatus, flags, uint32_t(parcel.dataSize()), uint32_t(offsets.size()),
                       uint32_t(frame.size() - buffersStart)};
    std::memcpy(frame.data(), &header, sizeof header);
    return frame;
}

status_t decodeFrame(const uint8_t* bytes, size_t length, uint32_t* codeOrStatus, uint32_t* flags,
                     Parcel* parcel) {
    FrameHeader header;
    if (length < sizeof header) return NOT_ENOUGH_DATA;
    std::memcpy(&header, bytes, sizeof header);
    // The body must match the header exactly, so trailing bytes are rejected as well as short
    // ones.
    if (!headerWithinLimits(header) || bodySize(header) != length - sizeof header) return BAD_VALUE;
    *codeOrStatus = header.codeOrStatus;
    *flags = header.flags;
    return parcelFromBody(header, bytes + sizeof header, parcel);
}

FrameReader::FrameReader() : mBuffer(new uint8_t[kChunk]) {}

// Bytes of later frames stay in mBuffer between calls, in the range from mStart to mEnd. Until a
// whole header is buffered, unread bytes are moved to the front so recv gets as much room as
// possible.
status_t FrameReader::next(int socket, std::vector<uint8_t>* frame) {
    while (mEnd - mStart < sizeof(FrameHeader)) {
        if (mStart > 0) {
            std::memmove(mBuffer.get(), mBuffer.get() + mStart, mEnd - mStart);
            mEnd -= mStart;
            mStart = 0;
        }
        ssize_t got = ::recv(socket, mBuffer.get() + mEnd, kChunk - mEnd, 0);
        if (got == 0) return DEAD_OBJECT;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : DEAD_OBJECT;
        }
        mEnd += size_t(got);
    }
    FrameHeader header;
    std::memcpy(&header, mBuffer.get() + mStart, sizeof header);
    // Nothing is consumed here. A stream whose header is out of limits cannot be resynchronised,
    // and BpHwBinder gives such a connection up.
    if (!headerWithinLimits(header)) return BAD_VALUE;
    const size_t total = sizeof header + bodySize(header);
    // Example: a 64-byte frame with 100 bytes buffered copies 64 and leaves 36 for the next call.
    // A frame longer than what is buffered has its rest read straight into frame.
    const size_t buffered = std::min(total, mEnd - mStart);
    frame->resize(total);
    std::memcpy(frame->data(), mBuffer.get() + mStart, buffered);
    mStart += buffered;
    // Resetting an emptied buffer gives the next recv the whole chunk.
    if (mStart == mEnd) mStart = mEnd = 0;
    return buffered < total ? readFully(socket, frame->data() + buffered, total - buffered) : OK;
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Every error except EINTR ends
// as DEAD_OBJECT.
status_t writeFully(int socket, const void* bytes, size_t length) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (length) {
        ssize_t sent = ::send(socket, at, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return DEAD_OBJECT;
        }
        at += sent;
        length -= size_t(sent);
    }
    return OK;
}

namespace {
// A stream socket that `attach` connects or binds to `endpoint`; -1 on failure.
template <typename Attach>
int socketAt(const std::string& endpoint, Attach attach, int socketFlags = 0) {
    sockaddr_un address;
    socklen_t length;
    // errno is set so that callers, who see only -1, still get a reason.
    if (!local_socket::addressOf(endpoint, &address, &length)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    // SOCK_CLOEXEC keeps the descriptor out of programs this process execs.
    if (fd >= 0 && !attach(fd, reinterpret_cast<sockaddr*>(&address), length)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Abstract endpoints carry no file permissions and a path may be taken
// before its server starts: nothing goes to a server of another user.
int connectToItsUser(const std::string& endpoint, int socketFlags) {
    return socketAt(
        endpoint,
        [&](int fd, sockaddr* address, socklen_t length) {
            if (::connect(fd, address, length) != 0) return false;
            if (local_socket::serverIsThisUserOrRoot(fd, "HidlServiceManagement", endpoint)) return true;
            // EPERM marks the failure as a refusal, not an unreachable endpoint.
            errno = EPERM;
            return false;
        },
        socketFlags);
}
}  // namespace

int connectToEndpoint(const std::string& endpoint) { return connectToItsUser(endpoint, 0); }

// With SOCK_NONBLOCK, connect fails at once instead of blocking when the server cannot take the
// connection now.
int connectToEndpointWithoutWaiting(const std::string& endpoint) {
    return connectToItsUser(endpoint, SOCK_NONBLOCK);
}

int listenOnEndpoint(const std::string& endpoint) {
    return socketAt(endpoint, [](int fd, sockaddr* address, socklen_t length) {
        return ::bind(fd, address, length) == 0 && ::listen(fd, 64) == 0;
    });
}

// Returns the frame to send back: nothing for a oneway call, otherwise a status frame whose parcel
// is empty unless the status is OK.
std::vector<uint8_t> answerFrame(IBinder& binder, const uint8_t* requestFrame, size_t length) {
    uint32_t code = 0;
    uint32_t flags = 0;
    Parcel request;
    status_t err = decodeFrame(requestFrame, length, &code, &flags, &request);
    const bool oneway = flags & IBinder::FLAG_ONEWAY;
    const Parcel nothing;
    // decodeFrame sets flags only once the header checks pass. A frame rejected by those checks
    // therefore counts as two-way and gets an error reply.
    if (err != OK) return oneway ? std::vector<uint8_t>() : encodeFrame(uint32_t(err), 0, nothing);
    Parcel reply;
    std::vector<uint8_t> replyFrame;
    bool replied = false;
    // Encoded at once: the reply may point into buffers that live only
    // during the callback.
    err = binder.transact(code, request, &reply, flags, [&](Parcel& finished) {
        replied = true;
        replyFrame = encodeFrame(OK, 0, finished);
    });
    if (oneway) return {};
    // Without the callback, the reply parcel goes out only on OK; a failing status carries an
    // empty parcel.
    if (!replied) replyFrame = encodeFrame(uint32_t(err), 0, err == OK ? reply : nothing);
    return replyFrame;
}

status_t BHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                             TransactCallback callback) {
    return onTransact(code, data, reply, flags, std::move(callback));
}

// Every code is unknown unless a subclass overrides this.
status_t BHwBinder::onTransact(uint32_t, const Parcel&, Parcel*, uint32_t, TransactCallback) {
    return UNKNOWN_TRANSACTION;
}

BpHwBinder::BpHwBinder(std::string endpoint) : mEndpoint(std::move(endpoint)) {}

BpHwBinder::~BpHwBinder() {
    if (mSocket >= 0) ::close(mSocket);
}

status_t BpHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
    // The mutex spans the whole call, so request and reply frames of concurrent calls never
    // interleave on the one socket.
    std::unique_lock<std::mutex> lock(mMutex);
    if (mDead) return DEAD_OBJECT;
    if (mSocket < 0) mSocket = connectToEndpoint(mEndpoint);
    if (mSocket < 0) {
        // Unlocked first because markDead takes mMutex itself.
        lock.unlock();
        markDead();
        return DEAD_OBJECT;
    }
    const std::vector<uint8_t> frame = encodeFrame(code, flags, data);
    status_t err = writeFully(mSocket, frame.data(), frame.size());
    // A oneway call returns after the write and reads no reply.
    if (err == OK && !(flags & FLAG_ONEWAY)) {
        std::vector<uint8_t> replyFrame;
        err = mReader.next(mSocket, &replyFrame);
        if (err == OK) {
            uint32_t status = 0;
            uint32_t replyFlags = 0;
            // A malformed reply fails this call; the stream itself is intact.
            if ((err = decodeFrame(replyFrame.data(), replyFrame.size(), &status, &replyFlags, reply)) != OK)
                return err;
            // The header's status word becomes the call's result; the callback runs only on OK.
            err = static_cast<status_t>(status);
            if (err == OK && callback) callback(*reply);
            return err;
        }
    }
    if (err != OK) {
        // A stream whose frames can no longer be told apart is given up.
        lock.unlock();
        markDead();
        return DEAD_OBJECT;
    }
    return OK;
}

// Every call closes the socket. Recipients are told only once, by the first call, and outside the
// lock, so a recipient may call back into this proxy.
void BpHwBinder::markDead() {
    std::vector<DeathLink> links;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mSocket >= 0) ::close(mSocket);
        mSocket = -1;
        if (mDead) return;
        mDead = true;
        links.swap(mDeathLinks);
    }
    // Recipients are held weakly, and any that no longer exist are skipped.
    for (const DeathLink& link : links)
        if (sp<hidl_death_recipient> recipient = link.recipient.promote())
            recipient->serviceDied(link.cookie, link.who);
}

bool BpHwBinder::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                             const wp<hidl::base::V1_0::IBase>& who) {
    std::lock_guard<std::mutex> lock(mMutex);
    // After death, false tells the caller no notice will come.
    if (mDead) return false;
    mDeathLinks.push_back(DeathLink{recipient, cookie, who});
    return true;
}

bool BpHwBinder::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Only the first link with this recipient is removed.
    for (auto link = mDeathLinks.begin(); link != mDeathLinks.end(); ++link) {
        if (link->recipient == recipient) {
            mDeathLinks.erase(link);
            return true;
        }
    }
    return false;
}

}  // namespace android::hardware
