/*
 * Drives the guest video receiver, the guest inputs in the registry and the call program check end
 * to end, with a test agent in place of the real one. A private folder named in XDG_RUNTIME_DIR is
 * where receiver and agent meet, so it must be set before either is made. One fixture owns its
 * receiver and keeps the frames it delivers; the other uses the app-wide servers and a controller
 * whose changes arrive on the main queue. Tests therefore check agent calls directly, but poll or
 * run the main queue for lost connections and registry changes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "engine/audio/HVHelperAVDOServer.h"
#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Process.h"
#include "platform/media/Surface.h"
#include "tests/support/CallAgent.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/inputs/HVSkypeVideoInput.h"
#include "video/inputs/HVStandinSkypeNDIInput.h"
#include "video/inputs/HVVideoFrameReceiver.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {
namespace {

// The first pixel of a BGRA buffer as {r, g, b}.
std::array<int, 3> firstPixel(const media::PixelBufferRef& buffer) {
    buffer->lockBaseAddress(true);
    const std::uint8_t* p = buffer->baseAddress();
    // The bytes lie in memory as blue, green, red, so the indices run backwards: a pixel stored as
    // 20, 10, 200 comes back as {200, 10, 20}.
    std::array<int, 3> rgb = {p[2], p[1], p[0]};
    buffer->unlockBaseAddress(true);
    return rgb;
}

// A receiver of its own on a private runtime folder, its frames kept by track.
class CallGuestReceiver : public ::testing::Test {
protected:
    // The folder member is built before this body runs, and the variable is set before
    // makeReceiver() so that the port file lands in the private folder.
    CallGuestReceiver() { setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    ~CallGuestReceiver() override {
        // The receiver goes first, while the variable still names its folder and while the flag,
        // lock and frame list that its callbacks capture are still alive.
        receiver.reset();
        unsetenv("XDG_RUNTIME_DIR");
    }
    void makeReceiver() {
        receiver = std::make_unique<HVVideoFrameReceiver>();
        // Both callbacks work on one flag: the second sets it when the receiver disables itself,
        // and the first reports it on later questions. Controller and sink are installed before
        // the connection is set up, so the first agent already finds them.
        receiver->setController({[this] { return disabled.load(); }, [this] { disabled = true; }});
        receiver->setFrameSink([this](int track, const media::PixelBufferRef& buffer) {
            // frameCount() takes the same lock, so a frame that comes in on another thread is not
            // counted while the list is growing.
            std::lock_guard<std::mutex> hold(lock);
            frames.emplace_back(track, buffer);
        });
        receiver->setupDOServerConnection();
    }
    std::size_t frameCount() {
        std::lock_guard<std::mutex> hold(lock);
        return frames.size();
    }

    test::LogLines log;
    test::TempDir runtime;
    std::atomic<bool> disabled{false};
    std::mutex lock;
    std::vector<std::pair<int, media::PixelBufferRef>> frames;
    std::unique_ptr<HVVideoFrameReceiver> receiver;
};

TEST_F(CallGuestReceiver, FramesArriveAsSurfacesOnTracksZeroToFour) {
    makeReceiver();
    ASSERT_TRUE(receiver->serverSetup());
    EXPECT_TRUE(log.contains("HVVideoFrameReceiver waited and now mServerSetup is true"));
    const auto portFile = paths::runtimeDir() / ".hlive";
    // The port file holds the bare decimal port and nothing else, not even a newline, or this
    // exact comparison would fail.
    EXPECT_EQ(test::readFileText(portFile), std::to_string(receiver->port()));
    struct stat info {};
    ASSERT_EQ(stat(portFile.c_str(), &info), 0);
    // The mask strips the file type bits from the mode. What remains must be read and write for
    // the owner only, as the file tells others how to reach the receiver.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    test::CallAgent agent(paths::runtimeDir());
    ASSERT_TRUE(agent.connect());
    EXPECT_TRUE(receiver->skypeConnected());
    ASSERT_TRUE(agent.sendFrame(1, 200, 10, 20));
    // There is no wait here: the frame must have reached the sink by the time sendFrame() returns.
    ASSERT_EQ(frameCount(), 1u);
    EXPECT_EQ(frames[0].first, 1);
    EXPECT_EQ(firstPixel(frames[0].second), (std::array<int, 3>{200, 10, 20}));
    EXPECT_EQ(frames[0].second->width(), 320);

    // Ignored: tracks outside 0 to 4, no surface, a surface that is gone.
    auto gone = media::Surface::create(16, 16, media::kPixelFormat_32BGRA, true);
    // The id is noted before the surface is released, which leaves a number that once named a real
    // surface.
    const std::uint32_t goneID = gone->id();
    gone.reset();
    const std::vector<std::pair<std::uint32_t, int>> ignored = {
        {0u, 0}, {goneID, 0}, {12345u, 0}};
    // An ignored surface still answers true, so the agent does not take it for a failed call.
    for (const auto& [id, track] : ignored) EXPECT_TRUE(agent.sendSurface(id, track));
    // 5 and -1 are the first values past each end of the range 0 to 4.
    for (int track : {5, -1}) EXPECT_TRUE(agent.sendFrame(track, 1, 2, 3));
    // Still the one frame from track 1: none of the five calls above added to it.
    EXPECT_EQ(frameCount(), 1u);
}

TEST_F(CallGuestReceiver, TheAgentIsAskedToRecordWhileAGuestRunsAndForAnyCall) {
    makeReceiver();
    test::CallAgent agent(paths::runtimeDir());
    ASSERT_TRUE(agent.connect());
    EXPECT_FALSE(receiver->isCallRunning());
    agent.setCallRunning(true);
    EXPECT_TRUE(receiver->isCallRunning());
    // Two questions made two messages, so the receiver asks the agent each time instead of
    // remembering the first answer, which was false.
    EXPECT_EQ(agent.count("video isCallRunning"), 2);

    receiver->recordingWillStart();
    EXPECT_EQ(agent.count("video recordingWillStart"), 1);
    // Asking again while recording (the agent says its state changed).
    ASSERT_TRUE(agent.call(true, "stateChanged"));
    // The first request came from recordingWillStart() and the second from the state change, which
    // repeats it because recording is still on.
    EXPECT_EQ(agent.count("video recordingWillStart"), 2);

    // The connection dies: the agent is forgotten, recording stays asked for
    // and the next agent is told at once.
    agent.disconnect();
    // The loss of a connection is noticed some time after disconnect() returns, so both effects
    // are polled for.
    EXPECT_TRUE(test::waitUntil([&] { return log.contains("HVVideoFrameReceiver connection died."); }));
    EXPECT_TRUE(test::waitUntil([&] { return !receiver->skypeConnected(); }));
    EXPECT_TRUE(receiver->recording());
    // The old agent had said that a call runs; without an agent the answer falls back to false.
    EXPECT_FALSE(receiver->isCallRunning());
    test::CallAgent next(paths::runtimeDir());
    ASSERT_TRUE(next.connect());
    // The new agent counts from zero, so this 1 is the request sent on connecting, with no further
    // recordingWillStart() from the test.
    EXPECT_EQ(next.count("video recordingWillStart"), 1);
}

TEST_F(CallGuestReceiver, AfterDisablingLaterGreetingsAndCountsChangeNothing) {
    makeReceiver();
    std::atomic<int> connectedChanges{0}, countChanges{0};
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Both observers are in place before the agent connects, so the totals at the end cover every
    // change from the first greeting on.
    NotificationObservation a(center, center.addObserver(kHVSkypeConnectedChanged, nullptr,
                                                         [&](const Notification&) { ++connectedChanges; }));
    NotificationObservation b(center, center.addObserver(kHVNumParticipantsChanged, nullptr,
                                                         [&](const Notification&) { ++countChanges; }));
    test::CallAgent agent(paths::runtimeDir());
    ASSERT_TRUE(agent.connect());
    ASSERT_TRUE(agent.numParticipants(3));
    EXPECT_EQ(receiver->numParticipants(), 3);
    EXPECT_EQ(connectedChanges, 1);
    // Going from no participants to 3 is one change, not three: the notification tells of a new
    // count, not of each person.
    EXPECT_EQ(countChanges, 1);

    receiver->disableSkypeVXStuff();
    EXPECT_TRUE(disabled.load());
    EXPECT_FALSE(receiver->skypeConnected());
    EXPECT_EQ(receiver->numParticipants(), 0);
    // The disabled receiver still answers the agent's calls, so this succeeds while the count
    // stays 0.
    ASSERT_TRUE(agent.numParticipants(4));
    test::CallAgent another(paths::runtimeDir());
    ASSERT_TRUE(another.connect());
    EXPECT_FALSE(receiver->skypeConnected());
    EXPECT_EQ(receiver->numParticipants(), 0);
    // One change for connecting and one for disabling make 2. The later count of 4 and the second
    // agent's greeting must post nothing.
    EXPECT_EQ(connectedChanges, 2);
    EXPECT_EQ(countChanges, 2);
}

// Uses no fixture, because the shared receiver is made by whichever thread asks first and not by
// the test.
TEST(CallGuestReceiverShared, TwoThreadsAskingGetOneReceiverAndOneWait) {
    test::LogLines log;
    test::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // Each thread writes only its own slot and the slots are read after both joins, so they need
    // no lock.
    HVVideoFrameReceiver* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = &HVVideoFrameReceiver::sharedConnectionServer(); });
    std::thread second([&] { seen[1] = &HVVideoFrameReceiver::sharedConnectionServer(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_TRUE(seen[0]->serverSetup());
    int waits = 0;
    // Each matching line adds 1. A second set-up, or a second thread waiting by itself, would log
    // the line again and make the sum 2.
    for (const std::string& line : log.messages())
        waits += line.find("HVVideoFrameReceiver waited and now mServerSetup is true") != std::string::npos;
    EXPECT_EQ(waits, 1);
    unsetenv("XDG_RUNTIME_DIR");
}

// The registry with the app-wide receiver and call-audio server, a stand-in
// agent and a fake main window controller.
class CallGuestRegistry : public test::InputsControllerTest {
protected:
    void SetUp() override {
        // Set before the base class and the shared servers start, since the agent below looks for
        // them in this same folder.
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        InputsControllerTest::SetUp();
        HVVideoInputController::Options options = isolatedOptions();
        // The test's flag replaces the search for a real process, so a call program running on the
        // machine cannot change the result.
        options.callProgramRuns = [this] { return callProgramRuns.load(); };
        startController(options);
        // Both servers are brought up here, so they are listening before a test lets the agent
        // connect.
        HVVideoFrameReceiver::sharedConnectionServer();
        HVHelperAVDOServer::sharedConnectionServer();
        // Links the guest inputs to the call-audio server: true starts its recording and false
        // stops it. Without this hook the agent would get the video requests but no "audio" ones.
        HVSkypeVideoInput::setCallAudioRecording([](bool starting) {
            HVHelperAVDOServer& server = HVHelperAVDOServer::sharedConnectionServer();
            starting ? server.recordingWillStart() : server.recordingWillStop();
        });
        agent = std::make_unique<test::CallAgent>(paths::runtimeDir());
    }
    void TearDown() override {
        // The hook is cleared first, so inputs that stop during the base class's teardown no
        // longer reach the call-audio server.
        HVSkypeVideoInput::setCallAudioRecording(nullptr);
        agent.reset();
        InputsControllerTest::TearDown();
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::vector<std::string> inputNames() {
        std::vector<std::string> names;
        for (const auto& input : controller->sortedVideoInputs()) names.push_back(input->name());
        return names;
    }
    bool namesBecome(const std::vector<std::string>& want) {
        // Registry changes are carried out on the main queue, so it is run until the names match
        // or the time is up. The names are then read afresh, so the result tells the final state
        // however the wait ended.
        DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return inputNames() == want; });
        return inputNames() == want;
    }

    test::LogLines log;
    test::TempDir runtime;
    std::atomic<bool> callProgramRuns{false};
    std::unique_ptr<test::CallAgent> agent;
};

TEST_F(CallGuestRegistry, GuestsFollowTheAgentsParticipantsAndTheStillImageShowsUntilACallRuns) {
    ASSERT_TRUE(agent->connect());
    // Connecting alone brings the guest of track 0, before any participant count has been sent.
    ASSERT_TRUE(namesBecome({"Skype Guest"}));
    auto first = HVSkypeVideoInput::skypeVideoInputForTrack(0);
    EXPECT_EQ(first->saveName(), "ITS_SKYPE_0");
    EXPECT_TRUE(first->running());
    // The guest starts running by itself, which asks the agent once for video and, through the
    // hook in SetUp(), once for audio.
    EXPECT_EQ(agent->count("video recordingWillStart"), 1);
    EXPECT_EQ(agent->count("audio recordingWillStart"), 1);
    EXPECT_EQ(HVSkypeVideoInput::skypeVideoInputForTrack(5), nullptr);

    ASSERT_TRUE(agent->numParticipants(3));
    // A count of 3 shows two guests and a count of 2 shows one, so the list holds one guest fewer
    // than the count.
    ASSERT_TRUE(namesBecome({"Skype Guest", "Skype Guest 2"}));
    ASSERT_TRUE(agent->numParticipants(2));
    ASSERT_TRUE(namesBecome({"Skype Guest"}));
    // The input for track 1 can still be looked up after it has left the list, but it must have
    // been stopped.
    EXPECT_FALSE(HVSkypeVideoInput::skypeVideoInputForTrack(1)->running());
    EXPECT_EQ(agent->count("video recordingWillStop"), 0) << "a guest that left stopped the others' recording";
    ASSERT_TRUE(agent->numParticipants(0));  // track 0 is never removed by a count
    // No change is expected, so there is nothing to wait for; a fixed 0.2 seconds gives a wrong
    // removal the time to show.
    DispatchQueue::runMainQueueFor(0.2);
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Skype Guest"}));

    // No call: pulling shows the still image.
    first->pullFrame();
    // Compares the buffers themselves and not their pixels: the input must hold the shared still
    // image.
    EXPECT_EQ(first->imageBuffer_b(), HVSkypeVideoInput::skypeImage());
    const auto still = firstPixel(HVSkypeVideoInput::skypeImage());
    // Agent frames pass only while camera video is needed.
    vc.cameraVideoNeeded = false;
    // The call succeeds although the frame is dropped, so only the unchanged buffer shows that it
    // was held back.
    ASSERT_TRUE(agent->sendFrame(0, 0, 220, 0));
    EXPECT_EQ(first->imageBuffer_b(), HVSkypeVideoInput::skypeImage());
    vc.cameraVideoNeeded = true;
    ASSERT_TRUE(agent->sendFrame(0, 0, 220, 0));
    EXPECT_EQ(firstPixel(first->imageBuffer_b()), (std::array<int, 3>{0, 220, 0}));
    // While the call runs, pulling does not bring the still image back.
    agent->setCallRunning(true);
    first->pullFrame();
    EXPECT_EQ(firstPixel(first->imageBuffer_b()), (std::array<int, 3>{0, 220, 0}));
    // Shows that the still image does not begin with the same green; otherwise the pixel checks
    // above could pass without any agent frame.
    EXPECT_NE(still, (std::array<int, 3>{0, 220, 0}));

    // The agent dies: the guest stays and shows the still image again; a new
    // agent is asked to record at once.
    agent->disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return !HVVideoFrameReceiver::sharedConnectionServer().skypeConnected(); }));
    DispatchQueue::runMainQueueFor(0.2);
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Skype Guest"}));
    first->pullFrame();
    EXPECT_EQ(first->imageBuffer_b(), HVSkypeVideoInput::skypeImage());
    test::CallAgent next(paths::runtimeDir());
    ASSERT_TRUE(next.connect());
    // The guest of track 0 kept running without an agent, so the new one gets each request once on
    // connecting.
    EXPECT_EQ(next.count("video recordingWillStart"), 1);
    EXPECT_EQ(next.count("audio recordingWillStart"), 1);

    // Stopping the guest stops both recordings.
    first->setRunning(false);
    // Unlike the guest that left earlier, this is the last one running, so now the agent is told
    // to stop.
    EXPECT_EQ(next.count("video recordingWillStop"), 1);
    EXPECT_EQ(next.count("audio recordingWillStop"), 1);
}

TEST_F(CallGuestRegistry, WithoutACompatiblePlugInTheAgentChangesNothing) {
    vc.compatibleVX = false;
    ASSERT_TRUE(agent->connect());
    ASSERT_TRUE(agent->numParticipants(3));
    DispatchQueue::runMainQueueFor(0.3);
    EXPECT_TRUE(inputNames().empty());
    // The log line proves that the agent was heard and turned down; an empty list alone could also
    // mean that nothing had arrived yet.
    EXPECT_TRUE(log.contains("!hasCompatibleVX"));
}

TEST_F(CallGuestRegistry, ThePlaceholderShowsWhileTheCallProgramRunsWithoutGuests) {
    callProgramRuns = true;
    // The flag alone changes nothing at once; this call makes the controller look at it and add
    // the placeholder.
    controller->figureOutSkypeNDIStandin();
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Skype Guest NDI"}));
    EXPECT_TRUE(controller->NDIStandinShowing());
    // The placeholder goes by the identifier that the guest of track 0 also uses, so the cast is
    // what tells the two apart.
    auto standin = std::dynamic_pointer_cast<HVStandinSkypeNDIInput>(controller->findInputWithIdentifier("ITS_SKYPE_0"));
    ASSERT_TRUE(standin);
    standin->pullFrame();
    EXPECT_EQ(standin->imageBuffer_b(), HVSkypeVideoInput::skypeImage());
    controller->figureOutSkypeNDIStandin();
    EXPECT_TRUE(log.contains("already have standin input"));

    // Guests arrive: the placeholder makes way.
    ASSERT_TRUE(agent->connect());
    // The whole list is compared, so this also proves that the placeholder did not stay beside the
    // guest.
    ASSERT_TRUE(namesBecome({"Skype Guest"}));
    EXPECT_FALSE(controller->NDIStandinShowing());

    // The call program ends and the guests go (the connection turned off):
    // nothing stands in.
    callProgramRuns = false;
    HVVideoFrameReceiver::sharedConnectionServer().disableSkypeVXStuff();
    ASSERT_TRUE(namesBecome({}));
}

TEST(CallProgram, AProcessOfThisUserIsFoundByItsProgramName) {
    test::TempDir folder;
    const auto program = folder / "skypeforlinux";
    // A harmless system program is copied under the wanted name, so a real process with that name
    // can be started.
    std::filesystem::copy_file("/bin/sleep", program);
    // Must be false before the start, or the match below could come from another process of this
    // user.
    EXPECT_FALSE(processOfThisUserNamedRuns("skypeforlinux"));
    test::ChildProcess child({program.string(), "60"});
    ASSERT_TRUE(child.started());
    // Polled, because the new process takes a moment to run under its own program name.
    EXPECT_TRUE(test::waitUntil([] { return processOfThisUserNamedRuns("skypeforlinux"); }));
    child.kill(SIGKILL);
    // Waiting collects the killed child, so no dead entry with its name is left for the last
    // check.
    child.wait(test::kGenerousSeconds);
    EXPECT_FALSE(processOfThisUserNamedRuns("skypeforlinux"));
}

}  // namespace
}  // namespace hv
