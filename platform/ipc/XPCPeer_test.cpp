// The helpers' connections: a listener and its clients in this process (each
// test with a runtime folder of its own), and a client of another user in a
// program of its own.
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Process.h"
#include "platform/ipc/XPCListener.h"
#include "platform/ipc/XPCPeer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::ipc {
namespace {

using test::waitUntil;

// A memfd holding `text`.
UniqueFd memoryFile(const std::string& text) {
    UniqueFd fd(memfd_create("xpc-test", MFD_CLOEXEC));
    (void)!::write(fd.get(), text.data(), text.size());
    return fd;
}

// A client socket of our own, connected to the test service, that speaks no protocol.
UniqueFd rawClient() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = XPCListener::socketForService("test.service").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

std::string contents(int fd) {
    char buffer[256];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}

class XPCPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* before = std::getenv("XDG_RUNTIME_DIR");
        mSavedRuntime = before ? before : "";
        ::setenv("XDG_RUNTIME_DIR", mRuntime.path().c_str(), 1);
    }
    void TearDown() override {
        mListener.reset();
        // The connections' handlers reach into this fixture: end each one and
        // wait until only the fixture holds it (its reading thread and its
        // queue's blocks are done), so that no handler runs once it is gone.
        std::vector<std::shared_ptr<XPCPeer>> peers;
        {
            std::lock_guard<std::mutex> hold(mLock);
            peers = mServerPeers;
        }
        for (const auto& peer : peers) peer->invalidate();
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(peers.begin(), peers.end(), [](const auto& peer) { return peer.use_count() <= 2; });
        })) << "a connection still runs after the test";
        ::setenv("XDG_RUNTIME_DIR", mSavedRuntime.c_str(), 1);
    }

    // A listener for "test.service" whose connections answer "echo" with their
    // arguments and a duplicate of every descriptor, and count other calls.
    void listen() {
        mListener = std::make_unique<XPCListener>("test.service", [this](std::shared_ptr<XPCPeer> peer) {
            std::weak_ptr<XPCPeer> weak = peer;
            peer->setMessageHandler([this, weak](XPCMessage& message) {
                auto peer = weak.lock();
                if (!peer) return;
                if (message.method == "echo") {
                    std::vector<UniqueFd> back;
                    for (const UniqueFd& fd : message.fds) back.push_back(UniqueFd::duplicate(fd.get()));
                    peer->reply(message, message.arguments, std::move(back));
                } else if (message.method == "hangUp") {
                    peer->invalidate();
                } else {
                    std::lock_guard<std::mutex> hold(mLock);
                    mCalls.push_back(message.arguments.value("n", -1));
                }
            });
            peer->setInterruptionHandler([this] { ++mServerInterrupted; });
            {
                std::lock_guard<std::mutex> hold(mLock);
                mServerPeers.push_back(peer);
            }
            peer->resume();
        });
        std::string why;
        ASSERT_TRUE(mListener->resume(&why)) << why;
    }

    std::shared_ptr<XPCPeer> client() {
        return XPCPeer::connect(XPCListener::socketForService("test.service"), "test.client");
    }

    test::TempDir mRuntime;
    std::string mSavedRuntime;
    std::unique_ptr<XPCListener> mListener;
    std::mutex mLock;
    std::vector<int> mCalls;
    std::vector<std::shared_ptr<XPCPeer>> mServerPeers;
    std::atomic<int> mServerInterrupted{0};
};

TEST_F(XPCPeerTest, RequestsAreAnsweredWithTheirDescriptorsAndCallsArriveInOrder) {
    listen();
    auto peer = client();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid(), getuid());
    peer->resume();
    std::atomic<bool> answered{false};
    std::string value, passed;
    std::vector<UniqueFd> fds;
    fds.push_back(memoryFile("surface bytes"));
    peer->sendWithReply("echo", {{"text", "got it"}}, std::move(fds), [&](std::optional<XPCReply> reply) {
        ASSERT_TRUE(reply);
        value = reply->value.value("text", "");
        ASSERT_EQ(reply->fds.size(), 1u);
        passed = contents(reply->fds[0].get());
        answered = true;
    });
    for (int n = 0; n < 200; ++n) ASSERT_TRUE(peer->send("count", {{"n", n}}));
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }));
    EXPECT_EQ(value, "got it");
    EXPECT_EQ(passed, "surface bytes");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> hold(mLock);
        return mCalls.size() == 200;
    }));
    std::lock_guard<std::mutex> hold(mLock);
    for (int n = 0; n < 200; ++n) ASSERT_EQ(mCalls[std::size_t(n)], n);
}

// The other side closing fails the waiting requests and runs the interruption
// handler once; closing this side runs the invalidation handler instead.
TEST_F(XPCPeerTest, TheEndOfTheConnectionFailsPendingRequestsAndRunsOneHandler) {
    listen();
    for (const bool fromThisSide : {false, true}) {
        SCOPED_TRACE(fromThisSide ? "invalidated here" : "closed by the listener's side");
        auto peer = client();
        ASSERT_TRUE(peer);
        std::atomic<int> interrupted{0}, invalidated{0}, failed{0};
        peer->setInterruptionHandler([&] { ++interrupted; });
        peer->setInvalidationHandler([&] { ++invalidated; });
        peer->resume();
        // "count" is never answered, so its request waits until the end.
        peer->sendWithReply("count", {{"n", 1}}, {}, [&](std::optional<XPCReply> reply) {
            if (!reply) ++failed;
        });
        if (fromThisSide)
            peer->invalidate();
        else
            peer->send("hangUp");
        ASSERT_TRUE(waitUntil([&] { return failed == 1 && interrupted + invalidated == 1; }));
        EXPECT_EQ(interrupted.load(), fromThisSide ? 0 : 1);
        EXPECT_EQ(invalidated.load(), fromThisSide ? 1 : 0);
        EXPECT_FALSE(peer->send("count", {{"n", 2}}));
        std::atomic<bool> lateFailed{false};
        peer->sendWithReply("echo", {}, {}, [&](std::optional<XPCReply> reply) { lateFailed = !reply; });
        EXPECT_TRUE(waitUntil([&] { return lateFailed.load(); }));
    }
}

TEST_F(XPCPeerTest, APeerThatStopsReadingIsClosedAndSendsNeverBlock) {
    listen();
    // A raw client that never reads.
    UniqueFd silent = rawClient();
    ASSERT_TRUE(silent.valid());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> hold(mLock);
        return !mServerPeers.empty();
    }));
    std::shared_ptr<XPCPeer> server;
    {
        std::lock_guard<std::mutex> hold(mLock);
        server = mServerPeers.front();
    }
    const std::string block(60 * 1024, 'x');
    int sent = 0;
    while (server->send("block", {{"bytes", block}})) ++sent;
    EXPECT_GT(sent, 0);
    EXPECT_TRUE(waitUntil([&] { return mServerInterrupted == 1 && !server->isOpen(); }));
}

TEST_F(XPCPeerTest, UnreadableOrOversizedMessagesEndTheConnection) {
    listen();
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"not CBOR", std::string("\xff\xff\xff", 3)},
        {"nested too deep", std::string(100, '\x81') + std::string(1, '\x01')},
        {"not a dictionary", std::string("\x01", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = mServerInterrupted;
        UniqueFd raw = rawClient();
        ASSERT_TRUE(raw.valid());
        ASSERT_EQ(::send(raw.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        EXPECT_TRUE(waitUntil([&] { return mServerInterrupted == before + 1; }));
    }
    // Five descriptors are one more than a message carries: it is not sent.
    auto peer = client();
    ASSERT_TRUE(peer);
    std::vector<UniqueFd> five;
    for (int i = 0; i < 5; ++i) five.push_back(memoryFile("x"));
    EXPECT_FALSE(peer->send("count", {{"n", 1}}, std::move(five)));
}

// One listener per service: a second copy is refused while the first runs
// and does not disturb it; once the first is gone the service can be taken again.
TEST_F(XPCPeerTest, ASecondListenerForTheServiceIsRefused) {
    listen();
    XPCListener second("test.service", [](std::shared_ptr<XPCPeer>) {});
    std::string why;
    EXPECT_FALSE(second.resume(&why));
    EXPECT_NE(why.find("another copy"), std::string::npos) << why;
    auto peer = client();
    ASSERT_TRUE(peer) << "the first listener's socket was disturbed";
    mListener.reset();
    XPCListener third("test.service", [](std::shared_ptr<XPCPeer>) {});
    EXPECT_TRUE(third.resume(&why)) << why;
}

TEST_F(XPCPeerTest, APeerOfAnotherUserIsClosed) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    listen();
    // Opened for the other user to reach (asking for the path makes the folder private again).
    const std::filesystem::path socket = XPCListener::socketForService("test.service");
    ::chmod(mRuntime.path().c_str(), 0755);
    ::chmod(socket.parent_path().c_str(), 0755);
    ::chmod(socket.c_str(), 0777);
    const ProcessResult other =
        runProcess({test::helperProgram("OtherUserPeer_testhelper").string(), socket.string(), "65534"},
                   ProcessOptions{std::nullopt, std::nullopt, {}, 60});
    EXPECT_EQ(other.standardOutput, "refused\n") << other.standardError;
    std::lock_guard<std::mutex> hold(mLock);
    EXPECT_TRUE(mServerPeers.empty());
}

}  // namespace
}  // namespace hv::ipc
