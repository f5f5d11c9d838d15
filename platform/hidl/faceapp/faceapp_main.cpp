// Stands for the phone's face trusted application "faceapp"; here a process that listens on <socket folder>/faceapp and serves every session of the client library stand-in (face_app_server.cpp).
//
// Usage: faceapp [socket folder]   (default: $QSEECOM_SOCKET_DIR, else /run/qseecom
// for root and /tmp/qseecom-<uid> for any other user). Ends on SIGTERM or SIGINT,
// unless ignored when it starts.
#include "face_app_server.h"
#include "local_socket.h"
#include "qseecom_wire.h"
#include "stop_signals.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    std::string socketPath = qseecom_wire::socketPath(FaceApp::kAppName, argc > 1 ? argv[1] : nullptr);
    local_socket::ListeningPlace place(socketPath);
    int listenFd = place.takeListener();
    if (listenFd < 0) {
        fprintf(stderr, "faceapp: cannot listen on %s: %s\n", socketPath.c_str(), place.refusal().c_str());
        return 1;
    }
    const local_socket::StopSignals stop;
    if (stop.fd() < 0) {
        perror("faceapp: signalfd");
        return 1;
    }
    FaceAppServer(listenFd).run(stop.fd());
    return 0;
}
