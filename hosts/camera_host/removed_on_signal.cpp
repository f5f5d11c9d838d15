#include "removed_on_signal.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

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

// Shared with the handler, which may run on any thread. The handler takes
// `busy` and never gives it back; the owner's thread takes it around each
// creation or renaming, with the signals blocked in that thread, so that the
// handler sees every file it must remove and no file is made after it ran.
std::atomic_flag busy = ATOMIC_FLAG_INIT;
constexpr int kMostFiles = 4;
char names[kMostFiles][PATH_MAX];
int named = 0;

struct sigaction previousActions[NSIG];
sigset_t handled;

void takeBusy()
{
    const timespec moment = {0, 1000000};
    while (busy.test_and_set(std::memory_order_acquire))
        nanosleep(&moment, nullptr);
}

void removeFilesAndEnd(int signal)
{
    takeBusy();
    for (int i = 0; i < named; i++)
        unlink(names[i]);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    // Blocked while its handler runs: once unblocked it ends the process.
    raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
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

RemovedOnSignal::RemovedOnSignal()
{
    sigemptyset(&handled);
    const std::vector<int> signals = endingSignals();
    for (int signal : signals)
        sigaddset(&handled, signal);
    for (int signal : signals) {
        struct sigaction action = {};
        action.sa_handler = removeFilesAndEnd;
        action.sa_mask = handled;
        action.sa_flags = SA_RESTART;
        if (sigaction(signal, nullptr, &previousActions[signal]) != 0 ||
            previousActions[signal].sa_handler != SIG_DFL || sigaction(signal, &action, nullptr) != 0)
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
