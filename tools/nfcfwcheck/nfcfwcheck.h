// nfcfwcheck: puts the NFC controller into firmware download mode, asks it for
// its firmware version and whether its last firmware download completed,
// prints both and powers the controller off again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// The calls the tool makes on the NFC driver's device node. The Linux ones go
// to the kernel; tests put a simulated controller behind them.
class NfcDeviceCalls {
public:
    virtual ~NfcDeviceCalls() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, unsigned long arg) = 0;
    // Waits at most timeout_ms in all for length bytes, which may come in
    // pieces. Returns how many came (fewer when the time ran out after some),
    // or -1 with errno ETIMEDOUT when none came.
    virtual ssize_t read(int fd, void* buffer, size_t length, int timeout_ms) = 0;
    // Waits at most timeout_ms for the device to take all length bytes; -1
    // with errno ETIMEDOUT when it does not.
    virtual ssize_t write(int fd, const void* buffer, size_t length, int timeout_ms) = 0;
    // Drops what waits to be read and what comes after it until nothing has
    // come for quiet_ms (0: only what already waits), so that an earlier
    // answer is never taken for the next one. False when bytes still come
    // timeout_ms after the call began (0: when any come), on a line that does
    // not fall quiet. A line that has ended is quiet.
    virtual bool discard_input(int fd, int quiet_ms, int timeout_ms) = 0;
    virtual int close(int fd) = 0;
    virtual void sleep_ms(unsigned milliseconds) = 0;
};

class LinuxDeviceCalls final : public NfcDeviceCalls {
public:
    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, unsigned long arg) override;
    ssize_t read(int fd, void* buffer, size_t length, int timeout_ms) override;
    ssize_t write(int fd, const void* buffer, size_t length, int timeout_ms) override;
    bool discard_input(int fd, int quiet_ms, int timeout_ms) override;
    int close(int fd) override;
    void sleep_ms(unsigned milliseconds) override;
};

// The driver's set-power request; its argument is the mode itself.
constexpr unsigned long kNfcSetPower = 0x4004E901;
constexpr unsigned long kPowerOff = 0;
constexpr unsigned long kPowerFirmwareDownload = 2;

// How long a reply, or the device taking a command, may take before the
// query gives up, so that the controller is never left in download mode by a
// silent or stalled device.
constexpr int kReplyTimeoutMs = 1000;

// After a reply that was not read as a whole answer, how long the line must
// stay quiet before the next command goes and after its reply comes: the
// pieces of a reply may come as far apart as the reply may take.
constexpr int kQuietMs = kReplyTimeoutMs;

// What recv_fw_rsp returns when the controller's interrupt line is dead.
constexpr int kIrqFault = 0x51;

// The download-mode command frames, checksum included.
constexpr size_t kFrameLength = 8;
extern const char fw_get_version_cmd[kFrameLength];
extern const char fw_get_session_state_cmd[kFrameLength];

// The driver's device nodes, in the order they are tried.
extern const char* const kNfcDeviceNodes[8];

// An open controller and where the report goes.
struct NfcController {
    NfcDeviceCalls& calls;
    int fd;
    FILE* out;
    // Set while the rest of a reply that was not read as a whole answer may
    // still come.
    bool out_of_step = false;
};

// Writes a frame, once more after 5 ms when the first write fails. Returns
// the bytes written or -errno.
int send_fw_cmd(const NfcController& nfc, const char* frame, int length);
// Reads a reply of up to length bytes and prints the bytes that came. Returns
// how many came, -errno when the read fails or times out, or kIrqFault.
int recv_fw_rsp(const NfcController& nfc, char* buffer, int length);
// Each prints its query and its answer; 0 on success, -1 on failure.
int fw_get_version(NfcController& nfc);
int fw_get_session_state(NfcController& nfc);

// The whole tool over the given device nodes. Returns the exit status, 0.
int check_fw_download_status(NfcDeviceCalls& calls, const char* const* nodes, size_t node_count, FILE* out);
