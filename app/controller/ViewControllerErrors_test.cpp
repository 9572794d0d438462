#include <gtest/gtest.h>

#include <thread>

#include "tests/support/AppControllerFixture.h"

namespace hv::test {
namespace {

class ViewControllerErrors : public AppControllerFixture {
protected:
    void SetUp() override {
        startUp();
        view.shown.clear();
    }
};

TEST_F(ViewControllerErrors, ErrorsFromThreeThreadsShowInCallOrderAndNeverStackSheets) {
    std::vector<std::string> order;
    std::mutex orderLock;
    auto report = [&](const std::string& title) {
        std::lock_guard<std::mutex> guard(orderLock);
        controller->generalErrorHappened(title, "details of " + title);
        order.push_back(title);
    };
    std::thread a([&] { report("A"); });
    a.join();
    std::thread b([&] { report("B"); });
    b.join();
    report("C");  // the main thread too is presented in a later pass
    EXPECT_TRUE(view.shown.empty());
    loop.drain();
    ASSERT_EQ(view.shown.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(view.shown[i].alert.title, order[i]);
    EXPECT_EQ(view.shown[0].form, "sheet");
    EXPECT_EQ(view.shown[0].alert.details, "details of A");
    EXPECT_EQ(view.shown[0].alert.buttons, std::vector<std::string>{"OK"});
    // The main window already carries a sheet: the others are app-modal.
    EXPECT_EQ(view.shown[1].form, "modal");
    EXPECT_EQ(view.shown[2].form, "modal");
}

TEST_F(ViewControllerErrors, InactiveWithTheControlWindowShownWaitsASecondThenAttachesThere) {
    view.active = false;
    view.controlWindow = true;
    controller->generalErrorHappened("Late", "x");
    loop.drain();
    EXPECT_TRUE(view.shown.empty());
    loop.advance(1.0);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].host, AlertHost::ControlWindow);
    services.clear();
    view.answerSheet(1, AlertHost::ControlWindow);
    EXPECT_EQ(services.count("cancelControlsEnd"), 1);  // nothing runs: the control window goes
    // Brought forward meanwhile: the main window.
    view.shown.clear();
    controller->generalErrorHappened("Back", "x");
    loop.drain();
    view.active = true;
    loop.advance(1.0);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].host, AlertHost::MainWindow);
}

TEST_F(ViewControllerErrors, LinkErrorsOpenTheirLinkOnlyWithTheSecondButton) {
    controller->linkErrorHappened("No Title Button", "d", "", "");
    loop.drain();
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.buttons, std::vector<std::string>{"OK"});
    view.answerSheet(1);
    controller->linkErrorHappened("Link", "d", "Open", "https://example.org/help");
    loop.drain();
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_EQ(view.shown[1].alert.buttons, (std::vector<std::string>{"OK", "Open"}));
    view.answerSheet(1);
    EXPECT_TRUE(view.opened.empty());
    controller->linkErrorHappened("Link", "d", "Open", "/tmp/some file");
    loop.drain();
    view.answerSheet(0);
    EXPECT_EQ(view.opened, std::vector<std::string>{"/tmp/some file"});
}

TEST_F(ViewControllerErrors, FatalErrorQuitsWithAFailureStatus) {
    controller->fatalErrorHappened("Broken", "cannot go on");
    loop.drain();
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.buttons, std::vector<std::string>{"Quit"});
    EXPECT_FALSE(view.exitStatus);
    view.answerSheet(1);
    ASSERT_TRUE(view.exitStatus);
    EXPECT_NE(*view.exitStatus, 0);
}

TEST_F(ViewControllerErrors, RetryDegradesToAPlainErrorWithNothingToResume) {
    using K = DestinationKind;
    // Record-only: the caller's own words with a single OK.
    controller->setCurrentDestination(K::RecordOnly);
    controller->retryErrorHappened("Disk Full", "The recording stopped.");
    loop.drain();
    loop.drain();
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.title, "Disk Full");
    EXPECT_EQ(view.shown[0].alert.buttons, std::vector<std::string>{"OK"});
    view.answerSheet(1);
    // Stream key in use: the question is asked even without a saved broadcast.
    controller->setCurrentDestination(K::StreamKey);
    controller->retryErrorHappened("Interrupted", "Resume?");
    loop.drain();
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_EQ(view.shown[1].alert.buttons, (std::vector<std::string>{"Resume", "Cancel"}));
    view.answerSheet(0);
    EXPECT_EQ(fakeDestination(K::StreamKey)->clears, 1);
}

TEST_F(ViewControllerErrors, RetryOnAPlatformWithoutABroadcastSaysStreamingStopped) {
    using K = DestinationKind;
    controller.reset();
    services.built = {K::RecordOnly, K::StreamKey, K::Facebook};
    startUp();
    view.shown.clear();
    controller->setCurrentDestination(K::Facebook);
    controller->retryErrorHappened("Lost", "x");
    loop.drain();
    loop.drain();
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].alert.title, "Streaming Stopped");
    EXPECT_EQ(view.shown[0].alert.details, "Streaming stopped because of an error.");
    view.answerSheet(1);
    fakeDestination(K::Facebook)->savedID = "123";
    controller->retryErrorMessageStarting({"Lost", "x"});
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_EQ(view.shown[1].alert.buttons, (std::vector<std::string>{"Resume", "Start New"}));
}

TEST_F(ViewControllerErrors, EndMessageWaitsForTheSheet) {
    controller->setShouldShowEndMessageAfterSheet(true);
    controller->generalErrorHappened("E", "x");
    loop.drain();
    EXPECT_FALSE(controller->showingEndMessage());
    view.answerSheet(1);
    EXPECT_TRUE(controller->showingEndMessage());
}

TEST_F(ViewControllerErrors, MessagePanelCloseButtonRemembersTheDismissal) {
    controller->messageOkClicked(false);
    EXPECT_TRUE(controller->accountPrefForKey("DISMISSED_INITIAL_LOGIN5").is_null());
    controller->setShowMessage(true);
    controller->messageOkClicked(true);
    EXPECT_FALSE(controller->showMessage());
    EXPECT_EQ(controller->accountPrefForKey("DISMISSED_INITIAL_LOGIN5"), Value(true));
}

TEST_F(ViewControllerErrors, AHintShownOnceIsNeverShownAgain) {
    EXPECT_TRUE(controller->showInlineHint("Drag to move", true));
    EXPECT_FALSE(controller->showInlineHint("Drag to move", true));
    EXPECT_TRUE(controller->showInlineHint("Drag to move", false));
    EXPECT_EQ(services.count("displayInlineMessage:Drag to move"), 2);
}

}  // namespace
}  // namespace hv::test
