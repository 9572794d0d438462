// Stream failures: the reconnection rule, the stops and their messages.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include "engine/recording/ProgramRecorder.h"
#include "tests/support/LogLines.h"

namespace hv::test {
namespace {

using K = DestinationKind;

class FailuresTest : public LiveControllerFixture {
protected:
    // An RTMP failure as the engine reports it, handled to its decision.
    void rtmpFails() {
        Error{"RTMP", 1, "sending failed"}.post("RTMPFailed", center);
        const int before = network.tests;
        // With the network down rtmpFailed() may skip the connection test, so the count might not
        // move; the second condition keeps the wait from running out in that case.
        ASSERT_TRUE(pumpUntil([&] { return network.tests > before || !network.up; }));
        // Two drains with a pause between them: the test's answer is posted from the connectivity
        // queue and may reach the main loop just after the first drain.
        loop.drain();
        // The decision comes back to the main thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.drain();
    }
};

TEST_F(FailuresTest, AFailureAfterFifteenSecondsReconnectsSeamlesslyOnceThenAgainAfterSuccess) {
    LogLines log;
    startUp();
    goLive();
    // Above the 15 second limit, so the first failure qualifies for a reconnection.
    engine.elapsed = 20;
    rtmpFails();
    EXPECT_TRUE(log.contains("Going to try seamless reconnect after a disconnect. try 0"));
    // One start from goLive() and one from the reconnection.
    EXPECT_EQ(engine.notes.count("startStream"), 2);
    EXPECT_TRUE(engine.lastSeamless);
    EXPECT_EQ(fake(K::StreamKey)->notes.count("videoErrors"), 1);
    EXPECT_EQ(controller->retriesAfterRTMPFailure(), 0) << "a successful reconnection gives the next failure its try";
    EXPECT_TRUE(controller->running());
    EXPECT_TRUE(view.shown.empty());

    // The fake still reports 20 seconds and the count is back at 0, so this failure earns a
    // reconnection of its own. Had the count stayed at 1, the stream would have stopped instead.
    rtmpFails();  // 20 s after the reconnection
    EXPECT_EQ(engine.notes.count("startStream"), 3);
}

TEST_F(FailuresTest, AFailureBeforeFifteenSecondsStopsWithTheRetrySheet) {
    startUp();
    goLive();
    // Below the limit: the network is fine, yet the decision is to stop and ask. The start count
    // therefore stays at the one from goLive().
    engine.elapsed = 10;
    rtmpFails();
    EXPECT_EQ(engine.notes.count("startStream"), 1);
    EXPECT_FALSE(controller->running());
    ASSERT_EQ(titles(), std::vector<std::string>{"Streaming Error"});
    EXPECT_EQ(view.shown[0].alert.buttons, (std::vector<std::string>{"Resume", "Cancel"}));
    EXPECT_TRUE(controller->shouldShowEndMessageAfterSheet());
}

TEST_F(FailuresTest, TwoFailuresInARowAreHandledOnceAndOneDuringStartOnlyLogged) {
    startUp();
    goLive();
    engine.elapsed = 10;
    // While starting, rtmpFailed() returns before it sets the failure flag. That is why the call
    // after setStarting(false) is still handled as a first failure.
    controller->setStarting(true);
    controller->rtmpFailed();
    EXPECT_EQ(network.tests, 0) << "a start reports its own failure";
    controller->setStarting(false);
    controller->rtmpFailed();
    // Arrives before the first failure's decision has run on the main thread, finds
    // mRTMPErrorHappened set and returns.
    controller->rtmpFailed();
    ASSERT_TRUE(pumpUntil([&] { return !view.shown.empty(); }));
    // Leaves time for a wrongly started second test or sheet to turn up before the counts are
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.drain();
    EXPECT_EQ(network.tests, 1);
    EXPECT_EQ(titles().size(), 1u);
}

TEST_F(FailuresTest, AFailureWhileEndingOnlyFinishesTheStop) {
    startUp();
    goLive();
    // Makes the engine report an end in progress, which sends rtmpFailed() down its short branch:
    // the engine is stopped at once and no test is queued. The flag checked at the end stays set
    // because no decision follows to settle it.
    engine.stoppingNow = true;
    controller->rtmpFailed();
    EXPECT_EQ(engine.notes.count("stop:now"), 1);
    EXPECT_EQ(network.tests, 0);
    EXPECT_TRUE(controller->rtmpErrorHappened());
}

TEST_F(FailuresTest, WithoutTheNetworkTheStreamStopsAndTheReturnAsksAboutResuming) {
    startUp();
    LiveFakeDestination* d = use(K::StreamKey);
    goLive();
    // Long enough for a reconnection, which shows that the missing network is what rules it out
    // here.
    engine.elapsed = 30;
    network.up = false;
    // askAboutResuming() needs a saved broadcast ID; without one the network's return would pass
    // without a question.
    d->savedID = "B-7";
    rtmpFails();
    ASSERT_TRUE(pumpUntil([&] { return !titles().empty(); }));
    EXPECT_EQ(titles(), std::vector<std::string>{"Streaming Stopped"});
    EXPECT_EQ(view.shown[0].alert.details, "Streaming stopped because of an internet connection issue.");
    EXPECT_FALSE(controller->running());
    EXPECT_TRUE(controller->reachableOperation2Armed());
    // The stop message has to be answered first, since the resume question is dropped while a
    // sheet is attached to the main window.
    view.answerSheet(1);
    network.up = true;
    network.comeBack();
    // Two rounds are needed: the first runs the reachability callback's work on the main thread,
    // and that work posts the question, which the second can show.
    loop.drain();
    loop.drain();
    EXPECT_GE(d->notes.count("checkLives"), 1);
    ASSERT_EQ(titles().back(), "Resume Current Broadcast?");
    EXPECT_EQ(view.shown.back().alert.buttons, (std::vector<std::string>{"Resume", "Cancel"}));
    // The word "previous" occurs in the wording for a question outside a start, so this also
    // checks which of the two texts was chosen.
    EXPECT_NE(view.shown.back().alert.details.find("previous StreamKey broadcast"), std::string::npos);
}

TEST_F(FailuresTest, FrameRateFailureMessagesFollowHeightAndDestination) {
    struct Case {
        int height;
        bool recordOnly;
        bool retry;
        std::string title, start;
    };
    // The four combinations of 4K or not and recording or streaming. Just one of them, a stream
    // below 4K, offers to resume.
    const std::vector<Case> cases = {
        {2160, true, false, "Recording Stopped", "Recording has stopped because an error occurred. The computer may not"},
        {1080, true, false, "Recording Stopped", "Recording has stopped because an error occurred. Please try again"},
        {2160, false, false, "Streaming Stopped", "Streaming stopped because an error occurred. The computer may not"},
        {1080, false, true, "Streaming Stopped", "Streaming stopped because an error occurred. Would you like"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + (c.recordOnly ? " record-only" : " stream"));
        const auto m = ViewController::framerateFailureMessage(c.height, c.recordOnly);
        EXPECT_EQ(m.retry, c.retry);
        EXPECT_EQ(m.title, c.title);
        // rfind() from position 0 can match at the very start or not at all, so this is a prefix
        // test.
        EXPECT_EQ(m.text.rfind(c.start, 0), 0u) << m.text;
    }
    // And on the controller: the 4K stream failure closes the socket and stops without a resume offer.
    startUp();
    goLive();
    engine.height = 2160;
    Error{"Engine", 2, "frame rate"}.post("FrameRateFail", center);
    // The handler reaches the main thread by way of the loop, and what it posts in turn needs
    // another round.
    loop.drain();
    loop.drain();
    EXPECT_EQ(engine.notes.count("forceClose"), 1);
    EXPECT_FALSE(controller->running());
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.buttons.size(), 1u) << "no resume offer";
}

// The encoder warnings name the computer the studio runs on.
TEST_F(FailuresTest, HardwareEncoderWarningsNameTheComputer) {
    startUp();
    const struct {
        const char* notification;
        std::string title, details;
    } cases[] = {
        {"NoHWMessage", "No Hardware Acceleration",
         "This computer does not have hardware accelerated video encoding capabilities. Halvo Vida may not be able "
         "to encode video fast enough to stream live."},
        {"BusyHWMessage", "Warning: Video Encoder Busy",
         "Another app is using the computer's hardware-accelerated video encoder. This may affect Halvo Vida's "
         "ability to stream. Quit any other apps that may be encoding video."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notification);
        // The sheets pile up over the cases, so each case is checked against the count before its
        // own notification.
        const std::size_t before = view.shown.size();
        center.post(c.notification);
        loop.drain();
        loop.drain();
        ASSERT_EQ(view.shown.size(), before + 1);
        EXPECT_EQ(view.shown.back().alert.title, c.title);
        EXPECT_EQ(view.shown.back().alert.details, c.details);
    }
}

TEST_F(FailuresTest, RecorderErrorsTakeTheUsersTexts) {
    struct Case {
        std::optional<Error> error;
        std::string text;
    };
    const std::string create =
        "Halvo Vida couldn't create a new recording file. Check to make sure the disk is available and that the movie "
        "folder is writeable.";
    // WriteFailed comes up with three different messages and gives three different texts, so there
    // the message decides. The errors with -3000, 513 and -11807 have an empty message and a
    // foreign domain, so there the code decides. The last two fall through to the unknown error.
    const std::vector<Case> cases = {
        {Error{kRecordingErrorDomain, int(RecordingErrorCode::CannotCreateFile), "could not make the folder"}, create},
        {Error{kRecordingErrorDomain, int(RecordingErrorCode::WriteFailed), "write: Permission denied"}, create},
        {Error{kRecordingErrorDomain, int(RecordingErrorCode::WriteFailed), "write: No space left on device"},
         "It looks like the disk has filled up."},
        {Error{"Other", -3000, ""}, create},
        {Error{"Other", 513, ""}, create},
        {Error{"Other", -11807, ""}, "It looks like the disk has filled up."},
        {Error{kRecordingErrorDomain, int(RecordingErrorCode::WriteFailed), "the encoder went away"},
         "the encoder went away"},
        {Error{"Other", 7, ""}, "An unknown error occurred creating the local video recording."},
        {std::nullopt, "An unknown error occurred creating the local video recording."},
    };
    for (const Case& c : cases) EXPECT_EQ(ViewController::recordingFailureText(c.error), c.text);
}

TEST_F(FailuresTest, ARecordingFailureEndsARecordOnlyRunButNotAStream) {
    for (bool recordOnly : {false, true}) {
        SCOPED_TRACE(recordOnly);
        startUp();
        if (recordOnly) {
            use(K::RecordOnly);
            controller->loginLogout(ViewController::Sender::MainButton);
            loop.drain();
        } else {
            goLive();
        }
        Error{kRecordingErrorDomain, int(RecordingErrorCode::CannotCreateFile), "no folder"}.post("RecordingFail",
                                                                                                  center);
        // A record-only run finishes its buffer asynchronously, so its end may come after the
        // message; the wait covers both. For a stream the message alone is enough.
        ASSERT_TRUE(pumpUntil([&] { return !titles().empty() && (!recordOnly || !controller->running()); }));
        EXPECT_EQ(titles().front(), "Error Making Local Recording");
        EXPECT_EQ(controller->running(), !recordOnly);
        // The second round starts afresh: the controller goes, and the fakes that outlive it are
        // put back by hand, or the first round's titles and streaming state would leak into the
        // next.
        controller.reset();
        engine.streamingNow = false;
        view.shown.clear();
        view.sheets.clear();
    }
}

TEST_F(FailuresTest, DiskSpaceTextsWithAndWithoutAVolumeName) {
    EXPECT_EQ(ViewController::diskSpaceTooLowText(std::string("Movies")),
              "Local recording has stopped because you are out of disk space on \"Movies\".");
    EXPECT_EQ(ViewController::diskSpaceTooLowText(std::nullopt),
              "Local recording has stopped because you are out of disk space.");
    // An empty folder is turned down before the storage is queried.
    EXPECT_EQ(ViewController::getVolumeName(""), std::nullopt);
    EXPECT_TRUE(ViewController::getVolumeName(dir.path().string()).has_value()) << "the temporary folder's volume";
}

TEST_F(FailuresTest, DiskSpaceLowStopsOnlyTheRecordingOfAStream) {
    startUp();
    goLive();
    center.post("HVDiskSpaceCheckerDiskTooLow");
    loop.drain();
    loop.drain();
    // The recording alone is stopped, by the engine's stopRecording; ending the run is reserved
    // for the record-only destination.
    EXPECT_EQ(engine.notes.count("stopRecording"), 1);
    EXPECT_TRUE(controller->running());
    ASSERT_EQ(titles(), std::vector<std::string>{"Local Recording Stopped"});
}

TEST_F(FailuresTest, QualityChangedTwiceShowsOneNoteUntilTheHDButtonIsUsed) {
    startUp();
    goLive();
    center.post("QualityChanged");
    // Posted before the loop runs, so both handlers are waiting together. The first sets the flag
    // and the second finds it set.
    center.post("QualityChanged");
    loop.drain();
    EXPECT_EQ(live.notes.count("notification:Stream Quality Updated"), 1);
    // Using the HD button clears the flag, so the next change of quality is announced again.
    controller->hdClicked();
    center.post("QualityChanged");
    loop.drain();
    EXPECT_EQ(live.notes.count("notification:Stream Quality Updated"), 2);
}

TEST_F(FailuresTest, AnAudioFailureTheBuiltInMicrophoneTakesOverStopsNothing) {
    for (bool fallsBack : {true, false}) {
        startUp();
        // Set after startUp(), as the previous round's reset() discarded the controller together
        // with its hook.
        controller->fallBackToBuiltinMic = [fallsBack] { return fallsBack; };
        goLive();
        center.post("AudioFailed");
        loop.drain();
        loop.drain();
        // Both expectations turn on the same value: with a fallback the stream runs and no message
        // shows, without one it has stopped and a message is up.
        EXPECT_EQ(controller->running(), fallsBack);
        EXPECT_EQ(titles().empty(), fallsBack);
        if (!fallsBack) {
            EXPECT_EQ(titles().front(), "Streaming Stopped");
        }
        controller.reset();
        engine.streamingNow = false;
        view.shown.clear();
        view.sheets.clear();
    }
}

TEST_F(FailuresTest, ASecondNetworkErrorOfADestinationShowsUnableToConnect) {
    startUp();
    LiveFakeDestination* d = use(K::StreamKey);
    controller->internetErrorHappened(true);
    loop.drain();
    EXPECT_TRUE(titles().empty()) << "the first error of a series shows nothing";
    // The first call left a reachability operation armed, and finding it is what makes this second
    // error visible.
    controller->internetErrorHappened(true);
    loop.drain();
    EXPECT_EQ(titles(), std::vector<std::string>{"Unable To Connect"});
    view.answerSheet(1);
    network.comeBack();
    loop.drain();
    // Two errors armed two waits, but the second replaced the first, so the network's return makes
    // the destination try again once and not twice.
    EXPECT_EQ(d->notes.count("tryStartingAgain"), 1);
}

TEST_F(FailuresTest, TheResumeQuestionWaitsForASheetAndARunningStream) {
    startUp();
    LiveFakeDestination* d = use(K::StreamKey);
    d->savedID = "B-2";
    view.sheets[AlertHost::MainWindow] = [](int, bool) {};
    controller->askAboutResuming(false, false);
    loop.drain();
    EXPECT_TRUE(titles().empty());
    view.sheets.clear();
    goLive();
    // Set again after going live, so that a saved ID is present and the running stream is what
    // holds the question back.
    d->savedID = "B-2";
    controller->askAboutResuming(false, false);
    loop.drain();
    EXPECT_TRUE(titles().empty());
}

}  // namespace
}  // namespace hv::test
