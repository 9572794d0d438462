#include "platform/ipc/LoopbackRPC.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/ipc/XPCConnection.h"

namespace hv::ipc {

namespace loopback_rpc {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxFrame = 1 << 20;
constexpr double kHelloSeconds = 5.0;

const Value& typed(const Value& v, const char* type) {
    if (!v.is_object() || v.size() != 1 || !v.contains(type))
        throw RPCException(std::string("expected a value of type ") + type + ", got " + v.dump());
    return v.at(type);
}

std::int64_t signedIn(const Value& v, const char* type, std::int64_t low, std::int64_t high) {
    const Value& n = typed(v, type);
    if (!n.is_number_integer() || (n.is_number_unsigned() && n.get<std::uint64_t>() > std::uint64_t(high)))
        throw RPCException(std::string("not a ") + type);
    const std::int64_t x = n.get<std::int64_t>();
    if (x < low || x > high) throw RPCException(std::string("out of range for ") + type);
    return x;
}

std::uint64_t unsignedIn(const Value& v, const char* type, std::uint64_t high) {
    const Value& n = typed(v, type);
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() > high) throw RPCException(std::string("not a ") + type);
    return n.get<std::uint64_t>();
}

void logHandlingFailure(const std::string& what) {
    platformLog("HVSocketPort Exception in handleMessage %s", what.c_str());
}

struct PortTable {
    std::mutex lock;
    std::map<const NSConnection*, std::uint16_t> ports;
    // Never destroyed: a reading thread still running as the process ends
    // (one of a connection that lives for the run) may yet erase its entry.
    static PortTable& shared() {
        static PortTable* table = new PortTable;
        return *table;
    }
};

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 60000 ? 60000 : int(left);
}

}  // namespace loopback_rpc

using namespace loopback_rpc;

// --- Typed values -------------------------------------------------------------------

namespace rpc {
Value i32(std::int32_t v) { return Value{{"i32", v}}; }
Value u32(std::uint32_t v) { return Value{{"u32", v}}; }
Value i64(std::int64_t v) { return Value{{"i64", v}}; }
Value u64(std::uint64_t v) { return Value{{"u64", v}}; }
Value boolean(bool v) { return Value{{"bool", v}}; }
Value text(const std::string& v) { return Value{{"text", v}}; }
Value data(const std::vector<std::uint8_t>& v) { return Value{{"data", Value::binary(v)}}; }
Value asbd(const audio::AudioStreamBasicDescription& d) {
    return Value{{"asbd", Value::array({d.mSampleRate, d.mFormatID, d.mFormatFlags, d.mBytesPerPacket,
                                        d.mFramesPerPacket, d.mBytesPerFrame, d.mChannelsPerFrame,
                                        d.mBitsPerChannel, d.mReserved})}};
}

std::int32_t asI32(const Value& v) {
    return std::int32_t(signedIn(v, "i32", std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}
std::uint32_t asU32(const Value& v) {
    return std::uint32_t(unsignedIn(v, "u32", std::numeric_limits<std::uint32_t>::max()));
}
std::int64_t asI64(const Value& v) {
    return signedIn(v, "i64", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}
std::uint64_t asU64(const Value& v) { return unsignedIn(v, "u64", std::numeric_limits<std::uint64_t>::max()); }
bool asBool(const Value& v) {
    const Value& b = typed(v, "bool");
    if (!b.is_boolean()) throw RPCException("not a bool");
    return b.get<bool>();
}
std::string asText(const Value& v) {
    const Value& s = typed(v, "text");
    if (!s.is_string()) throw RPCException("not a text");
    return s.get<std::string>();
}
const std::vector<std::uint8_t>& asData(const Value& v) {
    const Value& d = typed(v, "data");
    if (!d.is_binary()) throw RPCException("not data");
    return d.get_binary();
}
audio::AudioStreamBasicDescription asASBD(const Value& v) {
    const Value& f = typed(v, "asbd");
    if (!f.is_array() || f.size() != 9 || !f[0].is_number()) throw RPCException("not a stream description");
    for (std::size_t i = 1; i < 9; ++i)
        if (!f[i].is_number_unsigned() || f[i].get<std::uint64_t>() > 0xffffffffu)
            throw RPCException("not a stream description");
    audio::AudioStreamBasicDescription d;
    d.mSampleRate = f[0].get<double>();
    std::uint32_t* words[8] = {&d.mFormatID,     &d.mFormatFlags,      &d.mBytesPerPacket, &d.mFramesPerPacket,
                               &d.mBytesPerFrame, &d.mChannelsPerFrame, &d.mBitsPerChannel, &d.mReserved};
    for (std::size_t i = 0; i < 8; ++i) *words[i] = f[i + 1].get<std::uint32_t>();
    return d;
}
}  // namespace rpc

CallArgs::CallArgs(const Value& args, std::shared_ptr<NSConnection> connection)
    : mArgs(args), mConnection(std::move(connection)) {}

const Value& CallArgs::at(std::size_t i) const {
    if (!mArgs.is_array() || i >= mArgs.size()) throw RPCException("missing argument " + std::to_string(i));
    return mArgs[i];
}

std::shared_ptr<NSDistantObject> CallArgs::proxy(std::size_t i) const {
    const std::int64_t id = signedIn(at(i), "proxy", 0, std::numeric_limits<std::int64_t>::max());
    return std::make_shared<NSDistantObject>(mConnection, id);
}

Value NSDistantObject::call(const std::string& selector, const std::vector<Value>& args) {
    std::shared_ptr<NSConnection> connection = mConnection.lock();
    if (!connection || !connection->isValid()) throw RPCException("connection went invalid");
    return connection->callRemote(mObjectID, selector, args);
}

// --- Sockets ----------------------------------------------------------------------------

HVSocketPort::~HVSocketPort() {
    if (mFd >= 0) close(mFd);
}

std::uint16_t HVSocketPort::boundPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

namespace loopback_rpc {
sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
// A connect() interrupted by a signal goes on in the background (calling it
// again only says so): waits for its outcome.
bool connectionCompletes(int fd) {
    pollfd wait{fd, POLLOUT, 0};
    while (poll(&wait, 1, -1) < 0)
        if (errno != EINTR) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}
}  // namespace loopback_rpc

std::unique_ptr<HVSocketPort> HVSocketPort::qnserviceSocketWithPort(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto result = std::make_unique<HVSocketPort>(fd);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = loopbackAddress(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "There was a problem binding to the socket. %s\n", std::strerror(errno));
        return nullptr;
    }
    if (listen(fd, 128) != 0) {
        std::fprintf(stderr, "There was an error running listen. %s\n", std::strerror(errno));
        return nullptr;
    }
    return result;
}

std::unique_ptr<HVSocketPort> HVSocketPort::qnclientSocketWithPort(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto result = std::make_unique<HVSocketPort>(fd);
    const sockaddr_in address = loopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        !(errno == EINTR && connectionCompletes(fd)))
        return nullptr;
    return result;
}

// --- Connections -------------------------------------------------------------------------

NSConnection::NSConnection(int fd, std::shared_ptr<RootObject> root, Event died)
    : mFd(fd), mRoot(std::move(root)), mDied(std::move(died)) {
    // A peer that stops reading cannot hold a sender for longer than a call may take.
    timeval timeout{5, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

NSConnection::~NSConnection() {
    invalidate();
    // A vended connection's accepting thread (it holds no reference of its own).
    if (mThread.joinable()) {
        if (mThread.get_id() == std::this_thread::get_id())
            mThread.detach();
        else
            mThread.join();
    }
    {
        PortTable& table = PortTable::shared();
        std::lock_guard<std::mutex> hold(table.lock);
        table.ports.erase(this);
    }
    if (mFd >= 0) close(mFd);
}

std::shared_ptr<NSConnection> NSConnection::qnserviceConnectionWithPort(std::uint16_t port,
                                                                        std::shared_ptr<RootObject> root,
                                                                        Event initialized, Event died) {
    std::unique_ptr<HVSocketPort> listener = HVSocketPort::qnserviceSocketWithPort(port);
    if (!listener) return nullptr;
    loopbackRunToken();  // published before anyone can learn the port
    auto server = std::make_shared<NSConnection>(-1, std::move(root), nullptr);
    const std::uint16_t bound = listener->boundPort();
    server->mListener = std::move(listener);
    {
        PortTable& table = PortTable::shared();
        std::lock_guard<std::mutex> hold(table.lock);
        table.ports[server.get()] = bound;
    }
    server->mThread = std::thread([raw = server.get(), initialized = std::move(initialized),
                                   died = std::move(died)] { raw->acceptLoop(initialized, died); });
    return server;
}

std::uint16_t NSConnection::qnsocketPortForConnection(const std::shared_ptr<NSConnection>& connection) {
    PortTable& table = PortTable::shared();
    std::lock_guard<std::mutex> hold(table.lock);
    auto it = table.ports.find(connection.get());
    return it == table.ports.end() ? 0 : it->second;
}

std::shared_ptr<NSConnection> NSConnection::qnconnectionWithPort(std::uint16_t port, const std::string& token,
                                                                 std::shared_ptr<RootObject> root, Event died) {
    std::unique_ptr<HVSocketPort> socket = HVSocketPort::qnclientSocketWithPort(port);
    if (!socket) return nullptr;
    const int fd = dup(socket->fd());
    if (fd < 0) return nullptr;
    auto connection = std::make_shared<NSConnection>(fd, std::move(root), std::move(died));
    if (!connection->sendMessage(Value{{"hello", token}})) return nullptr;
    connection->startReading(false, nullptr);
    return connection;
}

void NSConnection::acceptLoop(Event initialized, Event died) {
    const int listener = mListener->fd();
    while (mValid.load()) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!mValid.load()) break;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            platformLog("loopback server stopped accepting: %s", std::strerror(errno));
            break;
        }
        auto child = std::make_shared<NSConnection>(fd, mRoot, died);
        std::lock_guard<std::mutex> hold(mLock);
        std::erase_if(mChildren, [](const std::shared_ptr<NSConnection>& c) { return !c->isValid(); });
        if (!mValid.load()) break;  // `child` closes as it goes
        mChildren.push_back(child);
        child->startReading(true, initialized);
    }
}

// The reading thread holds a reference to its connection and is not joined:
// whoever waits for it waits for its end mark, and the connection is destroyed
// only once the thread has let go of it, as the thread's last step.
void NSConnection::startReading(bool expectHello, Event initialized) {
    mStarted = true;
    std::thread([self = shared_from_this(), expectHello, initialized = std::move(initialized)] {
        self->mReaderID.store(std::this_thread::get_id());
        self->readLoop(expectHello, initialized);
        self->markEnded();
    }).detach();
}

void NSConnection::readLoop(bool expectHello, Event initialized) {
    if (expectHello && !awaitHello()) {
        platformLog("loopback connection closed: it did not present the run's token");
        markClosed();
        return;
    }
    if (initialized) initialized(shared_from_this());
    while (mValid.load()) {
        if (!serveOne(Clock::time_point::max())) break;
    }
    markClosed();
    if (mDied) mDied(shared_from_this());
}

namespace loopback_rpc {

// Reads from `fd` into `input` until one message can be taken, the deadline
// passes (none) or the connection closes (none, `closed` set).
std::optional<Value> nextMessage(int fd, std::string& input, Clock::time_point deadline, bool& closed) {
    for (;;) {
        if (input.size() >= 4) {
            std::uint32_t size = 0;
            for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<std::uint8_t>(input[i]);
            if (size > kMaxFrame) {
                platformLog("loopback connection closed: a frame of %u bytes", size);
                closed = true;
                return std::nullopt;
            }
            if (input.size() >= 4 + std::size_t(size)) {
                std::string frame = input.substr(0, 4 + std::size_t(size));
                input.erase(0, 4 + std::size_t(size));
                bool broken = false;
                std::optional<Value> message = takeMessage(frame, broken, kMaxFrame);
                if (message && message->is_object()) return message;
                logHandlingFailure("a message that is no dictionary");
                continue;
            }
        }
        if (deadline != Clock::time_point::max() && Clock::now() >= deadline) return std::nullopt;
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, deadline == Clock::time_point::max() ? -1 : remainingMs(deadline));
        if (ready < 0 && errno != EINTR) {
            closed = true;
            return std::nullopt;
        }
        if (ready <= 0) continue;
        char chunk[65536];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            closed = true;
            return std::nullopt;
        }
        input.append(chunk, std::size_t(got));
    }
}

}  // namespace loopback_rpc

bool NSConnection::awaitHello() {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kHelloSeconds));
    bool closed = false;
    std::optional<Value> hello = nextMessage(mFd, mInput, deadline, closed);
    if (!hello || hello->size() != 1 || !hello->contains("hello") || !(*hello)["hello"].is_string()) return false;
    return tokensEqual((*hello)["hello"].get<std::string>(), loopbackRunToken());
}

bool NSConnection::serveOne(Clock::time_point deadline) {
    bool closed = false;
    std::optional<Value> message = nextMessage(mFd, mInput, deadline, closed);
    if (closed) return false;
    if (message) handle(*message);
    return true;
}

void NSConnection::handle(const Value& message) {
    if (message.contains("sel")) {
        dispatchCall(message);
        return;
    }
    if (message.contains("id") && message["id"].is_number_integer() &&
        (message.contains("reply") || message.contains("error"))) {
        std::lock_guard<std::mutex> hold(mLock);
        mReplies[message["id"].get<std::int64_t>()] = message;
        mReplied.notify_all();
        return;
    }
    logHandlingFailure("a message that is neither a call nor a reply");
}

void NSConnection::dispatchCall(const Value& message) {
    const Value id = message.value("id", Value());
    Value reply;
    try {
        if (!id.is_number_integer()) throw RPCException("a call without an id");
        if (!message["sel"].is_string()) throw RPCException("a call without a selector");
        const std::string selector = message["sel"].get<std::string>();
        std::shared_ptr<RootObject> object = mRoot;
        if (message.contains("obj")) {
            const Value& obj = message["obj"];
            std::lock_guard<std::mutex> hold(mLock);
            auto it = obj.is_number_integer() ? mExported.find(obj.get<std::int64_t>()) : mExported.end();
            object = it == mExported.end() ? nullptr : it->second;
        }
        if (!object) throw RPCException("no object for " + selector);
        auto handler = object->find(selector);
        if (handler == object->end()) throw RPCException("unknown selector " + selector);
        static const Value kNoArgs = Value::array();
        const Value& args = message.contains("args") ? message["args"] : kNoArgs;
        reply = Value{{"id", id}, {"reply", handler->second(CallArgs(args, shared_from_this()))}};
    } catch (const std::exception& e) {
        logHandlingFailure(e.what());
        reply = Value{{"id", id}, {"error", e.what()}};
    }
    if (id.is_number_integer()) sendMessage(reply);
}

bool NSConnection::sendMessage(const Value& message) {
    const std::string frame = frameMessage(message);
    std::lock_guard<std::mutex> hold(mSendLock);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = send(mFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

Value NSConnection::callRemote(std::int64_t objectID, const std::string& selector, const std::vector<Value>& args) {
    std::int64_t id = 0;
    {
        std::lock_guard<std::mutex> hold(mLock);
        id = mNextID++;
    }
    Value call{{"id", id}, {"sel", selector}, {"args", Value(args)}};
    if (objectID != 0) call["obj"] = objectID;
    if (!sendMessage(call)) throw RPCException(selector + ": the connection did not take the request");
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mTimeout));
    Value reply;
    if (mReaderID.load() == std::this_thread::get_id()) {
        // Called from a handler: keep serving the peer while waiting.
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mLock);
                auto it = mReplies.find(id);
                if (it != mReplies.end()) {
                    reply = std::move(it->second);
                    mReplies.erase(it);
                    break;
                }
            }
            if (Clock::now() >= deadline) throw RPCException(selector + ": no reply in time");
            if (!serveOne(deadline)) throw RPCException(selector + ": the connection closed");
        }
    } else {
        std::unique_lock<std::mutex> hold(mLock);
        if (!mReplied.wait_until(hold, deadline, [&] { return mReplies.count(id) > 0 || !mValid.load(); }))
            throw RPCException(selector + ": no reply in time");
        auto it = mReplies.find(id);
        if (it == mReplies.end()) throw RPCException(selector + ": the connection closed");
        reply = std::move(it->second);
        mReplies.erase(it);
    }
    if (reply.contains("error"))
        throw RPCException(selector + ": " + (reply["error"].is_string() ? reply["error"].get<std::string>() : "error"));
    return reply.value("reply", Value());
}

std::shared_ptr<NSDistantObject> NSConnection::rootProxy() {
    return std::make_shared<NSDistantObject>(weak_from_this(), 0);
}

Value NSConnection::exportObject(std::shared_ptr<RootObject> object) {
    std::lock_guard<std::mutex> hold(mLock);
    const std::int64_t id = mNextID++;
    mExported[id] = std::move(object);
    return Value{{"proxy", id}};
}

void NSConnection::markClosed() {
    mValid.store(false);
    if (mFd >= 0) shutdown(mFd, SHUT_RDWR);
    std::lock_guard<std::mutex> hold(mLock);
    mReplied.notify_all();
}

void NSConnection::invalidate() {
    const bool wasValid = mValid.exchange(false);
    if (mListener) {
        if (wasValid) shutdown(mListener->fd(), SHUT_RDWR);  // wakes accept()
        std::vector<std::shared_ptr<NSConnection>> children;
        {
            std::lock_guard<std::mutex> hold(mLock);
            children.swap(mChildren);
        }
        for (const auto& child : children) child->invalidate();
        return;
    }
    markClosed();
    waitUntilEnded();
}

void NSConnection::markEnded() {
    std::lock_guard<std::mutex> hold(mEndLock);
    mEnded = true;
    mEndedCondition.notify_all();
}

void NSConnection::waitUntilEnded() {
    if (!mStarted || mReaderID.load() == std::this_thread::get_id()) return;
    std::unique_lock<std::mutex> hold(mEndLock);
    mEndedCondition.wait(hold, [this] { return mEnded; });
}

// --- Run token and port files ---------------------------------------------------------------

bool tokensEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

std::filesystem::path loopbackTokenFile() { return paths::runtimeDir() / ".hlive.token"; }

std::filesystem::path loopbackPortFile(const std::string& name) { return paths::runtimeDir() / name; }

const std::string& loopbackRunToken() {
    static const std::string token = [] {
        unsigned char bytes[32];
        std::size_t got = 0;
        while (got < sizeof bytes) {
            const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) std::abort();  // no randomness: nothing safe to hand out
            got += std::size_t(n);
        }
        static const char* hex = "0123456789abcdef";
        std::string text;
        for (unsigned char b : bytes) {
            text.push_back(hex[b >> 4]);
            text.push_back(hex[b & 15]);
        }
        const std::string error = writeFileAtomically(loopbackTokenFile(), text);
        if (!error.empty()) platformLog("could not write the loopback token file: %s", error.c_str());
        return text;
    }();
    return token;
}

std::string writeLoopbackPortFile(const std::string& name, std::uint16_t port) {
    return writeFileAtomically(loopbackPortFile(name), std::to_string(port));
}

std::optional<std::uint16_t> readLoopbackPortFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string digits = text.str();
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long port = std::stoul(digits);
    if (port == 0 || port > 65535) return std::nullopt;
    return std::uint16_t(port);
}

}  // namespace hv::ipc
