// Go Vida and End on the controller with a fake engine and fake destinations.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/LogLines.h"

namespace hv::test {
namespace {

using K = DestinationKind;
using Sender = ViewController::Sender;

class StreamingTest : public LiveControllerFixture {};

TEST_F(StreamingTest, StreamStartDictionariesSplitIntoServerAndKeyOrFail) {
    struct Case {
        Value dict;
        bool starts;
        std::string server, key;
    };
    const std::vector<Case> cases = {
        {{{"stream_url", "rtmp://a.example/app/KEY1"}}, true, "rtmp://a.example/app", "KEY1"},
        {{{"stream_url", "rtmp://a.example/app/KEY1"}, {"secure_stream_url", "rtmps://s.example:443/app2/KEY2"}},
         true,
         "rtmps://s.example:443/app2",
         "KEY2"},
        {{{"stream_url", "nowhere/nowhere"}}, true, "nowhere", "nowhere"},
        {{{"stream_url", "noslashatall"}}, false, "", ""},
        {{{"stream_url", "rtmp://a.example/app/"}}, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict.dump());
        startUp();
        use(K::StreamKey);
        controller->setStarting(true);
        view.shown.clear();
        engine.notes.clear();
        const int result = controller->startStreamWithDict(c.dict, false, false);
        loop.drain();
        EXPECT_EQ(result == 0, c.starts);
        if (c.starts) {
            EXPECT_EQ(engine.server, c.server);
            EXPECT_EQ(engine.streamKey, c.key);
        } else {
            EXPECT_EQ(engine.notes.count("startStream"), 0);
            ASSERT_EQ(titles(), std::vector<std::string>{"Unable To Start Streaming"});
            EXPECT_EQ(view.shown[0].alert.details, "An unknown error occurred.");
            EXPECT_EQ(fake(K::StreamKey)->notes.count("dismissLoginView:345"), 1);
        }
        controller->stop();
        loop.drain();
        controller.reset();
        engine.streamingNow = false;
    }
}

// Destinations answer from their network threads: the start they hand over
// runs on the main thread, where the streaming change reaches the windows.
TEST_F(StreamingTest, AStartAnsweredOnANetworkThreadRunsOnTheMainThread) {
    startUp();
    use(K::StreamKey);
    controller->setStarting(true);
    services.clear();
    int answer = -1;
    std::thread network([&] { answer = controller->startStreamWithDict({{"stream_url", "rtmp://a.example/app/KEY1"}}, false, false); });
    network.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(engine.notes.count("startStream"), 0) << "started on the network thread";
    loop.drain();
    EXPECT_EQ(engine.notes.count("startStream"), 1);
    EXPECT_EQ(engine.streamKey, "KEY1");
    EXPECT_EQ(services.count("beginStreamingActivity"), 1);
    EXPECT_TRUE(services.callsOffThread(std::this_thread::get_id()).empty());
    EXPECT_EQ(view.offThreadCalls, 0);
    controller->stop();
    loop.drain();
}

TEST_F(StreamingTest, ARefusedDictionaryIsLoggedWithoutItsKeyOrPassword) {
    LogLines log;
    startUp();
    use(K::StreamKey);
    controller->setStarting(true);
    controller->startStreamWithDict({{"stream_url", "rtmp://a.example/app/"}, {"loginPass", "me::Pa55word"}}, false,
                                    false);
    controller->startStreamWithDict({{"stream_url", "SecretKeyNoSlash"}}, false, false);
    loop.drain();
    EXPECT_TRUE(log.contains("dict was"));
    for (const std::string& line : log.messages()) {
        EXPECT_EQ(line.find("Pa55word"), std::string::npos) << line;
        EXPECT_EQ(line.find("SecretKeyNoSlash"), std::string::npos) << line;
    }
}

TEST_F(StreamingTest, ScheduledStartTimesDecideBetweenRefusalEarlyQuestionAndStart) {
    struct Case {
        double secondsAway;
        std::string title;  // empty: starts at once
        std::string early;
    };
    const std::vector<Case> cases = {
        {1201, "It's Not Time Yet", ""},
        {1200, "Go Vida Early?", "(20 minutes early)"},
        {90, "Go Vida Early?", "(1 minute early)"},
        {30, "Go Vida Early?", "(30 seconds early)"},
        {4, "", ""},
        {-60, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAway);
        startUp();
        LiveFakeDestination* d = use(K::StreamKey);
        controller->streamKeyAddressSource = [] {
            return std::optional<ViewController::StreamKeyAddress>({"rtmp://h/app/k", std::nullopt});
        };
        d->scheduled = true;
        d->setVidaStartTime(clock + c.secondsAway);
        view.shown.clear();
        engine.notes.clear();
        controller->loginLogout(Sender::MainButton);
        loop.drain();
        if (c.title.empty()) {
            EXPECT_EQ(engine.notes.count("startStream"), 1);
            EXPECT_EQ(d->vidaStartTime(), clock);
            EXPECT_TRUE(controller->earlyStart());
        } else {
            ASSERT_EQ(titles(), std::vector<std::string>{c.title});
            EXPECT_EQ(engine.notes.count("startStream"), 0);
            if (!c.early.empty()) {
                EXPECT_NE(view.shown[0].alert.details.find(c.early), std::string::npos);
            }
        }
        controller->stop();
        loop.drain();
        controller.reset();
        engine.streamingNow = false;
        view.sheets.clear();
    }
}

// The main button's face while a scheduled broadcast is picked: the time
// left, grey until 20 minutes before the start, then blue, and at the start
// "Click To Go Vida", pulsing; the tool tip tells when it is scheduled for.
TEST_F(StreamingTest, TheScheduledCountdownFollowsTheStartTime) {
    startUp();
    LiveFakeDestination* d = use(K::StreamKey);
    EXPECT_FALSE(controller->scheduledTitle()) << "no scheduled broadcast, no countdown";
    struct Case {
        double secondsAway;
        std::string title;
        GoVidaColor colour;
        bool pulse;
    };
    const std::vector<Case> cases = {
        {90000, "In 1 Day", GoVidaColor::Gray, false},      {3600, "1:00:00", GoVidaColor::Gray, false},
        {1201, "20:01", GoVidaColor::Gray, false},          {1200, "20:00", GoVidaColor::Blue, false},
        {0.5, "Click To Go Vida", GoVidaColor::Blue, true}, {-30, "Click To Go Vida", GoVidaColor::Blue, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAway);
        d->setVidaStartTime(clock + c.secondsAway);
        const std::optional<CountdownFace> face = controller->scheduledTitle();
        ASSERT_TRUE(face);
        EXPECT_EQ(*face,
                  (CountdownFace{true, c.title, c.pulse, c.colour,
                                 "Vida scheduled for " + ViewController::longDateShortTime(clock + c.secondsAway)}));
    }
}

TEST_F(StreamingTest, GoVidaEarlyNowStartsAndMovesTheStartTime) {
    startUp();
    LiveFakeDestination* d = use(K::StreamKey);
    controller->streamKeyAddressSource = [] {
        return std::optional<ViewController::StreamKeyAddress>({"rtmp://h/app/k", std::nullopt});
    };
    d->scheduled = true;
    d->setVidaStartTime(clock + 600);
    controller->loginLogout(Sender::MainButton);
    loop.drain();
    view.answerSheet(1);
    loop.drain();
    EXPECT_EQ(engine.notes.count("startStream"), 1);
    EXPECT_EQ(d->vidaStartTime(), clock);
    EXPECT_TRUE(controller->earlyStart());
}

TEST_F(StreamingTest, TheMainButtonEndsOnItsSecondPressWithFadeAndWait) {
    startUp();
    goLive();
    LiveFakeDestination* d = fake(K::StreamKey);
    d->waitAtEnd = 7;
    ASSERT_TRUE(controller->running());
    controller->loginLogout(Sender::MainButton);
    loop.drain();
    EXPECT_EQ(view.model.mainTitle, "End Broadcast");
    EXPECT_TRUE(view.model.cancelEndVisible);
    EXPECT_EQ(engine.notes.count("fadeOut"), 0) << "the first press only arms the end";

    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(pumpUntil([&] { return !controller->running() && !controller->stoppingFlag(); }));
    EXPECT_EQ(engine.notes.count("fadeOut"), 1);
    EXPECT_FLOAT_EQ(engine.waitSeconds, 7.0f);
    EXPECT_EQ(engine.notes.count("stop:drain"), 1);
    EXPECT_EQ(d->notes.count("updateVideo:end"), 1);
    EXPECT_EQ(view.model.mainTitle, "Go Vida");
}

TEST_F(StreamingTest, OneEndEndsAtOnceFromTheRemoteOrWhilePreviewing) {
    for (bool previewing : {false, true}) {
        SCOPED_TRACE(previewing);
        startUp();
        goLive();
        LiveFakeDestination* d = fake(K::StreamKey);
        d->previewing = previewing;
        d->waitAtEnd = 7;
        // "ClickButton" has no sender; while previewing the main button acts at once.
        controller->loginLogout(previewing ? Sender::MainButton : Sender::Other);
        ASSERT_TRUE(pumpUntil([&] { return !controller->running() && !controller->stoppingFlag(); }));
        EXPECT_EQ(engine.notes.count("fadeOut"), 1);
        EXPECT_FLOAT_EQ(engine.waitSeconds, previewing ? 0.0f : 7.0f);
        EXPECT_FLOAT_EQ(engine.fadeSeconds, previewing ? 0.0f : 0.5f);
        controller.reset();
        engine.notes.clear();
    }
}

// While the broadcast moves to testing an End waits; it goes on when the move ends.
TEST_F(StreamingTest, AnEndDuringAMoveToTestingStopsWhenTheMoveEnds) {
    for (bool previewing : {false, true}) {
        SCOPED_TRACE(previewing);
        startUp();
        goLive();
        LiveFakeDestination* d = fake(K::StreamKey);
        d->previewing = previewing;
        controller->setWaitingForYouTube(true);
        controller->loginLogout(previewing ? Sender::MainButton : Sender::Other);
        loop.advance(2.0);
        EXPECT_TRUE(controller->running());
        EXPECT_TRUE(controller->stopAfterWaitingForYouTube());
        EXPECT_EQ(engine.notes.count("fadeOut") + engine.notes.count("stop:drain"), 0);
        controller->setWaitingForYouTube(false);
        ASSERT_TRUE(pumpUntil([&] { return !controller->running() && !controller->stoppingFlag(); }));
        EXPECT_FALSE(controller->stopAfterWaitingForYouTube());
        controller.reset();
        engine.notes.clear();
    }
}

TEST_F(StreamingTest, ACancelledStartReturnsOneWithoutTouchingTheEngine) {
    startUp();
    use(K::StreamKey);
    controller->setStarting(false);
    EXPECT_EQ(controller->startStream("rtmp://h/app", "k", std::nullopt, true, false), 1);
    EXPECT_TRUE(engine.notes.calls().empty());
}

TEST_F(StreamingTest, AStopThatNeverDrainsIsForcedAfterTheWait) {
    startUp();
    goLive();
    engine.neverDrains = true;
    controller->stopFinishingBufferWithAsyncCompletionHandler([](bool) {});
    ASSERT_TRUE(pumpUntil([&] { return engine.notes.count("stop:now") == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return !controller->streaming(); }));
    EXPECT_DOUBLE_EQ(engine.waitedSeconds, 15.0);
    const auto calls = engine.notes.calls();
    const auto drain = std::find(calls.begin(), calls.end(), "stop:drain");
    const auto forced = std::find(calls.begin(), calls.end(), "stop:now");
    EXPECT_LT(drain, forced);
}

TEST_F(StreamingTest, RecordOnlyStartsTheEngineNowhereAndRecords) {
    startUp();
    use(K::RecordOnly);
    controller->loginLogout(Sender::MainButton);
    loop.drain();
    EXPECT_EQ(engine.server, "nowhere");
    EXPECT_EQ(engine.streamKey, "nowhere");
    EXPECT_EQ(engine.notes.count("startRecording"), 1);
    EXPECT_EQ(live.notes.count("startLevelsThread"), 1);
    EXPECT_TRUE(controller->counterTimerRunning());
}

TEST_F(StreamingTest, RecordingStartsWithTheStreamOnlyWhenWantedAndNotInPreview) {
    struct Case {
        bool recordIt, previewing;
        int recordings;
    };
    for (const Case& c : std::vector<Case>{{false, false, 0}, {true, false, 1}, {true, true, 0}}) {
        startUp();
        engine.recordItOn = c.recordIt;
        use(K::StreamKey)->previewing = c.previewing;
        goLive();
        EXPECT_EQ(engine.notes.count("startRecording"), c.recordings);
        if (c.previewing) {
            loop.advance(1.0);
            EXPECT_EQ(fake(K::StreamKey)->notes.count("transitionToTesting"), 1);
        }
        controller.reset();
        engine.notes.clear();
        engine.streamingNow = false;
    }
}

TEST_F(StreamingTest, AFailedStartStopsAndTellsWhy) {
    startUp();
    engine.startResult = 3;
    goLive();
    EXPECT_FALSE(controller->running());
    EXPECT_FALSE(controller->starting());
    EXPECT_EQ(titles(), std::vector<std::string>{"Unable To Start Streaming"});
    EXPECT_GE(fake(K::StreamKey)->clears, 1);
}

TEST_F(StreamingTest, WithoutAStreamKeyTheStartIsRefused) {
    startUp();
    use(K::StreamKey);
    controller->streamKeyAddressSource = [] { return std::optional<ViewController::StreamKeyAddress>(); };
    controller->loginLogout(Sender::MainButton);
    loop.drain();
    EXPECT_EQ(titles(), std::vector<std::string>{"Unable to Use Stream Key"});
    EXPECT_EQ(engine.notes.count("startStream"), 0);
}

TEST_F(StreamingTest, TheEndMessageFollowsTheDestination) {
    struct Case {
        ViewController::EndMessageInput in;
        std::string headline;
        bool post, recording;
    };
    ViewController::EndMessageInput recordOnly;
    recordOnly.recordOnly = true;
    ViewController::EndMessageInput platform;
    platform.hasDelete = true;
    platform.streamNameForEndMessage = "YourPage";
    ViewController::EndMessageInput streamKey = platform;
    streamKey.streamKey = true;
    streamKey.recordIt = true;
    for (const Case& c : std::vector<Case>{{recordOnly, "The recording has ended.", false, true},
                                           {platform, "The live broadcast has ended.", true, false},
                                           {streamKey, "The live broadcast has ended.", false, true}}) {
        const EndMessage m = ViewController::endMessageFor(c.in);
        EXPECT_EQ(m.headline, c.headline);
        EXPECT_EQ(m.showPost, c.post);
        EXPECT_EQ(m.showRecording, c.recording);
        if (c.post) {
            EXPECT_EQ(m.text, "The video is now a post on YourPage.");
        }
    }
}

TEST_F(StreamingTest, TheCounterStopsItselfOnTheFirstTickAfterTheStop) {
    startUp();
    goLive();
    loop.advance(1.0);
    EXPECT_TRUE(controller->counterTimerRunning());
    controller->stop();
    loop.advance(0.6);
    EXPECT_FALSE(controller->counterTimerRunning());
}

TEST_F(StreamingTest, ASheetOnTheMainWindowBlocksTheButton) {
    startUp();
    use(K::StreamKey);
    view.sheets[AlertHost::MainWindow] = [](int, bool) {};
    controller->loginLogout(Sender::MainButton);
    loop.drain();
    EXPECT_FALSE(controller->starting());
    EXPECT_TRUE(engine.notes.calls().empty());
}

TEST_F(StreamingTest, TheCommentPollingThreadAsksTheDestinationOnlyWhileRunningAndStops) {
    startUp();
    LiveFakeDestination* d = use(K::StreamKey);
    d->pollSeconds = 0.001f;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(d->polls, 0) << "nothing runs yet";
    goLive();
    ASSERT_TRUE(waitUntil([&] { return d->polls >= 2; }));
    controller->stopCommentPolling();
    const int after = d->polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(d->polls, after);
}

}  // namespace
}  // namespace hv::test
