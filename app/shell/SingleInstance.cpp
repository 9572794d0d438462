#include "app/shell/SingleInstance.h"

#include "platform/ipc/XPCConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"

namespace hv {

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

int connectTo(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The folder must be ours and private.
bool folderIsPrivate(const std::string& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder) {
    if (folder.empty()) folder = paths::runtimeDir().string();
    mPath = folder + "/studio.sock";
}

SingleInstance::~SingleInstance() {
    if (mListen >= 0) {
        close(mListen);
        unlink(mPath.c_str());
    }
}

SingleInstance::Role SingleInstance::acquire() {
    const std::string folder = mPath.substr(0, mPath.rfind('/'));
    if (!folderIsPrivate(folder)) {
        HalvoLog("single instance: %s is not a private folder of this user", folder.c_str());
        return Role::Failed;
    }
    const int existing = connectTo(mPath);
    if (existing >= 0) {
        const bool ours = ipc::peerIsThisUser(existing);
        close(existing);
        if (ours) return Role::Second;
    }
    // Nobody answers: a socket left by a copy that ended is removed.
    unlink(mPath.c_str());
    sockaddr_un address;
    if (!fillAddress(mPath, address)) return Role::Failed;
    mListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (mListen < 0) return Role::Failed;
    const mode_t old = umask(077);
    const int bound = bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0 || listen(mListen, 8) != 0) {
        // Another copy won the race.
        close(mListen);
        mListen = -1;
        return errno == EADDRINUSE ? Role::Second : Role::Failed;
    }
    return Role::First;
}

bool SingleInstance::handOver(const std::vector<std::string>& arguments) {
    const int fd = connectTo(mPath);
    if (fd < 0) return false;
    if (!ipc::peerIsThisUser(fd)) {
        close(fd);
        return false;
    }
    std::string text;
    for (const std::string& argument : arguments) {
        if (argument.find('\n') != std::string::npos) continue;
        text += argument + "\n";
    }
    bool ok = true;
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ok = false;
            break;
        }
        sent += std::size_t(n);
    }
    close(fd);
    return ok;
}

void SingleInstance::acceptOne(const std::function<void(const std::vector<std::string>&)>& received) {
    const int fd = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!ipc::peerIsThisUser(fd)) {
        HalvoLog("single instance: a connection from another user was refused");
        close(fd);
        return;
    }
    // A short read with a deadline: a peer that sends nothing cannot hold the studio.
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
        if (text.size() > 1 << 20) break;
    }
    close(fd);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    received(lines);
}

}  // namespace hv
