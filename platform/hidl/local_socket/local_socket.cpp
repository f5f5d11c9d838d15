// Stands for the phone's init-made socket folders and binder's caller
// credentials; here private folders, lock files and SO_PEERCRED.
#include "local_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <log/log.h>

namespace local_socket {
namespace {

// A lock file replaced between its open and its lock is opened again; more
// turns than this mean something keeps replacing it.
constexpr int kLockAttempts = 8;

// Device and inode together name one file; the same inode number on another device is a different
// file.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string withError(const std::string& what)
{
    // Reads errno, so it must be called before anything else that could change it: after a failed
    // mkdir of "/run/x" it gives "cannot make the folder /run/x: " and the system's text for that
    // error.
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::string defaultFolder(const std::string& program)
{
    const uid_t user = geteuid();
    // Goes by the effective user: the program "hidl" run as uid 1000 gets "/tmp/hidl-1000", and
    // run as root gets "/run/hidl".
    return user == 0 ? "/run/" + program : "/tmp/" + program + "-" + std::to_string(user);
}

bool addressOf(const std::string& endpoint, sockaddr_un* address, socklen_t* length)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The check is ">=", so a path keeps room for its terminating NUL. An empty endpoint is
    // refused, which also guards endpoint[0] below. On failure *length is left unset.
    if (endpoint.empty() || endpoint.size() >= sizeof address->sun_path)
        return false;
    memcpy(address->sun_path, endpoint.data(), endpoint.size());
    // An abstract name's leading '@' becomes the NUL that marks the abstract namespace. Its length
    // then counts no terminator, since every byte counted is part of the name.
    const bool abstract = endpoint[0] == '@';
    if (abstract)
        address->sun_path[0] = '\0';
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + endpoint.size() + (abstract ? 0 : 1));
    return true;
}

bool peerIsThisUserOrRoot(int fd, ucred* peer)
{
    *peer = ucred{0, uid_t(-1), gid_t(-1)};
    socklen_t length = sizeof *peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, peer, &length) != 0)
        peer->uid = uid_t(-1);
    return peer->uid == geteuid() || peer->uid == 0;
}

bool serverIsThisUserOrRoot(int fd, const char* logTag, const std::string& endpoint)
{
    ucred server;
    if (peerIsThisUserOrRoot(fd, &server))
        return true;
    __android_log_print(ANDROID_LOG_WARN, logTag, "Refused the server at %s, of uid %d, pid %d: not this client's user",
                        endpoint.c_str(), int(server.uid), int(server.pid));
    return false;
}

ListeningPlace::ListeningPlace(const std::string& socketPath)
{
    // With a refusal set and no listener, takeListener() returns -1.
    if (socketPath.empty()) {
        refusal_ = "no socket path";
        return;
    }
    if (socketPath[0] != '@') {
        const size_t slash = socketPath.rfind('/');
        // "/run/hidl/sock" gives the folder "/run/hidl" and the name "sock"; a bare "sock" gives
        // "."; "/sock" gives "/".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
        socketName_ = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
        // The lock is taken before binding, so only one instance at a time removes a stale socket
        // and binds. Either failure leaves refusal_ set and skips binding.
        if (!takeFolder(folder) || !takeLock(socketName_ + ".lock"))
            return;
    }
    // For an abstract name folderFd_ stays -1 and no lock is taken.
    bindSocket(socketPath);
}

ListeningPlace::~ListeningPlace()
{
    if (listenFd_ >= 0)
        close(listenFd_);
    struct stat now;
    // A zero inode means nothing was recorded at bind. The socket is removed only while the name
    // still names the inode bound here, so a socket bound later by another instance stays.
    if (boundInode_ != 0 && fstatat(folderFd_, socketName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == boundDevice_ && now.st_ino == boundInode_)
        unlinkat(folderFd_, socketName_.c_str(), 0);
    // Removed while still held: an instance that opened it meanwhile sees
    // that the path no longer names what it locked, and opens it again.
    if (lockFd_ >= 0) {
        unlinkat(folderFd_, (socketName_ + ".lock").c_str(), 0);
        close(lockFd_);
    }
    if (folderFd_ >= 0)
        close(folderFd_);
}

int ListeningPlace::takeListener()
{
    // Ownership passes once: a second call returns -1, and the destructor no longer closes it.
    const int fd = listenFd_;
    listenFd_ = -1;
    return fd;
}

// Checked through the descriptor opened, so that what is checked is what is
// used; a link in its place is refused, never followed.
bool ListeningPlace::takeFolder(const std::string& folder)
{
    // Makes only the last component. An existing entry of any kind passes here and is checked
    // below, and its mode is never changed.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        refusal_ = withError("cannot make the folder " + folder);
        return false;
    }
    folderFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (folderFd_ < 0) {
        // O_NOFOLLOW makes a link fail with ELOOP, and O_DIRECTORY makes a non-folder fail with
        // ENOTDIR.
        refusal_ = errno == ELOOP || errno == ENOTDIR ? "the folder " + folder + " is a link or not a folder"
                                                      : withError("cannot open the folder " + folder);
    } else if (fstat(folderFd_, &info) != 0) {
        refusal_ = withError("cannot read the folder " + folder);
    } else if (info.st_uid != geteuid()) {
        refusal_ = "the folder " + folder + " belongs to uid " + std::to_string(info.st_uid) + ", not to this user";
    } else if ((info.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        refusal_ = "the folder " + folder + " is open to its group or others (mode " + mode + ")";
    }
    // On refusal folderFd_ may stay open; the destructor closes it.
    return refusal_.empty();
}

bool ListeningPlace::takeLock(const std::string& lockName)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        lockFd_ = openat(folderFd_, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFd_ < 0) {
            refusal_ = withError("cannot open the lock " + lockName);
            return false;
        }
        // LOCK_NB fails at once with EWOULDBLOCK while another instance holds the lock, instead of
        // waiting.
        if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            refusal_ = errno == EWOULDBLOCK ? "another instance is alive there (it holds " + lockName + ")"
                                            : withError("cannot lock " + lockName);
            close(lockFd_);
            lockFd_ = -1;
            return false;
        }
        struct stat locked, named;
        // The lock counts only if the name still names the file locked. If an exiting instance
        // removed it between our open and our flock, the lock sits on a removed file, so the loop
        // opens it again.
        if (fstat(lockFd_, &locked) == 0 && fstatat(folderFd_, lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(locked, named))
            return true;
        close(lockFd_);
        lockFd_ = -1;
    }
    refusal_ = "the lock " + lockName + " keeps being replaced";
    return false;
}

bool ListeningPlace::bindSocket(const std::string& socketPath)
{
    sockaddr_un address;
    socklen_t length;
    // For a path this is only a length check; the address is replaced below.
    if (!addressOf(socketPath, &address, &length)) {
        refusal_ = "the path is too long for a socket";
        return false;
    }
    const bool abstract = socketPath[0] == '@';
    // Bound through the checked folder's descriptor, not by the path: whoever
    // can write a folder above it may have swapped it for a link meanwhile.
    const std::string throughFolder = "/proc/self/fd/" + std::to_string(folderFd_);
    // With folderFd_ 5 and the name "sock", this binds "/proc/self/fd/5/sock", which must fit in
    // sun_path too.
    if (!abstract && !addressOf(throughFolder + "/" + socketName_, &address, &length)) {
        refusal_ = "the socket's name " + socketName_ + " is too long to bind through its folder";
        return false;
    }
    struct stat reached, folder;
    // stat follows the /proc link. Comparing it with the descriptor's own fstat confirms that the
    // link reaches the checked folder.
    if (!abstract && stat(throughFolder.c_str(), &reached) != 0) {
        refusal_ = "binding needs /proc (" + withError(throughFolder) + ")";
        return false;
    }
    if (!abstract && (fstat(folderFd_, &folder) != 0 || !sameFile(reached, folder))) {
        refusal_ = "binding needs /proc (" + throughFolder + " leads elsewhere)";
        return false;
    }
    // The lock is held: a socket left at the path is a dead instance's.
    struct stat left;
    // Only a socket is removed. Any other file of that name stays, and bind then fails.
    if (!abstract && fstatat(folderFd_, socketName_.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(left.st_mode))
        unlinkat(folderFd_, socketName_.c_str(), 0);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listenFd_, 64) != 0) {
        refusal_ = withError("cannot listen");
        if (listenFd_ >= 0)
            close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    struct stat bound;
    // If this fstatat fails, boundInode_ stays 0 and the socket is left in place at exit.
    if (!abstract && fstatat(folderFd_, socketName_.c_str(), &bound, AT_SYMLINK_NOFOLLOW) == 0) {
        boundDevice_ = bound.st_dev;
        boundInode_ = bound.st_ino;
    }
    return true;
}

}  // namespace local_socket
