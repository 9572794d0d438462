#include "platform/ipc/LoopbackRPC.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/foundation/PlatformLog.h"
#include "platform/ipc/XPCConnection.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::ipc {
namespace {

// Every line the platform layer logs while it lives.
class PlatformLines {
public:
    PlatformLines() {
        setPlatformLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(mLock);
            mLines.push_back(line);
        });
    }
    ~PlatformLines() { setPlatformLogSink(nullptr); }
    int count(const std::string& part) {
        std::lock_guard<std::mutex> hold(mLock);
        int n = 0;
        for (const std::string& line : mLines) n += line.find(part) != std::string::npos;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> hold(mLock);
        std::string text;
        for (const std::string& line : mLines) text += line + "\n";
        return text;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mLines;
};

// A client that writes raw frames, so a test can send what no real client would.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, in_addr_t address = htonl(INADDR_LOOPBACK)) {
        mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = address;
        connected = connect(mFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { close(mFd); }
    void sendBytes(const std::string& bytes) { ASSERT_EQ(send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    void sendValue(const Value& v) { sendBytes(frameMessage(v)); }
    // False when the server has already closed the connection.
    bool trySendValue(const Value& v) {
        const std::string bytes = frameMessage(v);
        return send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The next message, or none when the server closed the connection first.
    std::optional<Value> receive() {
        for (;;) {
            bool broken = false;
            if (auto m = takeMessage(mInput, broken)) return m;
            pollfd wait{mFd, POLLIN, 0};
            if (poll(&wait, 1, int(test::kGenerousSeconds * 1000)) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = recv(mFd, chunk, sizeof chunk, 0);
            if (got <= 0) return std::nullopt;
            mInput.append(chunk, std::size_t(got));
        }
    }
    bool connected = false;

private:
    int mFd = -1;
    std::string mInput;
};

struct Server {
    std::atomic<int> calls{0};
    std::atomic<int> initialized{0};
    std::atomic<int> died{0};
    std::shared_ptr<NSConnection> connection;
    std::uint16_t port = 0;

    explicit Server(std::string name = "server") {
        auto root = std::make_shared<RootObject>();
        (*root)["whoami"] = [this, name](const CallArgs&) {
            ++calls;
            return rpc::text(name);
        };
        (*root)["add:to:"] = [this](const CallArgs& a) {
            ++calls;
            return rpc::i64(std::int64_t(a.i32(0)) + a.i32(1));
        };
        (*root)["fail"] = [](const CallArgs&) -> Value { throw std::runtime_error("handler broke"); };
        // Calls the caller's object back while the call is open, and answers what it said.
        (*root)["askBack:"] = [](const CallArgs& a) { return a.proxy(0)->call("answer"); };
        connection = NSConnection::qnserviceConnectionWithPort(
            0, root, [this](const std::shared_ptr<NSConnection>&) { ++initialized; },
            [this](const std::shared_ptr<NSConnection>&) { ++died; });
        port = NSConnection::qnsocketPortForConnection(connection);
    }
    ~Server() {
        if (connection) connection->invalidate();
    }
};

Value call(std::int64_t id, const std::string& selector, Value args = Value::array()) {
    return Value{{"id", id}, {"sel", selector}, {"args", std::move(args)}};
}

TEST(LoopbackRPC, TypedValuesRoundTripAndRefuseOtherTypes) {
    // 48 kHz mono 16-bit integers, every field its own value.
    audio::AudioStreamBasicDescription d{48000.5, audio::kAudioFormatLinearPCM, audio::kAudioFormatFlagIsSignedInteger,
                                         2, 1, 2, 1, 16, 7};
    // Through CBOR, as the wire carries them.
    auto wire = [](const Value& v) { return Value::from_cbor(Value::to_cbor(v)); };
    EXPECT_TRUE(audio::sameFormat(rpc::asASBD(wire(rpc::asbd(d))), d));
    EXPECT_EQ(rpc::asASBD(wire(rpc::asbd(d))).mReserved, 7u);
    EXPECT_EQ(rpc::asU64(wire(rpc::u64(~std::uint64_t(0)))), ~std::uint64_t(0));
    EXPECT_EQ(rpc::asI32(wire(rpc::i32(INT32_MIN))), INT32_MIN);
    EXPECT_EQ(rpc::asU32(wire(rpc::u32(0xffffffffu))), 0xffffffffu);
    EXPECT_EQ(rpc::asData(wire(rpc::data({1, 2, 3}))), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(rpc::asText(wire(rpc::text("é"))), "é");
    EXPECT_TRUE(rpc::asBool(wire(rpc::boolean(true))));

    const std::vector<std::function<void()>> refused = {
        [] { rpc::asI32(rpc::i64(std::int64_t(INT32_MAX) + 1)); },  // wider than the type says
        [] { rpc::asI32(Value{{"i32", std::int64_t(INT32_MAX) + 1}}); },
        [] { rpc::asU32(rpc::i32(-1)); },
        [] { rpc::asU32(Value{{"u32", -1}}); },
        [] { rpc::asBool(rpc::i32(1)); },
        [] { rpc::asText(Value(5)); },
        [] { rpc::asData(rpc::text("x")); },
        [] { rpc::asASBD(Value{{"asbd", Value::array({1, 2})}}); },
        [] { rpc::asI64(Value{{"i64", 1}, {"u64", 1}}); },
    };
    for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_THROW(refused[i](), RPCException) << "case " << i;
}

TEST(LoopbackRPC, ListensOnLoopbackOnlyAndTwoServersGetTwoPorts) {
    Server first("first"), second("second");
    ASSERT_TRUE(first.connection && second.connection);
    EXPECT_NE(first.port, 0);
    EXPECT_NE(second.port, 0);
    EXPECT_NE(first.port, second.port);
    EXPECT_EQ(NSConnection::qnsocketPortForConnection(nullptr), 0);

    // Each is found through its own connection.
    for (Server* server : {&first, &second}) {
        auto client = NSConnection::qnconnectionWithPort(server->port, loopbackRunToken());
        ASSERT_TRUE(client);
        EXPECT_EQ(rpc::asText(client->rootProxy()->call("whoami")), server == &first ? "first" : "second");
        client->invalidate();
    }

    // The listening socket is bound to 127.0.0.1.
    auto listener = HVSocketPort::qnserviceSocketWithPort(0);
    ASSERT_TRUE(listener);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

    // A port in use cannot be bound again; the reason goes to the console.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(HVSocketPort::qnserviceSocketWithPort(first.port));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("There was a problem binding to the socket."),
              std::string::npos);

    // Through the machine's other addresses the server cannot be reached.
    ifaddrs* addresses = nullptr;
    ASSERT_EQ(getifaddrs(&addresses), 0);
    int tried = 0;
    for (ifaddrs* a = addresses; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const in_addr_t address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if ((ntohl(address) >> 24) == 127) continue;
        RawClient outsider(first.port, address);
        EXPECT_FALSE(outsider.connected) << a->ifa_name;
        ++tried;
    }
    freeifaddrs(addresses);
    if (tried == 0) std::cout << "no address besides loopback on this machine: the refusal was not tried\n";
}

std::atomic<int> gSignalsTaken{0};

// A signal arriving while a client connects (a timer's, a child's end) does not
// make the connection fail: connect() returns early then, the connection goes on.
TEST(LoopbackRPC, AClientConnectsThoughSignalsInterruptItsConnect) {
    // A listener whose queue is full: the next client's connect waits until
    // the queue has room again and its handshake is sent once more.
    auto listener = HVSocketPort::qnserviceSocketWithPort(0);
    ASSERT_TRUE(listener);
    ASSERT_EQ(listen(listener->fd(), 0), 0);
    const std::uint16_t port = listener->boundPort();
    auto queued = HVSocketPort::qnclientSocketWithPort(port);
    ASSERT_TRUE(queued);

    struct sigaction taken = {};
    struct sigaction before = {};
    taken.sa_handler = [](int) { ++gSignalsTaken; };  // without SA_RESTART: the call is interrupted
    sigemptyset(&taken.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &taken, &before), 0);
    std::atomic<bool> done{false};
    std::unique_ptr<HVSocketPort> client;
    std::thread connecting([&] {
        client = HVSocketPort::qnclientSocketWithPort(port);
        done = true;
    });
    const auto signal = [&] {
        if (!done) pthread_kill(connecting.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done.load();
    };
    const int first = gSignalsTaken;
    EXPECT_TRUE(test::waitUntil([&] { return signal() || gSignalsTaken - first >= 5; }));
    const int accepted = accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);  // room for the waiting client
    EXPECT_GE(accepted, 0);
    EXPECT_TRUE(test::waitUntil(signal));
    connecting.join();
    sigaction(SIGUSR1, &before, nullptr);
    if (accepted >= 0) close(accepted);

    ASSERT_TRUE(client) << "the signals made the connect fail";
    EXPECT_GE(gSignalsTaken - first, 5);
    const int second = accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(second, 0) << "the server has the connection";
    if (second >= 0) close(second);
}

TEST(LoopbackRPC, OnlyConnectionsThatPresentTheRunTokenReachAHandler) {
    PlatformLines lines;
    Server server;
    ASSERT_TRUE(server.connection);
    std::string wrong = loopbackRunToken();
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::vector<Value> messages;
    };
    const std::vector<Case> cases = {
        {"wrong token", {Value{{"hello", wrong}}, call(1, "whoami")}},
        {"shorter token", {Value{{"hello", loopbackRunToken().substr(1)}}, call(1, "whoami")}},
        {"token of another type", {Value{{"hello", 5}}, call(1, "whoami")}},
        {"a call first", {call(1, "whoami"), Value{{"hello", loopbackRunToken()}}, call(2, "whoami")}},
        {"silent", {}},
    };
    for (const Case& c : cases) {
        RawClient client(server.port);
        ASSERT_TRUE(client.connected);
        // The server may close the connection at its first message, before
        // the rest is sent: only the first must go through.
        for (std::size_t i = 0; i < c.messages.size(); ++i)
            if (i == 0) {
                client.sendValue(c.messages[i]);
            } else {
                client.trySendValue(c.messages[i]);
            }
        EXPECT_FALSE(client.receive()) << c.what << ": the connection must be closed without an answer";
    }
    EXPECT_EQ(server.calls.load(), 0);
    EXPECT_EQ(server.initialized.load(), 0);
    EXPECT_EQ(lines.count("did not present the run's token"), int(cases.size()));
    EXPECT_EQ(lines.all().find(loopbackRunToken()), std::string::npos);

    // With the token the same server answers.
    RawClient good(server.port);
    good.sendValue(Value{{"hello", loopbackRunToken()}});
    good.sendValue(call(7, "add:to:", Value::array({rpc::i32(2), rpc::i32(40)})));
    const auto reply = good.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 7);
    EXPECT_EQ(rpc::asI64((*reply)["reply"]), 42);
    EXPECT_TRUE(test::waitUntil([&] { return server.initialized.load() == 1; }));
}

TEST(LoopbackRPC, AFaultyMessageIsLoggedAndTheNextCallIsAnswered) {
    PlatformLines lines;
    Server server;
    RawClient client(server.port);
    client.sendValue(Value{{"hello", loopbackRunToken()}});
    std::string notCbor = std::string("\0\0\0\3", 4) + "\xff\xff\xff";
    struct Case {
        const char* what;
        std::string bytes;
        bool answered;  // with an error reply
    };
    const std::vector<Case> cases = {
        {"not CBOR", notCbor, false},
        {"no dictionary", frameMessage(Value::array({1, 2})), false},
        {"neither call nor reply", frameMessage(Value{{"id", 1}}), false},
        {"unknown selector", frameMessage(call(2, "noSuchThing")), true},
        {"wrong argument type", frameMessage(call(3, "add:to:", Value::array({rpc::text("2"), rpc::i32(1)}))), true},
        {"missing argument", frameMessage(call(4, "add:to:", Value::array({rpc::i32(1)}))), true},
        {"handler throws", frameMessage(call(5, "fail")), true},
        {"unknown object", frameMessage(Value{{"id", 6}, {"sel", "whoami"}, {"obj", 99}}), true},
    };
    int errors = 0;
    for (const Case& c : cases) {
        client.sendBytes(c.bytes);
        if (c.answered) {
            const auto reply = client.receive();
            ASSERT_TRUE(reply) << c.what;
            EXPECT_TRUE(reply->contains("error")) << c.what;
            ++errors;
        }
    }
    client.sendValue(call(9, "whoami"));
    const auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 9);
    EXPECT_EQ(rpc::asText((*reply)["reply"]), "server");
    EXPECT_EQ(lines.count("HVSocketPort Exception in handleMessage"), int(cases.size())) << lines.all();
    EXPECT_EQ(server.died.load(), 0);
}

TEST(LoopbackRPC, AnOversizedFrameClosesOnlyItsConnection) {
    Server server;
    auto bystander = NSConnection::qnconnectionWithPort(server.port, loopbackRunToken());
    ASSERT_TRUE(bystander);
    RawClient client(server.port);
    client.sendValue(Value{{"hello", loopbackRunToken()}});
    client.sendBytes(std::string("\x00\x10\x00\x01", 4));  // 1 MiB + 1
    EXPECT_FALSE(client.receive());
    EXPECT_TRUE(test::waitUntil([&] { return server.died.load() == 1; }));
    EXPECT_EQ(rpc::asText(bystander->rootProxy()->call("whoami")), "server");
    auto later = NSConnection::qnconnectionWithPort(server.port, loopbackRunToken());
    ASSERT_TRUE(later);
    EXPECT_EQ(rpc::asText(later->rootProxy()->call("whoami")), "server");
    bystander->invalidate();
    later->invalidate();
}

TEST(LoopbackRPC, BothEndsCallEachOtherOnOneConnection) {
    Server server;
    std::shared_ptr<NSDistantObject> callersObject;
    std::shared_ptr<NSConnection> serverSide;
    auto root = server.connection->rootObject();
    (*root)["remember:"] = [&](const CallArgs& a) {
        callersObject = a.proxy(0);
        serverSide = a.connection();
        return Value();
    };
    std::atomic<int> answered{0};
    auto agent = std::make_shared<RootObject>();
    (*agent)["answer"] = [&](const CallArgs&) {
        ++answered;
        return rpc::text("from the caller");
    };
    auto client = NSConnection::qnconnectionWithPort(server.port, loopbackRunToken());
    ASSERT_TRUE(client);
    const Value proxy = client->exportObject(agent);
    // While the call is open the server calls back through the proxy.
    EXPECT_EQ(rpc::asText(client->rootProxy()->call("askBack:", {proxy})), "from the caller");
    // Later, from a thread of its own, the server calls the object it was given.
    client->rootProxy()->call("remember:", {proxy});
    ASSERT_TRUE(callersObject);
    std::string later;
    std::thread([&] { later = rpc::asText(callersObject->call("answer")); }).join();
    EXPECT_EQ(later, "from the caller");
    EXPECT_EQ(answered.load(), 2);

    // Once the client has gone, the server learns it and calls fail at once.
    client->invalidate();
    EXPECT_TRUE(test::waitUntil([&] { return server.died.load() == 1; }));
    EXPECT_THROW(callersObject->call("answer"), RPCException);
    EXPECT_THROW(client->rootProxy()->call("whoami"), RPCException);
}

TEST(LoopbackRPC, ACallWithoutAReplyTimesOut) {
    auto listener = HVSocketPort::qnserviceSocketWithPort(0);
    ASSERT_TRUE(listener);
    // A server that accepts and never answers.
    auto client = NSConnection::qnconnectionWithPort(listener->boundPort(), "any");
    ASSERT_TRUE(client);
    client->setReplyTimeout(0.2);
    EXPECT_THROW(client->rootProxy()->call("ping"), RPCException);
    client->invalidate();
}

TEST(LoopbackRPC, PortAndTokenFilesArePrivateAndHoldOnlyTheirText) {
    test::TempDir run;
    setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    ASSERT_EQ(writeLoopbackPortFile(".hlive", 50123), "");
    const auto file = loopbackPortFile(".hlive");
    EXPECT_EQ(file.parent_path(), run.path() / "halvovida");
    EXPECT_EQ(test::readFileText(file), "50123");
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(readLoopbackPortFile(file), 50123);
    for (const char* bad : {"", "12a", "50123\n", "0", "70000", "-1"}) {
        std::ofstream(run / "bad") << bad;
        EXPECT_FALSE(readLoopbackPortFile(run / "bad")) << bad;
    }
    EXPECT_FALSE(readLoopbackPortFile(run / "missing"));

    EXPECT_TRUE(tokensEqual("abc", "abc"));
    EXPECT_FALSE(tokensEqual("abc", "abd"));
    EXPECT_FALSE(tokensEqual("abc", "ab"));
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(LoopbackRPC, TheRunTokenIsRandomHexInAPrivateFile) {
    test::TempDir run;
    setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    const std::string& token = loopbackRunToken();  // first use in this process: written here
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, std::string(64, '0'));
    const auto file = run.path() / "halvovida/.hlive.token";
    EXPECT_EQ(test::readFileText(file), token);
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace hv::ipc
