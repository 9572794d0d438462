// The system-audio client against a helper of the test's own (a listener in
// this process answering as the test tells it), with the components
// installed in a private home.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/audio/HVAppAudioController.h"
#include "engine/components/HVComponents.h"
#include "platform/ipc/XPCListener.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::waitUntil;

// The client with the sound server's device list replaced: the previous
// output is always there, the virtual device from the `virtualFromLookup`th lookup on.
class ClientUnderTest : public HVAppAudioController {
public:
    // Skips the connecting constructor, so a test can set the lookup threshold and the helper's
    // answers before anything is sent.
    explicit ClientUnderTest(Delegate delegate = {}) : HVAppAudioController(NoConnect{}, std::move(delegate)) {
        // Ten failed lookups then take about 10 ms in place of a second.
        mLookupPause = std::chrono::milliseconds(1);
    }
    std::atomic<int> virtualFromLookup{1}, lookups{0};

protected:
    std::uint32_t findDevice(const std::string& uid) const override {
        if (uid == "speakers") return 7;
        if (uid != kVirtualDeviceUID) return 0;
        // Only lookups of the virtual device are counted. With virtualFromLookup at 6, the first
        // five return 0 and the sixth returns 9. The cast is needed because the overridden method
        // is const.
        return ++const_cast<std::atomic<int>&>(lookups) >= virtualFromLookup ? 9 : 0;
    }
};

class AppAudioClient : public ::testing::Test {
protected:
    // The directories are redirected before the install and before the listener starts, so both
    // work inside the temporary home.
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", mHome.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (mHome / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome / "config").c_str(), 1);
        std::filesystem::create_directories(mHome / "bin");
        for (const char* name : {"halvovida-audio"}) {
            std::ofstream(mHome / "bin" / name) << "#!/bin/sh\nexit 0\n";
            ::chmod((mHome / "bin" / name).c_str(), 0755);
        }
        HVComponents::setProgramDir(mHome / "bin");
        ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstall), 0);
        mHelper = std::make_unique<ipc::XPCListener>(HVAppAudioController::kServiceName,
                                                     [this](std::shared_ptr<ipc::XPCPeer> peer) { serve(peer); });
        // Listening has to begin before a client connects, or the client would try to launch the
        // stub, which answers nothing.
        ASSERT_TRUE(mHelper->resume());
    }
    void TearDown() override {
        // The client goes before the listener, so it is not left to react to a helper that
        // vanished. Clearing the program directory undoes a setting that lives outside the
        // fixture.
        mClient.reset();
        mHelper.reset();
        HVComponents::setProgramDir({});
    }

    // The helper's side: answers as the fields say, counts the calls.
    void serve(const std::shared_ptr<ipc::XPCPeer>& peer) {
        // The handler is stored in the peer, so it holds the peer weakly to avoid keeping it alive
        // through itself.
        std::weak_ptr<ipc::XPCPeer> weak = peer;
        peer->setMessageHandler([this, weak](ipc::XPCMessage& message) {
            auto peer = weak.lock();
            if (!peer) return;
            // Messages arrive on the peer's queue while the test thread reads the same fields,
            // hence the lock here and in count().
            std::lock_guard<std::mutex> hold(mLock);
            mCalls.push_back(message.method);
            if (message.method == "connect") {
                mVersion = message.arguments.value("version", "");
                peer->reply(message, "got it");
            } else if (message.method == "startUpDevice") {
                // Keeping the peer and the request ID lets a test answer later, which holds the
                // client in its activating state for as long as needed.
                if (mHoldStartUp)
                    mHeld.emplace_back(peer, message.requestID);
                else
                    peer->reply(message, true);
            } else if (message.method == "startAudioPlaythrough") {
                // "speakers" is the one UID that findDevice() maps to 7, so the previous output is
                // always found.
                peer->reply(message, {{"uid", "speakers"}, {"found", mFound.load()}});
            }
        });
        {
            std::lock_guard<std::mutex> hold(mLock);
            mPeers.push_back(peer);
        }
        peer->resume();
    }
    int count(const std::string& method) {
        std::lock_guard<std::mutex> hold(mLock);
        return int(std::count(mCalls.begin(), mCalls.end(), method));
    }
    void connectClient() {
        HVAppAudioController::Delegate delegate;
        delegate.activeChanged = [this](bool active) {
            std::lock_guard<std::mutex> hold(mLock);
            mActiveSeen.push_back(active);
        };
        mClient = std::make_unique<ClientUnderTest>(std::move(delegate));
        mClient->connect();
        // Waiting without pumping is enough here, because the client sets its connected flag in
        // the reply handler and not on the main queue.
        ASSERT_TRUE(waitUntil([this] { return mClient->connected(); }));
    }
    // Pumps the main queue (where the client's play-through starts) until `done`.
    bool pumpUntil(const std::function<bool()>& done) {
        // The client's retry timer and play-through setup run on the main queue, so a test that
        // only slept would never see them happen.
        DispatchQueue::runMainQueueFor(test::kGenerousSeconds, done);
        return done();
    }

    test::TempDir mHome;
    std::unique_ptr<ipc::XPCListener> mHelper;
    std::unique_ptr<ClientUnderTest> mClient;
    std::mutex mLock;
    std::vector<std::string> mCalls;
    std::vector<bool> mActiveSeen;  // what the delegate was told of `active`
    std::vector<std::shared_ptr<ipc::XPCPeer>> mPeers;
    std::string mVersion;
    std::atomic<bool> mFound{true};
    bool mHoldStartUp = false;
    std::vector<std::pair<std::shared_ptr<ipc::XPCPeer>, std::optional<std::uint64_t>>> mHeld;
};

// Five lookups fail and the sixth succeeds, within the limit of ten, so capture starts and
// remembers "speakers", device 7, as the previous output.
TEST_F(AppAudioClient, StartsWhenTheDeviceAppearsOnTheSixthLookup) {
    connectClient();
    EXPECT_EQ(mVersion, "1.08");
    mClient->virtualFromLookup = 6;
    mClient->start();
    ASSERT_TRUE(pumpUntil([this] { return mClient->active() && !mClient->activating(); }));
    EXPECT_EQ(mClient->lookups.load(), 6);
    EXPECT_EQ(mClient->originalDeviceUID(), "speakers");
    EXPECT_EQ(mClient->originalDeviceID(), 7u);
    mClient->stop();
    // The stop message has no reply to wait for, so the test polls the helper's record; active()
    // is already false when stop() returns.
    EXPECT_TRUE(waitUntil([this] { return count("stopAudioPlaythrough") == 1; }));
    EXPECT_FALSE(mClient->active());
    std::lock_guard<std::mutex> hold(mLock);
    EXPECT_EQ(mActiveSeen, (std::vector<bool>{true, false})) << "the studio is told when capture starts and stops";
}

// With found false the client gives up before looking for the virtual device, so lookups stays 0.
// With a threshold of 1000 it uses up all ten lookups.
TEST_F(AppAudioClient, StaysOffWhenTheHelperFoundNoDeviceOrItNeverShows) {
    struct Case {
        const char* name;
        bool found;
        int virtualFromLookup;
    };
    for (const Case& c : {Case{"found NO", false, 1}, Case{"never listed", true, 1000}}) {
        SCOPED_TRACE(c.name);
        connectClient();
        mFound = c.found;
        mClient->virtualFromLookup = c.virtualFromLookup;
        // mCalls keeps growing over both cases, so the new request is recognised by an increase of
        // one and not by a fixed count.
        const int before = count("startAudioPlaythrough");
        mClient->start();
        ASSERT_TRUE(waitUntil([&] { return count("startAudioPlaythrough") == before + 1; }));
        // start() sets activating before it returns, so seeing it false after the request means
        // the attempt has ended.
        ASSERT_TRUE(pumpUntil([this] { return !mClient->activating(); }));
        EXPECT_FALSE(mClient->active());
        EXPECT_EQ(mClient->lookups.load(), c.found ? 10 : 0);
    }
}

TEST_F(AppAudioClient, ASecondStartWhileTheFirstWaitsDoesNothing) {
    connectClient();
    mHoldStartUp = true;
    mClient->start();
    ASSERT_TRUE(waitUntil([this] { return count("startUpDevice") == 1; }));
    mClient->start();
    EXPECT_TRUE(mClient->activating());
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Answering the held request lets the first start go on. Had the second start sent
        // anything, the helper would have counted two "startUpDevice" calls.
        for (auto& [peer, id] : mHeld) {
            ipc::XPCMessage request;
            request.requestID = id;
            peer->reply(request, true);
        }
    }
    ASSERT_TRUE(pumpUntil([this] { return mClient->active(); }));
    EXPECT_EQ(count("startUpDevice"), 1);
}

// The helper going away during capture: the client reconnects on its 2 s
// timer and starts capture again by itself.
TEST_F(AppAudioClient, ReconnectsAndRestartsAfterTheHelperWentAway) {
    connectClient();
    mClient->start();
    ASSERT_TRUE(pumpUntil([this] { return mClient->active(); }));
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Closing the helper's ends looks to the client like a lost helper, while the listener
        // stays up to accept the next connection.
        for (auto& peer : mPeers) peer->invalidate();
    }
    // The client clears its connected flag as the last step of handling the loss, after stopping
    // capture, so active() can be checked right afterwards.
    ASSERT_TRUE(pumpUntil([this] { return !mClient->connected(); }));
    EXPECT_FALSE(mClient->active());
    // Nothing calls start() a second time here; the second "startUpDevice" comes from the client's
    // own restart after the retry.
    ASSERT_TRUE(pumpUntil([this] { return count("startUpDevice") == 2 && mClient->active(); }));
    EXPECT_EQ(count("connect"), 2);
    std::lock_guard<std::mutex> hold(mLock);
    EXPECT_EQ(mActiveSeen, (std::vector<bool>{true, false, true}));
}

// Only the driver's version is lowered, so the check fails with versions compared and passes on
// existence alone. connect() then returns before contacting the helper, which is why no "connect"
// call is recorded.
TEST_F(AppAudioClient, AnOldComponentIsNotConnected) {
    std::ofstream(HVComponents::path(HVComponents::kAudioDriverBundle) / "Info.json")
        << R"({"CFBundleVersion": "1.0.7"})";
    ClientUnderTest client;
    EXPECT_FALSE(client.latestComponentsInstalled(true));
    EXPECT_TRUE(client.latestComponentsInstalled(false));
    client.connect();
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(count("connect"), 0);
    // With the launch record gone, even the check that ignores versions has to fail.
    std::filesystem::remove(HVComponents::path(HVComponents::kAudioLaunchRecord));
    EXPECT_FALSE(client.latestComponentsInstalled(false));
}

}  // namespace
}  // namespace hv
