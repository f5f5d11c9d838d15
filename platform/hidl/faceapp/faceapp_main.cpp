// Stands for the phone's face trusted application "faceapp"; here a process that listens on <socket folder>/faceapp and serves every session of the client library stand-in (face_app_server.cpp).
//
// Usage: faceapp [socket folder]   (default: $QSEECOM_SOCKET_DIR, else /tmp/qseecom)
#include "face_app_server.h"
#include "qseecom_wire.h"

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

int listenOn(const std::string& socketPath)
{
    sockaddr_un address;
    if (!qseecom_wire::unixAddress(socketPath, &address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(socketPath.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string socketPath = qseecom_wire::socketPath(FaceApp::kAppName, argc > 1 ? argv[1] : nullptr);
    mkdir(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0700);
    int listenFd = listenOn(socketPath);
    if (listenFd < 0) {
        fprintf(stderr, "faceapp: cannot listen on %s: %s\n", socketPath.c_str(), strerror(errno));
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction action{};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    FaceAppServer(listenFd).run(stopRequested, stopSignals);
    unlink(socketPath.c_str());
    return 0;
}
