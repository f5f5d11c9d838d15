#include "removed_on_signal.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace camera_host {
namespace {

// Asynchronous signals whose default action ends the process. Those of faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are left to the
// sanitizers and to the default action, which keep the place of the fault.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,  SIGPIPE, SIGALRM, SIGUSR1,  SIGUSR2,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Those that end the process whoever handles them: LLVM, under the OpenCL
// platform, handles these by cleaning up after itself and ending it. A
// library may handle the others for its own ends, and the process then lives
// on: LLVM takes SIGUSR1 to print what it is doing and lets a SIGQUIT sent
// by another process go.
constexpr int kStopRequests[] = {SIGHUP, SIGINT, SIGTERM, SIGUSR2};

// Shared with the handler, which may run on any thread. The handler takes
// `busy` and gives it back only if the process lives on; the owner's thread
// takes it around each creation or renaming, with the signals blocked in that
// thread, so that the handler sees every file it must remove and no file is
// made while it runs.
std::atomic_flag busy = ATOMIC_FLAG_INIT;
constexpr int kMostFiles = 4;
char names[kMostFiles][PATH_MAX];
int named = 0;

struct sigaction previousActions[NSIG];
sigset_t handled;
// Those the caller had the process ignore; empty until noted.
sigset_t ignoredAtStart;

void takeBusy()
{
    const timespec moment = {0, 1000000};
    while (busy.test_and_set(std::memory_order_acquire))
        nanosleep(&moment, nullptr);
}

void removeFilesAndPassOn(int signal);

struct sigaction ownAction()
{
    struct sigaction action = {};
    action.sa_handler = removeFilesAndPassOn;
    action.sa_mask = handled;
    action.sa_flags = SA_RESTART;
    return action;
}

void removeFilesAndPassOn(int signal)
{
    takeBusy();
    for (int i = 0; i < named; i++)
        unlink(names[i]);
    named = 0;
    // The signal goes on to the action it had before: the default one ends
    // the process, a library's handler (LLVM's, under the OpenCL platform)
    // does its own cleaning first. The signal is blocked while its handler
    // runs, so it comes once unblocked.
    sigaction(signal, &previousActions[signal], nullptr);
    raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // A handler that let the process live on: the writer finds its files gone.
    const struct sigaction own = ownAction();
    sigaction(signal, &own, nullptr);
    busy.clear(std::memory_order_release);
}

template <typename Step>
auto withSignalsHeld(Step step)
{
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &handled, &before);
    takeBusy();
    const auto result = step();
    busy.clear(std::memory_order_release);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

std::vector<int> endingSignals()
{
    std::vector<int> signals(std::begin(kEndingSignals), std::end(kEndingSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
        signals.push_back(signal);
    return signals;
}

}  // namespace

void keepIgnoredSignalsIgnored()
{
    sigemptyset(&ignoredAtStart);
    for (int signal : endingSignals()) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            sigaddset(&ignoredAtStart, signal);
    }
    // A library's handler installed over one of them never runs, nor does a
    // child process it starts (which inherits the default action in place of
    // the handler) end by it.
    pthread_sigmask(SIG_BLOCK, &ignoredAtStart, nullptr);
}

RemovedOnSignal::RemovedOnSignal()
{
    sigemptyset(&handled);
    const std::vector<int> signals = endingSignals();
    for (int signal : signals)
        sigaddset(&handled, signal);
    const struct sigaction own = ownAction();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : signals) {
        if (sigismember(&ignoredAtStart, signal) == 1)
            sigaction(signal, &ignore, nullptr);
        const bool stopRequest = std::find(std::begin(kStopRequests), std::end(kStopRequests), signal) !=
                                 std::end(kStopRequests);
        if (sigaction(signal, nullptr, &previousActions[signal]) != 0 ||
            previousActions[signal].sa_handler == SIG_IGN ||
            (previousActions[signal].sa_handler != SIG_DFL && !stopRequest) || sigaction(signal, &own, nullptr) != 0)
            sigdelset(&handled, signal);
    }
}

RemovedOnSignal::~RemovedOnSignal()
{
    finish([] {});
    for (int signal : endingSignals()) {
        if (sigismember(&handled, signal))
            sigaction(signal, &previousActions[signal], nullptr);
    }
}

int RemovedOnSignal::create(const std::string& path)
{
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (named == kMostFiles) {
        errno = EMFILE;
        return -1;
    }
    return withSignalsHeld([&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            memcpy(names[named++], path.c_str(), path.size() + 1);
        return fd;
    });
}

void RemovedOnSignal::finish(const std::function<void()>& step)
{
    withSignalsHeld([&] {
        step();
        named = 0;
        return 0;
    });
}

}  // namespace camera_host
