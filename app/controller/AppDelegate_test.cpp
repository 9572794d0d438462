#include "tests/support/LiveFakes.h"

#include "app/controller/AppDelegate.h"

#include <gtest/gtest.h>

#include "tests/support/AppControllerFixture.h"

namespace hv::test {
namespace {

class RecordingFileImport : public AppFileImport {
public:
    void importSceneBundle(const std::string& p) override { calls.push_back("scene:" + p); }
    bool probablyOverlay(const std::string& p) override { return p.find("overlay") != std::string::npos; }
    void addMovieOverlay(const std::string& p) override { calls.push_back("movieOverlay:" + p); }
    void playMovieFile(const std::string& p) override { calls.push_back("play:" + p); }
    void addOverlay(const std::string& p) override { calls.push_back("overlay:" + p); }
    std::optional<std::string> addSound(const std::string& p) override {
        calls.push_back("sound:" + p);
        return soundAccepted ? std::optional<std::string>("S1") : std::nullopt;
    }
    void showSounds() override { calls.push_back("showSounds"); }
    void maybeShowSoundWarning(const std::string& uuid) override { calls.push_back("warn:" + uuid); }
    std::vector<std::string> calls;
    bool soundAccepted = true;
};

class AppDelegateTest : public AppControllerFixture {
protected:
    void SetUp() override {
        startUp();
        delegate = std::make_unique<AppDelegate>(*controller, view, files);
        delegate->replyToApplicationShouldTerminate = [this](bool quit) { replies.push_back(quit); };
        view.shown.clear();
        services.clear();
    }
    RecordingFileImport files;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<bool> replies;
};

TEST_F(AppDelegateTest, OpenedFilesGoWhereTheirKindBelongs) {
    const std::tuple<const char*, bool, std::vector<std::string>> cases[] = {
        {"/s/Show.HALVOLIVE", true, {"scene:/s/Show.HALVOLIVE"}},
        {"/m/Clip.MOV", true, {"play:/m/Clip.MOV"}},
        {"/m/overlay.mp4", true, {"movieOverlay:/m/overlay.mp4"}},
        {"/m/clip.avi", false, {}},
        {"/i/logo.PNG", true, {"overlay:/i/logo.PNG"}},
        {"/i/page.pdf", true, {"overlay:/i/page.pdf"}},
        {"/a/ding.wav", true, {"sound:/a/ding.wav", "showSounds", "warn:S1"}},
        {"/a/readme.txt", false, {}},
        {"/a/noextension", false, {}},
    };
    for (const auto& [path, answer, calls] : cases) {
        files.calls.clear();
        EXPECT_EQ(delegate->openFile(path), answer) << path;
        EXPECT_EQ(files.calls, calls) << path;
    }
    files.soundAccepted = false;
    files.calls.clear();
    EXPECT_TRUE(delegate->openFile("/a/ding.mp3"));
    EXPECT_EQ(files.calls, std::vector<std::string>{"sound:/a/ding.mp3"});
}

TEST_F(AppDelegateTest, AcceptedFormatLists) {
    EXPECT_EQ(AppDelegate::acceptedImageFormats(),
              (std::vector<std::string>{"jpg", "png", "gif", "jpeg", "tif", "tiff", "heic", "pdf"}));
    EXPECT_TRUE(AppDelegate::acceptedMovieOverlaysFormat("avi"));
    EXPECT_FALSE(AppDelegate::acceptedVideoFormat("avi"));
    EXPECT_FALSE(AppDelegate::acceptedVideoFormat("MOV"));  // callers lower-case
    EXPECT_TRUE(AppDelegate::acceptedSoundFormat("mov"));
}

// Quitting on the controller with the fake engine: what runs ends as End ends
// it, through the buffered stop, and the quit is answered once, after it.
class QuitTest : public LiveControllerFixture {
protected:
    void SetUp() override {
        startUp();
        delegate = std::make_unique<AppDelegate>(*controller, view, files);
        delegate->replyToApplicationShouldTerminate = [this](bool quit) { replies.push_back(quit); };
    }
    void goRecording() {
        use(DestinationKind::RecordOnly);
        controller->loginLogout(ViewController::Sender::MainButton);
        loop.drain();
    }
    void beginQuitting() {
        view.shown.clear();
        services.clear();
        engine.notes.clear();
    }
    // The stop runs on its own queue and hands its completion to the main
    // loop, which runs it now; the reply follows from there. (The engine says
    // it stopped before the completion is handed over.)
    bool stopHasCompleted() {
        if (!pumpUntil([this] { return !controller->running(); })) return false;
        controller->waitForAsyncStop();
        loop.drain();
        return true;
    }

    RecordingFileImport files;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<bool> replies;
};

TEST_F(QuitTest, QuitWhileIdleEndsAtOnceWithOverlaysSaved) {
    beginQuitting();
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::Now);
    EXPECT_TRUE(view.shown.empty());
    EXPECT_TRUE(replies.empty()) << "the answer is the return value";
    EXPECT_EQ(services.count("saveOverlays"), 1);
    EXPECT_EQ(services.count("stopDevices"), 1);
    EXPECT_EQ(engine.notes.count("stop:drain") + engine.notes.count("stop:now"), 0);
}

TEST_F(QuitTest, QuitWhilePreviewingStopsThenQuitsWithoutAsking) {
    goLive();
    ASSERT_TRUE(controller->running());
    fake(DestinationKind::StreamKey)->previewing = true;
    beginQuitting();
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::Later);
    EXPECT_TRUE(view.shown.empty());
    ASSERT_TRUE(stopHasCompleted());
    EXPECT_EQ(engine.notes.count("stop:drain"), 1);
    loop.advance(0.05);
    EXPECT_TRUE(replies.empty()) << "the reply waits 0.1 s after the stop";
    loop.advance(0.06);
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(QuitTest, QuitWhileRecordingAsksAndCancelKeepsTheRecording) {
    goRecording();
    ASSERT_TRUE(controller->running());
    beginQuitting();
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::Later);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].form, "sheet");
    EXPECT_EQ(view.shown[0].alert.title, "Recording In Progress");
    EXPECT_EQ(view.shown[0].alert.buttons, (std::vector<std::string>{"Quit", "Cancel"}));
    view.answerSheet(0);
    loop.advance(1.0);
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_TRUE(controller->running());
    EXPECT_TRUE(engine.isStreaming()) << "the recording goes on";
    EXPECT_EQ(engine.notes.count("stop:drain") + engine.notes.count("stop:now"), 0);
    EXPECT_EQ(services.count("saveOverlays"), 0);
}

// "Quit" ends the broadcast as End does: the engine drains (and a drain that
// never ends is cut after the engine's wait), the buttons come back, and the
// quit is answered exactly once, after the stop.
TEST_F(QuitTest, QuitWhileLiveAnsweredQuitFinishesTheBroadcastFirst) {
    for (const bool neverDrains : {false, true}) {
        SCOPED_TRACE(neverDrains ? "a drain that never ends" : "a drain");
        if (neverDrains) delegate.reset(), SetUp();
        engine.recordItOn = true;
        engine.neverDrains = neverDrains;
        goLive();
        ASSERT_TRUE(controller->running());
        replies.clear();
        delegate->applicationShouldTerminate();
        ASSERT_EQ(view.shown.size(), 1u);
        EXPECT_EQ(view.shown.back().alert.title, "Vida Broadcast In Progress");
        beginQuitting();
        view.answerSheet(1);
        ASSERT_TRUE(stopHasCompleted());
        loop.advance(0.2);
        EXPECT_EQ(replies, std::vector<bool>{true});
        loop.advance(2.0);
        EXPECT_EQ(replies, std::vector<bool>{true}) << "answered once";

        const auto calls = engine.notes.calls();
        ASSERT_EQ(engine.notes.count("stop:drain"), 1);
        EXPECT_EQ(engine.notes.count("waitForFinish"), 1);
        EXPECT_EQ(engine.notes.count("stop:now"), neverDrains ? 1 : 0);
        EXPECT_FALSE(engine.isStreaming());
        EXPECT_EQ(view.model.mainTitle, "Go Vida");
        EXPECT_EQ(services.count("saveOverlays"), 1);
        EXPECT_EQ(services.count("stopDevices"), 1);
        EXPECT_TRUE(live.endMessages.empty()) << "no end message on the way out";
    }
}

TEST_F(QuitTest, ASignalFinishesWhatRunsWithoutAsking) {
    EXPECT_EQ(delegate->terminateFromSignal(), AppDelegate::TerminateReply::Now);
    goRecording();
    ASSERT_TRUE(controller->running());
    beginQuitting();
    EXPECT_EQ(delegate->terminateFromSignal(), AppDelegate::TerminateReply::Later);
    EXPECT_TRUE(view.shown.empty());
    ASSERT_TRUE(stopHasCompleted());
    EXPECT_EQ(engine.notes.count("stop:drain"), 1);
    loop.advance(0.2);
    EXPECT_EQ(replies, std::vector<bool>{true});
}

}  // namespace
}  // namespace hv::test
