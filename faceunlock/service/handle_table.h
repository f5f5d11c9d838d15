// The face unlock service's open handles: opaque random values that a client
// holds, each naming one record of a live trusted-application connection.
#pragma once

#include "QSEEComAPI.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

enum HandleKind : uint32_t {
    kFaceFrameHandle = 0x9487ABCD,
    kFeatureHandle = 0x55669487,
};

enum TeeVersion : uint32_t {
    kTeeFpp = 1,
    kTeeZq = 2,
};

// One open handle. Owns its connection: destroying the record closes it with
// the close function of its protocol.
struct HandleRecord {
    HandleRecord(QSEECom_handle* connection, uint32_t kind, uint32_t teeVersion, uint64_t owner = 0)
        : connection(connection), kind(kind), teeVersion(teeVersion), owner(owner)
    {
    }
    HandleRecord(const HandleRecord&) = delete;
    HandleRecord& operator=(const HandleRecord&) = delete;
    ~HandleRecord();

    QSEECom_handle* connection;
    uint32_t kind;
    uint32_t teeVersion;
    // The client connection that opened it (0: a caller in this process);
    // the handle goes when that connection does.
    uint64_t owner;
};

class HandleTable {
public:
    // Live handles of one client at most, and of all clients together; each
    // holds a connection to the trusted application and its shared buffer.
    static constexpr size_t kMaxHandlesPerClient = 32;
    static constexpr size_t kMaxLiveHandles = 128;

    // `random` draws candidate handle values; by default the kernel's random
    // source, so that a client cannot guess another client's handle.
    explicit HandleTable(std::function<uint64_t()> random = secureRandom);

    bool full() const { return records_.size() >= kMaxLiveHandles; }
    size_t size() const { return records_.size(); }
    size_t countOwnedBy(uint64_t owner) const;

    // Enters the record under a new non-zero value unused among live handles;
    // that value, or 0 (the record is destroyed) when the table or its
    // owner's share of it is full.
    uint64_t add(std::unique_ptr<HandleRecord> record);
    // The live record of `kind` under `handle`, else null.
    HandleRecord* find(uint64_t handle, uint32_t kind) const;
    // Takes the record of `kind` under `handle` out of the table; null when
    // there is none.
    std::unique_ptr<HandleRecord> remove(uint64_t handle, uint32_t kind);
    // Destroys, and so closes, every record of `owner`; how many there were.
    size_t removeOwnedBy(uint64_t owner);

    static uint64_t secureRandom();

private:
    std::function<uint64_t()> random_;
    std::unordered_map<uint64_t, std::unique_ptr<HandleRecord>> records_;
};
