#pragma once
// One end of a connection between the studio and one of its helpers, the
// stand-in for an XPC connection.
//
// The transport is a SOCK_SEQPACKET Unix socket: one packet is one message, a
// CBOR dictionary, with up to four file descriptors passed beside it
// (SCM_RIGHTS). A message names a method ("m") and its arguments ("a"); a
// request also carries an id ("id") and is answered by a reply ("re": the id,
// "r": the value). When the connection ends, every request still waiting for
// its reply is answered with an error (no value), as an XPC error would be.
//
// Threads: a thread of the peer's own reads and writes the socket; every
// handler (messages, replies, the end of the connection) runs on the peer's
// serial queue, in the order things arrived. Sends never block: what the
// socket does not take at once waits in a bounded queue, and a peer that lets
// that queue overflow (it stopped reading) is closed.
//
// End of the connection: exactly one of the two handlers runs, once.
// Interruption: the other end went away (closed, crashed, or a broken
// message). Invalidation: this side called invalidate(). The handlers and the
// message handler are dropped after that, so they may hold the peer's owner.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"

namespace hv::ipc {

// An owned file descriptor, closed when the object goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    void reset(int fd = -1);
    // A close-on-exec duplicate of `fd`; invalid when `fd` is not open.
    static UniqueFd duplicate(int fd);

private:
    int mFd = -1;
};

// What arrived: a call (method, arguments, descriptors) or, for a request, also its id.
struct XPCMessage {
    std::string method;
    Value arguments;
    std::vector<UniqueFd> fds;
    std::optional<std::uint64_t> requestID;  // set when the sender waits for a reply
};

// A reply's value and descriptors; nothing when the connection failed first.
struct XPCReply {
    Value value;
    std::vector<UniqueFd> fds;
};

class XPCPeer : public std::enable_shared_from_this<XPCPeer> {
public:
    static constexpr std::size_t kMaxDescriptors = 4;
    static constexpr std::size_t kMaxPacketBytes = 128 * 1024;
    // Messages the socket did not take yet; one more closes the peer.
    static constexpr std::size_t kMaxQueuedPackets = 256;

    using MessageHandler = std::function<void(XPCMessage& message)>;
    using ReplyHandler = std::function<void(std::optional<XPCReply> reply)>;

    // Takes over a connected SOCK_SEQPACKET socket. `label` names the queue.
    static std::shared_ptr<XPCPeer> adopt(UniqueFd socket, const std::string& label);
    // Connects to the listener at `socket`; nothing when no one listens there
    // or the listener runs as another user (logged).
    static std::shared_ptr<XPCPeer> connect(const std::filesystem::path& socket, const std::string& label);
    // Both ends of a new connected pair (a helper serving one client inherits one end).
    static std::pair<UniqueFd, UniqueFd> socketPair();

    ~XPCPeer();
    XPCPeer(const XPCPeer&) = delete;
    XPCPeer& operator=(const XPCPeer&) = delete;

    // Set before resume().
    void setMessageHandler(MessageHandler handler);
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    // Starts reading. The peer keeps itself alive until its connection ends.
    void resume();

    // Sends one call; false when the connection has ended (nothing is sent).
    bool send(const std::string& method, Value arguments = Value::object(), std::vector<UniqueFd> fds = {});
    // Sends a request; `onReply` runs on the peer's queue with the reply, or
    // with nothing when the connection ends first (also when it had ended already).
    void sendWithReply(const std::string& method, Value arguments, std::vector<UniqueFd> fds, ReplyHandler onReply);
    // Answers a request received by the message handler (a call without an id is not answered).
    bool reply(const XPCMessage& request, Value value, std::vector<UniqueFd> fds = {});

    // Ends the connection from this side.
    void invalidate();
    bool isOpen() const { return mOpen.load(); }

    // The other end's process and user, as the kernel saw them at connection.
    pid_t pid() const { return mPid; }
    uid_t uid() const { return mUid; }
    DispatchQueue& queue() { return *mQueue; }
    const std::string& label() const { return mLabel; }

private:
    XPCPeer(UniqueFd socket, const std::string& label);
    bool enqueuePacket(const Value& body, std::vector<UniqueFd> fds);
    bool flushLocked();
    void run();
    bool readOne();
    void deliver(Value body, std::vector<UniqueFd> fds);
    void finish(bool interrupted);
    void wake();

    UniqueFd mSocket;
    UniqueFd mWake;  // eventfd: wakes the thread to write or to stop
    std::string mLabel;
    pid_t mPid = -1;
    uid_t mUid = uid_t(-1);
    std::unique_ptr<DispatchQueue> mQueue;

    std::mutex mLock;  // guards everything below
    struct Packet {
        std::vector<std::uint8_t> bytes;
        std::vector<UniqueFd> fds;
    };
    std::deque<Packet> mOutgoing;
    std::map<std::uint64_t, ReplyHandler> mPending;
    std::uint64_t mNextID = 1;
    MessageHandler mOnMessage;
    std::function<void()> mOnInterrupted, mOnInvalidated;
    bool mResumed = false;
    bool mInvalidated = false;
    bool mOverflowed = false;
    std::atomic<bool> mOpen{true};
};

}  // namespace hv::ipc
