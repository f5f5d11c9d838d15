/*
 * Implements the simulated controller behind the tool's device calls: each call checks the
 * descriptor, records what the tool did, and moves a private millisecond clock only while the tool
 * waits or sleeps. A write checks the frame, then files the scripted reply's parts in coming_
 * under the times they land, queued behind earlier replies through busy_until_ms_. deliver moves
 * parts that are due, plus any repeating chatter, onto line. next_change tells read and
 * discard_input how far the clock may jump, so scripted timings are met exactly.
 */
#include "controller_simulator.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Starts from 0xFFFF, feeds each byte into the top eight bits, then shifts it out MSB first with
// polynomial 0x1021; there is no final XOR.
uint16_t crc16_ccitt_false(const uint8_t* bytes, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

bool SimulatedController::is_open(int fd, const char* call)
{
    // Calls after close, or on another descriptor, fail with EBADF and are recorded as faults.
    if (!open_ || fd != kFd) {
        faults.push_back(std::string(call) + " on a descriptor that is not open");
        errno = EBADF;
        return false;
    }
    return true;
}

void SimulatedController::deliver()
{
    // coming_ is ordered by time, and parts with equal times keep their insertion order, so a
    // reply's first bytes land before pieces with at_ms 0.
    while (!coming_.empty() && coming_.begin()->first <= now_ms_) {
        line.insert(line.end(), coming_.begin()->second.begin(), coming_.begin()->second.end());
        coming_.erase(coming_.begin());
    }
    // Without chatter next_chatter_ms_ is kNever, so chatter_ is never dereferenced. Missed
    // repeats are caught up: with repeat_ms 100, next 100 and now 350, three copies land and next
    // becomes 400.
    for (; next_chatter_ms_ <= now_ms_; next_chatter_ms_ += chatter_->repeat_ms) {
        line.insert(line.end(), chatter_->bytes.begin(), chatter_->bytes.end());
    }
}

int SimulatedController::next_change() const
{
    // The controller going away counts as a change only while it lies ahead; otherwise the waiting
    // loops could not move past it.
    int next = std::min(next_chatter_ms_, gone_at_ms_ > now_ms_ ? gone_at_ms_ : kNever);
    return coming_.empty() ? next : std::min(next, coming_.begin()->first);
}

void SimulatedController::wait_until(const std::function<bool()>& done, int until)
{
    deliver();
    while (!done()) {
        int next = next_change();
        // The clock jumps to the deadline, never backwards, and done() may still be false; callers
        // inspect line themselves.
        if (next > until) {
            now_ms_ = std::max(now_ms_, until);
            return;
        }
        now_ms_ = next;
        deliver();
    }
}

int SimulatedController::open(const char* path, int flags)
{
    opened.emplace_back(path);
    if (path != node_) {
        errno = ENOENT;
        return -1;
    }
    if (open_error != 0) {
        errno = open_error;
        return -1;
    }
    // A wrong access mode is only recorded, so the run goes on and the test can read the fault.
    if ((flags & O_ACCMODE) != O_RDWR) {
        faults.push_back("node not opened read-write");
    }
    open_ = true;
    return kFd;
}

int SimulatedController::ioctl(int fd, unsigned long request, unsigned long arg)
{
    if (!is_open(fd, "ioctl")) {
        return -1;
    }
    if (request != kNfcSetPower) {
        faults.push_back("unknown request " + std::to_string(request));
        errno = ENOTTY;
        return -1;
    }
    power.push_back(arg);
    return 0;
}

ssize_t SimulatedController::write(int fd, const void* buffer, size_t length, int timeout_ms)
{
    if (!is_open(fd, "write")) {
        return -1;
    }
    if (timeout_ms <= 0) {
        faults.push_back("write without a timeout");
    }
    // Once gone, writes fail before failing_writes is counted down or the frame is checked.
    if (now_ms_ >= gone_at_ms_) {
        errno = EIO;
        return -1;
    }
    if (failing_writes > 0) {
        failing_writes--;
        errno = EIO;
        return -1;
    }
    const auto* frame = static_cast<const uint8_t*>(buffer);
    // A frame must be 00 04, the command, 00 00 00, then the CRC of those six bytes, high byte
    // first. Rejected frames still report full length, so the tool carries on.
    if (length != kFrameLength || frame[0] != 0x00 || frame[1] != 0x04 || frame[3] != 0 || frame[4] != 0 ||
        frame[5] != 0) {
        faults.push_back("malformed frame");
        return static_cast<ssize_t>(length);
    }
    uint16_t crc = crc16_ccitt_false(frame, 6);
    if (frame[6] != crc >> 8 || frame[7] != (crc & 0xFF)) {
        faults.push_back("frame checksum wrong");
        return static_cast<ssize_t>(length);
    }
    // Download mode means the last set-power argument, so a frame sent after power-off is a fault.
    if (power.empty() || power.back() != kPowerFirmwareDownload) {
        faults.push_back("frame sent outside download mode");
    }
    // A late answer lands while the tool waits for the next one.
    if (late_ != nullptr) {
        // The late bytes go onto line before this command's reply is scheduled, so they sit ahead
        // of it.
        line.insert(line.end(), late_->bytes.begin(), late_->bytes.end());
        late_ = nullptr;
    }
    auto reply = replies.find(frame[2]);
    if (reply == replies.end()) {
        faults.push_back("unknown command");
        return static_cast<ssize_t>(length);
    }
    commands.push_back(frame[2]);
    const Reply& answer = reply->second;
    if (answer.late) {
        late_ = &answer;
    } else if (!answer.silent && busy_until_ms_ != kNever) {
        pending_read_error_ = answer.read_error;
        // For example, a first reply at 0 with a piece at 300 leaves busy_until_ms_ at 300, so a
        // command written at 100 is answered from 300.
        const int start = std::max(now_ms_, busy_until_ms_);
        busy_until_ms_ = start;
        coming_.emplace(start, answer.bytes);
        for (const Piece& piece : answer.later) {
            coming_.emplace(start + piece.at_ms, piece.bytes);
            busy_until_ms_ = std::max(busy_until_ms_, start + piece.at_ms);
        }
        // A controller that repeats itself answers nothing else.
        if (answer.repeat_ms > 0) {
            chatter_ = &answer;
            next_chatter_ms_ = start + answer.repeat_ms;
            busy_until_ms_ = kNever;
        }
        if (answer.gone_at_ms >= 0) {
            gone_at_ms_ = start + answer.gone_at_ms;
        }
        deliver();
    }
    return static_cast<ssize_t>(length);
}

bool SimulatedController::discard_input(int fd, int quiet_ms, int timeout_ms)
{
    if (!is_open(fd, "discard")) {
        return false;
    }
    if (quiet_ms < 0 || timeout_ms < 0) {
        faults.push_back("discard with a negative time");
    }
    const int give_up_ms = now_ms_ + timeout_ms;
    for (;;) {
        deliver();
        // A line that has ended counts as quiet.
        if (now_ms_ >= gone_at_ms_) {
            return true;
        }
        if (!line.empty()) {
            line.clear();
            // Bytes found at or after the give-up time mean the line did not fall quiet; with
            // timeout 0, any bytes do.
            if (now_ms_ >= give_up_ms) {
                return false;
            }
        }
        int next = next_change();
        // Each drop restarts the quiet window: with quiet_ms 1000, a piece landing 500 ms in is
        // dropped, and waiting starts over from there.
        if (next > now_ms_ + quiet_ms) {
            now_ms_ += quiet_ms;
            return true;
        }
        now_ms_ = next;
    }
}

ssize_t SimulatedController::read(int fd, void* buffer, size_t length, int timeout_ms)
{
    if (!is_open(fd, "read")) {
        return -1;
    }
    reads++;
    if (timeout_ms <= 0) {
        faults.push_back("read without a timeout");
    }
    // A scripted error is used once, before any waiting, whatever bytes are on the line.
    if (pending_read_error_ != 0) {
        errno = pending_read_error_;
        pending_read_error_ = 0;
        return -1;
    }
    wait_until([&] { return line.size() >= length || now_ms_ >= gone_at_ms_; }, now_ms_ + timeout_ms);
    // With nothing read, a controller that has gone reads as end of line (0), otherwise as a
    // timeout.
    if (line.empty()) {
        if (now_ms_ >= gone_at_ms_) {
            return 0;
        }
        errno = ETIMEDOUT;
        return -1;
    }
    // A short read hands over what came, and the rest stays on line.
    size_t count = std::min(length, line.size());
    memcpy(buffer, line.data(), count);
    line.erase(line.begin(), line.begin() + static_cast<ptrdiff_t>(count));
    return static_cast<ssize_t>(count);
}

int SimulatedController::close(int fd)
{
    if (!is_open(fd, "close")) {
        return -1;
    }
    open_ = false;
    closes++;
    return 0;
}

void SimulatedController::sleep_ms(unsigned milliseconds)
{
    sleeps.push_back(milliseconds);
    // Sleeping only moves the clock; bytes due by then land at the next delivery.
    now_ms_ += static_cast<int>(milliseconds);
}
