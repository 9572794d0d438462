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
    bool addSound(const std::string& p) override {
        calls.push_back("sound:" + p);
        return soundAccepted;
    }
    void showSounds() override { calls.push_back("showSounds"); }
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
        {"/a/ding.wav", true, {"sound:/a/ding.wav", "showSounds"}},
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

TEST_F(AppDelegateTest, QuitWhileIdleEndsAtOnceWithOverlaysSaved) {
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::Now);
    EXPECT_TRUE(view.shown.empty());
    EXPECT_EQ(services.count("saveOverlays"), 1);
    EXPECT_EQ(services.count("stopDevices"), 1);
}

TEST_F(AppDelegateTest, QuitWhilePreviewingStopsThenQuitsWithoutAsking) {
    controller->setCurrentDestination(DestinationKind::StreamKey);
    fakeDestination(DestinationKind::StreamKey)->previewing = true;
    controller->setRunning(true);
    services.holdStop = true;
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::Later);
    EXPECT_TRUE(view.shown.empty());
    EXPECT_TRUE(replies.empty());
    services.heldStop();  // the stop completes on its queue
    loop.advance(0.05);
    EXPECT_TRUE(replies.empty());
    loop.advance(0.06);
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(AppDelegateTest, QuitWhileRecordingAsksAndCancelKeepsTheRecording) {
    controller->setCurrentDestination(DestinationKind::RecordOnly);
    controller->setRunning(true);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::Later);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].form, "sheet");
    EXPECT_EQ(view.shown[0].alert.title, "Recording In Progress");
    EXPECT_EQ(view.shown[0].alert.buttons, (std::vector<std::string>{"Quit", "Cancel"}));
    view.answerSheet(0);
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_TRUE(controller->running());
    EXPECT_EQ(services.count("stopFinishingBuffer"), 0);
    EXPECT_EQ(services.count("saveOverlays"), 0);
}

TEST_F(AppDelegateTest, QuitWhileLiveAnsweredQuitFinishesTheBroadcastFirst) {
    controller->setCurrentDestination(DestinationKind::StreamKey);
    controller->setRunning(true);
    delegate->applicationShouldTerminate();
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.title, "Vida Broadcast In Progress");
    services.holdStop = true;
    view.answerSheet(1);
    EXPECT_EQ(services.count("stopFinishingBuffer"), 1);
    EXPECT_TRUE(replies.empty());
    services.heldStop();
    loop.advance(0.2);
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_EQ(services.count("saveOverlays"), 1);
}

TEST_F(AppDelegateTest, ASignalFinishesWhatRunsWithoutAsking) {
    EXPECT_EQ(delegate->terminateFromSignal(), AppDelegate::TerminateReply::Now);
    controller->setCurrentDestination(DestinationKind::RecordOnly);
    controller->setRunning(true);
    EXPECT_EQ(delegate->terminateFromSignal(), AppDelegate::TerminateReply::Later);
    EXPECT_TRUE(view.shown.empty());
    EXPECT_EQ(replies, std::vector<bool>{true});  // the stop completed within the call
}

}  // namespace
}  // namespace hv::test
