// The audio helper's program on the test PulseAudio server, driven by a client
// of the test's own as the studio's would drive it. Each test gives the helper
// a runtime folder and a defaults file of its own, and two private sinks of
// its own as the user's outputs.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "helpers/audio/HalvoVidaAudioXPCHelper.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/XPCListener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateNullSink.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::waitUntil;
constexpr const char* kVirtual = HalvoVidaAudioXPCHelper::kVirtualDeviceUID;

class AudioHelperProgram : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("PULSE_SERVER");
        ::setenv("XDG_RUNTIME_DIR", mHome.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome / "config").c_str(), 1);
        ASSERT_TRUE(mSpeakers.ready() && mHeadphones.ready());
        removeVirtualDevice();
        ASSERT_TRUE(system().setDefaultOutput(mSpeakers.name()));
    }
    void TearDown() override {
        endApp();
        mHelpers.clear();
        removeVirtualDevice();
    }
    // The studio's connection ends. Its handler uses this fixture: none may
    // run once it has ended (nor when the test ends).
    void endApp() {
        if (mApp) {
            mApp->setMessageHandler(nullptr);
            mApp->queue().sync([] {});
            mApp->invalidate();
        }
        mApp.reset();
    }

    static audio::AudioSystem& system() { return audio::AudioSystem::shared(); }
    static std::optional<std::string> defaultOutput() { return system().defaultOutputUID(); }
    static bool virtualDeviceExists() { return system().outputDeviceForUID(kVirtual).has_value(); }
    static void removeVirtualDevice() {
        if (auto sink = system().outputDeviceForUID(kVirtual)) system().unloadModule(sink->ownerModule);
        waitUntil([] { return !virtualDeviceExists(); });
    }

    // Starts a copy of the helper; with `waitForService`, until it answers.
    test::ChildProcess& startHelper(bool waitForService = true) {
        mHelpers.push_back(std::make_unique<test::ChildProcess>(
            std::vector<std::string>{HV_AUDIO_HELPER_PROGRAM, "--idle-seconds", "600"}));
        if (waitForService) {
            EXPECT_TRUE(waitUntil([] { return ipc::XPCPeer::connect(socket(), "probe") != nullptr; }));
        }
        return *mHelpers.back();
    }
    static std::filesystem::path socket() {
        return ipc::XPCListener::socketForService(HalvoVidaAudioXPCHelper::kServiceName);
    }

    // Connects as the studio does and says hello.
    void connectApp() {
        mApp = ipc::XPCPeer::connect(socket(), "test.app");
        ASSERT_TRUE(mApp);
        mApp->setMessageHandler([this](ipc::XPCMessage& message) {
            std::lock_guard<std::mutex> hold(mLock);
            if (message.method == "sendAudioDataForTrack") {
                const auto& data = message.arguments["data"].get_binary();
                const auto* samples = reinterpret_cast<const float*>(data.data());
                for (std::size_t i = 0; i < data.size() / 4; ++i) mPeak = std::max(mPeak, std::fabs(samples[i]));
                mBlocks++;
            } else if (message.method == "setMuted") {
                mMutes.push_back(message.arguments.value("muted", false));
            }
        });
        mApp->resume();
        EXPECT_EQ(call("connect", {{"version", "1.08"}}), Value("got it"));
    }

    Value call(const std::string& method, Value arguments = Value::object()) {
        std::atomic<bool> done{false};
        Value answer;
        mApp->sendWithReply(method, std::move(arguments), {}, [&](std::optional<ipc::XPCReply> reply) {
            if (reply) answer = reply->value;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        return answer;
    }

    // Connects, shows the device and starts play-through; the reply.
    Value startCapture() {
        connectApp();
        EXPECT_EQ(call("startUpDevice"), Value(true));
        return call("startAudioPlaythrough");
    }

    // Sound played to the default output by another program (noise, s16).
    std::unique_ptr<test::ChildProcess> playSomething() {
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "/usr/bin/pacat", "--playback", "--format=s16le", "--rate=44100", "--channels=2", "/dev/urandom"});
    }

    bool relayHeardSound() {
        return waitUntil([this] {
            std::lock_guard<std::mutex> hold(mLock);
            return mPeak > 0.05f;
        });
    }

    test::TempDir mHome;
    test::PrivateNullSink mSpeakers{"speakers"}, mHeadphones{"headphones"};
    std::vector<std::unique_ptr<test::ChildProcess>> mHelpers;
    std::shared_ptr<ipc::XPCPeer> mApp;
    std::mutex mLock;
    float mPeak = 0;
    int mBlocks = 0;
    std::vector<bool> mMutes;
};

// The whole road: the device shown, made the default with the previous output
// remembered, sound relayed, and the stop putting everything back.
TEST_F(AudioHelperProgram, CapturesTheSystemsSoundAndPutsTheOutputBack) {
    startHelper();
    auto player = playSomething();
    const Value reply = startCapture();
    EXPECT_EQ(reply["uid"], Value(mSpeakers.name()));
    EXPECT_EQ(reply["found"], Value(true));
    EXPECT_EQ(defaultOutput(), std::optional<std::string>(kVirtual));
    EXPECT_TRUE(relayHeardSound()) << "the playing stream was not moved to the virtual device";
    UserDefaults stored(mHome / "config" / "HalvoVidaAudioXPCHelper" / "defaults.json");
    EXPECT_EQ(stored.stringForKey("LastAudioDeviceUID"), mSpeakers.name());
    mApp->send("stopAudioPlaythrough");
    EXPECT_TRUE(waitUntil([this] { return !virtualDeviceExists() && defaultOutput() == mSpeakers.name(); }));
}

// Mute set on the virtual device (as the desktop's sound settings would) goes
// to the previous output and to the studio.
TEST_F(AudioHelperProgram, TheVirtualDevicesMuteGoesToThePreviousOutputAndTheStudio) {
    startHelper();
    startCapture();
    ASSERT_TRUE(system().setOutputMute(kVirtual, true));
    EXPECT_TRUE(waitUntil([this] { return system().outputDeviceForUID(mSpeakers.name())->muted; }));
    EXPECT_TRUE(waitUntil([this] {
        std::lock_guard<std::mutex> hold(mLock);
        return !mMutes.empty() && mMutes.back();
    }));
    system().setOutputMute(mSpeakers.name(), false);
}

// The studio's connection ending in any way (here: it vanishes) puts the output back.
TEST_F(AudioHelperProgram, TheStudiosEndPutsTheOutputBack) {
    startHelper();
    startCapture();
    ASSERT_EQ(defaultOutput(), std::optional<std::string>(kVirtual));
    endApp();
    EXPECT_TRUE(waitUntil([this] { return !virtualDeviceExists() && defaultOutput() == mSpeakers.name(); }));
}

// A connection the studio's current one replaced (an earlier studio's, still
// ending) leaves the output where the current studio put it.
TEST_F(AudioHelperProgram, AnEarlierConnectionsEndLeavesTheCurrentStudiosOutput) {
    startHelper();
    std::shared_ptr<ipc::XPCPeer> earlier = ipc::XPCPeer::connect(socket(), "earlier.app");
    ASSERT_TRUE(earlier);
    earlier->resume();
    startCapture();
    ASSERT_EQ(defaultOutput(), std::optional<std::string>(kVirtual));
    earlier->invalidate();
    earlier.reset();
    // Its end is handled within milliseconds; the output must not move meanwhile.
    EXPECT_FALSE(waitUntil([this] { return defaultOutput() != std::optional<std::string>(kVirtual); }, 3))
        << "the end of a replaced connection put the output back under the current studio";
    endApp();
    EXPECT_TRUE(waitUntil([this] { return !virtualDeviceExists() && defaultOutput() == mSpeakers.name(); }));
}

// A stop signal while the studio is connected and leaving at the same moment:
// the helper ends the connection before it goes (the connection's end uses the
// helper), puts the output back and leaves with status 0.
TEST_F(AudioHelperProgram, AStopSignalWhileTheStudioLeavesEndsCleanly) {
    test::ChildProcess& helper = startHelper();
    startCapture();
    ASSERT_EQ(defaultOutput(), std::optional<std::string>(kVirtual));
    helper.kill(SIGTERM);
    mApp->invalidate();
    const std::optional<int> status = helper.wait(test::kGenerousSeconds);
    ASSERT_TRUE(status);
    EXPECT_EQ(test::exitCodeOf(*status), 0);
    EXPECT_TRUE(waitUntil([this] { return !virtualDeviceExists() && defaultOutput() == mSpeakers.name(); }));
}

// An output the user picked during capture stays picked after the stop.
TEST_F(AudioHelperProgram, TheUsersOwnChoiceSurvivesTheStop) {
    startHelper();
    startCapture();
    ASSERT_TRUE(system().setDefaultOutput(mHeadphones.name()));
    mApp->send("stopAudioPlaythrough");
    EXPECT_TRUE(waitUntil([] { return !virtualDeviceExists(); }));
    EXPECT_EQ(defaultOutput(), std::optional<std::string>(mHeadphones.name()));
}

// Starting while the virtual device is already the default answers the
// stored output (and keeps it as the one to put back).
TEST_F(AudioHelperProgram, AlreadyTheDefaultAnswersTheStoredOutput) {
    {
        UserDefaults stored(mHome / "config" / "HalvoVidaAudioXPCHelper" / "defaults.json");
        stored.setString("LastAudioDeviceUID", mHeadphones.name());
        stored.synchronize();
    }
    startHelper();
    connectApp();
    ASSERT_EQ(call("startUpDevice"), Value(true));
    ASSERT_TRUE(waitUntil([] { return virtualDeviceExists(); }));
    ASSERT_TRUE(system().setDefaultOutput(kVirtual));
    const Value reply = call("startAudioPlaythrough");
    EXPECT_EQ(reply["uid"], Value(mHeadphones.name()));
    EXPECT_EQ(reply["found"], Value(true));
    mApp->send("stopAudioPlaythrough");
    EXPECT_TRUE(waitUntil([this] { return !virtualDeviceExists() && defaultOutput() == mHeadphones.name(); }));
}

// A second copy (a retry overtaking a slow start) leaves with status 1 and
// does not touch the running copy's device; the first goes on relaying.
TEST_F(AudioHelperProgram, ASecondCopyLeavesTheFirstAlone) {
    startHelper();
    auto player = playSomething();
    startCapture();
    ASSERT_TRUE(relayHeardSound());
    test::ChildProcess& second = startHelper(false);
    const std::optional<int> status = second.wait(test::kGenerousSeconds);
    ASSERT_TRUE(status);
    EXPECT_EQ(test::exitCodeOf(*status), 1);
    EXPECT_TRUE(virtualDeviceExists());
    EXPECT_EQ(defaultOutput(), std::optional<std::string>(kVirtual));
    {
        std::lock_guard<std::mutex> hold(mLock);
        mPeak = 0;
    }
    EXPECT_TRUE(relayHeardSound()) << "the first copy stopped relaying";
}

// A copy killed during capture leaves its device behind; the next copy puts
// the remembered output back and removes the device.
TEST_F(AudioHelperProgram, TheNextCopyUndoesWhatAKilledCopyLeft) {
    test::ChildProcess& first = startHelper();
    startCapture();
    ASSERT_EQ(defaultOutput(), std::optional<std::string>(kVirtual));
    first.kill(SIGKILL);
    first.wait(test::kGenerousSeconds);
    mApp.reset();
    ASSERT_TRUE(virtualDeviceExists());
    startHelper();
    EXPECT_TRUE(waitUntil([this] { return !virtualDeviceExists() && defaultOutput() == mSpeakers.name(); }));
}

}  // namespace
}  // namespace hv
