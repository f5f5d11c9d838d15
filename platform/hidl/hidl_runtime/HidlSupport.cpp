/*
 * Provides hidl_string storage, the Status type with its parcel encoding, and the two
 * constructor-map singletons. A hidl_string either points at external bytes it does not own, after
 * setToExternal, or at a heap copy it owns, after assign; clear frees only an owned buffer. A
 * Status pairs an exception code with a transaction error. On the wire it is an int32 exception
 * code, followed, when not ok, by an int32 error and a C-string message.
 */
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <hwbinder/Parcel.h>

#include <cstring>

namespace android::hardware {

// A default string points here, so c_str never returns null and an empty string allocates nothing.
static const char kEmptyString[] = "";

hidl_string::hidl_string() { setToExternal(kEmptyString, 0); }
hidl_string::hidl_string(const char* text) : hidl_string() { assign(text, std::strlen(text)); }
hidl_string::hidl_string(const char* text, size_t length) : hidl_string() { assign(text, length); }
hidl_string::hidl_string(const std::string& text) : hidl_string() { assign(text.data(), text.size()); }
hidl_string::hidl_string(const hidl_string& other) : hidl_string() { assign(other.c_str(), other.size()); }
hidl_string::hidl_string(hidl_string&& other) noexcept : hidl_string() {
    // Swapping with a freshly default-constructed state leaves `other` empty.
    std::swap(mBuffer, other.mBuffer);
    std::swap(mSize, other.mSize);
    std::swap(mOwnsBuffer, other.mOwnsBuffer);
}
hidl_string::~hidl_string() { clear(); }

hidl_string& hidl_string::operator=(const hidl_string& other) {
    if (this != &other) assign(other.c_str(), other.size());
    return *this;
}

hidl_string& hidl_string::operator=(hidl_string&& other) noexcept {
    // The old contents go to `other`, which frees them when it is destroyed; a self-move swaps
    // with itself and changes nothing.
    std::swap(mBuffer, other.mBuffer);
    std::swap(mSize, other.mSize);
    std::swap(mOwnsBuffer, other.mOwnsBuffer);
    return *this;
}

const char* hidl_string::c_str() const { return mBuffer.pointer ? mBuffer.pointer : kEmptyString; }

// Nothing is copied, so `data` must outlive the string; the size is stored as 32 bits.
void hidl_string::setToExternal(const char* data, size_t size) {
    clear();
    mBuffer.pointer = data;
    mSize = static_cast<uint32_t>(size);
}

void hidl_string::assign(const char* text, size_t length) {
    // The copy is made before clear, so `text` may point into this string's own buffer.
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    clear();
    mBuffer.pointer = copy;
    mSize = static_cast<uint32_t>(length);
    mOwnsBuffer = true;
}

void hidl_string::clear() {
    if (mOwnsBuffer) delete[] mBuffer.pointer;
    mBuffer.pointer = kEmptyString;
    mSize = 0;
    mOwnsBuffer = false;
}

bool operator==(const hidl_string& a, const hidl_string& b) {
    // Compares sizes and bytes, so embedded NULs count, whereas the const char* overload uses
    // strcmp and stops at the first NUL.
    return a.size() == b.size() && std::memcmp(a.c_str(), b.c_str(), a.size()) == 0;
}
bool operator!=(const hidl_string& a, const hidl_string& b) { return !(a == b); }
bool operator==(const hidl_string& a, const char* b) { return std::strcmp(a.c_str(), b) == 0; }

namespace details {
ConstructorMap<BnConstructor>& getBnConstructorMap() {
    static ConstructorMap<BnConstructor> map;
    return map;
}
ConstructorMap<BsConstructor>& getBsConstructorMap() {
    static ConstructorMap<BsConstructor> map;
    return map;
}
}  // namespace details

Status Status::fromExceptionCode(int32_t exceptionCode, const char* message) {
    Status status;
    status.mException = exceptionCode;
    // Only EX_TRANSACTION_FAILED carries an error code, UNKNOWN_ERROR; every other exception code
    // gets OK.
    status.mErrorCode = exceptionCode == EX_TRANSACTION_FAILED ? UNKNOWN_ERROR : OK;
    if (message) status.mMessage = message;
    return status;
}

Status Status::fromStatusT(status_t error) {
    Status status;
    // An OK error gives the default Status, which is ok.
    if (error != OK) {
        status.mException = EX_TRANSACTION_FAILED;
        status.mErrorCode = error;
    }
    return status;
}

std::string Status::description() const {
    if (isOk()) return "No error";
    std::string text = "Status(" + std::to_string(mException);
    if (mException == EX_TRANSACTION_FAILED) text += ", " + std::to_string(mErrorCode);
    text += "): '" + mMessage + "'";
    return text;
}

status_t writeToParcel(const Status& status, Parcel* parcel) {
    status_t err = parcel->writeInt32(status.exceptionCode());
    // An ok status is written as just its exception code.
    if (err != OK || status.isOk()) return err;
    err = parcel->writeInt32(status.transactionError());
    return err == OK ? parcel->writeCString(status.exceptionMessage().c_str()) : err;
}

status_t readFromParcel(Status& status, const Parcel& parcel) {
    int32_t exception = 0;
    status_t err = parcel.readInt32(&exception);
    if (err != OK) return err;
    if (exception == Status::EX_NONE) {
        status = Status::ok();
        return OK;
    }
    int32_t transactionError = 0;
    if ((err = parcel.readInt32(&transactionError)) != OK) return err;
    const char* message = parcel.readCString();
    if (!message) return BAD_VALUE;
    // For example, EX_TRANSACTION_FAILED with a nonzero error becomes fromStatusT and the message
    // is dropped; with an error of OK it takes the fromExceptionCode path and keeps the message.
    status = exception == Status::EX_TRANSACTION_FAILED && transactionError != OK
                 ? Status::fromStatusT(transactionError)
                 : Status::fromExceptionCode(exception, message);
    return OK;
}

}  // namespace android::hardware
