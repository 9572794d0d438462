/*
 * Moves CBOR messages and descriptors over a packet socket, and reports replies and the end of the
 * connection on a serial queue. Outgoing messages go through enqueuePacket(), which writes at once
 * on the caller's thread if it can and leaves the rest to the thread running run(). Incoming
 * packets go from readOne() to deliver(), which queues the matching handler. The sending callers,
 * the thread and the queue share the outgoing packets, the pending replies and the state flags
 * under mLock. Handlers must be set before resume(), and a resumed connection ends by run()
 * leaving its loop and calling finish().
 */
#include "platform/ipc/XPCPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/foundation/PlatformLog.h"
#include "platform/ipc/XPCConnection.h"

namespace hv::ipc {

void UniqueFd::reset(int fd) {
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
}

// The duplicate shares the open file with the original, including its offset, but is closed
// separately. When fcntl fails it returns -1, which the result holds as an invalid descriptor.
UniqueFd UniqueFd::duplicate(int fd) {
    if (fd < 0) return UniqueFd();
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

namespace {

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

XPCPeer::XPCPeer(UniqueFd socket, const std::string& label)
    : mSocket(std::move(socket)), mWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), mLabel(label),
      mQueue(std::make_unique<DispatchQueue>(label)) {
    // If the kernel gives no credentials, mPid and mUid keep their initial -1.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(mSocket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        mPid = credentials.pid;
        mUid = credentials.uid;
    }
    setNonBlocking(mSocket.get());
}

XPCPeer::~XPCPeer() = default;

std::shared_ptr<XPCPeer> XPCPeer::adopt(UniqueFd socket, const std::string& label) {
    if (!socket.valid()) return nullptr;
    // The constructor is private, so std::make_shared cannot reach it. The peer must be owned by a
    // shared_ptr because resume(), deliver() and finish() call shared_from_this().
    return std::shared_ptr<XPCPeer>(new XPCPeer(std::move(socket), label));
}

std::shared_ptr<XPCPeer> XPCPeer::connect(const std::filesystem::path& socketPath, const std::string& label) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The path must fit with its terminating zero: with the 108 bytes Linux gives sun_path, 107
    // characters pass and 108 are refused. Without this check the memcpy below would write past
    // the array.
    if (path.size() >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The socket is still blocking here, so a full backlog makes connect wait instead of failing;
    // the constructor switches it to non-blocking only afterwards.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
    if (!peerIsThisUser(fd.get())) {
        platformLog("refused the service at %s: it runs as another user", path.c_str());
        return nullptr;
    }
    return adopt(std::move(fd), label);
}

std::pair<UniqueFd, UniqueFd> XPCPeer::socketPair() {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void XPCPeer::setMessageHandler(MessageHandler handler) {
    std::lock_guard<std::mutex> hold(mLock);
    mOnMessage = std::move(handler);
}

void XPCPeer::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> hold(mLock);
    mOnInterrupted = std::move(handler);
}

void XPCPeer::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> hold(mLock);
    mOnInvalidated = std::move(handler);
}

// A second call does nothing, so only one thread ever reads the socket. The detached thread holds
// a shared_ptr to the peer, so the peer outlives its owner's last reference until run() has
// returned.
void XPCPeer::resume() {
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (mResumed) return;
        mResumed = true;
    }
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

// The eventfd keeps its count until it is read, so a wake sent before the thread reaches poll, or
// even before resume(), is not lost.
void XPCPeer::wake() {
    const std::uint64_t one = 1;
    (void)!::write(mWake.get(), &one, sizeof one);
}

// True means the packet was accepted, not that the other end has read it. The descriptors are
// taken over in either case: on failure they are closed when the vector goes.
bool XPCPeer::enqueuePacket(const Value& body, std::vector<UniqueFd> fds) {
    if (fds.size() > kMaxDescriptors) {
        platformLog("%s: a message with %zu descriptors was not sent", mLabel.c_str(), fds.size());
        return false;
    }
    Packet packet{Value::to_cbor(body), std::move(fds)};
    // readOne() receives into a buffer of this same size, so a packet of exactly 131072 bytes
    // still arrives whole, and a longer one would be cut and end the connection there.
    if (packet.bytes.size() > kMaxPacketBytes) {
        platformLog("%s: a message of %zu bytes was not sent", mLabel.c_str(), packet.bytes.size());
        return false;
    }
    std::lock_guard<std::mutex> hold(mLock);
    if (!mOpen || mOverflowed) return false;
    // With 256 packets waiting, the next send fails and sets mOverflowed. The thread is woken
    // because it may be sleeping in poll; it sees the flag and ends the connection as an
    // interruption.
    if (mOutgoing.size() >= kMaxQueuedPackets) {
        platformLog("%s: the peer stopped reading; closing it", mLabel.c_str());
        mOverflowed = true;
        wake();
        return false;
    }
    mOutgoing.push_back(std::move(packet));
    if (!flushLocked()) wake();  // the thread writes the rest when the socket takes it
    return true;
}

// Writes queued packets while the socket takes them; true when the queue is empty.
bool XPCPeer::flushLocked() {
    // A packet socket takes a message whole or not at all, so no partial write needs tracking: a
    // packet stays at the front until it is sent. The caller must hold mLock, which also keeps
    // packets from several senders in queue order.
    while (!mOutgoing.empty()) {
        Packet& packet = mOutgoing.front();
        iovec part{packet.bytes.data(), packet.bytes.size()};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
        if (!packet.fds.empty()) {
            header.msg_control = control;
            // This must be set before CMSG_FIRSTHDR, which returns null when the length has no
            // room for a header. The space includes padding and cmsg_len does not: on 64-bit Linux
            // one descriptor gives a length of 20 in a space of 24.
            header.msg_controllen = CMSG_SPACE(sizeof(int) * packet.fds.size());
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int) * packet.fds.size());
            int* slots = reinterpret_cast<int*>(CMSG_DATA(rights));
            for (std::size_t i = 0; i < packet.fds.size(); ++i) slots[i] = packet.fds[i].get();
        }
        const ssize_t sent = ::sendmsg(mSocket.get(), &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            // The connection is gone or refuses what we send: it ends.
            platformLog("%s: closing the connection: %s", mLabel.c_str(), std::strerror(errno));
            mOverflowed = true;
            mOutgoing.clear();
            wake();
            // The queue is empty now, so there is nothing to wait for the socket to take;
            // mOverflowed makes later sends fail and the woken thread finish.
            return true;
        }
        // Dropping the packet closes our copies of its descriptors; the kernel holds its own
        // references for the message in flight.
        mOutgoing.pop_front();
    }
    return true;
}

bool XPCPeer::send(const std::string& method, Value arguments, std::vector<UniqueFd> fds) {
    Value body = {{"m", method}, {"a", std::move(arguments)}};
    return enqueuePacket(body, std::move(fds));
}

void XPCPeer::sendWithReply(const std::string& method, Value arguments, std::vector<UniqueFd> fds,
                            ReplyHandler onReply) {
    std::uint64_t id = 0;
    {
        // The handler is registered before the packet is sent, since the reply can arrive before
        // enqueuePacket() returns. Ids start at 1, so an id of 0 means the connection had already
        // ended.
        std::lock_guard<std::mutex> hold(mLock);
        if (mOpen) {
            id = mNextID++;
            mPending.emplace(id, std::move(onReply));
        }
    }
    if (id == 0) {
        mQueue->async([onReply = std::move(onReply)] {
            if (onReply) onReply(std::nullopt);
        });
        return;
    }
    Value body = {{"m", method}, {"a", std::move(arguments)}, {"id", id}};
    if (enqueuePacket(body, std::move(fds))) return;
    // Whoever removes the entry from mPending under the lock runs the handler, so it runs once
    // even if finish() gets there at the same moment.
    ReplyHandler failed;
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto found = mPending.find(id);
        if (found == mPending.end()) return;  // the end of the connection answered it
        failed = std::move(found->second);
        mPending.erase(found);
    }
    mQueue->async([failed = std::move(failed)] {
        if (failed) failed(std::nullopt);
    });
}

// The id is the one the other end chose. Each side numbers its own requests, so both may have a
// request 1 open; "re" and "id" keep them apart.
bool XPCPeer::reply(const XPCMessage& request, Value value, std::vector<UniqueFd> fds) {
    if (!request.requestID) return false;
    Value body = {{"re", *request.requestID}, {"r", std::move(value)}};
    return enqueuePacket(body, std::move(fds));
}

void XPCPeer::invalidate() {
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (mInvalidated) return;
        mInvalidated = true;
        if (!mResumed) {
            // Never read: end here, on the queue like every other end.
            mResumed = true;
            // finish() takes mLock, which is held here, so calling it directly would deadlock.
            // Setting mResumed first makes a later resume() do nothing.
            std::thread([self = shared_from_this()] { self->finish(false); }).detach();
            return;
        }
    }
    wake();
}

void XPCPeer::run() {
    bool interrupted = true;
    for (;;) {
        bool wantWrite = false;
        {
            std::lock_guard<std::mutex> hold(mLock);
            // Checked before mOverflowed, so when both are set the end counts as an invalidation.
            if (mInvalidated) {
                interrupted = false;
                break;
            }
            if (mOverflowed) break;
            wantWrite = !mOutgoing.empty();
        }
        // POLLOUT is asked for only while packets wait; a writable socket would otherwise make
        // poll return at once, again and again. A packet queued after this check calls wake() if
        // it could not be written.
        pollfd waits[2] = {{mSocket.get(), short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {mWake.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(mWake.get(), &count, sizeof count);
        }
        if (waits[0].revents & POLLOUT) {
            std::lock_guard<std::mutex> hold(mLock);
            flushLocked();
        }
        // A hang-up is handled by reading too, so packets that arrived before the other end closed
        // are still delivered, one per round, until recvmsg returns 0.
        if (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readOne()) break;
        }
    }
    finish(interrupted);
}

// Reads one packet; false when the connection ended or sent something unreadable.
bool XPCPeer::readOne() {
    thread_local std::vector<std::uint8_t> buffer(kMaxPacketBytes);
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(mSocket.get(), &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    // Descriptors are wrapped before any check below can return, because the kernel has already
    // installed them in this process; the vector closes them on each early return.
    std::vector<UniqueFd> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* slots = reinterpret_cast<const int*>(CMSG_DATA(c));
        for (std::size_t i = 0; i < count; ++i) fds.emplace_back(slots[i]);
    }
    if (got == 0) return false;
    if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        platformLog("%s: closing the connection: a message was too long", mLabel.c_str());
        return false;
    }
    std::optional<Value> body = parseMessage(buffer.data(), std::size_t(got));
    if (!body || !body->is_object()) {
        platformLog("%s: closing the connection: a message was not readable", mLabel.c_str());
        return false;
    }
    deliver(std::move(*body), std::move(fds));
    return true;
}

void XPCPeer::deliver(Value body, std::vector<UniqueFd> fds) {
    // UniqueFd cannot be copied, so the vector sits behind a shared_ptr to keep the queued closure
    // copyable.
    auto shared = std::make_shared<std::vector<UniqueFd>>(std::move(fds));
    if (body.contains("re") && body["re"].is_number_unsigned()) {
        ReplyHandler handler;
        {
            std::lock_guard<std::mutex> hold(mLock);
            auto found = mPending.find(body["re"].get<std::uint64_t>());
            // A reply to an unknown or already answered id is dropped with its descriptors, and
            // the connection goes on.
            if (found == mPending.end()) return;
            handler = std::move(found->second);
            mPending.erase(found);
        }
        Value value = body.contains("r") ? std::move(body["r"]) : Value();
        mQueue->async([handler = std::move(handler), value = std::move(value), shared] {
            if (handler) handler(XPCReply{value, std::move(*shared)});
        });
        return;
    }
    if (!body.contains("m") || !body["m"].is_string()) return;
    auto message = std::make_shared<XPCMessage>();
    message->method = body["m"].get<std::string>();
    message->arguments = body.contains("a") ? std::move(body["a"]) : Value::object();
    if (body.contains("id") && body["id"].is_number_unsigned()) message->requestID = body["id"].get<std::uint64_t>();
    message->fds = std::move(*shared);
    mQueue->async([self = shared_from_this(), message] {
        // The handler is copied out and called without mLock, because it may call reply(), send()
        // or invalidate(), which take that lock. A call still queued when finish() clears mOpen is
        // dropped.
        MessageHandler handler;
        {
            std::lock_guard<std::mutex> hold(self->mLock);
            handler = self->mOnMessage;
        }
        if (handler && self->mOpen) handler(*message);
    });
}

void XPCPeer::finish(bool interrupted) {
    std::map<std::uint64_t, ReplyHandler> pending;
    std::function<void()> onEnd;
    {
        // Closing and taking the pending handlers happen under one lock, so sendWithReply() either
        // registers in time to be failed here or sees the connection closed.
        std::lock_guard<std::mutex> hold(mLock);
        mOpen = false;
        pending.swap(mPending);
        mOutgoing.clear();
        onEnd = interrupted ? std::move(mOnInterrupted) : std::move(mOnInvalidated);
        mOnInterrupted = nullptr;
        mOnInvalidated = nullptr;
    }
    ::shutdown(mSocket.get(), SHUT_RDWR);
    // Queued behind the replies already delivered, so those run first; then the remaining requests
    // fail in id order, and the end handler comes last.
    mQueue->async([self = shared_from_this(), pending = std::move(pending), onEnd = std::move(onEnd)]() mutable {
        for (auto& [id, handler] : pending)
            if (handler) handler(std::nullopt);
        pending.clear();
        if (onEnd) onEnd();
        std::lock_guard<std::mutex> hold(self->mLock);
        self->mOnMessage = nullptr;
    });
}

}  // namespace hv::ipc
