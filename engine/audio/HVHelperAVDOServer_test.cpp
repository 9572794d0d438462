/*
 * Runs the call-audio server against agents in the same process and checks what comes out of the
 * controller's audio callback. The fixture gives a test its own runtime folder and stores the
 * blocks it receives; a test then sets up the server, connects an agent and drives both ends.
 * Blocks can arrive from the server's own threads, so the stored list is guarded by a lock and
 * asynchronous effects are polled with waitUntil. Where a check is made without polling, the
 * effect has to be complete when the preceding call returns, and that is part of what is tested.
 */
#include "engine/audio/HVHelperAVDOServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <future>

#include "platform/foundation/Paths.h"
#include "tests/support/CallAgent.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

// 1,048,576, about a hundredth of the default 104,857,600. The same number goes to the agent's
// mapRing, so both ends work with one nominal size.
constexpr std::uint32_t kRing = 1 << 20;

// A server on a private runtime folder with a controller that keeps what
// reaches the call-guest bus.
class CallAudioServer : public ::testing::Test {
protected:
    CallAudioServer() {
        // Set before the server exists, so that its port file goes into the private folder and not
        // into that of the logged-in user.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        server = std::make_unique<HVHelperAVDOServer>(kRing);
        server->setController({[this] { return disabled.load(); }, [] { return false; },
                               [this](const void* data, std::uint32_t frames,
                                      const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime) {
                                   std::lock_guard<std::mutex> hold(lock);
                                   Block b{frames, *format, hostTime, 0};
                                   // Only the first sample is kept, enough to tell blocks apart.
                                   // The block must hold at least four bytes.
                                   std::memcpy(&b.firstSample, data, sizeof(float));
                                   blocks.push_back(b);
                               }});
    }
    ~CallAudioServer() override {
        // Destroyed by hand so that it shuts down while the variable still names the private
        // folder. Its callbacks capture this fixture and must not run once the members are gone.
        server.reset();
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::path runtimeFolder() { return paths::runtimeDir(); }
    std::size_t blockCount() {
        std::lock_guard<std::mutex> hold(lock);
        return blocks.size();
    }

    struct Block {
        std::uint32_t frames;
        audio::AudioStreamBasicDescription format;
        std::uint64_t hostTime;
        float firstSample;
    };
    test::LogLines log;
    test::TempDir runtime;
    // Atomic because the test flips it while server threads may be asking the controller for it.
    std::atomic<bool> disabled{false};
    std::mutex lock;
    std::vector<Block> blocks;
    // Declared last, hence destroyed first if the constructor's work is undone: the callbacks use
    // the lock, the blocks and the flag above.
    std::unique_ptr<HVHelperAVDOServer> server;
};

TEST_F(CallAudioServer, AnAgentsRingAndDirectBlocksReachTheCallGuestBusWhileRecording) {
    ASSERT_TRUE(server->setupDOServerConnection());
    // The port file: only the digits, private, in the runtime folder.
    const auto portFile = runtimeFolder() / ".hlive2";
    EXPECT_EQ(test::readFileText(portFile), std::to_string(server->port()));
    struct stat info {};
    ASSERT_EQ(stat(portFile.c_str(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(log.contains("bound to " + std::to_string(server->port()) + " for HELPER AV"));

    test::CallAgent agent(runtimeFolder());
    ASSERT_TRUE(agent.connect());
    EXPECT_TRUE(test::waitUntil([&] { return server->skypeConnected(); }));
    EXPECT_TRUE(log.contains("Skype connected to audio proxy"));

    // A direct block before the format is known is dropped.
    const std::vector<float> samples = agent.toneBlock(256);
    const std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                          reinterpret_cast<const std::uint8_t*>(samples.data() + samples.size()));
    Value accepted;
    ASSERT_TRUE(agent.call(false, "sendAudioDataForTrack:data:numPackets:startTime:",
                           {ipc::rpc::i32(0), ipc::rpc::data(bytes), ipc::rpc::i32(256), ipc::rpc::u64(5)}, &accepted));
    // The agent is told true although nothing reached the bus: a missing format is not reported to
    // it as a failure.
    EXPECT_TRUE(ipc::rpc::asBool(accepted));
    EXPECT_EQ(blockCount(), 0u);

    // Mapping the ring also delivers the format, as the log line shows, so the direct block
    // refused above now goes through.
    ASSERT_TRUE(agent.mapRing(kRing));
    EXPECT_TRUE(log.contains("HVHelperAVDOServer setASBD sample rate: 44100"));
    ASSERT_TRUE(agent.call(false, "sendAudioDataForTrack:data:numPackets:startTime:",
                           {ipc::rpc::i32(0), ipc::rpc::data(bytes), ipc::rpc::i32(256), ipc::rpc::u64(6)}));
    // Recording is still off here: a direct block needs the format but not the recording switch.
    // It is counted without polling, so delivery must be finished when the call returns.
    ASSERT_EQ(blockCount(), 1u);
    EXPECT_EQ(blocks[0].frames, 256u);  // bytes / bytes per frame
    EXPECT_EQ(blocks[0].hostTime, 6u);

    // Records written while recording is off never reach the bus.
    ASSERT_TRUE(agent.writeTone(441, 1));
    server->recordingWillStart();
    // The notice shows that the start has gone through before the ten blocks are written.
    EXPECT_TRUE(test::waitUntil([&] { return agent.count("audio recordingWillStart") == 1; }));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(agent.writeTone(441, 100 + std::uint64_t(i)));
    // One direct block plus ten from the ring. The record stamped 1 would make it twelve.
    ASSERT_TRUE(test::waitUntil([&] { return blockCount() == 11; })) << blockCount();
    {
        std::lock_guard<std::mutex> hold(lock);
        // Index 0 is the direct block. The ring's blocks follow in writing order, so index 1
        // carries time 100 and index 10 carries 109.
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].frames, 441u);
            EXPECT_EQ(blocks[i].hostTime, 100 + i - 1);
            EXPECT_TRUE(audio::sameFormat(blocks[i].format, test::CallAgent::callFormat()));
        }
    }

    server->recordingWillStop();
    EXPECT_TRUE(test::waitUntil([&] { return agent.count("audio recordingWillStop") == 1; }));
    ASSERT_TRUE(agent.writeTone(441, 999));
    // A record written while recording is off is dropped unread: the next
    // recording's first block is the one written after it started.
    server->recordingWillStart();
    EXPECT_TRUE(test::waitUntil([&] { return agent.count("audio recordingWillStart") == 2; }));
    ASSERT_TRUE(agent.writeTone(441, 1000));
    ASSERT_TRUE(test::waitUntil([&] { return blockCount() == 12; })) << blockCount();
    {
        std::lock_guard<std::mutex> hold(lock);
        // A 999 here would mean that the record written during the pause had survived.
        EXPECT_EQ(blocks[11].hostTime, 1000u);
    }
    server->recordingWillStop();
    EXPECT_TRUE(test::waitUntil([&] { return agent.count("audio recordingWillStop") == 2; }));

    // The agent can log through the server, taken literally.
    ASSERT_TRUE(agent.call(false, "log:", {ipc::rpc::text("hello %s %n")}));
    EXPECT_TRUE(log.contains("avconferenced: hello %s %n"));
}

TEST_F(CallAudioServer, AnAgentThatConnectsWhileRecordingIsToldAtOnceAlsoAfterAnotherDied) {
    ASSERT_TRUE(server->setupDOServerConnection());
    server->recordingWillStart();
    auto agent = std::make_unique<test::CallAgent>(runtimeFolder());
    ASSERT_TRUE(agent->connect());
    // Checked without polling: the notice has to arrive before connect() returns.
    EXPECT_EQ(agent->count("audio recordingWillStart"), 1) << "told while agentConnected: is answered";

    agent->disconnect();
    EXPECT_TRUE(test::waitUntil([&] { return log.contains("AV HELPER  connection died."); }));
    EXPECT_TRUE(test::waitUntil([&] { return !server->skypeConnected(); }));
    // Losing the agent clears only the connected state. The recording flag belongs to the guest
    // inputs and is what lets the next agent be told at once.
    EXPECT_TRUE(server->recording()) << "the guest inputs still run";

    // The next agent takes over the call's recording at once.
    test::CallAgent next(runtimeFolder());
    ASSERT_TRUE(next.connect());
    EXPECT_TRUE(server->skypeConnected());
    EXPECT_EQ(next.count("audio recordingWillStart"), 1);
    server->recordingWillStop();
    // Also read without polling, so the stop notice must have been handled when
    // recordingWillStop() returns.
    EXPECT_EQ(next.count("audio recordingWillStop"), 1);
    server->debugBreakConnection();
    EXPECT_TRUE(test::waitUntil([&] { return next.count("audio died") == 1; }));
    EXPECT_FALSE(server->recording());
}

TEST_F(CallAudioServer, WhileTheConnectionIsDisabledAgentsAndTheRingAreIgnored) {
    ASSERT_TRUE(server->setupDOServerConnection());
    disabled = true;
    test::CallAgent agent(runtimeFolder());
    ASSERT_TRUE(agent.connect());
    // The connection itself succeeds; the server just does not count the agent as connected.
    EXPECT_FALSE(server->skypeConnected());
    ASSERT_TRUE(agent.mapRing(kRing));
    server->recordingWillStart();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(agent.writeTone(441));
    // An empty ring proves the three records were consumed. Without this wait, a block count of
    // zero could merely mean that they had not been read yet.
    ASSERT_TRUE(test::waitUntil([&] { return server->audioQueue()->queueEmpty(); }));
    EXPECT_EQ(blockCount(), 0u);
}

TEST_F(CallAudioServer, TheWaitAfterAStreamStartsRunsOnTheServersOwnQueue) {
    ASSERT_TRUE(server->setupDOServerConnection());
    // An agent whose answer to streamingStarted waits until the test lets it go.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> asked{false};
    auto object = std::make_shared<ipc::RootObject>();
    (*object)["streamingStarted"] = [&, released](const ipc::CallArgs&) {
        asked = true;
        released.wait();
        return ipc::rpc::boolean(true);
    };
    (*object)["ping"] = [](const ipc::CallArgs&) { return Value(); };
    // Connected by hand, since this test needs its own streamingStarted handler that can block.
    auto connection = ipc::NSConnection::qnconnectionWithPort(server->port(), ipc::loopbackRunToken());
    ASSERT_TRUE(connection);
    connection->rootProxy()->call("agentConnected:", {connection->exportObject(object)});

    // If this waited for the answer, the test would hang here, because the release comes only
    // further down.
    server->streamingChanged(true);  // returns although the agent has not answered
    // The handler is now known to be blocked, so the release below really ends a pending call.
    EXPECT_TRUE(test::waitUntil([&] { return asked.load(); }));
    release.set_value();
    EXPECT_TRUE(test::waitUntil([&] { return log.contains("stopped recording, so wait 2 seconds"); }));
    server->streamingChanged(false);  // the end asks nothing
    // Ends the connection while the locals used by the handler still exist.
    connection->invalidate();
}

}  // namespace
}  // namespace hv
