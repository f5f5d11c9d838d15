// The real program end to end: in a private mount namespace a pseudo-terminal
// stands at one of the NFC device nodes, and the test answers on its other
// side as the controller would.
#include "child_process.h"
#include "nfcfwcheck.h"
#include "polling.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kVersionReply("\x00\x0C\x00\x00\x11\x00\x00\x00\x00\x00\x22\x33\x00\x00", 14);
const std::string kNotCompletedReply("\x00\x04\x00\x01\x00\x00\x00\x00", 8);

const std::string kStart = "Check pn5xx fw download status...\n";
const std::string kVersionAsked = "--> 00 04 F1 00 00 00 6E EF \n    -={DL Get FW Version}=-\n";
const std::string kStateAsked = "--> 00 04 F2 00 00 00 F5 33 \n    -={DL Get Session State}=-\n";
const std::string kNotCompletedReport =
    kStart + kVersionAsked +
    "<-- 00 0C 00 00 11 00 00 00 00 00 22 33 00 00 \n"
    "    Firmware version: 11.33.22\n"
    "\n" +
    kStateAsked +
    "<-- 00 04 00 01 00 00 00 00 \n"
    "    Firmware download NOT completed!!!\n"
    "\n";

// Long enough for any run of the program, whose every wait is bounded.
constexpr auto kProgramDeadline = std::chrono::seconds(10);

// Reads exactly length bytes from fd, waiting at most 5 s for each part.
std::string read_exactly(int fd, size_t length)
{
    std::string bytes;
    while (bytes.size() < length) {
        pollfd ready{fd, POLLIN, 0};
        char chunk[64];
        if (poll(&ready, 1, 5000) != 1) {
            break;
        }
        ssize_t n = read(fd, chunk, std::min(sizeof chunk, length - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

bool make_file(const std::string& path, mode_t mode = 0600)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    return fd >= 0 && fchmod(fd, mode) == 0 && close(fd) == 0;
}

using NodePlacement = std::function<bool(const std::string& scratch)>;

// In the child, in a private mount namespace: /dev/null kept reachable
// through the scratch folder, place_node (which builds a fresh /dev with
// fresh_dev), then the program with its output into output_fd.
int run_program(const std::string& scratch, int output_fd, const NodePlacement& place_node)
{
    const std::string saved_null = scratch + "/null";
    if (!enter_private_mount_namespace()) {
        return kNamespaceUnavailable;
    }
    bool ready = make_file(saved_null) && bind_mount("/dev/null", saved_null.c_str()) && place_node(scratch);
    if (!ready) {
        return kNamespaceUnavailable;
    }
    if (dup2(output_fd, STDOUT_FILENO) < 0) {
        return 1;
    }
    execl(NFCFWCHECK_PROGRAM, "nfcfwcheck", static_cast<char*>(nullptr));
    return 1;
}

// A /dev that holds only null, over the machine's one.
bool fresh_dev(const std::string& scratch)
{
    return mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") == 0 && make_file("/dev/null") &&
           bind_mount((scratch + "/null").c_str(), "/dev/null");
}

// The program in a child, its output gathered once it has ended.
class ProgramRun {
public:
    explicit ProgramRun(const NodePlacement& place_node)
    {
        if (pipe2(output_, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = start_child([&] { return run_program(scratch_.path(), output_[1], place_node); });
        close(output_[1]);
    }
    ~ProgramRun()
    {
        if (pid_ > 0) {
            finish();
        }
        close(output_[0]);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits for the program, killed when it outlives kProgramDeadline; its
    // exit status, -1 when it was killed.
    int finish()
    {
        int status = wait_child_within(pid_, kProgramDeadline);
        pid_ = -1;
        printed_ = read_until_closed(output_[0]);
        return status;
    }
    const std::string& printed() const { return printed_; }

private:
    TempFolder scratch_;
    int output_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string printed_;
};

// A pseudo-terminal whose far side stands for the controller; the program
// gets its near side at "/dev/pn553".
class ControllerLine {
public:
    ControllerLine()
    {
        controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) {
            return;
        }
        pty_ = ptsname(controller_);
        // Kept open so that what the controller sends waits on the line even
        // while the program has not opened it yet.
        device_side_ = open(pty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~ControllerLine()
    {
        close(device_side_);
        close(controller_);
    }
    ControllerLine(const ControllerLine&) = delete;
    ControllerLine& operator=(const ControllerLine&) = delete;

    // Raw bytes both ways: no echo, no line editing, no newline translation;
    // with stop_on_xoff, a stop character from the controller halts the
    // program's output.
    bool set_raw(bool stop_on_xoff = false)
    {
        termios raw;
        if (device_side_ < 0 || tcgetattr(device_side_, &raw) != 0) {
            return false;
        }
        cfmakeraw(&raw);
        if (stop_on_xoff) {
            raw.c_iflag |= IXON;
        }
        return tcsetattr(device_side_, TCSANOW, &raw) == 0;
    }

    int controller() const { return controller_; }

    // The controller goes away, as a controller whose driver was unloaded:
    // the program's reads then find the end of the line, its writes fail.
    void hang_up()
    {
        close(controller_);
        controller_ = -1;
    }

    bool send(const std::string& bytes)
    {
        return write(controller_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // True once what the controller sent can be read at the device side.
    bool sent_bytes_wait()
    {
        pollfd ready{device_side_, POLLIN, 0};
        return poll(&ready, 1, 5000) == 1;
    }

    // True once the program has read everything the controller sent. The
    // line hands bytes on to the device side a little later, so they are
    // first given time to get there.
    bool sent_bytes_taken()
    {
        usleep(100 * 1000);
        return eventually([this] {
            pollfd ready{device_side_, POLLIN, 0};
            return poll(&ready, 1, 0) == 0;
        });
    }

    // In the program's mount namespace: the pseudo-terminal at "/dev/pn553",
    // kept reachable through the scratch folder before the fresh /dev hides
    // it.
    bool place_at_pn553(const std::string& scratch) const
    {
        const std::string saved_pty = scratch + "/pty";
        return make_file(saved_pty) && bind_mount(pty_.c_str(), saved_pty.c_str()) && fresh_dev(scratch) &&
               make_file("/dev/pn553") && bind_mount(saved_pty.c_str(), "/dev/pn553");
    }

private:
    int controller_ = -1;
    int device_side_ = -1;
    std::string pty_;
};

// A piece of the version reply and how long the controller waits before it.
struct Piece {
    int delay_ms;
    std::string bytes;
};

// How the controller ends once it has sent the version reply.
enum class Ending {
    kAnswersNotCompleted,  // answers the session state with "not completed"
    kHangsUp,              // goes away before it is asked the session state
    kHangsUpWhenAsked,     // goes away once it is asked the session state
};

// Each case answers the version query its own way and the session state with
// "not completed", or goes away; whatever comes, "completed" is never printed
// and only bytes that came are shown.
TEST(NfcfwcheckDevice, RealProgramTakesOnlyTheAnswerToEachCommand)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string state_write_failed =
        "--> 00 04 F2 00 00 00 F5 33 \n\npn5xx write error, maybe in standby mode,  retcode = -1, errno = " +
        std::to_string(EIO) + ", retry...\npn5xx write error retcode = -1, errno = " + std::to_string(EIO) +
        "    -={DL Get Session State}=-\n    => Get session state error!!!\n";
    const struct {
        const char* name;
        std::string waiting;  // on the line before the program starts
        std::vector<Piece> version_reply;
        Ending ending;
        std::string printed;
    } cases[] = {
        {"plain answers", "", {{0, kVersionReply}}, Ending::kAnswersNotCompleted, kNotCompletedReport},
        {"an earlier run's answer waiting", kVersionReply, {{0, kVersionReply}}, Ending::kAnswersNotCompleted,
         kNotCompletedReport},
        {"the version in two pieces", "", {{0, kVersionReply.substr(0, 5)}, {50, kVersionReply.substr(5)}},
         Ending::kAnswersNotCompleted, kNotCompletedReport},
        // Dropped while the line falls quiet, before the state is asked.
        {"the version after its read timed out", "", {{kReplyTimeoutMs + 200, kVersionReply}},
         Ending::kAnswersNotCompleted,
         kStart + kVersionAsked + "\npn5xx read error! retcode = -1, errno = " + std::to_string(ETIMEDOUT) +
             "    => Get fw version error!!!\n" + kStateAsked + "<-- 00 04 00 01 00 00 00 00 \n" +
             "    Firmware download NOT completed!!!\n\n"},
        // At 0.2 s and 1.15 s; the last 6 bytes read like the start of a
        // session state with status 0.
        {"the version's tail just past its deadline", "",
         {{200, kVersionReply.substr(0, 8)}, {950, std::string("\x00\x04\x00\x00\x00\x00", 6)}},
         Ending::kAnswersNotCompleted,
         kStart + kVersionAsked + "<-- 00 0C 00 00 11 00 00 00 \n    => Get fw version error!!!\n" + kStateAsked +
             "<-- 00 04 00 01 00 00 00 00 \n    Firmware download NOT completed!!!\n\n"},
        {"gone after 6 bytes of the version", "", {{0, kVersionReply.substr(0, 6)}}, Ending::kHangsUp,
         kStart + kVersionAsked + "<-- 00 0C 00 00 11 00 \n    => Get fw version error!!!\n" + state_write_failed},
        {"gone once asked the session state", "", {{0, kVersionReply}}, Ending::kHangsUpWhenAsked,
         kStart + kVersionAsked + "<-- 00 0C 00 00 11 00 00 00 00 00 22 33 00 00 \n" +
             "    Firmware version: 11.33.22\n\n" + kStateAsked + "<-- \n    => Get session state error!!!\n"},
    };
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        ControllerLine line;
        ASSERT_TRUE(line.set_raw());
        if (!scenario.waiting.empty()) {
            ASSERT_TRUE(line.send(scenario.waiting));
            ASSERT_TRUE(line.sent_bytes_wait());
        }
        ProgramRun program([&](const std::string& scratch) { return line.place_at_pn553(scratch); });
        ASSERT_TRUE(program.started());

        std::vector<std::string> frames{read_exactly(line.controller(), kFrameLength)};
        for (const Piece& piece : scenario.version_reply) {
            usleep(static_cast<useconds_t>(piece.delay_ms) * 1000);
            ASSERT_TRUE(line.send(piece.bytes));
        }
        if (scenario.ending == Ending::kHangsUp) {
            ASSERT_TRUE(line.sent_bytes_taken());
        } else {
            frames.push_back(read_exactly(line.controller(), kFrameLength));
        }
        if (scenario.ending == Ending::kAnswersNotCompleted) {
            ASSERT_TRUE(line.send(kNotCompletedReply));
        } else {
            line.hang_up();
        }
        int status = program.finish();
        if (status == kNamespaceUnavailable) {
            GTEST_SKIP() << "private mount namespaces are not permitted here";
        }

        const std::vector<std::string> all_frames{std::string(fw_get_version_cmd, kFrameLength),
                                                  std::string(fw_get_session_state_cmd, kFrameLength)};
        EXPECT_EQ(status, 0);
        EXPECT_EQ(frames, std::vector<std::string>(all_frames.begin(), all_frames.begin() + frames.size()));
        EXPECT_EQ(program.printed(), scenario.printed);
    }
}

// A node that is no controller: every read finds the end of the file at once,
// and the dumps show that nothing came.
TEST(NfcfwcheckDevice, RealProgramShowsOnlyTheBytesItRead)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const struct {
        const char* name;
        NodePlacement place_node;
    } cases[] = {
        {"/dev/null",
         [](const std::string& scratch) {
             return fresh_dev(scratch) && make_file("/dev/pn553") && bind_mount("/dev/null", "/dev/pn553");
         }},
        {"a regular file holding a reply",
         [](const std::string& scratch) {
             if (!fresh_dev(scratch)) {
                 return false;
             }
             int fd = open("/dev/pn553", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             bool written = fd >= 0 && write(fd, kVersionReply.data(), kVersionReply.size()) ==
                                           static_cast<ssize_t>(kVersionReply.size());
             return close(fd) == 0 && written;
         }},
    };
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        ProgramRun program(scenario.place_node);
        ASSERT_TRUE(program.started());

        int status = program.finish();
        if (status == kNamespaceUnavailable) {
            GTEST_SKIP() << "private mount namespaces are not permitted here";
        }

        EXPECT_EQ(status, 0);
        EXPECT_EQ(program.printed(), kStart + kVersionAsked + "<-- \n    => Get fw version error!!!\n" + kStateAsked +
                                         "<-- \n    => Get session state error!!!\n");
    }
}

// A device that takes no command (here a terminal stopped by the controller)
// must not hold the program: each write gives up, the queries fail, the
// program ends.
TEST(NfcfwcheckDevice, RealProgramEndsWhenTheDeviceTakesNoCommand)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    ControllerLine line;
    ASSERT_TRUE(line.set_raw(true));
    ASSERT_TRUE(line.send("\x13"));
    ProgramRun program([&](const std::string& scratch) { return line.place_at_pn553(scratch); });
    ASSERT_TRUE(program.started());

    int status = program.finish();
    if (status == kNamespaceUnavailable) {
        GTEST_SKIP() << "private mount namespaces are not permitted here";
    }

    const std::string timed_out = std::to_string(ETIMEDOUT);
    const std::string write_failed = "\npn5xx write error, maybe in standby mode,  retcode = -1, errno = " +
                                     timed_out + ", retry...\npn5xx write error retcode = -1, errno = " + timed_out;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(program.printed(), kStart + "--> 00 04 F1 00 00 00 6E EF \n" + write_failed +
                                     "    -={DL Get FW Version}=-\n    => Get fw version error!!!\n" +
                                     "--> 00 04 F2 00 00 00 F5 33 \n" + write_failed +
                                     "    -={DL Get Session State}=-\n    => Get session state error!!!\n");
}

// A node that exists but that this user may not open: its reason is printed,
// not the "not found" of the nodes after it.
TEST(NfcfwcheckDevice, RealProgramReportsWhyANodeThatExistsWouldNotOpen)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace and to change user";
    }
    constexpr uid_t kNobody = 65534;
    ProgramRun program([](const std::string& scratch) {
        return fresh_dev(scratch) && make_file("/dev/pn553", 0) && become_user(kNobody);
    });
    ASSERT_TRUE(program.started());

    int status = program.finish();
    if (status == kNamespaceUnavailable) {
        GTEST_SKIP() << "private mount namespaces or changing user are not permitted here";
    }

    EXPECT_EQ(status, 0);
    EXPECT_EQ(program.printed(), kStart + "\npn5xx open error retcode = -1, errno = " + std::to_string(EACCES) + "\n");
}

}  // namespace
