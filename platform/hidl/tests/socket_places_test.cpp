// The places where faceapp and hw_service_manager listen, as another local
// user or a second instance would find them: a folder that this user does
// not alone control is refused and left as it was, a second instance leaves
// the first serving, and at their default places another user's listeners
// never get a connection of root's.
#include "QSEEComAPI.h"
#include "child_process.h"
#include "other_users_listener.h"
#include "program_run.h"
#include "qseecom_wire.h"
#include "temp_folder.h"

#include <android/hidl/base/1.0/BnHwBase.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/testing/ScopedServiceManager.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;

struct Program {
    const char* name;
    const char* path;
    // Its socket's name in the folder it is given.
    const char* socketName;
    // faceapp takes the folder, the manager the socket's path.
    bool takesFolder;
};

const Program kPrograms[] = {
    {"faceapp", FACEAPP_PROGRAM, "faceapp", true},
    {"hw_service_manager", HW_SERVICE_MANAGER_PROGRAM, "socket", false},
};

void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

std::vector<std::string> argumentsFor(const Program& program, const std::string& folder)
{
    return {program.path, program.takesFolder ? folder : folder + "/" + program.socketName};
}

size_t lineCount(const std::string& text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

std::string contentOf(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return file ? content.str() : "(missing)";
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path) << content;
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The process serving the Unix socket at `path`, or -1.
pid_t serverAt(const std::string& path)
{
    sockaddr_un address;
    if (!qseecom_wire::unixAddress(path, &address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{-1, 0, 0};
    socklen_t length = sizeof peer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        peer.pid = -1;
    close(fd);
    return peer.pid;
}

// A folder the program must not use. `place` is what the program is given;
// `holding` the folder where a file of root's, named like the socket, lies.
struct UntrustedFolder {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0 stands for this process's user
    bool link;
};

const UntrustedFolder kUntrustedFolders[] = {
    {"AnotherUsersOpenToAll", 0777, kOtherUser, false},
    {"AnotherUsersPrivate", 0700, kOtherUser, false},
    {"ThisUsersOpenToAll", 0777, 0, false},
    {"ThisUsersOpenToGroup", 0770, 0, false},
    {"ALinkToAFolderOfThisUser", 0700, 0, true},
};

void PrintTo(const UntrustedFolder& folder, std::ostream* out)
{
    *out << folder.name;
}

class UntrustedFolderTest : public ::testing::TestWithParam<std::tuple<Program, UntrustedFolder>> {};

TEST_P(UntrustedFolderTest, IsRefusedInOneLineAndLeftAsItWas)
{
    const auto& [program, folder] = GetParam();
    if (folder.owner != 0 && geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempFolder base;
    const std::string holding = base.path() + "/holding";
    const std::string place = folder.link ? base.path() + "/link" : holding;
    ASSERT_EQ(mkdir(holding.c_str(), 0700), 0);
    ASSERT_EQ(chmod(holding.c_str(), folder.mode), 0);
    if (folder.owner != 0) {
        ASSERT_EQ(chown(holding.c_str(), folder.owner, folder.owner), 0);
    }
    if (folder.link) {
        ASSERT_EQ(symlink(holding.c_str(), place.c_str()), 0);
    }
    const std::string rootsFile = holding + "/" + program.socketName;
    writeFile(rootsFile, "root's own file");

    ProgramRun run(argumentsFor(program, place));
    EXPECT_GT(run.exitStatusWithin(3s), 0) << program.name << " ran on, or ended without a failure";
    const std::string errors = run.errors();
    EXPECT_EQ(lineCount(errors), 1u) << errors;
    EXPECT_EQ(contentOf(rootsFile), "root's own file");
    EXPECT_EQ(namesIn(holding), std::vector<std::string>{program.socketName});
}

INSTANTIATE_TEST_SUITE_P(Programs, UntrustedFolderTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kUntrustedFolders)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name == std::string("faceapp") ? "Faceapp"
                                                                                                         : "Manager") +
                                    std::get<1>(info.param).name;
                         });

class SecondInstanceTest : public ::testing::TestWithParam<Program> {};

TEST_P(SecondInstanceTest, FindsTheFirstAliveAndLeavesItBe)
{
    const Program& program = GetParam();
    TempFolder folder;
    const std::string socketPath = folder.path() + "/" + program.socketName;
    ProgramRun first(argumentsFor(program, folder.path()));
    ASSERT_TRUE(eventually([&] { return serverAt(socketPath) == first.pid(); }));

    ProgramRun second(argumentsFor(program, folder.path()));
    EXPECT_GT(second.exitStatusWithin(3s), 0) << "the second " << program.name << " ran on, or ended without a failure";
    const std::string errors = second.errors();
    EXPECT_EQ(lineCount(errors), 1u) << errors;
    EXPECT_EQ(serverAt(socketPath), first.pid()) << "the first no longer serves its path";

    // The path now names something else: the first leaves it when it stops.
    ASSERT_EQ(rename(socketPath.c_str(), (socketPath + ".aside").c_str()), 0);
    writeFile(socketPath, "now another's");
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(contentOf(socketPath), "now another's");
}

INSTANTIATE_TEST_SUITE_P(Programs, SecondInstanceTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

class StopSignalTest : public ::testing::TestWithParam<std::tuple<Program, StopSignalCase>> {};

// A stop signal ends the program cleanly, its socket and lock removed; one
// its caller left ignored stays ignored, and it serves on.
TEST_P(StopSignalTest, EndsCleanlyUnlessIgnoredAtStart)
{
    const auto& [program, stopCase] = GetParam();
    TempFolder folder;
    const std::string socketPath = folder.path() + "/" + program.socketName;
    ProgramRun run(argumentsFor(program, folder.path()), stopCase.ignored());
    ASSERT_TRUE(eventually([&] { return serverAt(socketPath) == run.pid(); }));
    if (stopCase.ignoredAtStart) {
        ASSERT_EQ(kill(run.pid(), stopCase.signal), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(serverAt(socketPath), run.pid());
    }
    EXPECT_EQ(run.stop(stopCase.endingSignal()), 0);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, StopSignalTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kStopSignalCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name == std::string("faceapp") ? "Faceapp"
                                                                                                         : "Manager") +
                                    std::get<1>(info.param).name;
                         });

// How the starts of a program fared while its folder was being swapped.
struct SwapRaceOutcome {
    int listenedInTheCheckedFolder = 0;
    int listenedInRootsOtherFolder = 0;
    int refused = 0;
};

// Another user who can write the folder above `place` (a folder of root's,
// mode 0700) swaps it with a link to `rootsOtherFolder` every half
// millisecond, while the program is started `starts` times at `place`.
SwapRaceOutcome startWhileSwapped(const Program& program, const std::string& place, const std::string& rootsOtherFolder,
                                  int starts)
{
    // The folder itself, wherever its name is at the moment.
    const int checked = open(place.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int rootsOther = open(rootsOtherFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string link = place + ".link";
    const pid_t swapper = start_child([&] {
        if (!become_user(kOtherUser) || symlink(rootsOtherFolder.c_str(), link.c_str()) != 0)
            return 1;
        while (renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
            usleep(500);
        return 2;
    });
    const auto holdsSocket = [&](int folder) {
        struct stat info;
        return fstatat(folder, program.socketName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode);
    };
    SwapRaceOutcome outcome;
    for (int start = 0; start < starts; ++start) {
        ProgramRun run(argumentsFor(program, place));
        bool exited = false;
        eventually([&] {
            int status;
            exited = waitpid(run.pid(), &status, WNOHANG) == run.pid();
            return exited || holdsSocket(checked) || holdsSocket(rootsOther);
        });
        if (exited) {
            run.forget();
            ++outcome.refused;
        }
        if (holdsSocket(rootsOther)) {
            ++outcome.listenedInRootsOtherFolder;
            unlinkat(rootsOther, program.socketName, 0);
        } else if (holdsSocket(checked)) {
            ++outcome.listenedInTheCheckedFolder;
        }
    }
    kill(swapper, SIGKILL);
    wait_child(swapper);
    close(checked);
    close(rootsOther);
    return outcome;
}

class SwappedFolderTest : public ::testing::TestWithParam<Program> {};

TEST_P(SwappedFolderTest, EveryStartListensInTheFolderItCheckedOrNowhere)
{
    const Program& program = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to race against another user";
    TempFolder base;
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    const std::string othersFolder = base.path() + "/others";
    const std::string rootsOtherFolder = base.path() + "/roots";
    const std::string place = othersFolder + "/place";
    ASSERT_EQ(mkdir(othersFolder.c_str(), 0755), 0);
    ASSERT_EQ(chown(othersFolder.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(mkdir(rootsOtherFolder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(place.c_str(), 0700), 0);

    constexpr int kStarts = 30;
    const SwapRaceOutcome outcome = startWhileSwapped(program, place, rootsOtherFolder, kStarts);
    EXPECT_EQ(outcome.listenedInRootsOtherFolder, 0)
        << "of " << kStarts << " starts, " << outcome.listenedInTheCheckedFolder
        << " listened in the folder they checked and " << outcome.refused << " refused it";
    EXPECT_GT(outcome.listenedInTheCheckedFolder, 0) << "the swapper won every start";
}

INSTANTIATE_TEST_SUITE_P(Programs, SwappedFolderTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// What a root client saw at the default places, as bits of a child's exit status.
enum DefaultPlaceFault {
    kSetUpFailed = 1,
    kManagerOfAnotherUserReached = 2,
    kFaceAppOfAnotherUserReached = 4,
    kRootsManagerNotServing = 8,
    kRootsFaceAppNotServing = 16,
};

// In a child of its own, so that a client that waits for an answer that never
// comes is ended: 0 when the call succeeded, 1 when it failed.
int callWithin(const std::function<bool()>& call)
{
    return wait_child_within(start_child([&] { return call() ? 0 : 1; }), 10s);
}

bool registers()
{
    using namespace ::android::hardware;
    using ::android::hidl::base::V1_0::BnHwBase;
    using ::android::hidl::base::V1_0::IBase;
    constexpr const char* kDescriptor = "socket_places.test@1.0::IRegistered";
    details::getBnConstructorMap().set(kDescriptor,
                                       [](void* impl) { return new BnHwBase(static_cast<IBase*>(impl)); });
    ::android::sp<IBase> object = new IBase();
    return details::registerAsServiceInternal(object, kDescriptor, "default") == ::android::OK;
}

bool startsFaceApp()
{
    QSEECom_handle* connection = nullptr;
    if (QSEECom_start_app(&connection, "/vendor/firmware_mnt/image", "faceapp", 4096) != 0)
        return false;
    QSEECom_shutdown_app(&connection);
    return true;
}

// A build under /tmp (a clone there) stays reachable: its top folder is
// mounted into the fresh /tmp at the same place.
bool carryBuildInto(const std::string& freshTmp)
{
    const std::string program = FACEAPP_PROGRAM;
    if (program.rfind("/tmp/", 0) != 0)
        return true;
    const std::string top = program.substr(0, program.find('/', 5));
    const std::string carried = freshTmp + top.substr(4);
    return mkdir(carried.c_str(), 0755) == 0 && bind_mount(top.c_str(), carried.c_str());
}

// Inside a private mount namespace whose /tmp and /run are fresh: another user
// made /tmp/qseecom (with `folderMode`) and listens at the places every user
// shared before; root's stack starts at its defaults and its clients call it.
int rootsStackBesideAnotherUsers(const std::string& freshTmp, const std::string& freshRun, mode_t folderMode)
{
    // /run first: its fresh folder lies under the /tmp that the last mount hides.
    if (!enter_private_mount_namespace() || !bind_mount(freshRun.c_str(), "/run") || !carryBuildInto(freshTmp) ||
        mount(freshTmp.c_str(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return kNamespaceUnavailable;
    unsetenv("HW_SERVICE_MANAGER_SOCKET");
    unsetenv(qseecom_wire::kSocketDirVariable);
    const int folderMade = run_in_child([&] {
        return become_user(kOtherUser) && mkdir("/tmp/qseecom", folderMode) == 0 &&
                       chmod("/tmp/qseecom", folderMode) == 0
                   ? 0
                   : 1;
    });
    OtherUsersListener otherManager("/tmp/hw_service_manager.sock", kOtherUser);
    if (folderMade != 0 || !otherManager.listening())
        return kSetUpFailed;
    int faults = 0;
    // Before root's manager runs: its client must not find another's.
    callWithin(registers);

    ProgramRun rootsManager({HW_SERVICE_MANAGER_PROGRAM});
    ProgramRun rootsFaceApp({FACEAPP_PROGRAM});
    using ::android::hardware::testing::waitForListener;
    if (!waitForListener(::android::hardware::serviceManagerSocketPath()) ||
        !waitForListener(qseecom_wire::socketPath("faceapp")))
        return kSetUpFailed;
    // Root's socket set aside, as the owner of the folder could.
    OtherUsersListener otherFaceApp("/tmp/qseecom/faceapp", kOtherUser);
    if (!otherFaceApp.listening())
        return kSetUpFailed;
    if (callWithin(registers) != 0)
        faults |= kRootsManagerNotServing;
    if (callWithin(startsFaceApp) != 0)
        faults |= kRootsFaceAppNotServing;
    if (otherManager.stop() != 0)
        faults |= kManagerOfAnotherUserReached;
    if (otherFaceApp.stop() != 0)
        faults |= kFaceAppOfAnotherUserReached;
    return faults;
}

class DefaultPlacesTest : public ::testing::TestWithParam<mode_t> {};

TEST_P(DefaultPlacesTest, AnotherUserAtTheSharedPlacesGetsNothingOfRoots)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace and another user";
    TempFolder fresh;
    const std::string freshTmp = fresh.path() + "/tmp";
    const std::string freshRun = fresh.path() + "/run";
    ASSERT_EQ(mkdir(freshTmp.c_str(), 0700), 0);
    ASSERT_EQ(chmod(freshTmp.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(freshRun.c_str(), 0755), 0);
    const int status = run_in_child([&] { return rootsStackBesideAnotherUsers(freshTmp, freshRun, GetParam()); });
    if (status == kNamespaceUnavailable)
        GTEST_SKIP() << "private mount namespaces are not permitted here";
    ASSERT_NE(status, -1) << "the child did not exit";
    ASSERT_EQ(status & kSetUpFailed, 0);
    EXPECT_EQ(status & kManagerOfAnotherUserReached, 0) << "root's client reached another user's manager";
    EXPECT_EQ(status & kFaceAppOfAnotherUserReached, 0) << "root's client reached another user's faceapp";
    EXPECT_EQ(status & kRootsManagerNotServing, 0) << "root's manager did not serve its client";
    EXPECT_EQ(status & kRootsFaceAppNotServing, 0) << "root's faceapp did not serve its client";
}

INSTANTIATE_TEST_SUITE_P(OtherUsersFolder, DefaultPlacesTest, ::testing::Values(0777, 0700),
                         [](const auto& info) { return info.param == 0777 ? "OpenToAll" : "PrivateToThatUser"; });

}  // namespace
