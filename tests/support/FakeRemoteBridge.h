#pragma once
// A stand-in for the remote-control bridge: listens on a Unix socket, takes
// one connection at a time, and sends requests and reads what the studio says
// with deadlines.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ipc/XPCConnection.h"

namespace hv::test {

class FakeRemoteBridge {
public:
    explicit FakeRemoteBridge(std::filesystem::path socket) : mPath(std::move(socket)) {
        std::filesystem::remove(mPath);
        mListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, mPath.c_str(), sizeof address.sun_path - 1);
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(mListener, 4) != 0) {
            close(mListener);
            mListener = -1;
        }
    }
    ~FakeRemoteBridge() {
        if (mClient >= 0) close(mClient);
        if (mListener >= 0) close(mListener);
        std::filesystem::remove(mPath);
    }
    bool listening() const { return mListener >= 0; }

    // Waits for the studio to connect.
    bool accept(double seconds) {
        pollfd wait{mListener, POLLIN, 0};
        if (poll(&wait, 1, int(seconds * 1000)) != 1) return false;
        mClient = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        return mClient >= 0;
    }
    bool send(const Value& message) {
        const std::string frame = ipc::frameMessage(message);
        return ::send(mClient, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
    }
    // The next message, or nothing after `seconds`. `pump` runs while waiting
    // (the studio's main loop in tests that drive it by hand).
    std::optional<Value> next(double seconds, const std::function<void()>& pump = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            bool broken = false;
            if (std::optional<Value> message = ipc::takeMessage(mBuffer, broken)) return message;
            if (broken || std::chrono::steady_clock::now() > end) return std::nullopt;
            if (pump) pump();
            pollfd wait{mClient, POLLIN, 0};
            if (poll(&wait, 1, 10) == 1) {
                char chunk[4096];
                const ssize_t got = read(mClient, chunk, sizeof chunk);
                if (got <= 0) return std::nullopt;
                mBuffer.append(chunk, std::size_t(got));
            }
        }
    }

private:
    std::filesystem::path mPath;
    int mListener = -1, mClient = -1;
    std::string mBuffer;
};

}  // namespace hv::test
