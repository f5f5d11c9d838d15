// Stands for what the phone's init and binder driver give its services for
// free: sockets in folders that only their owner controls, and the user of
// the process at the other end of each connection. Done by hand here for the
// stand-ins' Unix sockets.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

namespace local_socket {

// The folder where this process's user keeps a program's sockets unless told
// otherwise: "/run/<program>" for root, "/tmp/<program>-<uid>" for any other
// user.
std::string defaultFolder(const std::string& program);

// The address of `endpoint`: a path, or "@name" in the abstract namespace;
// false when it is empty or too long for a socket address.
bool addressOf(const std::string& endpoint, sockaddr_un* address, socklen_t* length);

// Reads who is at the other end of connected socket `fd`, as the kernel
// recorded it at connect, into *peer; true when that is this process's
// (effective) user or root.
bool peerIsThisUserOrRoot(int fd, ucred* peer);

// For a client: true when the server at the other end of `fd`, reached at
// `endpoint`, runs as this process's user or root; any other is logged
// under `logTag` in one line.
bool serverIsThisUserOrRoot(int fd, const char* logTag, const std::string& endpoint);

// A listening Unix socket at `socketPath`, one process's at a time. For a
// path, its folder is made (mode 0700) when missing and must then be a
// folder, not a link, of this user, closed to everyone else; a lock file
// beside the socket shows that another instance is alive. The lock, the
// socket and their removal all go through the checked folder's descriptor,
// so that they stay in that folder whatever its path names meanwhile. An
// abstract name ("@name") is the kernel's to keep unique.
class ListeningPlace {
public:
    explicit ListeningPlace(const std::string& socketPath);
    // Removes the socket while its path still names the one bound here, then
    // the lock.
    ~ListeningPlace();
    ListeningPlace(const ListeningPlace&) = delete;
    ListeningPlace& operator=(const ListeningPlace&) = delete;

    // Hands the listening socket to a server, which closes it; -1 when it
    // does not listen, and refusal() says why.
    int takeListener();
    const std::string& refusal() const { return refusal_; }

private:
    bool takeFolder(const std::string& folder);
    bool takeLock(const std::string& lockName);
    bool bindSocket(const std::string& socketPath);

    std::string socketName_;
    std::string refusal_;
    int folderFd_ = -1;
    int lockFd_ = -1;
    int listenFd_ = -1;
    // The socket file this process bound, to know it again at exit.
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
};

}  // namespace local_socket
