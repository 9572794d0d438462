// What a loopback RPC server does with the messages a peer sends once it has
// presented the run's token: calls of its root object's selectors with typed
// arguments of every kind, calls of objects it never exported, replies nobody
// asked for, and values that are no message at all.
//
// Input: the CBOR bodies of the messages, separated by "#HVNEXT#"; each is
// framed and sent over a real loopback connection after the greeting.
//
// Promises checked: nothing crashes or reads past its end; every call with an
// integer id is answered (a reply or an error) in the order sent, and the
// connection stays open for the next one.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/BoundedValue.h"
#include "platform/ipc/LoopbackRPC.h"
#include "platform/ipc/XPCConnection.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::Value;
using hv::fuzz::brokenPromise;
namespace ipc = hv::ipc;
namespace rpc = hv::ipc::rpc;

namespace {

constexpr std::string_view kSeparator = "#HVNEXT#";
constexpr std::int64_t kLastCall = 0x7fff0000;

std::shared_ptr<ipc::NSConnection> gServer;
std::uint16_t gPort = 0;

// A selector for every typed reader, each reading its first two arguments.
std::shared_ptr<ipc::RootObject> rootObject() {
    auto root = std::make_shared<ipc::RootObject>();
    (*root)["i32:and:"] = [](const ipc::CallArgs& a) { return rpc::i32(a.i32(0) ^ a.i32(1)); };
    (*root)["u32:"] = [](const ipc::CallArgs& a) { return rpc::u32(a.u32(0)); };
    (*root)["i64:"] = [](const ipc::CallArgs& a) { return rpc::i64(a.i64(0)); };
    (*root)["u64:"] = [](const ipc::CallArgs& a) { return rpc::u64(a.u64(0)); };
    (*root)["bool:"] = [](const ipc::CallArgs& a) { return rpc::boolean(a.boolean(0)); };
    (*root)["text:"] = [](const ipc::CallArgs& a) { return rpc::text(a.text(0)); };
    (*root)["data:"] = [](const ipc::CallArgs& a) { return rpc::data(a.data(0)); };
    (*root)["asbd:"] = [](const ipc::CallArgs& a) { return rpc::asbd(a.asbd(0)); };
    (*root)["proxy:"] = [](const ipc::CallArgs& a) { return Value(a.proxy(0) != nullptr); };
    (*root)["last"] = [](const ipc::CallArgs&) { return Value(); };
    return root;
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) brokenPromise("the server closed the connection");
        sent += std::size_t(n);
    }
}

// Where each thread of the process waits, for a report of a hang.
void tellWhereThreadsWait() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream wchan(task.path() / "wchan"), syscall(task.path() / "syscall");
        std::string where, call;
        std::getline(wchan, where);
        std::getline(syscall, call);
        std::fprintf(stderr, "thread %s waits in %s (%s)\n", task.path().filename().c_str(), where.c_str(),
                     call.substr(0, call.find(' ')).c_str());
    }
}

// The ids of the replies that come, up to the last call's.
std::vector<std::int64_t> repliedIds(int fd) {
    std::vector<std::int64_t> ids;
    std::string input;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        bool broken = false;
        while (std::optional<Value> reply = ipc::takeMessage(input, broken)) {
            const std::int64_t id =
                reply->value("id", Value(-1)).is_number_integer() ? (*reply)["id"].get<std::int64_t>() : -1;
            if (!reply->contains("reply") && !reply->contains("error")) brokenPromise("an answer that is neither");
            if (id == kLastCall) return ids;
            ids.push_back(id);
        }
        if (broken) brokenPromise("the server sent a frame that does not read");
        // libFuzzer's timer signal (its handler is not restarting) interrupts a wait: wait again.
        pollfd wait{fd, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || (::poll(&wait, 1, 1000) < 0 && errno != EINTR)) {
            tellWhereThreadsWait();
            brokenPromise("no answer to the last call (%zu answers came)", ids.size());
        }
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) brokenPromise("the server closed the connection");
        if (got > 0) input.append(chunk, std::size_t(got));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked([] {
        auto body = [](const Value& message) {
            const std::vector<std::uint8_t> cbor = Value::to_cbor(message);
            return std::string(cbor.begin(), cbor.end());
        };
        auto join = [&](std::initializer_list<Value> messages) {
            std::string text;
            for (const Value& m : messages) text += (text.empty() ? "" : std::string(kSeparator)) + body(m);
            return text;
        };
        const Value asbd = rpc::asbd({48000, 0x6c70636d, 9, 8, 1, 8, 2, 32, 0});
        return hv::fuzz::Seeds{
            {"seed-typed-calls", join({{{"id", 1}, {"sel", "i32:and:"}, {"args", {rpc::i32(-1), rpc::i32(7)}}},
                                       {{"id", 2}, {"sel", "text:"}, {"args", {rpc::text("ünïcode")}}},
                                       {{"id", 3}, {"sel", "data:"}, {"args", {rpc::data({0, 1, 2, 255})}}},
                                       {{"id", 4}, {"sel", "asbd:"}, {"args", {asbd}}},
                                       {{"id", 5}, {"sel", "u64:"}, {"args", {rpc::u64(~0ull)}}},
                                       {{"id", 6}, {"sel", "bool:"}, {"args", {rpc::boolean(true)}}},
                                       {{"id", 7}, {"sel", "proxy:"}, {"args", {{{"proxy", 3}}}}}})},
            {"seed-wrong-calls", join({{{"id", 1}, {"sel", "u32:"}, {"args", {rpc::text("7")}}},
                                       {{"id", 2}, {"sel", "nothing:"}},
                                       {{"id", 3}, {"sel", "i64:"}, {"obj", 99}, {"args", {rpc::i64(1)}}},
                                       {{"id", 4}, {"reply", rpc::i32(1)}},
                                       Value::array({1, 2}),
                                       {{"sel", "text:"}, {"args", {rpc::text("no id")}}},
                                       {{"id", 5}, {"sel", "asbd:"}, {"args", {{{"asbd", {1, 2}}}}}}})},
        };
    });
    setenv("XDG_RUNTIME_DIR", hv::fuzz::scratchFolder().c_str(), 1);
    hv::fuzz::silencePlatformLog();
    gServer = ipc::NSConnection::qnserviceConnectionWithPort(0, rootObject());
    if (!gServer) brokenPromise("no server");
    gPort = ipc::NSConnection::qnsocketPortForConnection(gServer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<ipc::HVSocketPort> client = ipc::HVSocketPort::qnclientSocketWithPort(gPort);
    if (!client) brokenPromise("cannot connect: %s", std::strerror(errno));
    const int fd = client->fd();
    std::string out = ipc::frameMessage(Value{{"hello", ipc::loopbackRunToken()}});
    std::vector<std::int64_t> expected;
    bool lastSeen = false;  // a call of the input with the last call's id ends the answers looked at
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const std::size_t at = rest.find(kSeparator);
        const std::string_view body = rest.substr(0, at);
        const std::uint32_t length = std::uint32_t(body.size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(length >> shift));
        out.append(body);
        const Value message = hv::parseBoundedCbor({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()},
                                                   hv::kLocalMessageLimits, "A fuzzed message");
        if (!lastSeen && message.is_object() && message.contains("sel") && message.contains("id") &&
            message["id"].is_number_integer()) {
            lastSeen = message["id"].get<std::int64_t>() == kLastCall;
            if (!lastSeen) expected.push_back(message["id"].get<std::int64_t>());
        }
        if (at == std::string_view::npos) break;
        rest = rest.substr(at + kSeparator.size());
    }
    out += ipc::frameMessage(Value{{"id", kLastCall}, {"sel", "last"}});
    sendAll(fd, out);
    if (repliedIds(fd) != expected) brokenPromise("the calls were not each answered once, in order");
    return 0;
}
