#include "ui/windows/HVProgressWindowController.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

TEST(ProgressEstimator, TimeRemainingTexts) {
    struct Case {
        long seconds;
        const char* text;
    } cases[] = {
        {0, "(Time Remaining: Less Than A Minute)"},  {59, "(Time Remaining: Less Than A Minute)"},
        {60, "(Time Remaining: About 1 Minute)"},     {119, "(Time Remaining: About 1 Minute)"},
        {120, "(Time Remaining: 2 Minutes)"},         {3630, "(Time Remaining: 60 Minutes)"},
        {3660, "(Time Remaining: 1 Hour 1 Minute)"},  {3720, "(Time Remaining: 1 Hour 2 Minutes)"},
        {7200, "(Time Remaining: 2 Hours 0 Minute)"}, {7320, "(Time Remaining: 2 Hours 2 Minutes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(HVProgressEstimator::timeRemainingText(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(HVProgressEstimator::estimate(40, 0.25f), 120);
    EXPECT_EQ(HVProgressEstimator::estimate(40, 0), 0);
}

TEST(ProgressEstimator, TheShownEstimateNeverRises) {
    HVProgressEstimator e;
    e.start();
    EXPECT_EQ(e.tick(0.1, 0.0f), "(Time Remaining: Calculating)");
    EXPECT_EQ(e.tick(2.0, 0.5f), std::nullopt) << "nothing in the first 3 s";
    EXPECT_EQ(e.tick(40, 0.25f), std::nullopt) << "higher than the last: remembered only";
    EXPECT_EQ(e.tick(40.1, 0.25f), "(Time Remaining: 2 Minutes)") << "not higher than its predecessor";
    EXPECT_EQ(e.tick(50, 0.25f), std::nullopt);
    // A value of 0 estimates 0 s: less than a minute once 3 s have passed.
    e.start();
    EXPECT_EQ(e.tick(0.1, 0), "(Time Remaining: Calculating)");
    EXPECT_EQ(e.tick(3.0, 0), std::nullopt);
    EXPECT_EQ(e.tick(3.1, 0), "(Time Remaining: Less Than A Minute)");
}

class ProgressSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    void SetUp() override {
        main.resize(600, 400);
        main.show();
        sheet.setMainWindow(&main);
    }
    double clock = 1000;
    QWidget main;
    HVProgressWindowController sheet{[this] { return clock; }};
};

TEST_F(ProgressSheet, ShowsOnlyAfterHalfASecondAndStopsCleanly) {
    sheet.setLabel("/home/me/Videos/My Show.mov");
    EXPECT_EQ(sheet.textLabel(), "Exporting My Show.mov...");
    sheet.setForSharing(true);
    sheet.setLabel("/home/me/Videos/My Show.mov");
    EXPECT_EQ(sheet.textLabel(), "Preparing My Show...");

    // Finished within half a second: never a sheet, no timer left.
    sheet.startProgress();
    EXPECT_TRUE(sheet.timerRunning());
    for (double t : {0.1, 0.2, 0.3, 0.4, 0.5}) {
        clock = 1000 + t;
        sheet.updateTimeRemaining();
        EXPECT_FALSE(sheet.haveSheet()) << t;
    }
    sheet.stopProgress();
    EXPECT_FALSE(sheet.timerRunning());
    EXPECT_FALSE(sheet.isVisible());

    // A long one: the sheet shows once, the line follows the estimates.
    clock = 2000;
    sheet.startProgress();
    clock = 2000.6;
    sheet.updateTimeRemaining();
    EXPECT_TRUE(sheet.haveSheet());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.timeRemaining(), "(Time Remaining: Calculating)");
    sheet.setValue(0.25f);
    clock = 2040;
    sheet.updateTimeRemaining();
    clock = 2040.1;
    sheet.updateTimeRemaining();
    EXPECT_EQ(sheet.timeRemaining(), "(Time Remaining: 2 Minutes)");
    const std::filesystem::path shot = std::filesystem::temp_directory_path() / "progress-sheet.png";
    sheet.grab().save(QString::fromStdString(shot.string()));
    keepArtifact(shot);
    int cancels = 0;
    sheet.setCancelWhat([&] { ++cancels; });
    sheet.cancel();
    EXPECT_EQ(cancels, 1);
    sheet.stopProgress();
    EXPECT_FALSE(sheet.haveSheet());
    EXPECT_FALSE(sheet.timerRunning());
}

}  // namespace
}  // namespace hv::test
