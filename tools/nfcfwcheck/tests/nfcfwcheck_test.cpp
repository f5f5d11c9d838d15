// The tool against a simulated controller: what it prints, which frames and
// set-power requests it sends, and that the controller is always powered off
// and the node closed.
#include "child_process.h"
#include "controller_simulator.h"
#include "nfcfwcheck.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reply = SimulatedController::Reply;

constexpr uint8_t kGetVersion = 0xF1;
constexpr uint8_t kGetSessionState = 0xF2;

const Reply kVersion{{0x00, 0x0C, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x33, 0x00, 0x00}};
const Reply kCompleted{{0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
const Reply kNotCompleted{{0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}};

// What the tool prints, piece by piece.
const std::string kStart = "Check pn5xx fw download status...\n";
const std::string kVersionAsked = "--> 00 04 F1 00 00 00 6E EF \n";
const std::string kVersionTitle = "    -={DL Get FW Version}=-\n";
const std::string kVersionShown = "<-- 00 0C 00 00 11 00 00 00 00 00 22 33 00 00 \n    Firmware version: 11.33.22\n";
const std::string kVersionError = "    => Get fw version error!!!";
const std::string kStateAsked = "--> 00 04 F2 00 00 00 F5 33 \n";
const std::string kStateTitle = "    -={DL Get Session State}=-\n";
const std::string kCompletedShown = "<-- 00 04 00 00 00 00 00 00 \n    Firmware download completed\n";
const std::string kNotCompletedShown = "<-- 00 04 00 01 00 00 00 00 \n    Firmware download NOT completed!!!\n";
const std::string kStateError = "    => Get session state error!!!";
const std::string kWriteRetry = "\npn5xx write error, maybe in standby mode,  retcode = -1, errno = 5, retry...";
const std::string kWriteFailed = "\npn5xx write error retcode = -1, errno = 5";
const std::string kIrqFaultShown = "\n pn5xx read 0x51, IRQ may do not work, abort! ";

const std::string kZerosShown = "<-- 00 00 00 00 00 00 00 00 \n";

std::vector<uint8_t> first_bytes(const std::vector<uint8_t>& bytes, size_t count)
{
    return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(count)};
}

std::vector<uint8_t> last_bytes(const std::vector<uint8_t>& bytes, size_t count)
{
    return {bytes.end() - static_cast<ptrdiff_t>(count), bytes.end()};
}

std::vector<uint8_t> concatenated(std::initializer_list<std::vector<uint8_t>> pieces)
{
    std::vector<uint8_t> bytes;
    for (const auto& piece : pieces) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

std::string read_error(int err)
{
    return "\npn5xx read error! retcode = -1, errno = " + std::to_string(err);
}

std::string version_then_completed(const std::string& version_part)
{
    return kStart + kVersionAsked + version_part + "\n" + kStateAsked + kStateTitle + kCompletedShown + "\n";
}

struct Scenario {
    const char* name;
    Reply version;
    Reply state;
    int failing_writes;
    std::string output;
    int reads;
    std::vector<uint8_t> commands;
};

// Runs the tool over the eight nodes, of which only "/dev/pn553" exists.
std::string run(SimulatedController& controller)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(check_fw_download_status(controller, kNfcDeviceNodes, std::size(kNfcDeviceNodes), out), 0);
    fclose(out);
    std::string output(text, size);
    free(text);
    return output;
}

TEST(Nfcfwcheck, ScenariosPrintTheirReportAndAlwaysPowerOff)
{
    const Scenario scenarios[] = {
        {"ok", kVersion, kCompleted, 0,
         version_then_completed(kVersionTitle + kVersionShown), 2, {kGetVersion, kGetSessionState}},
        {"download not completed", kVersion, kNotCompleted, 0,
         kStart + kVersionAsked + kVersionTitle + kVersionShown + "\n" + kStateAsked + kStateTitle +
             kNotCompletedShown + "\n",
         2, {kGetVersion, kGetSessionState}},
        {"status not zero",
         Reply{{0x00, 0x0C, 0x09, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x33, 0x00, 0x00}}, kCompleted, 0,
         version_then_completed(kVersionTitle + "<-- 00 0C 09 00 11 00 00 00 00 00 22 33 00 00 \n" + kVersionError),
         2, {kGetVersion, kGetSessionState}},
        {"short reply", Reply{{0x00, 0x0C, 0x00, 0x00, 0x11, 0x00}}, kCompleted, 0,
         version_then_completed(kVersionTitle + "<-- 00 0C 00 00 11 00 \n" + kVersionError),
         2, {kGetVersion, kGetSessionState}},
        {"interrupt line dead", Reply{{0x51, 0x00, 0x00, 0x00}}, kCompleted, 0,
         version_then_completed(kVersionTitle + kIrqFaultShown + kVersionError), 2, {kGetVersion, kGetSessionState}},
        {"read error", Reply{{}, EIO}, kCompleted, 0,
         version_then_completed(kVersionTitle + read_error(EIO) + kVersionError), 2, {kGetVersion, kGetSessionState}},
        // Error numbers equal to the reply lengths are still errors.
        {"read errors that look like lengths", Reply{{}, 14}, Reply{{}, 8}, 0,
         kStart + kVersionAsked + kVersionTitle + read_error(14) + kVersionError + "\n" + kStateAsked + kStateTitle +
             read_error(8) + kStateError + "\n",
         2, {kGetVersion, kGetSessionState}},
        {"controller silent", Reply{{}, 0, true}, Reply{{}, 0, true}, 0,
         kStart + kVersionAsked + kVersionTitle + read_error(ETIMEDOUT) + kVersionError + "\n" + kStateAsked +
             kStateTitle + read_error(ETIMEDOUT) + kStateError + "\n",
         2, {kGetVersion, kGetSessionState}},
        {"write fails once", kVersion, kCompleted, 1,
         kStart + kVersionAsked + kWriteRetry + kVersionTitle + kVersionShown + "\n" + kStateAsked + kStateTitle +
             kCompletedShown + "\n",
         2, {kGetVersion, kGetSessionState}},
        // Nothing is read after a frame that never went out.
        {"write fails twice", kVersion, kCompleted, 2,
         kStart + kVersionAsked + kWriteRetry + kWriteFailed + kVersionTitle + kVersionError + "\n" + kStateAsked +
             kStateTitle + kCompletedShown + "\n",
         1, {kGetSessionState}},
        // A reply counts only when its length field claims the bytes read
        // from it: zeros, or an earlier reply's tail, claim none.
        {"a line trickling zeros", Reply{std::vector<uint8_t>(10)}, Reply{std::vector<uint8_t>(8)}, 0,
         kStart + kVersionAsked + kVersionTitle + "<-- 00 00 00 00 00 00 00 00 00 00 \n" + kVersionError + "\n" +
             kStateAsked + kStateTitle + kZerosShown + kStateError + "\n",
         2, {kGetVersion, kGetSessionState}},
        {"a line flooding zeros", Reply{std::vector<uint8_t>(64)}, Reply{std::vector<uint8_t>(64)}, 0,
         kStart + kVersionAsked + kVersionTitle + "<-- 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n" + kVersionError +
             "\n" + kStateAsked + kStateTitle + kZerosShown + kStateError + "\n",
         2, {kGetVersion, kGetSessionState}},
        // The version comes twice, the second copy in two pieces: the first
        // piece waits when the state is asked and is dropped, the second lands
        // after the state frame, ahead of the answers to it.
        {"an earlier reply's tail ahead of the answer",
         Reply{concatenated({kVersion.bytes, first_bytes(kVersion.bytes, 6)})},
         Reply{concatenated({last_bytes(kVersion.bytes, 8), kNotCompleted.bytes, kNotCompleted.bytes})}, 0,
         kStart + kVersionAsked + kVersionTitle + kVersionShown + "\n" + kStateAsked + kStateTitle +
             "<-- 00 00 00 00 22 33 00 00 \n" + kStateError + "\n",
         2, {kGetVersion, kGetSessionState}},
        // Each reply claims exactly the bytes read from it.
        {"replies claiming just what is read",
         Reply{{0x00, 0x0A, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x33, 0x00, 0x00}},
         Reply{{0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}}, 0,
         kStart + kVersionAsked + kVersionTitle + "<-- 00 0A 00 00 11 00 00 00 00 00 22 33 00 00 \n" +
             "    Firmware version: 11.33.22\n\n" + kStateAsked + kStateTitle +
             "<-- 00 02 00 01 00 00 00 00 \n    Firmware download NOT completed!!!\n\n",
         2, {kGetVersion, kGetSessionState}},
        // One byte short of what is read.
        {"replies claiming one byte too few",
         Reply{{0x00, 0x09, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x33, 0x00, 0x00}},
         Reply{{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, 0,
         kStart + kVersionAsked + kVersionTitle + "<-- 00 09 00 00 11 00 00 00 00 00 22 33 00 00 \n" + kVersionError +
             "\n" + kStateAsked + kStateTitle + "<-- 00 01 00 00 00 00 00 00 \n" + kStateError + "\n",
         2, {kGetVersion, kGetSessionState}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        SimulatedController controller("/dev/pn553");
        controller.replies = {{kGetVersion, scenario.version}, {kGetSessionState, scenario.state}};
        controller.failing_writes = scenario.failing_writes;

        EXPECT_EQ(run(controller), scenario.output);

        EXPECT_EQ(controller.opened, (std::vector<std::string>(kNfcDeviceNodes, kNfcDeviceNodes + 6)));
        EXPECT_EQ(controller.power, (std::vector<unsigned long>{kPowerFirmwareDownload, kPowerOff}));
        EXPECT_EQ(controller.closes, 1);
        EXPECT_EQ(controller.reads, scenario.reads);
        EXPECT_EQ(controller.commands, scenario.commands);
        EXPECT_EQ(controller.sleeps, std::vector<unsigned>(scenario.failing_writes > 0 ? 1 : 0, 5u));
        EXPECT_EQ(controller.faults, std::vector<std::string>{});
    }
}

// A version reply whose last 6 bytes read like the start of a session state
// claiming 4 bytes with status 0.
const std::vector<uint8_t> kVersionEndingLikeAState{0x00, 0x0C, 0x00, 0x00, 0x11, 0x00, 0x00,
                                                    0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};

// That version reply lost to its deadline: 8 bytes at 0.2 s, the rest at
// tail_ms.
Reply version_with_tail_at(int tail_ms)
{
    return Reply{{}, 0, false, false,
                 {{200, first_bytes(kVersionEndingLikeAState, 8)}, {tail_ms, last_bytes(kVersionEndingLikeAState, 6)}}};
}

// What is printed of a version reply of which only the first 8 bytes came.
const std::string kVersionLost = kStart + kVersionAsked + kVersionTitle + "<-- 00 0C 00 00 11 00 00 00 \n" +
                                 kVersionError + "\n";
const std::string kLineNotQuiet = "\npn5xx line does not fall quiet, command not sent";

// The longest a run may wait after a lost reply: the reply's deadline, the
// wait for a quiet line (given up when bytes still come a reply's time into
// it), the next reply and the quiet after it.
constexpr int kLongestRunMs = 5 * kReplyTimeoutMs;

// Only the answer to a command is taken for it: not bytes left on the line
// before it, not a late answer or a tail of the reply before, not a line that
// keeps talking. Runs wait only where a reply was lost, and never for long.
TEST(Nfcfwcheck, AnAnswerIsNeverTakenForAnotherOne)
{
    const struct {
        const char* name;
        std::vector<uint8_t> waiting;
        Reply version;
        std::string output;
        int at_most_ms;
    } cases[] = {
        {"an earlier run's answer still waiting", kVersion.bytes, kVersion,
         kStart + kVersionAsked + kVersionTitle + kVersionShown + "\n" + kStateAsked + kStateTitle +
             kNotCompletedShown + "\n",
         0},
        {"the version comes after its read timed out", {}, Reply{kVersion.bytes, 0, false, true},
         kStart + kVersionAsked + kVersionTitle + read_error(ETIMEDOUT) + kVersionError + "\n" + kStateAsked +
             kStateTitle + "<-- 00 0C 00 00 11 00 00 00 \n" + kStateError + "\n",
         kLongestRunMs},
        // The tail comes before the state is asked, and is dropped.
        {"the version's tail 50 ms past its deadline", {}, version_with_tail_at(kReplyTimeoutMs + 50),
         kVersionLost + kStateAsked + kStateTitle + kNotCompletedShown + "\n", kLongestRunMs},
        {"the version's tail 150 ms past its deadline", {}, version_with_tail_at(kReplyTimeoutMs + 150),
         kVersionLost + kStateAsked + kStateTitle + kNotCompletedShown + "\n", kLongestRunMs},
        {"the version's tail 500 ms past its deadline", {}, version_with_tail_at(kReplyTimeoutMs + 500),
         kVersionLost + kStateAsked + kStateTitle + kNotCompletedShown + "\n", kLongestRunMs},
        // The tail comes after the state is asked, right ahead of the answer.
        {"the version's tail 1.5 s past its deadline", {}, version_with_tail_at(kReplyTimeoutMs + 1500),
         kVersionLost + kStateAsked + kStateTitle + "<-- 00 04 00 00 00 00 00 04 \n" + kStateError + "\n",
         kLongestRunMs},
        {"a controller repeating 6 bytes every 0.3 s", {},
         Reply{{0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, 0, false, false, {}, 300},
         kStart + kVersionAsked + kVersionTitle + "<-- 00 04 00 00 00 00 00 04 00 00 00 00 00 04 \n" + kVersionError +
             "\n" + kStateTitle + kLineNotQuiet + kStateError + "\n",
         kLongestRunMs},
        {"a controller gone while the line falls quiet", {},
         Reply{first_bytes(kVersion.bytes, 8), 0, false, false, {}, 0, kReplyTimeoutMs + 300},
         kVersionLost + kStateAsked + kWriteRetry + kWriteFailed + kStateTitle + kStateError + "\n", kLongestRunMs},
    };
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        SimulatedController controller("/dev/pn553");
        controller.replies = {{kGetVersion, scenario.version}, {kGetSessionState, kNotCompleted}};
        controller.line = scenario.waiting;

        EXPECT_EQ(run(controller), scenario.output);

        EXPECT_LE(controller.now_ms(), scenario.at_most_ms);
        EXPECT_EQ(controller.power, (std::vector<unsigned long>{kPowerFirmwareDownload, kPowerOff}));
        EXPECT_EQ(controller.closes, 1);
        EXPECT_EQ(controller.faults, std::vector<std::string>{});
    }
}

// The error printed is why a node that exists could not be opened, not the
// "not found" of the nodes after it.
TEST(Nfcfwcheck, WithoutANodeItCanOpenNothingIsSent)
{
    const struct {
        const char* name;
        const char* node;
        int open_error;
        int reported;
    } cases[] = {
        {"no node", "", 0, ENOENT},
        {"a node it may not open", "/dev/pn553", EACCES, EACCES},
    };
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        SimulatedController controller(scenario.node);
        controller.open_error = scenario.open_error;

        EXPECT_EQ(run(controller),
                  kStart + "\npn5xx open error retcode = -1, errno = " + std::to_string(scenario.reported) + "\n");

        EXPECT_EQ(controller.opened,
                  (std::vector<std::string>(std::begin(kNfcDeviceNodes), std::end(kNfcDeviceNodes))));
        EXPECT_TRUE(controller.power.empty());
        EXPECT_EQ(controller.reads, 0);
        EXPECT_TRUE(controller.commands.empty());
        EXPECT_EQ(controller.closes, 0);
    }
}

TEST(Nfcfwcheck, FramesCarryTheirChecksum)
{
    // The checksum's published check value.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(crc16_ccitt_false(digits, sizeof digits), 0x29B1);
    for (const char* frame : {fw_get_version_cmd, fw_get_session_state_cmd}) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
        EXPECT_EQ(crc16_ccitt_false(bytes, 6), bytes[6] << 8 | bytes[7]);
    }
}

TEST(LinuxDeviceCalls, ReadWaitsOnlyUntilItsTimeout)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    LinuxDeviceCalls calls;
    char buffer[16];

    errno = 0;
    EXPECT_EQ(calls.read(channel[0], buffer, sizeof buffer, 10), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    ASSERT_EQ(::write(channel[1], "\x00\x04\x00\x01", 4), 4);
    EXPECT_EQ(calls.read(channel[0], buffer, sizeof buffer, 10), 4);
    EXPECT_EQ(buffer[3], 1);
    close(channel[0]);
    close(channel[1]);
}

TEST(LinuxDeviceCalls, ReadGathersAReplyThatComesInPieces)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const std::string reply(kVersion.bytes.begin(), kVersion.bytes.end());
    pid_t controller = start_child([&] {
        bool sent = ::write(channel[1], reply.data(), 5) == 5;
        usleep(50 * 1000);
        return sent && ::write(channel[1], reply.data() + 5, reply.size() - 5) == ssize_t(reply.size() - 5) ? 0 : 1;
    });
    ASSERT_GT(controller, 0);
    LinuxDeviceCalls calls;
    char buffer[14] = {};

    EXPECT_EQ(calls.read(channel[0], buffer, sizeof buffer, kReplyTimeoutMs), 14);
    EXPECT_EQ(std::string(buffer, sizeof buffer), reply);

    EXPECT_EQ(wait_child(controller), 0);
    close(channel[0]);
    close(channel[1]);
}

// A device that takes nothing, like a full FIFO: the write gives up instead
// of leaving the controller in download mode for ever.
TEST(LinuxDeviceCalls, WriteWaitsOnlyUntilItsTimeout)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    ASSERT_EQ(fcntl(channel[1], F_SETFL, O_NONBLOCK), 0);
    const std::vector<char> filler(4096);
    while (::write(channel[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(fcntl(channel[1], F_SETFL, 0), 0);
    pid_t writer = start_child([&] {
        LinuxDeviceCalls calls;
        errno = 0;
        return calls.write(channel[1], fw_get_version_cmd, kFrameLength, 10) == -1 && errno == ETIMEDOUT ? 0 : 1;
    });

    EXPECT_EQ(wait_child_within(writer, std::chrono::seconds(5)), 0);
    close(channel[0]);
    close(channel[1]);
}

TEST(LinuxDeviceCalls, DiscardDropsOnlyWhatIsAlreadyWaiting)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    LinuxDeviceCalls calls;
    char buffer[8];

    ASSERT_EQ(::write(channel[1], kVersion.bytes.data(), kVersion.bytes.size()), 14);
    EXPECT_TRUE(calls.discard_input(channel[0], 0, kReplyTimeoutMs));
    errno = 0;
    EXPECT_EQ(calls.read(channel[0], buffer, sizeof buffer, 10), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    ASSERT_EQ(::write(channel[1], kNotCompleted.bytes.data(), 8), 8);
    EXPECT_EQ(calls.read(channel[0], buffer, sizeof buffer, 10), 8);
    EXPECT_EQ(buffer[3], 1);
    close(channel[0]);
    close(channel[1]);
}

// The waits for a quiet line after a lost reply: before the next command,
// and after its reply (no time allowed for more to come).
TEST(LinuxDeviceCalls, DiscardWaitsUntilTheLineIsQuiet)
{
    const struct {
        const char* name;
        std::vector<int> bytes_at_ms;  // one byte at each, from the start
        bool line_ends;                // the writer goes after its last byte
        int quiet_ms;
        int timeout_ms;
        bool quiet;
    } cases[] = {
        {"nothing comes", {}, false, 100, 300, true},
        {"a byte comes, then nothing", {50}, false, 100, 300, true},
        {"bytes keep coming", {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400}, false, 100, 200, false},
        {"the line ends", {50}, true, 100, 300, true},
        {"nothing comes after a reply", {}, false, 100, 0, true},
        {"a byte comes after a reply", {50}, false, 100, 0, false},
    };
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t writer = start_child([&] {
            for (int at_ms : scenario.bytes_at_ms) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms));
                if (::write(channel[1], "", 1) != 1) {
                    return 1;
                }
            }
            if (!scenario.line_ends) {
                pause();
            }
            return 0;
        });
        ASSERT_GT(writer, 0);
        close(channel[1]);
        LinuxDeviceCalls calls;
        char left;

        EXPECT_EQ(calls.discard_input(channel[0], scenario.quiet_ms, scenario.timeout_ms), scenario.quiet);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LT(waited, std::chrono::milliseconds(scenario.quiet_ms + scenario.timeout_ms + 1000));
        if (scenario.quiet && !scenario.line_ends) {
            EXPECT_GE(waited, std::chrono::milliseconds(scenario.quiet_ms));
            errno = 0;
            EXPECT_EQ(calls.read(channel[0], &left, 1, 10), -1);
            EXPECT_EQ(errno, ETIMEDOUT);
        }

        kill(writer, SIGKILL);
        wait_child(writer);
        close(channel[0]);
    }
}

}  // namespace
