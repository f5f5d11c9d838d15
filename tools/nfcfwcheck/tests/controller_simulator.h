// A simulated NFC controller behind the tool's device calls: one device node,
// scripted replies to the two download-mode frames on a line that keeps what
// the tool has not read, a check of every frame it is sent, and a record of
// what the tool did. Its clock moves only while the tool waits, so replies
// that come at set times cost no real time.
#pragma once

#include "nfcfwcheck.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// CRC-16/CCITT-FALSE, the checksum that ends every download-mode frame.
uint16_t crc16_ccitt_false(const uint8_t* bytes, size_t length);

class SimulatedController final : public NfcDeviceCalls {
public:
    // Bytes of a reply that come after the rest.
    struct Piece {
        int at_ms;  // counted from when the controller began the reply
        std::vector<uint8_t> bytes;
    };
    // What the controller answers to one command. It answers in order: a
    // reply begins when the command comes or when the one before has ended.
    struct Reply {
        std::vector<uint8_t> bytes;  // what goes onto the line as the reply begins
        int read_error = 0;          // when set, the next read fails with this error
        bool silent = false;         // when set, nothing comes
        bool late = false;           // when set, it comes only after the next command
        std::vector<Piece> later{};  // what follows, at set times
        int repeat_ms = 0;           // when set, bytes come again every repeat_ms, for
                                     // ever, and nothing else is answered
        int gone_at_ms = -1;         // when set, the controller goes away then: reads
                                     // find the end of the line, writes fail
    };

    // node: the one device node that exists; empty for none.
    explicit SimulatedController(std::string node) : node_(std::move(node)) {}

    // The script, by command byte (0xF1, 0xF2).
    std::map<uint8_t, Reply> replies;
    // How many of the next writes fail.
    int failing_writes = 0;
    // When set, opening the node fails with this error.
    int open_error = 0;
    // What waits to be read; set before the tool runs, bytes left over from
    // an earlier exchange.
    std::vector<uint8_t> line;

    // What the tool did.
    std::vector<std::string> opened;        // every node it tried
    std::vector<unsigned long> power;       // set-power arguments, in order
    std::vector<uint8_t> commands;          // commands of the frames accepted
    std::vector<std::string> faults;        // anything sent that a controller would reject
    std::vector<unsigned> sleeps;           // pauses, in milliseconds
    int reads = 0;
    int closes = 0;

    // How long the tool has waited in all.
    int now_ms() const { return now_ms_; }

    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, unsigned long arg) override;
    ssize_t read(int fd, void* buffer, size_t length, int timeout_ms) override;
    ssize_t write(int fd, const void* buffer, size_t length, int timeout_ms) override;
    bool discard_input(int fd, int quiet_ms, int timeout_ms) override;
    int close(int fd) override;
    void sleep_ms(unsigned milliseconds) override;

private:
    static constexpr int kFd = 7;
    static constexpr int kNever = INT_MAX;
    bool is_open(int fd, const char* call);
    // Puts onto the line what has come by now.
    void deliver();
    // When the line next changes, kNever when it will not.
    int next_change() const;
    // Lets time pass until done() holds after a change, or until `until`.
    void wait_until(const std::function<bool()>& done, int until);

    std::string node_;
    bool open_ = false;
    int pending_read_error_ = 0;
    const Reply* late_ = nullptr;
    int now_ms_ = 0;
    int busy_until_ms_ = 0;
    std::multimap<int, std::vector<uint8_t>> coming_;
    const Reply* chatter_ = nullptr;
    int next_chatter_ms_ = kNever;
    int gone_at_ms_ = kNever;
};
