// Stands for the phone's hardware interface call status and Return wrapper;
// backed here by plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <utils/Errors.h>

namespace android::hardware {

class Parcel;

// Outcome of one interface call: an exception code and, for a failed
// transaction, the transport's status_t, with an optional message.
class Status final {
public:
    enum Exception : int32_t {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_TRANSACTION_FAILED = -129,
    };

    static Status ok() { return Status(); }
    static Status fromExceptionCode(int32_t exceptionCode, const char* message = nullptr);
    // OK gives an ok status; any other value a failed transaction carrying it.
    static Status fromStatusT(status_t status);

    Status() = default;

    bool isOk() const { return mException == EX_NONE; }
    int32_t exceptionCode() const { return mException; }
    status_t transactionError() const { return mErrorCode; }
    const std::string& exceptionMessage() const { return mMessage; }
    std::string description() const;

private:
    int32_t mException = EX_NONE;
    status_t mErrorCode = OK;
    std::string mMessage;
};

// The status record of a reply: the exception code; when it is not EX_NONE,
// the transaction error and the message follow.
status_t writeToParcel(const Status& status, Parcel* parcel);
status_t readFromParcel(Status& status, const Parcel& parcel);

namespace details {
class return_status {
public:
    return_status() = default;
    return_status(const Status& status) : mStatus(status) {}
    bool isOk() const { return mStatus.isOk(); }
    bool isDeadObject() const {
        return mStatus.exceptionCode() == Status::EX_TRANSACTION_FAILED &&
               mStatus.transactionError() == DEAD_OBJECT;
    }
    const Status& getStatus() const { return mStatus; }
    std::string description() const { return mStatus.description(); }

private:
    Status mStatus;
};
}  // namespace details

// A call's result together with its status; the value means something only
// when isOk().
template <typename T>
class Return : public details::return_status {
public:
    Return(T value) : mValue(std::move(value)) {}
    Return(const Status& status) : details::return_status(status), mValue() {}
    T withDefault(T fallback) const { return isOk() ? mValue : fallback; }
    operator T() const { return mValue; }
    const T& value() const { return mValue; }

private:
    T mValue;
};

template <>
class Return<void> : public details::return_status {
public:
    Return() = default;
    Return(const Status& status) : details::return_status(status) {}
};

inline Return<void> Void() { return Return<void>(); }

}  // namespace android::hardware
