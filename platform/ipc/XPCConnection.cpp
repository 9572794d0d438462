#include "platform/ipc/XPCConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <vector>

#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::ipc {

bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == getuid();
}

std::string frameMessage(const Value& message) {
    const std::vector<std::uint8_t> body = Value::to_cbor(message);
    const std::uint32_t size = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    frame.append(body.begin(), body.end());
    return frame;
}

std::optional<Value> parseMessage(const std::uint8_t* body, std::size_t size) {
    // The CBOR reader descends once per level of nesting on the stack: a
    // message of nested one-element arrays, one byte a level, overflowed it at
    // about 100,000 levels. Ours nest a few levels.
    Value message = parseBoundedCbor({body, size}, kLocalMessageLimits, "A local socket's message");
    if (message.is_discarded()) return std::nullopt;
    return message;
}

std::optional<Value> takeMessage(std::string& buffer, bool& broken, std::size_t maxBytes) {
    if (buffer.size() < 4) return std::nullopt;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<std::uint8_t>(buffer[i]);
    if (size > maxBytes) {
        broken = true;
        return std::nullopt;
    }
    if (buffer.size() < 4 + std::size_t(size)) return std::nullopt;
    std::optional<Value> message = parseMessage(reinterpret_cast<const std::uint8_t*>(buffer.data() + 4), size);
    buffer.erase(0, 4 + std::size_t(size));
    if (!message) broken = true;
    return message;
}

XPCConnection::XPCConnection(std::filesystem::path socket, Handlers handlers, double retrySeconds)
    : mSocket(std::move(socket)), mHandlers(std::move(handlers)), mRetrySeconds(retrySeconds) {
    if (pipe2(mWakePipe, O_CLOEXEC) != 0) mWakePipe[0] = mWakePipe[1] = -1;
}

XPCConnection::~XPCConnection() {
    stop();
    for (int fd : mWakePipe)
        if (fd >= 0) close(fd);
}

void XPCConnection::stop() {
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStop = true;
    }
    mWake.notify_all();
    if (mWakePipe[1] >= 0) (void)!write(mWakePipe[1], "x", 1);
    if (mThread.joinable()) mThread.join();
}

std::filesystem::path XPCConnection::socketForService(const std::string& service) {
    return paths::runtimeDir() / (service + ".sock");
}

void XPCConnection::resume() {
    if (!mThread.joinable()) mThread = std::thread([this] { run(); });
}

void XPCConnection::run() {
    do {
        if (connectOnce()) {
            if (mHandlers.connected) mHandlers.connected();
            readUntilClosed(mFd.load());
            std::lock_guard<std::mutex> hold(mLock);
            close(mFd.exchange(-1));
        }
    } while (waitBeforeRetry());
}

bool XPCConnection::connectOnce() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = mSocket.string();
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    if (!peerIsThisUser(fd)) {
        platformLog("refused the service at %s: it runs as another user", path.c_str());
        close(fd);
        return false;
    }
    mFd = fd;
    return true;
}

void XPCConnection::readUntilClosed(int fd) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
        if (poll(waits, mWakePipe[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents) return;  // stopping
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) return;
        buffer.append(chunk, std::size_t(got));
        bool broken = false;
        while (std::optional<Value> message = takeMessage(buffer, broken))
            if (mHandlers.message) mHandlers.message(*message);
        if (broken) {
            platformLog("dropped the connection to %s: a message was not readable", mSocket.c_str());
            return;
        }
    }
}

bool XPCConnection::waitBeforeRetry() {
    std::unique_lock<std::mutex> hold(mLock);
    mWake.wait_for(hold, std::chrono::duration<double>(mRetrySeconds), [this] { return mStop; });
    return !mStop;
}

bool XPCConnection::send(const Value& message) {
    const std::string frame = frameMessage(message);
    std::lock_guard<std::mutex> hold(mLock);
    const int fd = mFd.load();
    if (fd < 0) return false;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

}  // namespace hv::ipc
