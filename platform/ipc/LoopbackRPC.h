#pragma once
// Remote objects over loopback TCP, for programs of this user that are not of
// the studio's family (the call-recording agent inside a video-call program).
//
// A server vends a root object, a table of selector → handler, on a TCP port
// bound to 127.0.0.1 only; the port is published in a file of the private
// runtime folder. Both ends of one connection may call the other: an object
// passed as an argument (a proxy) is answered over the same socket.
//
// Wire: every message is a dictionary in the length-prefixed CBOR framing of
// XPCConnection.h. The first message of a connection is {"hello": token},
// with the run's token (32 random bytes in hex, in ".hlive.token" beside the
// port files, mode 0600); a connection that sends anything else, or nothing
// within 5 s, is closed before any handler sees it. Then:
//   call   {"id": n, "sel": "name:", "args": [typed…], "obj": k}  ("obj" absent: the root object)
//   reply  {"id": n, "reply": typed or null}  or  {"id": n, "error": text}
// A typed value is a one-entry dictionary naming its type: {"i32": -1},
// {"u32": 7}, {"i64": …}, {"u64": …}, {"bool": true}, {"text": "…"},
// {"data": bytes}, {"asbd": [nine fields]}, {"proxy": k}.
//
// A message that cannot be read, names no known selector, carries arguments
// of the wrong type or whose handler throws is logged ("HVSocketPort Exception
// in handleMessage …"), answered with an error and the connection goes on;
// only a frame over 1 MiB (or a length that cannot be one) closes that
// connection. Calls time out after 5 s (the request and reply time-outs).
//
// Threads: each connection reads and dispatches on a thread of its own; the
// handlers run there, one at a time. A handler may call the peer: while it
// waits, the same thread keeps serving the peer's calls.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Value.h"

namespace hv::ipc {

class NSConnection;
class NSDistantObject;

// A remote call that failed: no connection, a time-out, or the peer's error.
class RPCException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed values for arguments and replies.
namespace rpc {
Value i32(std::int32_t v);
Value u32(std::uint32_t v);
Value i64(std::int64_t v);
Value u64(std::uint64_t v);
Value boolean(bool v);
Value text(const std::string& v);
Value data(const std::vector<std::uint8_t>& v);
Value asbd(const audio::AudioStreamBasicDescription& v);

// Readers; each throws RPCException when the value is of another type.
std::int32_t asI32(const Value& v);
std::uint32_t asU32(const Value& v);
std::int64_t asI64(const Value& v);
std::uint64_t asU64(const Value& v);
bool asBool(const Value& v);
std::string asText(const Value& v);
const std::vector<std::uint8_t>& asData(const Value& v);
audio::AudioStreamBasicDescription asASBD(const Value& v);
}  // namespace rpc

// The arguments of an incoming call.
class CallArgs {
public:
    CallArgs(const Value& args, std::shared_ptr<NSConnection> connection);
    std::size_t size() const { return mArgs.size(); }
    std::int32_t i32(std::size_t i) const { return rpc::asI32(at(i)); }
    std::uint32_t u32(std::size_t i) const { return rpc::asU32(at(i)); }
    std::int64_t i64(std::size_t i) const { return rpc::asI64(at(i)); }
    std::uint64_t u64(std::size_t i) const { return rpc::asU64(at(i)); }
    bool boolean(std::size_t i) const { return rpc::asBool(at(i)); }
    std::string text(std::size_t i) const { return rpc::asText(at(i)); }
    const std::vector<std::uint8_t>& data(std::size_t i) const { return rpc::asData(at(i)); }
    audio::AudioStreamBasicDescription asbd(std::size_t i) const { return rpc::asASBD(at(i)); }
    // The peer's object passed as argument i.
    std::shared_ptr<NSDistantObject> proxy(std::size_t i) const;
    // The connection the call came on.
    const std::shared_ptr<NSConnection>& connection() const { return mConnection; }

private:
    const Value& at(std::size_t i) const;
    const Value& mArgs;
    std::shared_ptr<NSConnection> mConnection;
};

// An object the peer may call: selector → handler. A handler returns a typed
// value, or null for none.
using RPCHandler = std::function<Value(const CallArgs&)>;
using RootObject = std::map<std::string, RPCHandler>;

// The peer's object, called over its connection.
class NSDistantObject {
public:
    NSDistantObject(std::weak_ptr<NSConnection> connection, std::int64_t objectID)
        : mConnection(std::move(connection)), mObjectID(objectID) {}
    // Calls the selector and waits for the reply; throws RPCException.
    Value call(const std::string& selector, const std::vector<Value>& args = {});
    std::shared_ptr<NSConnection> connection() const { return mConnection.lock(); }

private:
    std::weak_ptr<NSConnection> mConnection;
    std::int64_t mObjectID;
};

// A socket of a loopback connection (the file descriptor is owned).
class HVSocketPort {
public:
    // A socket listening on 127.0.0.1:port (0: any free port), or none after
    // printing why to the console.
    static std::unique_ptr<HVSocketPort> qnserviceSocketWithPort(std::uint16_t port);
    // A socket connected to 127.0.0.1:port, or none.
    static std::unique_ptr<HVSocketPort> qnclientSocketWithPort(std::uint16_t port);
    explicit HVSocketPort(int fd) : mFd(fd) {}
    ~HVSocketPort();
    HVSocketPort(const HVSocketPort&) = delete;
    HVSocketPort& operator=(const HVSocketPort&) = delete;
    int fd() const { return mFd; }
    // The local port the socket is bound to.
    std::uint16_t boundPort() const;

private:
    int mFd;
};

class NSConnection : public std::enable_shared_from_this<NSConnection> {
public:
    using Event = std::function<void(const std::shared_ptr<NSConnection>&)>;

    // Vends `root` on a new listening socket at 127.0.0.1:port (0: a free
    // one); the port is kept in the app-wide port table. None when the socket
    // cannot be made. `initialized` runs for each connection that presented
    // the token, `died` when such a connection ends (on its thread). Serving
    // starts at once, on a thread of the server's own.
    static std::shared_ptr<NSConnection> qnserviceConnectionWithPort(std::uint16_t port,
                                                                     std::shared_ptr<RootObject> root,
                                                                     Event initialized = nullptr, Event died = nullptr);
    // The port a vended connection listens on; 0 for any other connection.
    static std::uint16_t qnsocketPortForConnection(const std::shared_ptr<NSConnection>& connection);
    // A connection to the server at 127.0.0.1:port, greeted with `token`;
    // `root` answers the server's calls on the root object. None when refused.
    static std::shared_ptr<NSConnection> qnconnectionWithPort(std::uint16_t port, const std::string& token,
                                                              std::shared_ptr<RootObject> root = nullptr,
                                                              Event died = nullptr);

    ~NSConnection();
    NSConnection(const NSConnection&) = delete;
    NSConnection& operator=(const NSConnection&) = delete;

    // The peer's root object.
    std::shared_ptr<NSDistantObject> rootProxy();
    // Makes `object` callable by the peer; gives the proxy argument that names it.
    Value exportObject(std::shared_ptr<RootObject> object);
    // The object this side vends (the server's root object on its connections).
    std::shared_ptr<RootObject> rootObject() const { return mRoot; }
    // Closes the connection (a server: stops listening and closes every
    // connection) and, unless called from the connection's own thread, waits
    // until that thread has run its last callback.
    void invalidate();
    bool isValid() const { return mValid.load(); }
    void setRequestTimeout(double seconds) { mTimeout = seconds; }
    void setReplyTimeout(double seconds) { mTimeout = seconds; }

    // Only for the server's own use.
    struct Private;
    NSConnection(int fd, std::shared_ptr<RootObject> root, Event died);

private:
    friend class NSDistantObject;
    friend class CallArgs;

    // Client and accepted connections.
    void startReading(bool expectHello, Event initialized);
    void readLoop(bool expectHello, Event initialized);
    bool awaitHello();
    // Reads until one message has been handled (or the deadline); false once closed.
    bool serveOne(std::chrono::steady_clock::time_point deadline);
    void handle(const Value& message);
    void dispatchCall(const Value& message);
    bool sendMessage(const Value& message);
    Value callRemote(std::int64_t objectID, const std::string& selector, const std::vector<Value>& args);
    void markClosed();
    void markEnded();
    void waitUntilEnded();

    // Vended (listening) connections.
    void acceptLoop(Event initialized, Event died);

    int mFd = -1;
    std::shared_ptr<RootObject> mRoot;
    Event mDied;
    std::atomic<bool> mValid{true};
    double mTimeout = 5.0;
    std::thread mThread;
    std::atomic<std::thread::id> mReaderID{};
    bool mStarted = false;  // a reading thread was started (set before it runs)
    std::mutex mEndLock;
    std::condition_variable mEndedCondition;
    bool mEnded = false;
    std::string mInput;
    std::mutex mSendLock;

    std::mutex mLock;  // guards the fields below
    std::condition_variable mReplied;
    std::map<std::int64_t, Value> mReplies;
    std::map<std::int64_t, std::shared_ptr<RootObject>> mExported;
    std::int64_t mNextID = 1;

    // A vended connection's listening socket and its accepted connections.
    std::unique_ptr<HVSocketPort> mListener;
    std::vector<std::shared_ptr<NSConnection>> mChildren;
};

// The run's token: made on first use (getrandom, 64 hex digits) and written
// to tokenFile(). A server checks every connection against it.
const std::string& loopbackRunToken();
// "<runtime folder>/.hlive.token".
std::filesystem::path loopbackTokenFile();
// "<runtime folder>/<name>": where a server publishes its port (".hlive", ".hlive2").
std::filesystem::path loopbackPortFile(const std::string& name);
// Writes the port as decimal digits without a newline, atomically, mode 0600;
// an error text, empty on success.
std::string writeLoopbackPortFile(const std::string& name, std::uint16_t port);
// A published port, or none when the file is missing or holds anything but digits.
std::optional<std::uint16_t> readLoopbackPortFile(const std::filesystem::path& file);
// Compares two texts in time that depends only on their lengths.
bool tokensEqual(const std::string& a, const std::string& b);

}  // namespace hv::ipc
