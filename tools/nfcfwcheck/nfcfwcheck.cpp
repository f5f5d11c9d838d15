// nfcfwcheck: two download-mode queries to the NFC controller, printed.
#include "nfcfwcheck.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

const char fw_get_version_cmd[kFrameLength] = {0x00, 0x04, static_cast<char>(0xF1), 0x00,
                                               0x00, 0x00, 0x6E,                     static_cast<char>(0xEF)};
const char fw_get_session_state_cmd[kFrameLength] = {0x00, 0x04, static_cast<char>(0xF2), 0x00,
                                                     0x00, 0x00, static_cast<char>(0xF5), 0x33};

const char* const kNfcDeviceNodes[8] = {"/dev/nq-nci", "/dev/pn544", "/dev/pn548", "/dev/pn54x",
                                        "/dev/pn551",  "/dev/pn553", "/dev/pn55x", "/dev/pn5xx"};

namespace {

// When the waits of one device call must be over, so that a reply in pieces
// or a device taking a frame bit by bit cannot stretch them.
class Deadline {
public:
    explicit Deadline(int timeout_ms)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms))
    {
    }
    int remaining_ms() const
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// Waits until fd is ready for events or the deadline passes; false, with
// errno ETIMEDOUT for the deadline, when it is not ready.
bool wait_ready(int fd, short events, const Deadline& deadline)
{
    pollfd ready{fd, events, 0};
    int count;
    while ((count = poll(&ready, 1, deadline.remaining_ms())) < 0 && errno == EINTR) {
    }
    if (count == 0) {
        errno = ETIMEDOUT;
    }
    return count > 0;
}

// A transfer that found the device not ready after all, which goes back to
// waiting.
bool not_ready_after_all(ssize_t result)
{
    return result < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

int LinuxDeviceCalls::open(const char* path, int flags)
{
    // Every wait on the device is a poll with a deadline; a read or write
    // must then never block past it.
    return ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
}

int LinuxDeviceCalls::ioctl(int fd, unsigned long request, unsigned long arg)
{
    return ::ioctl(fd, request, arg);
}

ssize_t LinuxDeviceCalls::read(int fd, void* buffer, size_t length, int timeout_ms)
{
    const Deadline deadline(timeout_ms);
    auto* bytes = static_cast<char*>(buffer);
    size_t count = 0;
    while (count < length) {
        if (!wait_ready(fd, POLLIN, deadline)) {
            return count > 0 ? static_cast<ssize_t>(count) : -1;
        }
        ssize_t got = ::read(fd, bytes + count, length - count);
        if (got > 0) {
            count += static_cast<size_t>(got);
        } else if (!not_ready_after_all(got)) {
            // The other end is gone or the read failed: what came is all.
            return count > 0 ? static_cast<ssize_t>(count) : got;
        }
    }
    return static_cast<ssize_t>(count);
}

ssize_t LinuxDeviceCalls::write(int fd, const void* buffer, size_t length, int timeout_ms)
{
    const Deadline deadline(timeout_ms);
    const auto* bytes = static_cast<const char*>(buffer);
    size_t count = 0;
    while (count < length) {
        if (!wait_ready(fd, POLLOUT, deadline)) {
            return -1;
        }
        ssize_t put = ::write(fd, bytes + count, length - count);
        if (put > 0) {
            count += static_cast<size_t>(put);
        } else if (put < 0 && !not_ready_after_all(put)) {
            return -1;
        }
    }
    return static_cast<ssize_t>(count);
}

bool LinuxDeviceCalls::discard_input(int fd, int quiet_ms, int timeout_ms)
{
    const Deadline give_up(timeout_ms);
    char scratch[256];
    for (;;) {
        if (!wait_ready(fd, POLLIN, Deadline(quiet_ms))) {
            return true;
        }
        ssize_t got = ::read(fd, scratch, sizeof scratch);
        if (got == 0 || (got < 0 && !not_ready_after_all(got))) {
            // Ended or failed: nothing more comes.
            return true;
        }
        if (give_up.remaining_ms() == 0) {
            return false;
        }
    }
}

int LinuxDeviceCalls::close(int fd)
{
    return ::close(fd);
}

void LinuxDeviceCalls::sleep_ms(unsigned milliseconds)
{
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

namespace {

// Bytes as the tool prints them, after a direction marker.
void print_bytes(FILE* out, const char* marker, const char* bytes, int length)
{
    fputs(marker, out);
    for (int i = 0; i < length; ++i) {
        fprintf(out, "%.2X ", static_cast<unsigned char>(bytes[i]));
    }
    fputc('\n', out);
}

}  // namespace

int send_fw_cmd(const NfcController& nfc, const char* frame, int length)
{
    print_bytes(nfc.out, "--> ", frame, length);
    ssize_t written = nfc.calls.write(nfc.fd, frame, static_cast<size_t>(length), kReplyTimeoutMs);
    if (written < 0) {
        fprintf(nfc.out, "\npn5xx write error, maybe in standby mode,  retcode = %d, errno = %d, retry...",
                static_cast<int>(written), errno);
        nfc.calls.sleep_ms(5);
        written = nfc.calls.write(nfc.fd, frame, static_cast<size_t>(length), kReplyTimeoutMs);
        if (written < 0) {
            int err = errno;
            fprintf(nfc.out, "\npn5xx write error retcode = %d, errno = %d", static_cast<int>(written), err);
            return -err;
        }
    }
    return static_cast<int>(written);
}

int recv_fw_rsp(const NfcController& nfc, char* buffer, int length)
{
    memset(buffer, 0, 8);
    ssize_t count = nfc.calls.read(nfc.fd, buffer, static_cast<size_t>(length), kReplyTimeoutMs);
    if (count < 0) {
        int err = errno;
        fprintf(nfc.out, "\npn5xx read error! retcode = %d, errno = %d", static_cast<int>(count), err);
        return -err;
    }
    if (static_cast<unsigned char>(buffer[0]) == kIrqFault) {
        fputs("\n pn5xx read 0x51, IRQ may do not work, abort! ", nfc.out);
        return kIrqFault;
    }
    // Only what came: bytes past it were never sent by the controller.
    print_bytes(nfc.out, "<-- ", buffer, static_cast<int>(count));
    return static_cast<int>(count);
}

namespace {

constexpr int kReplyCapacity = 255;
constexpr int kLengthFieldSize = 2;

// Where the bytes each query reads from its reply end: the status (byte 2)
// and the state (3); the status and the version (4, 10 and 11).
constexpr int kSessionStateBytesEnd = 4;
constexpr int kVersionBytesEnd = 12;

// A reply opens with the big-endian length of what follows. It counts only
// when that covers every byte read from it, up to read_end: a line of zeros,
// or the tail of an earlier reply, claims none. One that claims more than a
// reply of this length holds answers another command, come late.
bool claims_fit(const char* reply, int reply_length, int read_end)
{
    int claimed = static_cast<unsigned char>(reply[0]) << 8 | static_cast<unsigned char>(reply[1]);
    return claimed >= read_end - kLengthFieldSize && claimed <= reply_length - kLengthFieldSize;
}

// Sends frame and reads a reply of reply_length bytes into reply; true when
// exactly that many came back, claiming the bytes up to read_end, with status
// 0. What waited on the line before the frame belongs to no answer of it;
// nothing is read after a frame that did not go out. The reply is cleared
// first, so that nothing of an earlier one is ever read as part of it.
//
// Bytes that were not a whole answer may be part of a reply whose rest is
// still coming. The next command then goes only once the line has been quiet
// for kQuietMs, and not at all when bytes still come a reply's time into that
// wait; and its reply, which may begin with a rest that came later still,
// counts only when nothing follows it for kQuietMs.
bool query(NfcController& nfc, const char* frame, const char* title, char* reply, int reply_length, int read_end)
{
    const bool after_lost_reply = nfc.out_of_step;
    if (!nfc.calls.discard_input(nfc.fd, after_lost_reply ? kQuietMs : 0, kReplyTimeoutMs)) {
        nfc.out_of_step = true;
        fprintf(nfc.out, "%s\n", title);
        fputs("\npn5xx line does not fall quiet, command not sent", nfc.out);
        return false;
    }
    nfc.out_of_step = false;
    int sent = send_fw_cmd(nfc, frame, kFrameLength);
    fprintf(nfc.out, "%s\n", title);
    memset(reply, 0, kReplyCapacity);
    if (sent < 0) {
        return false;
    }
    bool answer = recv_fw_rsp(nfc, reply, reply_length) == reply_length && claims_fit(reply, reply_length, read_end) &&
                  (!after_lost_reply || nfc.calls.discard_input(nfc.fd, kQuietMs, 0));
    nfc.out_of_step = !answer;
    return answer && reply[2] == 0;
}

}  // namespace

int fw_get_version(NfcController& nfc)
{
    char reply[kReplyCapacity];
    if (!query(nfc, fw_get_version_cmd, "    -={DL Get FW Version}=-", reply, 14, kVersionBytesEnd)) {
        fputs("    => Get fw version error!!!", nfc.out);
        return -1;
    }
    fprintf(nfc.out, "    Firmware version: %.2X.%.2X.%.2X\n", static_cast<unsigned char>(reply[4]),
            static_cast<unsigned char>(reply[11]), static_cast<unsigned char>(reply[10]));
    return 0;
}

int fw_get_session_state(NfcController& nfc)
{
    char reply[kReplyCapacity];
    if (!query(nfc, fw_get_session_state_cmd, "    -={DL Get Session State}=-", reply, 8, kSessionStateBytesEnd)) {
        fputs("    => Get session state error!!!", nfc.out);
        return -1;
    }
    fputs(reply[3] == 0 ? "    Firmware download completed\n" : "    Firmware download NOT completed!!!\n", nfc.out);
    return 0;
}

int check_fw_download_status(NfcDeviceCalls& calls, const char* const* nodes, size_t node_count, FILE* out)
{
    fputs("Check pn5xx fw download status...\n", out);
    int fd = -1;
    int err = ENOENT;
    for (size_t i = 0; i < node_count && fd < 0; ++i) {
        fd = calls.open(nodes[i], O_RDWR);
        // The nodes after one that exists are most likely absent; their "not
        // found" would hide why that one did not open.
        if (fd < 0 && errno != ENOENT) {
            err = errno;
        }
    }
    if (fd < 0) {
        fprintf(out, "\npn5xx open error retcode = %d, errno = %d\n", fd, err);
        return 0;
    }
    NfcController nfc{calls, fd, out};
    // The query results only decide what is printed: the controller goes
    // back to power off and the node is closed whatever they were.
    calls.ioctl(fd, kNfcSetPower, kPowerFirmwareDownload);
    fw_get_version(nfc);
    fputc('\n', out);
    fw_get_session_state(nfc);
    fputc('\n', out);
    calls.ioctl(fd, kNfcSetPower, kPowerOff);
    calls.close(fd);
    fflush(out);
    return 0;
}
