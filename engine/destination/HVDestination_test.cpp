// The destination base: its default answers, the schedule menu, picking from it
// and the login page failure.
#include "engine/destination/HVDestination.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "platform/foundation/Dispatch.h"
#include "tests/support/TestEnv.h"
#include "tests/support/DestinationViewControllerRecorder.h"

namespace hv {
namespace {

// A destination with scheduling, as the platform destinations are.
class SchedulingDestination : public HVDestination {
public:
    using HVDestination::HVDestination;
    // lastScheduleKey() appends this name to its prefix, which gives "last_schedule_YouTube", the
    // literal key the tests read and write in accountPrefs. Changing the name here breaks those
    // tests.
    std::string destinationName() override { return "YouTube"; }
    bool hasScheduling() override { return true; }
    // Keeps null records too: a null as the latest entry is how the tests see that the copy links
    // were withdrawn.
    void setupCopyLink(const Value& record) override { copyLinks.push_back(record); }
    void saveBroadcastID(const std::string& id) override { savedID = id; }

    std::vector<Value> copyLinks;
    std::string savedID;
};

// Converts a wall-clock time in the machine's own zone to seconds since 1970. Menu titles are
// formatted in the current zone, so 15:30 built here reads "3:30 PM" wherever the tests run, which
// a fixed number of seconds would not.
double localSeconds(int year, int month, int day, int hour, int minute) {
    return static_cast<double>(QDateTime(QDate(year, month, day), QTime(hour, minute)).toSecsSinceEpoch());
}

// Gives each test a new controller recorder, pop-up and destination already wired together, so
// calls and preferences recorded by one test do not show up in the next.
class DestinationTest : public ::testing::Test {
protected:
    // Menu titles follow the current locale, so US English is fixed for texts such as "Dec 13,
    // 3:30 PM". The default is process-wide and is not restored afterwards.
    static void SetUpTestSuite() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void SetUp() override {
        destination.setSchedulePopUp(&popUp);
        // _updateScheduleMenu() leaves the menu alone unless the destination is the current one,
        // so the menu tests depend on this assignment.
        viewController.currentDestination = &destination;
    }

    std::vector<std::string> menuTitles() { return popUp.themenu().titles(); }
    std::string selectedTitle() {
        // With nothing selected the placeholder makes the comparison fail with readable text
        // instead of dereferencing null.
        HVMenuItem* item = popUp.selectedItem();
        return item ? item->title : "<none>";
    }

    // The declaration order matters: defaults needs the path of dir, and destination keeps a
    // reference to defaults and pointers to the recorder and the pop-up. Members are destroyed in
    // reverse, so destination goes before what it refers to.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::DestinationViewControllerRecorder viewController;
    HVPopupButton popUp;
    SchedulingDestination destination{&viewController, defaults};
};

TEST_F(DestinationTest, BaseAnswersAreNeutral) {
    HVDestination base(&viewController, defaults);
    EXPECT_FALSE(base.recordOnly());
    EXPECT_FALSE(base.hasLogin());
    // The answer is !hasLogin(), so a destination without a login counts as completed from the
    // start.
    EXPECT_TRUE(base.loginProcessCompleted());
    EXPECT_FALSE(base.startWithTitle("t", "d", false));
    EXPECT_FALSE(base.savedBroadcastID());
    EXPECT_TRUE(base.savedBroadcastIDAspectMatchedCurrentAspect());
    EXPECT_TRUE(base.theresAVidaInProgress().is_null());
    EXPECT_EQ(base.destinationName(), "");
    EXPECT_EQ(base.streamName(), "Halvo Vida Recording");
    // Falls back on destinationName(), which is empty in the base.
    EXPECT_EQ(base.streamNameForEndMessage(), "");
    EXPECT_TRUE(base.hasDelete());
    EXPECT_TRUE(base.deleteable());
    EXPECT_TRUE(base.hasRoundAvatars());
    EXPECT_TRUE(base.readyToMakeComments());
    EXPECT_TRUE(base.readyToShowLoginButton());
    EXPECT_FLOAT_EQ(base.checkCommentsIntervalSeconds(), 10.0f);
    EXPECT_FLOAT_EQ(base.fadeOutDuration(), 0.5f);
    EXPECT_FLOAT_EQ(base.waitSecondsAtEnd(), 0.0f);
    EXPECT_EQ(base.descriptionMaxLength(), 10000);
    EXPECT_TRUE(base.getReactions().is_array() && base.getReactions().empty());
    EXPECT_TRUE(base.startButtonIcon().isNull());
    // The base returns true without calling the completion block, so an empty function does no
    // harm here.
    EXPECT_TRUE(base.scheduleVidaFor(0, "t", "d", QImage(), nullptr, nullptr, nullptr, nullptr));
    // Stays empty until setTimeoutForRequests() is called, so "not configured" can be told apart
    // from the default time-outs in HVSessionConfig.
    EXPECT_FALSE(base.sessionConfig());

    // A destination that signs in is not done until it has.
    struct LoginDestination : HVDestination {
        using HVDestination::HVDestination;
        // Overriding the flag alone is enough to turn loginProcessCompleted() to false, as the
        // base does not consult loggedIn() for it.
        bool hasLogin() override { return true; }
        std::string destinationName() override { return "Twitch"; }
    } login(&viewController, defaults);
    EXPECT_FALSE(login.loginProcessCompleted());
    EXPECT_EQ(login.streamNameForEndMessage(), "Twitch");
    EXPECT_EQ(login.whereString(), "Twitch");

    auto recordOnly = HVDestination::makeRecordOnly(&viewController, defaults);
    EXPECT_TRUE(recordOnly->recordOnly());
}

TEST_F(DestinationTest, ForwardsToTheMainWindowController) {
    HVDestination base(&viewController, defaults);
    base.setDescText("Tonight's show");
    base.stop();
    base.setTimeoutForRequests(3.0, 3.0);
    // Comparing the whole list also shows that setTimeoutForRequests() makes no recorded call to
    // the controller; its effect is seen in sessionConfig() instead.
    EXPECT_EQ(viewController.recordedCalls(), (std::vector<std::string>{"setDescription Tonight's show", "stop"}));
    // Must stop the test on failure, because the next lines dereference the optional.
    ASSERT_TRUE(base.sessionConfig());
    EXPECT_DOUBLE_EQ(base.sessionConfig()->timeoutIntervalForRequest, 3.0);
    EXPECT_DOUBLE_EQ(base.sessionConfig()->timeoutIntervalForResource, 3.0);
}

TEST_F(DestinationTest, SignOutForwardsOnlyWhenTheDestinationSignsIn) {
    struct SigningIn : HVDestination {
        using HVDestination::HVDestination;
        bool respondsToDeauthorize() const override { return true; }
        void deauthorize(bool revoke) override { revokes.push_back(revoke); }
        bool doneSetup() const { return mDoneSetup; }
        // mDoneSetup starts out false, so it has to be raised first; otherwise the final check
        // would pass without sign-out having reset anything.
        void finishSetup() { mDoneSetup = true; }
        std::vector<bool> revokes;
    } signingIn(&viewController, defaults);
    signingIn.finishSetup();
    // Overriding deauthorize(bool) hides the overload without arguments in the derived type, so
    // that one has to be called through a base reference.
    HVDestination& asBase = signingIn;
    asBase.deauthorize();
    asBase.softLogout();
    // The order tells the two apart: deauthorize() forwards true to revoke the tokens,
    // softLogout() forwards false to keep them.
    EXPECT_EQ(signingIn.revokes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(signingIn.doneSetup());

    HVDestination plain(&viewController, defaults);
    plain.deauthorize();  // nothing to forward to
    plain.softLogout();
}

TEST_F(DestinationTest, ClearCommentsEmptiesTheWindowOnTheMainQueue) {
    test::CommentWindowRecorder comments;
    destination.clearComments();
    // The main window's reaction summary is cleared at once, while the comments window has to wait
    // for the queue.
    EXPECT_EQ(viewController.recordedCalls(), (std::vector<std::string>{"setReactionString none"}));
    EXPECT_TRUE(comments.calls.empty()) << "the comments window is only touched on the main queue";
    // Runs the queued work on this thread; without it the list checked next would still be empty.
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(comments.calls, (std::vector<std::string>{"updateReactions none", "setComments {} 0", "scrollToEnd"}));
}

TEST_F(DestinationTest, EmptyScheduleMenuOffersNowAndNew) {
    destination._updateScheduleMenu();
    // No scheduledLives were set, so the two fixed entries remain with the separator between them.
    EXPECT_EQ(menuTitles(), (std::vector<std::string>{"Now (Unscheduled)", "---", "New Scheduled Vida..."}));
    EXPECT_EQ(selectedTitle(), "Now (Unscheduled)");
    EXPECT_FALSE(destination.vidaStartTime());
    EXPECT_TRUE(viewController.called("resetDescriptionField"));
    EXPECT_TRUE(viewController.called("setupButtonUI"));

    // "New Scheduled Vida..." goes to the main window controller.
    HVMenuItem* newItem = popUp.themenu().itemWithTitle("New Scheduled Vida...");
    ASSERT_NE(newItem, nullptr);
    // The target is the controller, not the destination, so performing the item is recorded there.
    EXPECT_EQ(newItem->target, &viewController);
    newItem->perform();
    EXPECT_TRUE(viewController.called("newSchedulePicked"));
}

TEST_F(DestinationTest, ScheduleMenuIsLeftAloneWhenNotCurrent) {
    viewController.currentDestination = nullptr;
    destination._updateScheduleMenu();
    // Not even the fixed entries are added, and the controller receives no call either.
    EXPECT_EQ(popUp.themenu().numberOfItems(), 0u);
    EXPECT_TRUE(viewController.recordedCalls().empty());
}

TEST_F(DestinationTest, ErrorKeyOffersToEnableTheGroupAndStopsTheList) {
    // b1 is a complete record that would normally be listed, so its absence from the menu shows
    // that the error entry ended the list.
    destination.setScheduledLives(
        {{"error", true}, {"b1", {{"id", "b1"}, {"title", "Later"}, {"start", 4102444800.0}}}});
    destination._updateScheduleMenu();
    // "error" has no start, so it sorts first and ends the list.
    EXPECT_EQ(menuTitles(), (std::vector<std::string>{"Now (Unscheduled)", "Enable Halvo Vida For This Group...", "---",
                                                      "New Scheduled Vida..."}));
    EXPECT_EQ(popUp.themenu().itemAtIndex(1)->action, "newSchedulePicked:");
}

TEST_F(DestinationTest, MenuTitlesInEnglish) {
    const double start = localSeconds(2026, 12, 13, 15, 30);
    // Differs from start so that the last case shows which time is used: a running broadcast
    // without a title displays 9:05 AM from "created", not 3:30 PM from "start".
    const double created = localSeconds(2026, 12, 13, 9, 5);
    struct Case {
        Value record;
        std::string title;
    } cases[] = {
        {{{"id", "a"}, {"title", "Morning Show"}, {"start", start}}, "Dec 13, 3:30 PM (Morning Show)"},
        {{{"id", "a"}, {"start", start}}, "Dec 13, 3:30 PM"},
        {{{"id", "a"}, {"title", "Morning Show"}, {"start", start}, {"created", created}},
         "In Progress (Morning Show)"},
        {{{"id", "a"}, {"start", start}, {"created", created}}, "In Progress (Created 9:05 AM)"},
    };
    // The cases share this line, so the dumped record tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(HVDestination::scheduleMenuTitle(c.record), c.title) << c.record.dump();
}

TEST_F(DestinationTest, MenuListsBroadcastsByStartAndSelectsTheRemembered) {
    const double early = localSeconds(2026, 12, 13, 15, 30);
    const double late = localSeconds(2026, 12, 20, 8, 0);
    // The starts are Dec 20 8:00 for late, Dec 13 15:30 for early and 14:30 for live. Sorted by
    // start that gives live, early, late, which is neither the order written here nor the
    // alphabetical order of the ids.
    destination.setScheduledLives({
        {"late", {{"id", "late"}, {"title", "Late Show"}, {"start", late}}},
        {"early", {{"id", "early"}, {"title", "Morning Show"}, {"start", early}}},
        {"live", {{"id", "live"}, {"title", "Running"}, {"start", early - 3600}, {"created", early - 3600}}},
    });
    // Has to be set before the rebuild, which reads it to choose the selected item.
    viewController.accountPrefs["last_schedule_YouTube"] = "late";
    destination._updateScheduleMenu();

    EXPECT_EQ(menuTitles(),
              (std::vector<std::string>{"Now (Unscheduled)", "In Progress (Running)", "Dec 13, 3:30 PM (Morning Show)",
                                        "Dec 20, 8:00 AM (Late Show)", "---", "New Scheduled Vida..."}));
    EXPECT_EQ(selectedTitle(), "Dec 20, 8:00 AM (Late Show)");
    // Index 0 is "Now". The "created" time of the record at index 1 gives it the resume action,
    // while the next one, without it, gets the plain picking action.
    EXPECT_EQ(popUp.themenu().itemAtIndex(1)->action, "askAboutResumingFromMenu:");
    EXPECT_EQ(popUp.themenu().itemAtIndex(2)->action, "schedulePicked:");
    // One record was passed on although three are listed: the rebuild sets up copy links for the
    // remembered broadcast alone.
    ASSERT_EQ(destination.copyLinks.size(), 1u);
    EXPECT_EQ(destination.copyLinks[0]["id"], "late");
    ASSERT_TRUE(destination.vidaStartTime());
    EXPECT_DOUBLE_EQ(*destination.vidaStartTime(), late);
}

TEST_F(DestinationTest, PickingScheduledAndNowRemembersAndForgets) {
    const double start = localSeconds(2026, 12, 13, 15, 30);
    destination.setScheduledLives({{"b1", {{"id", "b1"}, {"title", "Morning Show"}, {"start", start}}}});
    destination._updateScheduleMenu();

    HVMenuItem* scheduled = popUp.themenu().itemWithTitle("Dec 13, 3:30 PM (Morning Show)");
    ASSERT_NE(scheduled, nullptr);
    // Picking the item copies its tag to yt_livenow in the defaults, where this 2 is looked for
    // below.
    scheduled->tag = 2;
    scheduled->perform();
    EXPECT_EQ(viewController.accountPrefs["last_schedule_YouTube"], "b1");
    EXPECT_EQ(selectedTitle(), "Dec 13, 3:30 PM (Morning Show)");
    ASSERT_TRUE(destination.vidaStartTime());
    EXPECT_DOUBLE_EQ(*destination.vidaStartTime(), start);
    EXPECT_EQ(defaults.integerForKey("yt_livenow"), 2);
    ASSERT_FALSE(destination.copyLinks.empty());
    EXPECT_EQ(destination.copyLinks.back()["id"], "b1");

    popUp.themenu().itemWithTitle("Now (Unscheduled)")->perform();
    // The key is removed altogether, not left behind with an empty value.
    EXPECT_FALSE(viewController.accountPrefs.contains("last_schedule_YouTube"));
    EXPECT_TRUE(destination.copyLinks.back().is_null());
    EXPECT_FALSE(destination.vidaStartTime());
    EXPECT_EQ(viewController.recordedCalls().back(), "setupButtonUI");
}

TEST_F(DestinationTest, PickingABroadcastInProgressAsksAboutResuming) {
    const double start = localSeconds(2026, 12, 13, 15, 30);
    // Both records have the same start, so "created" is all that marks the second one as running.
    destination.setScheduledLives({
        {"b1", {{"id", "b1"}, {"title", "Morning Show"}, {"start", start}}},
        {"live", {{"id", "live"}, {"title", "Running"}, {"start", start}, {"created", start}}},
    });
    EXPECT_EQ(destination.theresAVidaInProgress(), Value("live")) << "the one created, not the one only scheduled";
    // Remembers the other broadcast first, so that picking the running one has something to
    // forget.
    viewController.accountPrefs["last_schedule_YouTube"] = "b1";
    destination._updateScheduleMenu();
    // Drops the calls made by the rebuild, so the checks below see those caused by the pick.
    viewController.forgetCalls();

    popUp.themenu().itemWithTitle("In Progress (Running)")->perform();
    EXPECT_FALSE(viewController.accountPrefs.contains("last_schedule_YouTube")) << "the remembered one is forgotten";
    EXPECT_TRUE(destination.copyLinks.back().is_null());
    EXPECT_FALSE(destination.vidaStartTime());
    // The running id goes through saveBroadcastID(), separately from the schedule preference,
    // which has just been removed.
    EXPECT_EQ(destination.savedID, "live");
    EXPECT_EQ(selectedTitle(), "In Progress (Running)");
    // The question is queued, not asked inside the menu action, so it must be missing before the
    // drain and present after it.
    EXPECT_FALSE(
        viewController.called("retryErrorMessage Resume Broadcast?|Resume this broadcast already in progress?"));
    DispatchQueue::drainMainQueue();
    EXPECT_TRUE(
        viewController.called("retryErrorMessage Resume Broadcast?|Resume this broadcast already in progress?"));
}

TEST_F(DestinationTest, NoScheduledBroadcastForStreamKeyOrRecordOnly) {
    destination.setScheduledLives({{"b1", {{"id", "b1"}, {"start", 4102444800.0}}}});
    viewController.accountPrefs["last_schedule_YouTube"] = "b1";
    destination._updateScheduleMenu();
    // Establishes that both lookups find b1, so the nulls further down come from the controller's
    // answers and not from missing data.
    ASSERT_FALSE(destination.selectedScheduledBroadcast().is_null());
    ASSERT_FALSE(destination.rememberedScheduledBroadcast().is_null());

    // The two answers are switched on one at a time, to show that either is enough to make both
    // lookups null.
    viewController.usingStreamKeyAnswer = true;
    EXPECT_TRUE(destination.selectedScheduledBroadcast().is_null());
    EXPECT_TRUE(destination.rememberedScheduledBroadcast().is_null());
    viewController.usingStreamKeyAnswer = false;
    viewController.recordOnlyAnswer = true;
    EXPECT_TRUE(destination.selectedScheduledBroadcast().is_null());
    EXPECT_TRUE(destination.rememberedScheduledBroadcast().is_null());

    auto recordOnly = HVDestination::makeRecordOnly(&viewController, defaults);
    // With the controller's answer off again, the null result cannot come from it.
    viewController.recordOnlyAnswer = false;
    EXPECT_TRUE(recordOnly->selectedScheduledBroadcast().is_null());
}

TEST_F(DestinationTest, NewSchedulePickedRebuildsTheMenuAndOpensTheSheet) {
    struct Sheet : SchedulingWindow {
        void showSchedulingWindow() override { ++shown; }
        int shown = 0;
    };
    // Shared ownership keeps the sheet alive for the test, which reads its counter after the
    // destination has used it.
    auto sheet = std::make_shared<Sheet>();
    destination.setSchedulingWindow(sheet);
    destination.newSchedulePicked();
    EXPECT_EQ(sheet->shown, 1);
    // The pop-up started empty, so three items ("Now", the separator and "New") prove the rebuild
    // took place.
    EXPECT_EQ(popUp.themenu().numberOfItems(), 3u);
}

TEST_F(DestinationTest, LoginPageFailureShowsAnErrorUnlessCancelled) {
    // A cancelled load (-999) and code 0 are both filtered out, so neither reaches the controller.
    destination.webView(HVWebLoadError{HVWebLoadError::kCancelled, "cancelled", "https://example.com/login"});
    destination.webView(HVWebLoadError{0, "", "https://example.com/login"});
    EXPECT_TRUE(viewController.recordedCalls().empty());

    destination.webView(HVWebLoadError{-105, "The server could not be found.", "https://example.com/login"});
    // The title is completed with destinationName(). The order is part of the check: the error is
    // shown first, then the login is ended, then the buttons are refreshed.
    EXPECT_EQ(
        viewController.recordedCalls(),
        (std::vector<std::string>{"generalErrorHappened Unable To Connect To YouTube|The server could not be found.",
                                  "loginDoneOrAborted", "setupButtonUI"}));
}

}  // namespace
}  // namespace hv
