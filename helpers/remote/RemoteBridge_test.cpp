// The bridge program between a studio (here a stand-in on its Unix socket)
// and HTTP clients on loopback: what it passes on and answers, what it
// refuses without passing anything on, where it listens, and that it ends
// with the program that started it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "helpers/remote/BridgeRoutes.h"
#include "platform/foundation/Process.h"
#include "platform/ipc/XPCConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/StandInStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// Gone, or a zombie its new parent has not reaped yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

class RemoteBridgeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
    }
    // Starts the bridge (through `shell` when given, as its child) and waits
    // for its access file.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extra = {}, bool throughShell = false) {
        std::vector<std::string> argv = {HV_REMOTE_BRIDGE_PROGRAM};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (throughShell) argv = {"/bin/sh", "-c", "\"$0\" \"$@\" & echo $!; wait", HV_REMOTE_BRIDGE_PROGRAM};
        auto bridge = std::make_unique<ChildProcess>(argv, ChildOptions{{"XDG_RUNTIME_DIR=" + home.path().string()}});
        EXPECT_TRUE(waitUntil([&] { return (access = remote::readAccessFile(accessFile())).has_value(); }));
        return bridge;
    }
    fs::path accessFile() const { return runtime / "remote-bridge.json"; }
    fs::path socket() const { return runtime / "com.halvo.HalvoVidaRemoteXPCServer.sock"; }
    std::map<std::string, std::string> rightHeaders() const {
        return {{"Host", "127.0.0.1:" + std::to_string(access->port)}, {"X-Halvo-Token", access->token}};
    }
    HttpAnswer get(const std::string& target) { return httpGet(access->port, target, rightHeaders()); }

    TempDir home;
    const fs::path runtime = home / "halvovida";
    std::optional<remote::BridgeAccess> access;
};

TEST_F(RemoteBridgeProgram, PassesListedNamesToTheStudioAndAnswersWithItsReply) {
    auto bridge = start();
    ASSERT_TRUE(access);
    struct stat info {};
    ASSERT_EQ(stat(accessFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(get("/getInfo").status, 503) << "no studio yet";
    StandInStudio studio(socket(), [](const Value& request) -> std::optional<Value> {
        if (request.value("get", "") == "Info") return Value{{"ButtonLabel", "Go Vida"}, {"Mute", "no"}};
        if (request.value("set", "") == "Scene") return Value::array({"Done"});
        return std::nullopt;
    });
    ASSERT_TRUE(waitUntil([&] { return studio.connected() && get("/getInfo").status == 200; }));

    const HttpAnswer info2 = get("/getInfo?x=a%20b");
    EXPECT_EQ(info2.status, 200);
    EXPECT_EQ(Value::parse(info2.body), (Value{{"ButtonLabel", "Go Vida"}, {"Mute", "no"}}));
    const HttpAnswer scene = get("/setScene?id=a%26b%2Bc");
    EXPECT_EQ(scene.status, 200);
    EXPECT_EQ(Value::parse(scene.body), Value::array({"Done"}));
    // Names the studio did not list are answered at once, without asking it.
    const std::size_t asked = studio.requests().size();
    for (const char* unlisted : {"/getNothing", "/setInfo", "/getScene", "/favicon.ico"})
        EXPECT_EQ(get(unlisted).status, 404) << unlisted;
    const auto requests = studio.requests();
    ASSERT_EQ(requests.size(), asked);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2]["params"], (Value{{"x", "a b"}}));
    EXPECT_EQ(requests.back()["set"], "Scene");
    EXPECT_EQ(requests.back()["params"], (Value{{"id", "a&b+c"}}));
}

// Without the token and the loopback Host, nothing reaches the studio.
TEST_F(RemoteBridgeProgram, RefusesCallersWithoutTheTokenOrTheLoopbackHost) {
    auto bridge = start();
    ASSERT_TRUE(access);
    StandInStudio studio(socket(), [](const Value&) { return Value::array({"Done"}); });
    ASSERT_TRUE(waitUntil([&] { return get("/setMute").status == 200; }));
    const std::size_t asked = studio.requests().size();
    const std::string port = std::to_string(access->port);
    const std::map<std::string, std::string> callers[] = {
        {{"Host", "127.0.0.1:" + port}},
        {{"Host", "127.0.0.1:" + port}, {"X-Halvo-Token", access->token.substr(1)}},
        {{"Host", "127.0.0.1:" + port}, {"X-Halvo-Token", (access->token[0] == '0' ? "1" : "0") + access->token.substr(1)}},
        {{"X-Halvo-Token", access->token}},
        {{"Host", "localhost:" + port}, {"X-Halvo-Token", access->token}},
        {{"Host", "rebound.example:" + port}, {"X-Halvo-Token", access->token}},
    };
    for (const auto& headers : callers) EXPECT_EQ(httpGet(access->port, "/setMute", headers).status, 403);
    EXPECT_EQ(httpGet(access->port, "/setMute?", {{"Host", "127.0.0.1:" + port}}).body, R"({"error":"Forbidden"})");
    EXPECT_EQ(studio.requests().size(), asked);
}

// A getter the studio never answers ends at the deadline (here 1 s) with
// 504; the bridge then answers the next request as before.
TEST_F(RemoteBridgeProgram, AnUnansweredRequestEndsAtTheDeadline) {
    auto bridge = start({"--deadline-seconds", "1"});
    ASSERT_TRUE(access);
    StandInStudio studio(socket(), [](const Value& request) -> std::optional<Value> {
        if (request.value("get", "") == "VideoDict") return std::nullopt;
        return Value::array({"Done"});
    });
    ASSERT_TRUE(waitUntil([&] { return get("/setMute").status == 200; }));
    EXPECT_EQ(get("/getVideoDict").status, 504);
    EXPECT_EQ(get("/setMute").status, 200);
}

// Stopped while a studio is connected and a caller waits for its answer, the
// bridge ends cleanly: its sockets are closed without a handler running on
// what the bridge has already let go.
TEST_F(RemoteBridgeProgram, EndsCleanlyWhileAStudioIsConnectedAndACallerWaits) {
    auto bridge = start();
    ASSERT_TRUE(access);
    StandInStudio studio(socket(), [](const Value& request) -> std::optional<Value> {
        if (request.value("get", "") == "VideoDict") return std::nullopt;
        return Value::array({"Done"});
    });
    ASSERT_TRUE(waitUntil([&] { return get("/setMute").status == 200; }));
    auto waiting = std::async(std::launch::async, [this] { return get("/getVideoDict"); });
    ASSERT_TRUE(waitUntil([&] {
        const auto requests = studio.requests();
        return !requests.empty() && requests.back().value("get", "") == "VideoDict";
    }));

    bridge->kill(SIGTERM);
    const std::optional<int> status = bridge->wait(60);
    ASSERT_TRUE(status) << "the bridge did not end";
    EXPECT_EQ(exitCodeOf(*status), 0) << "wait status " << *status;
    EXPECT_FALSE(fs::exists(accessFile()));
    EXPECT_EQ(waiting.get().status, 0) << "the waiting caller is cut off without an answer";
}

TEST_F(RemoteBridgeProgram, ListensOnLoopbackOnlyAndRefusesAnotherUsersStudio) {
    auto bridge = start();
    ASSERT_TRUE(access);
    // Another loopback address reaches no one.
    EXPECT_TRUE(httpGet(access->port, "/getInfo", rightHeaders(), "127.0.0.2").refused);
    // The kernel's table: the bridge's port is bound to 127.0.0.1 alone.
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X ", access->port);
    int bound = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state != "0A" || (local + " ").find(portHex) == std::string::npos) continue;  // listening sockets
            ++bound;
            EXPECT_EQ(local, "0100007F" + std::string(portHex).substr(0, 5)) << table;
        }
    }
    EXPECT_EQ(bound, 1);

    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The private folder keeps other users out; with it opened up, the
    // bridge itself still refuses a studio of another user.
    chmod(home.path().c_str(), 0755);
    chmod(runtime.c_str(), 0755);
    chmod(socket().c_str(), 0777);
    const ProcessResult other = runProcess({helperProgram("OtherUserStudio_testhelper").string(), socket().string(),
                                            "65534"},
                                           ProcessOptions{std::nullopt, std::nullopt, {}, 60});
    EXPECT_EQ(other.standardOutput, "refused\n") << other.standardError;
    EXPECT_EQ(get("/getInfo").status, 503);
}

// The bridge ends, and its access file goes, when the program that started
// it has gone.
TEST_F(RemoteBridgeProgram, EndsWithTheProgramThatStartedIt) {
    auto parent = start({}, true);
    ASSERT_TRUE(access);
    ASSERT_TRUE(parent->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30));
    const pid_t bridge = std::atoi(parent->output().c_str());
    ASSERT_GT(bridge, 0);
    parent->kill(SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(accessFile()); })) << "the bridge still runs";
    EXPECT_TRUE(waitUntil([&] { return ended(bridge); }));
}

}  // namespace
}  // namespace hv::test
