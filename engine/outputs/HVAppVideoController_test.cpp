// The virtual camera's client against an assistant of the test's own (a
// listener in this process that answers when the test says), with the
// components installed in a private home.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/components/HVComponents.h"
#include "engine/outputs/HVAppVideoController.h"
#include "platform/ipc/XPCListener.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::waitUntil;

class AppVideoClient : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", mHome.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (mHome / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome / "config").c_str(), 1);
        std::filesystem::create_directories(mHome / "bin");
        for (const char* name : {"halvovida", "halvovida-videoout", "halvovida-virtualcam"}) {
            std::ofstream(mHome / "bin" / name) << "#!/bin/sh\nexit 0\n";
            ::chmod((mHome / "bin" / name).c_str(), 0755);
        }
        HVComponents::setProgramDir(mHome / "bin");
        ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstallDAL), 0);
    }
    void TearDown() override {
        mAssistant.reset();
        HVComponents::setProgramDir({});
    }
    void startAssistant() {
        mAssistant = std::make_unique<ipc::XPCListener>(
            HVAppVideoController::kServiceName, [this](std::shared_ptr<ipc::XPCPeer> peer) {
                std::weak_ptr<ipc::XPCPeer> weak = peer;
                peer->setMessageHandler([this, weak](ipc::XPCMessage& m) { received(weak.lock(), m); });
                peer->resume();
            });
        ASSERT_TRUE(mAssistant->resume());
    }
    void received(const std::shared_ptr<ipc::XPCPeer>& peer, ipc::XPCMessage& message) {
        if (!peer) return;
        std::lock_guard<std::mutex> hold(mLock);
        mCalls.push_back(message.method + (message.method == "setVisible"
                                               ? " " + std::to_string(int(message.arguments.value("visible", false))) +
                                                     " " + std::to_string(message.arguments.value("width", 0))
                                               : ""));
        if (message.method == "showFrame" && !mAnswerFrames) return;  // left unanswered
        // An assistant that knows another studio answers this one's handshake with nothing.
        if (message.method == "connect" && mTurnAway) {
            peer->reply(message, Value());
            return;
        }
        peer->reply(message, message.method == "connect" ? "got it" : message.method == "showFrame" ? "foobar" : "set");
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> hold(mLock);
        return mCalls;
    }
    static media::PixelBufferRef frame() { return media::PixelBuffer::create(64, 36, media::kPixelFormat_32BGRA); }

    test::TempDir mHome;
    std::unique_ptr<ipc::XPCListener> mAssistant;
    std::mutex mLock;
    std::vector<std::string> mCalls;
    std::atomic<bool> mAnswerFrames{false}, mTurnAway{false};
};

// Six frames wait for their answers; the seventh is dropped at once; answers release them.
TEST_F(AppVideoClient, TheSeventhUnansweredFrameIsDropped) {
    startAssistant();
    HVAppVideoController client;
    ASSERT_TRUE(waitUntil([&] { return client.connected(); }));
    std::vector<std::weak_ptr<media::PixelBuffer>> sent;
    for (int i = 0; i < 7; ++i) {
        media::PixelBufferRef f = frame();
        sent.push_back(f);
        client.sendFrame(std::move(f));
    }
    EXPECT_EQ(client.waitingOnReplyForFrame(), 6);
    EXPECT_TRUE(sent[6].expired()) << "the seventh frame was kept";
    EXPECT_FALSE(sent[0].expired()) << "a sent frame went before its answer";
    EXPECT_TRUE(waitUntil([&] { return calls().size() == 7; }));  // connect and six frames
}

// A start asked for before the assistant answers is replayed once it does.
TEST_F(AppVideoClient, AStartBeforeTheConnectionIsReplayed) {
    HVAppVideoController client;  // no assistant yet: not connected
    EXPECT_FALSE(client.connected());
    client.startWithSize(1920, 1080);
    startAssistant();
    // The 2 s retry connects; the connection's answer replays the start.
    DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return client.running() && client.connected(); });
    EXPECT_TRUE(waitUntil([&] {
        const auto all = calls();
        return std::find(all.begin(), all.end(), "setVisible 1 1920") != all.end();
    }));
    client.stop();
    EXPECT_TRUE(waitUntil([&] { return !client.running(); }));
    EXPECT_EQ(calls().back(), "setVisible 0 0");
}

TEST_F(AppVideoClient, AnOlderPluginIsNotConnectedAndFramesAreReleased) {
    std::ofstream(HVComponents::path(HVComponents::kVirtualCamBundle) / "Info.json")
        << R"({"CFBundleVersion": "1.0.8"})";
    startAssistant();
    HVAppVideoController client;
    EXPECT_FALSE(client.latestComponentsInstalled(true));
    EXPECT_TRUE(client.latestComponentsInstalled(false));
    client.startWithSize(1920, 1080);
    std::weak_ptr<media::PixelBuffer> sent;
    {
        media::PixelBufferRef f = frame();
        sent = f;
        client.sendFrame(std::move(f));
    }
    EXPECT_TRUE(sent.expired());
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(calls().empty());
}

// Turned away by the assistant, the camera is not taken for on: not running,
// not retried, and the user hears why once; asked again once the assistant
// knows the studio, it starts.
TEST_F(AppVideoClient, ARefusalIsNeverTakenForSuccess) {
    mTurnAway = true;
    startAssistant();
    HVAppVideoController client;
    std::vector<std::string> told;
    client.setRefusalHandler([&](const std::string& why) { told.push_back(why); });
    DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return !told.empty(); });
    ASSERT_EQ(told.size(), 1u) << "the refusal was not told";
    EXPECT_FALSE(client.running());
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(client.refused());
    EXPECT_NE(told[0].find("Virtual Cam is off"), std::string::npos) << told[0];
    // Longer than the 2 s retry: no new handshake, no second message, no start sent.
    DispatchQueue::runMainQueueFor(3, [] { return false; });
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(calls(), std::vector<std::string>{"connect"});

    mTurnAway = false;
    client.startWithSize(1920, 1080);
    DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return calls().back() == "setVisible 1 1920"; });
    EXPECT_EQ(calls().back(), "setVisible 1 1920");
    EXPECT_TRUE(waitUntil([&] { return client.running() && client.connected(); }));
    EXPECT_FALSE(client.refused());
}

}  // namespace
}  // namespace hv
