#include "platform/ipc/XPCListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::ipc {

int socketFromActivation() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::atol(pid) != long(getpid()) || std::atoi(count) < 1) return -1;
    constexpr int kFirst = 3;  // SD_LISTEN_FDS_START
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(kFirst, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return -1;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    fcntl(kFirst, F_SETFD, FD_CLOEXEC);
    return kFirst;
}

XPCListener::XPCListener(std::string service, AcceptHandler accept)
    : mService(std::move(service)), mAccept(std::move(accept)), mWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

XPCListener::~XPCListener() {
    mStop = true;
    const std::uint64_t one = 1;
    (void)!::write(mWake.get(), &one, sizeof one);
    if (mThread.joinable()) mThread.join();
    if (mBound) ::unlink(socketForService(mService).c_str());
}

std::filesystem::path XPCListener::socketForService(const std::string& service) {
    return paths::runtimeDir() / (service + ".sock");
}

bool XPCListener::resume(std::string* why) {
    if (mThread.joinable()) return true;
    if (!takeSocket(why)) return false;
    mThread = std::thread([this] { run(); });
    return true;
}

bool XPCListener::takeSocket(std::string* why) {
    auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    const std::filesystem::path socketPath = socketForService(mService);
    const std::filesystem::path lockPath = paths::runtimeDir() / (mService + ".lock");
    mLockFile.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!mLockFile.valid()) return fail("cannot open " + lockPath.string() + ": " + std::strerror(errno));
    if (::flock(mLockFile.get(), LOCK_EX | LOCK_NB) != 0) {
        mLockFile.reset();
        return fail("another copy serves " + mService);
    }
    const int activated = socketFromActivation();
    if (activated >= 0) {
        mSocket.reset(activated);
        return true;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    mSocket.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!mSocket.valid()) return fail(std::string("socket: ") + std::strerror(errno));
    // We hold the lock: a socket file left here belongs to a copy that is gone.
    ::unlink(path.c_str());
    const mode_t before = ::umask(0077);
    const int bound = ::bind(mSocket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(before);
    if (bound != 0) return fail("bind " + path + ": " + std::strerror(errno));
    mBound = true;
    if (::listen(mSocket.get(), 16) != 0) return fail(std::string("listen: ") + std::strerror(errno));
    return true;
}

void XPCListener::run() {
    while (!mStop) {
        pollfd waits[2] = {{mSocket.get(), POLLIN, 0}, {mWake.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (mStop || (waits[1].revents & POLLIN)) return;
        UniqueFd client(::accept4(mSocket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) continue;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != getuid()) {
            platformLog("%s: refused a connection from user %d (pid %d)", mService.c_str(), int(credentials.uid),
                        int(credentials.pid));
            continue;
        }
        std::shared_ptr<XPCPeer> peer = XPCPeer::adopt(std::move(client), mService + ".connection");
        if (peer && mAccept) mAccept(std::move(peer));
    }
}

}  // namespace hv::ipc
