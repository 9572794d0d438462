// End to end: the main window controller with the real output engine, audio
// engine and program recorder goes live to a private nginx through the custom
// stream-key path, ends with the drain, survives a cut connection by a
// seamless reconnection, and decides with a connectivity test and
// reachability pointed at a local HTTP server. nginx's recording is read with
// ffprobe and decoded with ffmpeg; so is the local movie.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/controller/AppDelegate.h"
#include "app/controller/RTMPEngineLive.h"
#include "engine/destination/HVStreamKeyWindowController.h"
#include "foundation/Keystash.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/E2ERecordingStudio.h"
#include "tests/support/FrameCounterPictures.h"
#include "tests/support/LivePeers.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/StreamingRecording.h"

namespace hv::test {
namespace {

using K = DestinationKind;
using Sender = ViewController::Sender;

constexpr const char* kPassword = "Pa55wordNeverLogged";

// Opening files plays no part in quitting.
class NoFileImport : public AppFileImport {
public:
    void importSceneBundle(const std::string&) override {}
    bool probablyOverlay(const std::string&) override { return false; }
    void addMovieOverlay(const std::string&) override {}
    void playMovieFile(const std::string&) override {}
    void addOverlay(const std::string&) override {}
    std::optional<std::string> addSound(const std::string&) override { return std::nullopt; }
    void showSounds() override {}
    void maybeShowSoundWarning(const std::string&) override {}
};

class LiveEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { destinationQtApp(); }

    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
        ASSERT_TRUE(nginx.start()) << "nginx did not start";
        ASSERT_TRUE(http.start());
        studio.countFrames = true;
        ASSERT_EQ(
            studio.startWithRecorder(*peerVariable("HV_TEST_PULSE_SERVER"), *peerVariable("HV_TEST_PULSE_SINK"), true),
            "");
        UserDefaults& defaults = *studio.defaults;
        defaults.setString(kTestURLKey, http.url());
        defaults.setString(kHostKey, http.host());
        // The stream key and the login live in the keychain, the URL in the recents.
        Keystash::setBackend(keychain);
        defaults.setObject("STREAM_URLS", Value::array({nginx.url()}));
        Keystash::setPassword(key, Keystash::kStreamKeyService, nginx.url());
        Keystash::setPassword(std::string("studio::") + kPassword, Keystash::kStreamKeyPasswordService, nginx.url());
        sheet = std::make_unique<HVStreamKeyWindowController>(nullptr, defaults);

        engine = std::make_unique<RTMPEngineLive>(*studio.engine);
        network = std::make_unique<QtLiveNetwork>(defaults, 0.2);
        services = std::make_unique<LiveFakeServices>(defaults);
        ViewController::Environment env;
        env.defaults = &defaults;
        env.services = services.get();
        env.view = &view;
        env.engine = engine.get();
        env.network = network.get();
        env.live = &live;
        env.session = &session;
        controller = std::make_unique<ViewController>(env);
        controller->streamKeyAddressSource = [this] {
            std::optional<std::string> url = sheet->fullPathForURL();
            if (!url) return std::optional<ViewController::StreamKeyAddress>();
            return std::optional<ViewController::StreamKeyAddress>({*url, sheet->loginPass()});
        };
        controller->viewDidLoad();
        controller->viewWillAppear();
        pump(0.3);
        controller->setCurrentDestination(K::StreamKey);
    }

    void TearDown() override {
        if (controller) {
            if (controller->running()) {
                controller->stop();
                pump(0.5);
            }
            controller.reset();
        }
        DispatchQueue::drainMainQueue();
        Keystash::setBackend(nullptr);
    }

    // Runs the main queue for `seconds`, or until `until` holds; answers `until`.
    bool pump(double seconds, const std::function<bool()>& until = nullptr) {
        DispatchQueue::runMainQueueFor(seconds, until);
        return until ? until() : true;
    }
    bool pumpUntil(const std::function<bool()>& until) { return pump(kGenerousSeconds * 2, until); }
    bool stopped() { return !controller->running() && !controller->stoppingFlag() && !controller->streaming(); }
    // Runs the main queue for `seconds`, and on until the engine sends:
    // nothing reaches the movie before the first frame leaves the encoder,
    // which a busy machine may take seconds longer to reach.
    bool pumpWhileSending(double seconds) {
        pump(seconds);
        return pumpUntil([&] { return studio.engine->totalDurPlayedOut() > 0; });
    }
    int logged(LogLines& log, const std::string& part) {
        int count = 0;
        for (const std::string& line : log.messages())
            if (line.find(part) != std::string::npos) ++count;
        return count;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> all;
        for (const auto& shown : view.shown) all.push_back(shown.alert.title);
        return all;
    }
    bool shown(const std::string& title) {
        auto all = titles();
        return std::find(all.begin(), all.end(), title) != all.end();
    }
    // The finished movies in the recordings folder.
    std::vector<std::filesystem::path> movies() {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(studio.recordings))
            if (entry.path().extension() == ".mov") found.push_back(entry.path());
        return found;
    }
    void expectNoSecretIn(LogLines& log) {
        for (const std::string& line : log.messages()) {
            EXPECT_EQ(line.find(key), std::string::npos) << "the stream key reached the log: " << line;
            EXPECT_EQ(line.find(kPassword), std::string::npos) << "the password reached the log: " << line;
        }
    }
    // nginx recorded the one publish of the key, playable, for about `seconds`.
    void expectNginxRecordingOf(double seconds) {
        const auto recorded = nginx.recordings(key);
        ASSERT_EQ(recorded.size(), 1u);
        ASSERT_TRUE(waitForStreamingFile(recorded[0], 20));
        EXPECT_TRUE(expectPlayableRecording(recorded[0], seconds, 2.0, 0.5));
    }
    void expectOneMovieOf(double seconds) {
        studio.recorder->waitUntilFinished();
        const auto found = movies();
        ASSERT_EQ(found.size(), 1u) << "one movie for the whole run";
        EXPECT_TRUE(studio.inProgressEntries().empty()) << "the movie is finished, not left in the working folder";
        const Value probe = probeMedia(found[0]);
        ASSERT_NE(probeStreamOfType(probe, "video"), nullptr);
        ASSERT_NE(probeStreamOfType(probe, "audio"), nullptr);
        EXPECT_NEAR(probeNumber(probe["format"]["duration"]), seconds, 3.0);
        EXPECT_EQ(decodeErrors(found[0]), "");
        expectRisingDecodeTimes(found[0]);
        keepArtifact(found[0]);
    }
    // In each track the decode times only rise, and ffmpeg warns of none.
    static void expectRisingDecodeTimes(const std::filesystem::path& movie) {
        std::string error;
        const auto recording = readStreamingRecording(movie, &error);
        ASSERT_TRUE(recording) << error;
        for (const char kind : {'V', 'A'}) {
            int backwards = 0;
            const StreamingPacket* previous = nullptr;
            for (const StreamingPacket& p : recording->packets) {
                if (p.kind != kind) continue;
                if (previous && p.dts <= previous->dts) ++backwards;
                previous = &p;
            }
            EXPECT_EQ(backwards, 0) << kind << " packets whose decode time does not rise";
        }
        const ProcessResult decoded = runTool({"ffmpeg", "-v", "warning", "-i", movie.string(), "-f", "null", "-"}, 120);
        EXPECT_EQ(decoded.standardError.find("dts"), std::string::npos) << decoded.standardError;
    }

    const std::string key = uniqueKey("LiveKey");
    PrivateNginx nginx;
    TinyHttpServer http;
    E2ERecordingStudio studio;
    std::shared_ptr<MemoryPasswordStore> keychain = std::make_shared<MemoryPasswordStore>();
    std::unique_ptr<HVStreamKeyWindowController> sheet;
    std::unique_ptr<RTMPEngineLive> engine;
    std::unique_ptr<QtLiveNetwork> network;
    std::unique_ptr<LiveFakeServices> services;
    AppFakeView view;
    RecordingLiveServices live;
    RecordingSessionServices session;
    std::unique_ptr<ViewController> controller;
};

TEST_F(LiveEndToEnd, GoVidaStreamsAndTheSecondEndStopsWithTheDrain) {
    LogLines log;
    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(controller->running()) << testing::PrintToString(titles());
    pump(12.0);
    const double streamed = RTMPEngine::timeElapsed();

    controller->loginLogout(Sender::MainButton);
    pump(0.2);
    EXPECT_EQ(view.model.mainTitle, "End Broadcast");
    EXPECT_TRUE(view.model.cancelEndVisible);
    EXPECT_TRUE(controller->running()) << "the first press only arms the end";

    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
    pump(0.6);
    EXPECT_EQ(view.model.mainTitle, "Go Vida");
    ASSERT_EQ(live.endMessages.size(), 1u);
    EXPECT_EQ(live.endMessages[0].headline, "The live broadcast has ended.");
    EXPECT_EQ(logged(log, "rtmpEngine did not finish stopping stream"), 0);

    expectNginxRecordingOf(streamed + 1.0);
    expectOneMovieOf(streamed + 1.0);
    expectNoSecretIn(log);
}

// How far the last picture of a recording lies from the one expected, in
// pictures (numbers wrap after the counter's bits).
int counterDistance(int got, int expected) {
    const int wrap = 1 << kFrameCounterBits;
    return ((got - expected) % wrap + wrap + wrap / 2) % wrap - wrap / 2;
}

// How many pictures the last one kept may lie from the one shown at the
// cut-off. A render tick is kept when its render ends before the cut-off, and
// its picture is the one the camera showed when it began: up to two of the
// renderer's steps (its longest in the last second) before the cut-off. That
// is two pictures while the renderer keeps the camera's rate; a busy machine
// running a sanitizer renders fewer, longer steps. Frames lost at the end
// (the encoder's tail, dozens of them) lie far beyond either.
int picturesAllowedBeforeTheCutOff(const StreamingRecording& recording) {
    std::vector<double> times;
    for (const StreamingPacket& p : recording.packets)
        if (p.kind == 'V') times.push_back(p.pts);
    std::sort(times.begin(), times.end());
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] >= times.back() - 1.0) longest = std::max(longest, times[i] - times[i - 1]);
    constexpr double kCameraStep = 0.033;  // StreamingStudio's mover puts up a number every 33 ms
    return std::max(2, int(std::lround(2 * longest / kCameraStep)));
}

// What a recording holds of a run's end: its last picture is the one the
// camera showed at the stop's cut-off (one second after the stop was asked
// for), and its sound runs to the end of its pictures: one frame period of
// the stream's rate after its last picture began, however slowly the renderer
// went (a sanitizer's renderer makes a few frames a second, and the steps
// between them say nothing of the last frame's length).
void expectEndsAtTheCutOff(const std::filesystem::path& file, int expectedCounter, int fps) {
    SCOPED_TRACE(file.string());
    keepArtifact(file);
    std::string error;
    const auto recording = readStreamingRecording(file, &error);
    ASSERT_TRUE(recording) << error;
    const std::vector<int> counters = frameCountersIn(file);
    ASSERT_FALSE(counters.empty()) << "no picture decoded";
    const int allowed = picturesAllowedBeforeTheCutOff(*recording);
    EXPECT_LE(std::abs(counterDistance(counters.back(), expectedCounter)), allowed)
        << "last picture " << counters.back() << ", shown at the cut-off " << expectedCounter << ", " << allowed
        << " allowed";
    EXPECT_EQ(recording->decodeErrors, "");
    double lastPicture = 0;
    for (const StreamingPacket& p : recording->packets)
        if (p.kind == 'V') lastPicture = std::max(lastPicture, p.pts);
    EXPECT_NEAR(recording->end('A'), lastPicture + 1.0 / fps, 0.05) << "the sound ends with the pictures";
}

// End (and a record-only run's Finish) keeps everything rendered up to the
// cut-off: the frames and the sound the encoders still held when the drain
// began reach nginx and the movie.
TEST_F(LiveEndToEnd, EndKeepsEveryFrameAndTheSoundUpToTheCutOff) {
    struct Case {
        const char* name;
        K destination;
    };
    // Without the fade the numbers stay readable to the end.
    studio.defaults->setBool("FADE_OUT", false);
    for (const Case& c : {Case{"stream and record", K::StreamKey}, Case{"record only", K::RecordOnly}}) {
        SCOPED_TRACE(c.name);
        const auto before = movies();
        controller->setCurrentDestination(c.destination);
        controller->loginLogout(Sender::MainButton);
        ASSERT_TRUE(controller->running());
        ASSERT_TRUE(pumpWhileSending(10.0));
        controller->loginLogout(Sender::MainButton);  // arms the end
        pump(0.2);
        controller->loginLogout(Sender::MainButton);
        ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
        const int expected = studio.counterShownBy(double(studio.engine->stopAtMillis()) / 1000.0);
        ASSERT_GE(expected, 0);

        studio.recorder->waitUntilFinished();
        std::vector<std::filesystem::path> made;
        for (const auto& movie : movies())
            if (std::find(before.begin(), before.end(), movie) == before.end()) made.push_back(movie);
        ASSERT_EQ(made.size(), 1u);
        expectEndsAtTheCutOff(made[0], expected, studio.engine->fps());
        if (c.destination == K::StreamKey) {
            const auto recorded = nginx.recordings(key);
            ASSERT_EQ(recorded.size(), 1u);
            ASSERT_TRUE(waitForStreamingFile(recorded[0], 20));
            expectEndsAtTheCutOff(recorded[0], expected, studio.engine->fps());
        }
    }
}

// Quit while live, answered "Quit": the broadcast ends as End ends it (the
// engine drains), nginx's recording and the local movie are whole, and the
// quit is answered once, after the stop.
TEST_F(LiveEndToEnd, QuitWhileLiveEndsTheBroadcastAndFinishesTheMovie) {
    LogLines log;
    NoFileImport files;
    AppDelegate delegate(*controller, view, files);
    std::vector<bool> replies;
    delegate.replyToApplicationShouldTerminate = [&](bool quit) { replies.push_back(quit); };
    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(controller->running());
    pump(8.0);
    const double streamed = RTMPEngine::timeElapsed();

    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::Later);
    ASSERT_TRUE(shown("Vida Broadcast In Progress"));
    view.answerSheet(1);
    ASSERT_TRUE(pumpUntil([&] { return !replies.empty(); }));
    pump(1.0);
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_TRUE(stopped());
    EXPECT_EQ(logged(log, "stopFinishingBufferWithAsyncCompletionHandler"), 1);
    EXPECT_EQ(logged(log, "rtmpEngine did not finish stopping stream"), 0);

    expectNginxRecordingOf(streamed + 1.0);
    // As the application does on its way out: the movie's finishing is waited for.
    expectOneMovieOf(streamed + 1.0);
    expectNoSecretIn(log);
}

TEST_F(LiveEndToEnd, ACutConnectionTwentySecondsInReconnectsSeamlesslyOnce) {
    LogLines log;
    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(controller->running());
    ASSERT_TRUE(pump(40.0, [] { return RTMPEngine::timeElapsed() >= 20.0; }));
    nginx.kill();
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(pumpUntil([&] { return nginx.publishes(key) == 2 && !controller->starting(); }))
        << testing::PrintToString(titles());
    EXPECT_TRUE(controller->running());
    EXPECT_EQ(controller->retriesAfterRTMPFailure(), 0);
    pump(5.0);
    // The stream time goes on across the reconnection.
    const double streamed = RTMPEngine::timeElapsedDontStart();
    controller->loginLogout(Sender::Other);
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));

    EXPECT_EQ(logged(log, "Going to try seamless reconnect after a disconnect. try 0"), 1);
    EXPECT_EQ(logged(log, "Going to try seamless reconnect"), 1);
    EXPECT_EQ(nginx.publishes(key), 2) << "nginx saw the same key published again";
    EXPECT_FALSE(shown("Streaming Error"));
    expectOneMovieOf(streamed + 1.0);
    expectNoSecretIn(log);
}

TEST_F(LiveEndToEnd, ACutConnectionTenSecondsInStopsWithTheRetrySheet) {
    LogLines log;
    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(controller->running());
    ASSERT_TRUE(pump(30.0, [] { return RTMPEngine::timeElapsed() >= 10.0; }));
    nginx.kill();
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(pumpUntil([&] { return shown("Streaming Error"); }));
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
    EXPECT_EQ(logged(log, "Going to try seamless reconnect"), 0);
    EXPECT_EQ(nginx.publishes(key), 1);
    EXPECT_EQ(view.shown.back().alert.buttons, (std::vector<std::string>{"Resume", "Cancel"}));
    expectNoSecretIn(log);
}

TEST_F(LiveEndToEnd, WithoutConnectivityTheStreamStopsAndTheReturnOffersToResume) {
    // The stream-key choice with a destination double holding a saved broadcast.
    LiveFakeDestination* d = services->live[K::StreamKey];
    ASSERT_NE(d, nullptr);
    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(controller->running());
    pump(3.0);
    d->savedID = "B-1";
    http.stop();
    nginx.kill();
    ASSERT_TRUE(pumpUntil([&] { return shown("Streaming Stopped"); }));
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
    EXPECT_TRUE(controller->reachableOperation2Armed());
    view.answerSheet(1);  // the user dismisses the message
    const int checks = d->notes.count("checkLives");

    ASSERT_TRUE(http.start());
    ASSERT_TRUE(pumpUntil([&] { return shown("Resume Current Broadcast?"); }));
    EXPECT_GT(d->notes.count("checkLives"), checks);
    EXPECT_EQ(view.shown.back().alert.buttons, (std::vector<std::string>{"Resume", "Cancel"}));
}

TEST_F(LiveEndToEnd, RecordOnlyRecordsAMovieAndConnectsNowhere) {
    controller->setCurrentDestination(K::RecordOnly);
    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(controller->running());
    ASSERT_TRUE(pumpWhileSending(5.0));
    const double recorded = RTMPEngine::timeElapsed();
    controller->loginLogout(Sender::Other);
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
    expectOneMovieOf(recorded + 1.0);
    EXPECT_EQ(nginx.publishes(key), 0);
    ASSERT_EQ(live.endMessages.size(), 1u);
    EXPECT_EQ(live.endMessages[0].headline, "The recording has ended.");
}

// A destination hands three comments over on its own thread while recording;
// the caption file beside the finished movie is the golden one.
TEST_F(LiveEndToEnd, CommentsDuringARecordedRunBecomeTheCaptionFileBesideTheMovie) {
    controller->setCurrentDestination(K::RecordOnly);
    controller->loginLogout(Sender::MainButton);
    ASSERT_TRUE(controller->running());
    const auto start = *CaptionFile::parseCreatedTime("2026-03-01T20:00:00Z");
    controller->setMovieStartTime(start);
    std::thread destination([&] {
        controller->addCommentToSRT({{"message", "Hello from the chat <3"}, {"from", {{"name", "Ann"}}}});
        controller->addCommentToSRT({{"message", "who am I?"}});
        controller->addCommentToSRT({{"message", "Made a minute in"},
                                     {"from", {{"name", "Bo <b>"}}},
                                     {"created_time", "2026-03-01T20:01:05+00:00"}});
    });
    destination.join();
    ASSERT_TRUE(pumpWhileSending(3.0));
    controller->loginLogout(Sender::Other);
    ASSERT_TRUE(pumpUntil([&] { return stopped(); }));
    studio.recorder->waitUntilFinished();
    const auto found = movies();
    ASSERT_EQ(found.size(), 1u);
    std::filesystem::path captions = found[0];
    captions.replace_extension("srt");
    ASSERT_TRUE(std::filesystem::exists(captions)) << captions;
    keepArtifact(captions);
    EXPECT_EQ(readFileText(captions), readFileText(std::filesystem::path(HV_TEST_FIXTURES) / "ThreeComments.srt"));
}

}  // namespace
}  // namespace hv::test
