#include "app/controller/ButtonState.h"

#include <gtest/gtest.h>

#include "tests/support/AppControllerFixture.h"

namespace hv::test {
namespace {

ButtonStateInput readyIdle() {
    ButtonStateInput in;
    in.setup = in.canStart = in.destLoggedIn = in.loginProcessCompleted = true;
    in.destinationName = "YouTube";
    return in;
}

// One row per state of the main button.
TEST(ButtonState, EveryStateOfTheMainButton) {
    struct Row {
        const char* state;
        std::function<void(ButtonStateInput&)> set;
        bool visible, enabled, titleShown, busy, corner;
        const char* title;
    };
    const Row rows[] = {
        {"not set up", [](ButtonStateInput& in) { in.setup = false; }, false, true, true, false, false, ""},
        {"signing in",
         [](ButtonStateInput& in) {
             in.destLoggedIn = in.loginProcessCompleted = false, in.hasLogin = in.loggingIn = true;
         },
         true, false, false, true, false, ""},
        {"sign-in failed",
         [](ButtonStateInput& in) {
             in.destLoggedIn = in.loginProcessCompleted = false, in.hasLogin = in.showLoginButtonAfterFailure = true;
         },
         true, true, true, false, false, "Login"},
        {"needs sign-in",
         [](ButtonStateInput& in) { in.destLoggedIn = in.loginProcessCompleted = false, in.hasLogin = true; }, true,
         true, true, false, false, "Login"},
        {"idle", [](ButtonStateInput&) {}, true, true, true, false, false, "Go Vida"},
        {"starting", [](ButtonStateInput& in) { in.starting = true; }, true, false, false, true, false, "Go Vida"},
        {"countdown", [](ButtonStateInput& in) { in.running = in.isPreviewing = true; }, true, true, true, false, true,
         "Stop"},
        {"live", [](ButtonStateInput& in) { in.running = true; }, true, true, true, false, true, "Finish"},
        {"recording", [](ButtonStateInput& in) { in.running = in.recordOnly = true; }, true, true, true, false, true,
         "Finish"},
        {"confirming the end", [](ButtonStateInput& in) { in.running = in.doubleCheckedStop = true; }, true, true, true,
         false, true, "End Broadcast"},
        {"stopping", [](ButtonStateInput& in) { in.running = in.stopping = true; }, true, false, false, true, true,
         "Finish"},
    };
    for (const Row& row : rows) {
        ButtonStateInput in = readyIdle();
        row.set(in);
        const ButtonStateModel m = computeButtonState(in);
        EXPECT_EQ(m.mainVisible, row.visible) << row.state;
        EXPECT_EQ(m.mainEnabled, row.enabled) << row.state;
        EXPECT_EQ(m.mainTitleShown, row.titleShown) << row.state;
        EXPECT_EQ(m.busyRing, row.busy) << row.state;
        EXPECT_EQ(m.inCorner, row.corner) << row.state;
        EXPECT_EQ(m.mainTitle, row.title) << row.state;
    }
}

TEST(ButtonState, CompanionsOfTheStates) {
    ButtonStateInput in = readyIdle();
    in.running = in.recordOnly = true;
    ButtonStateModel m = computeButtonState(in);
    EXPECT_TRUE(m.pauseVisible);
    EXPECT_EQ(m.pauseTitle, "Pause");
    EXPECT_EQ(m.eyeBallImage, "record");
    EXPECT_EQ(m.label, "Running");
    EXPECT_TRUE(m.counterVisible);
    EXPECT_FALSE(m.accountVisible);
    EXPECT_TRUE(m.pauseRecording.enabled);
    EXPECT_FALSE(m.shapeItemsEnabled);
    in.recordingPaused = true;
    m = computeButtonState(in);
    EXPECT_EQ(m.pauseTitle, "Resume");
    EXPECT_EQ(m.pauseRecording.title, "Resume Recording");
    in.doubleCheckedStop = true;
    m = computeButtonState(in);
    EXPECT_EQ(m.mainTitle, "End Recording");
    EXPECT_TRUE(m.cancelEndVisible);
    EXPECT_TRUE(m.fullOpacity);

    in = readyIdle();
    in.running = true;
    in.privateStream = true;
    in.destinationName = "YouTube";
    m = computeButtonState(in);
    EXPECT_EQ(m.eyeBallImage, "lock");
    EXPECT_EQ(m.eyeBallToolTip, "View Post on YouTube (Private Mode)");
    EXPECT_TRUE(m.viewsVisible);
    in.usingStreamKey = true;
    in.privateStream = false;
    in.destinationName = "Custom RTMP";
    m = computeButtonState(in);
    EXPECT_EQ(m.eyeBallToolTip, "View Post on Custom RTMP");
    EXPECT_FALSE(m.viewsVisible);

    in = readyIdle();
    in.hasLogin = true;
    in.accountName = "ana";
    m = computeButtonState(in);
    EXPECT_EQ(m.logout.title, "Log Out YouTube (ana)");
    EXPECT_TRUE(m.logout.enabled);
    EXPECT_TRUE(m.start.enabled);
    EXPECT_EQ(m.start.title, "Begin Vida Session");
}

// The schedule row: View Post while idle with a scheduled broadcast picked,
// Delete beside it on a destination that can delete it, Settings and Control
// Room beside them for YouTube.
TEST(ButtonState, TheScheduleRowsButtons) {
    struct Row {
        const char* state;
        bool scheduledPicked, deleteable, youTube, running;
        bool view, remove, settings;
    } rows[] = {
        {"picked, deleteable", true, true, false, false, true, true, false},
        {"picked on YouTube", true, true, true, false, true, true, true},
        {"nothing picked", false, true, true, false, false, false, false},
        {"not deleteable", true, false, false, false, true, false, false},
        {"live", true, true, true, true, false, false, false},
    };
    for (const Row& row : rows) {
        ButtonStateInput in = readyIdle();
        in.hasScheduling = true;
        in.scheduledPicked = row.scheduledPicked;
        in.deleteable = row.deleteable;
        in.youTube = row.youTube;
        in.running = row.running;
        const ButtonStateModel m = computeButtonState(in);
        EXPECT_EQ(m.scheduleVisible, row.view) << row.state;
        EXPECT_EQ(m.scheduleDeleteVisible, row.remove) << row.state;
        EXPECT_EQ(m.scheduleYouTubeVisible, row.settings) << row.state;
    }
}

TEST(ButtonState, RecordOnlyIdleReadsRecordWithItsMenuItems) {
    ButtonStateInput in = readyIdle();
    in.recordOnly = true;
    const ButtonStateModel m = computeButtonState(in);
    EXPECT_EQ(m.mainTitle, "Record");
    EXPECT_EQ(m.start.title, "Begin Recording");
    EXPECT_EQ(m.stop.title, "End Recording");
    in.recordOnly = false;
    in.switchboard = true;
    EXPECT_EQ(computeButtonState(in).mainTitle, "Stream to Switchboard Cloud");
}

TEST(ButtonState, SizeItemsFollowTheEncoderLimit) {
    struct Case {
        float aspect;
        int width, height;
        bool high, twoK, fourK;
    };
    const Case cases[] = {{16.0f / 9, 1920, 3840, true, false, false},
                          {16.0f / 9, 3840, 1080, true, true, true},
                          {9.0f / 16, 3840, 1920, true, false, false},
                          {1.0f, 2560, 100, true, true, false},
                          {16.0f / 9, 1280, 720, false, false, false}};
    for (const Case& c : cases) {
        ButtonStateInput in = readyIdle();
        in.aspectValue = c.aspect, in.maxEncoderWidth = c.width, in.maxEncoderHeight = c.height;
        const ButtonStateModel m = computeButtonState(in);
        EXPECT_EQ(m.sizeHighVisible, c.high) << c.width << "x" << c.height;
        EXPECT_EQ(m.size2KVisible, c.twoK) << c.width << "x" << c.height;
        EXPECT_EQ(m.size4KVisible, c.fourK) << c.width << "x" << c.height;
    }
}

TEST(ButtonState, CounterTexts) {
    const std::pair<long, const char*> cases[] = {{3725, "1:02:05"},     {65, "1:05"},     {90061, "1:01:01:01"},
                                                  {0, "0:00"},           {-5, "0:00"},     {86399, "23:59:59"},
                                                  {86400, "1:00:00:00"}, {3600, "1:00:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(counterTimeText(seconds), text) << seconds;
    EXPECT_EQ(counterPrefix(false, false, false), std::string(17, ' ') + "VIDA ");
    EXPECT_EQ(counterPrefix(true, false, false), std::string(17, ' ') + "RECORDING ");
    EXPECT_EQ(counterPrefix(true, true, false), std::string(19, ' ') + "PAUSED ");
    EXPECT_EQ(counterPrefix(false, false, true), std::string(17, ' ') + "COUNTDOWN ");
}

// The counter reads the engine's clock.
class ViewControllerCounter : public AppControllerFixture {
protected:
    ViewControllerCounter() { engine = &clock; }
    // The controller's comment polling asks the engine until the controller goes.
    ~ViewControllerCounter() override { controller.reset(); }
    FakeLiveEngine clock;
};

TEST_F(ViewControllerCounter, PreviewToLiveSwitchesOnceAndRecordsOnlyWhenWanted) {
    for (bool recordIt : {false, true}) {
        controller.reset();
        services.clear();
        startUp();
        controller->setCurrentDestination(DestinationKind::StreamKey);
        auto* d = fakeDestination(DestinationKind::StreamKey);
        services.recordIt = recordIt;
        controller->setRunning(true);
        d->previewing = true;
        controller->setupCounterButton();
        EXPECT_EQ(view.counterPrefix, std::string(17, ' ') + "COUNTDOWN ");
        controller->setupCounterButton();
        EXPECT_EQ(services.count("transitionToVida"), 0);
        d->previewing = false;
        clock.elapsed = 3725;
        controller->setupCounterButton();
        controller->setupCounterButton();
        loop.drain();
        EXPECT_EQ(services.count("transitionToVida"), 1) << recordIt;
        EXPECT_EQ(services.count("startRecording"), recordIt ? 1 : 0) << recordIt;
        EXPECT_EQ(d->savedIDs, 1);
        EXPECT_EQ(view.counterPrefix, std::string(17, ' ') + "VIDA ");
        EXPECT_EQ(view.counterTime, "1:02:05");
        EXPECT_TRUE(controller->shouldShowEndMessage());
    }
}

TEST_F(ViewControllerCounter, TheWindowRendersTheModelOfTheControllersState) {
    startUp();
    controller->setCurrentDestination(DestinationKind::RecordOnly);
    controller->setupButtonUI_();
    EXPECT_EQ(view.model.mainTitle, "Record");
    controller->setRunning(true);
    controller->setupButtonUI();  // from any thread: rendered on the main loop
    EXPECT_EQ(view.model.mainTitle, "Record");
    loop.drain();
    EXPECT_EQ(view.model.mainTitle, "Finish");
    EXPECT_EQ(view.counterPrefix, std::string(17, ' ') + "RECORDING ");
    // Paused, the counter says so and its time stands.
    clock.elapsed = 65;
    controller->pauseRecording();
    EXPECT_TRUE(clock.paused);
    EXPECT_EQ(view.counterPrefix, std::string(19, ' ') + "PAUSED ");
    EXPECT_EQ(view.counterTime, "1:05");
    EXPECT_EQ(view.model.pauseTitle, "Resume");
    controller->pauseRecording();
    EXPECT_EQ(view.counterPrefix, std::string(17, ' ') + "RECORDING ");
    EXPECT_EQ(view.model.pauseTitle, "Pause");
}

TEST(ViewControllerPaste, WhatAPasteBecomes) {
    using P = ViewController::PasteContent;
    using K = ViewController::PasteKind;
    const std::pair<P, K> cases[] = {
        {P{{"com.adobe.pdf"}}, K::OtherFile},
        {P{{"public.png"}}, K::ImageFile},
        {P{{"com.adobe.pdf", "public.jpeg"}}, K::ImageFile},
        {P{{}, true}, K::Image},
        {P{{}, false, true, true, true}, K::StyledText},
        {P{{}, false, true, false, true}, K::PlainText},
        {P{}, K::Nothing},
    };
    for (const auto& [content, kind] : cases) EXPECT_EQ(ViewController::classifyPaste(content), kind);
}

}  // namespace
}  // namespace hv::test
