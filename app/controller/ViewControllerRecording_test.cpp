// Recording controls: HD mode, the recordings folder, the upload and pause.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include <fstream>

namespace hv::test {
namespace {

using K = DestinationKind;

// Drives the controller's recording controls against fakes: a test sets what the engine, the
// chosen folder or the destination will answer, calls the handler behind a button, and reads back
// the fakes, the stored defaults and the alerts shown. Every test calls startUp() before its first
// handler call. Where a result arrives through the event loop, loop.drain() has to run before the
// checks.
class RecordingControlsTest : public LiveControllerFixture {};

TEST_F(RecordingControlsTest, TheHDButtonTogglesBetweenProfilesOneAndTwo) {
    struct Case {
        int from, first, second;
    };
    // Profile 3 is outside the pair: its first click goes to 1, and only the second reaches 2.
    // From 1 the clicks give 2 and then 1 again.
    for (const Case& c : std::vector<Case>{{1, 2, 1}, {2, 1, 2}, {3, 1, 2}}) {
        SCOPED_TRACE(c.from);
        startUp();
        engine.profile = c.from;
        controller->hdClicked();
        EXPECT_EQ(engine.profile, c.first);
        // The button counts as on at profile 1 alone, and the tool tip names what the next click
        // would do, so at profile 2 it offers to turn the mode on.
        EXPECT_EQ(live.hdOn, c.first == 1);
        EXPECT_EQ(live.hdToolTip,
                  c.first == 1 ? "Turn off high quality video mode" : "Turn on high quality video mode");
        controller->hdClicked();
        EXPECT_EQ(engine.profile, c.second);
        // The next case starts up again, so this round's controller is dropped first.
        controller.reset();
    }
}

TEST_F(RecordingControlsTest, AFolderTheEngineRefusesLeavesTheSettingAlone) {
    startUp();
    defaults->setString("RECORD_FOLDER", "/recordings");
    engine.refusedFolder = "/mnt/network";
    live.chosenFolder = "/mnt/network";
    controller->chooseRecordingFolderClicked();
    loop.drain();
    // The refused choice must reach neither the stored setting nor the engine; both still hold the
    // folder set before the click.
    EXPECT_EQ(defaults->objectForKey("RECORD_FOLDER"), "/recordings");
    EXPECT_EQ(engine.folder, "/recordings");
    ASSERT_EQ(titles(),
              std::vector<std::string>{
                  "Halvo Vida can't save recordings to that location. Pick a new location to save recordings."});
    EXPECT_EQ(view.shown[0].alert.details, "The folder is on a network volume.");
    view.answerSheet(1);

    live.chosenFolder = "/home/me/Videos";
    controller->chooseRecordingFolderClicked();
    EXPECT_EQ(defaults->objectForKey("RECORD_FOLDER"), "/home/me/Videos");
    EXPECT_EQ(engine.folder, "/home/me/Videos");
    live.chosenFolder.reset();  // cancelled
    controller->chooseRecordingFolderClicked();
    EXPECT_EQ(engine.folder, "/home/me/Videos");
}

TEST_F(RecordingControlsTest, AnUploadRefusedForTheAccountAsksToSignInAgain) {
    FakeYouTube youTube;
    // The holder is put in place before startUp(), so the controller finds this fake from its
    // start.
    live.holder = &youTube;
    startUp();
    use(K::StreamKey);
    // The engine names a last recording, but nothing exists at that path yet, so the first click
    // must not start an upload.
    engine.last = (dir.path() / "last.mov").string();
    controller->sendToYoutubeClicked();
    EXPECT_TRUE(youTube.uploaded.empty()) << "no file, no upload";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // second click looks for it.
    std::ofstream(engine.last) << "movie";
    youTube.uploadResult = -999;
    controller->sendToYoutubeClicked();
    loop.drain();
    EXPECT_EQ(youTube.askedTitle, "Last title");
    EXPECT_EQ(youTube.uploaded, "file://" + engine.last);
    EXPECT_EQ(youTube.logouts, 1);
    ASSERT_EQ(titles(), std::vector<std::string>{"Please Log In Again"});
    EXPECT_EQ(view.shown[0].alert.details, "Halvo Vida couldn't connect to YouTube. Please try again.");
}

TEST_F(RecordingControlsTest, PauseWorksOnlyWhileRecordingOnly) {
    startUp();
    goLive();
    controller->pauseRecording();
    EXPECT_FALSE(engine.paused) << "a stream has no pause";
    controller->stop();
    loop.drain();
    // The stream is stopped and the loop drained before the destination changes, so the next main
    // button click starts a recording.
    use(K::RecordOnly);
    controller->loginLogout(ViewController::Sender::MainButton);
    loop.drain();
    controller->pauseRecording();
    EXPECT_TRUE(engine.paused);
    // The same call pauses and resumes: the first one set the flag, this one clears it.
    controller->pauseRecording();
    EXPECT_FALSE(engine.paused);
}

TEST_F(RecordingControlsTest, RevealFallsBackToOpeningTheFolder) {
    startUp();
    engine.last = "/recordings/a.mov";
    live.canReveal = false;
    controller->revealRecordingClicked();
    // The order matters: revealing the file is tried first, and only when that fails is its parent
    // folder opened.
    EXPECT_EQ(live.notes.calls(), (std::vector<std::string>{"revealFile:/recordings/a.mov", "openFolder:/recordings"}));
}

TEST_F(RecordingControlsTest, TheLinkMenusFollowAPickAndACopyReachesTheClipboard) {
    startUp();
    LiveFakeDestination* d = fake(K::StreamKey);
    d->streamPage = true;
    d->pages = {{"https://x.example/p", "X"}, {"https://y.example/p", "Y"}};
    controller->streamKeyAddressSource = [] {
        return std::optional<ViewController::StreamKeyAddress>({"rtmp://h/app/k", std::nullopt});
    };
    controller->destPicked("STREAM_KEY");
    ASSERT_TRUE(live.lastLinks);
    EXPECT_EQ(live.lastLinks->viewOnFacebook.title, "View Post on 2 Platforms");
    // Index 1 is the second page, so the copy must give the y address and not the first one.
    controller->copyMultiPostURLPicked(live.lastLinks->copyPostURL.submenu[1].represented);
    EXPECT_EQ(live.copied, std::vector<std::string>{"https://y.example/p"});
}

}  // namespace
}  // namespace hv::test
