// The stack's programs stop on SIGTERM and SIGINT, read from a signalfd.
#include "stop_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>

namespace local_socket {

StopSignals::StopSignals()
{
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction now;
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&stopping, signal);
    }
    // Blocked, a signal waits for the descriptor instead of ending the
    // process on the spot.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    fd_ = signalfd(-1, &stopping, SFD_CLOEXEC);
    if (fd_ < 0)
        pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
}

StopSignals::~StopSignals()
{
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace local_socket
