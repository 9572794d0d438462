#pragma once
// A connection to a service of the studio's own family over a Unix-domain
// socket in the private runtime folder ($XDG_RUNTIME_DIR/halvovida, 0700):
// "<service>.sock". Messages are dictionaries, each sent as a 4-byte
// big-endian length and its CBOR form.
//
// The connection is made on its own thread and made again every
// `retrySeconds` while the service is absent or after it went away (a
// service is not started on demand here). A peer that runs as another user is
// refused. Incoming messages reach `onMessage` on the connection's thread;
// send() may be called from any thread.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Value.h"

namespace hv::ipc {

// True when the process at the other end of the connected socket `fd` runs as this user.
bool peerIsThisUser(int fd);

// One message's CBOR bytes; nothing when they are not CBOR or nest more than
// 64 levels deep.
std::optional<Value> parseMessage(const std::uint8_t* body, std::size_t size);
// Length-prefixed CBOR framing.
std::string frameMessage(const Value& message);
// Takes one whole message off the front of `buffer`; nothing while incomplete.
// A frame that is not CBOR, nests more than 64 levels deep, or is longer
// than `maxBytes`, sets `broken`.
std::optional<Value> takeMessage(std::string& buffer, bool& broken, std::size_t maxBytes = 16 << 20);

class XPCConnection {
public:
    struct Handlers {
        std::function<void()> connected;                 // after every (re)connection
        std::function<void(const Value&)> message;       // each incoming message
    };
    XPCConnection(std::filesystem::path socket, Handlers handlers, double retrySeconds = 2.0);
    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    // "<runtime folder>/<service>.sock".
    static std::filesystem::path socketForService(const std::string& service);

    // Starts connecting (once).
    void resume();
    // Ends the connection and joins its thread: no handler runs once it
    // returns, and it does not connect again. The destructor stops it too.
    void stop();
    // Sends one message; false when not connected (the message is dropped).
    bool send(const Value& message);
    bool connected() const { return mFd.load() >= 0; }

private:
    void run();
    bool connectOnce();
    void readUntilClosed(int fd);
    bool waitBeforeRetry();

    std::filesystem::path mSocket;
    Handlers mHandlers;
    double mRetrySeconds;
    std::thread mThread;
    std::mutex mLock;  // guards writes and the stop flag
    std::condition_variable mWake;
    bool mStop = false;
    std::atomic<int> mFd{-1};
    int mWakePipe[2] = {-1, -1};
};

}  // namespace hv::ipc
