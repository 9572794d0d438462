/*
 * Drives the hint controller with a real parent window and a defaults file in a temporary folder.
 * The fixture fills the global controls services with its own defaults, view, sheet flag and sound
 * recorder, so a test sets the flag or a default and reads back what was shown or played. TearDown
 * must reset those services, because their callbacks hold the fixture.
 */
#include "ui/controls/HVHintPopoverViewController.h"

#include <QTest>

#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/ControlsTestWindow.h"
#include "ui/controls/ControlsServices.h"

namespace hv {
namespace {

class HintTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        controlsServices().defaults = defaults.get();
        controlsServices().mainView = [this] { return window.widget(); };
        controlsServices().mainWindowHasSheet = [this] { return sheet; };
        controlsServices().playSound = [this](const std::string& name) { sounds.push_back(name); };
        window.show();
    }
    void TearDown() override { controlsServices() = ControlsServices(); }
    // A new launch: the defaults read again from their file, a new controller.
    void restart() {
        // The old defaults object is destroyed by this assignment, so the services need the new
        // address as well.
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        controlsServices().defaults = defaults.get();
    }

    test::TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    test::ControlsTestWindow window{QSize(400, 300)};
    bool sheet = false;
    std::vector<std::string> sounds;
    const QRect at{150, 120, 100, 30};
};

TEST_F(HintTest, OnceHintShowsOnceAcrossARestart) {
    const std::string text = "Scheduled live videos are listed here in this menu.";
    {
        // The inner scope ends the first controller, and its hint with it, before the restart.
        HVHintPopoverViewController hint;
        EXPECT_TRUE(hint.showHint(text, at, true, true));
        EXPECT_TRUE(hint.showing());
        EXPECT_EQ(hint.text()->text().toStdString(), text);
        window.save("hint-popover");
        // Refused within the same run too, by the mark the first call set.
        EXPECT_FALSE(hint.showHint(text, at, true, true));
    }
    restart();
    HVHintPopoverViewController hint;
    EXPECT_FALSE(hint.showHint(text, at, true, false));
    EXPECT_FALSE(hint.showing());
    EXPECT_TRUE(hint.showHint(text, at, false, false)) << "without once it shows every time";
}

TEST_F(HintTest, UnderASheetNothingShowsAndTheOnceHintIsNotMarked) {
    HVHintPopoverViewController hint;
    sheet = true;
    EXPECT_FALSE(hint.showHint("Click here at any time to view the post on X.", at, true, false));
    EXPECT_FALSE(hint.showing());
    // The sheet is checked before the mark is written, so the same hint can still be shown later.
    EXPECT_TRUE(defaults->objectForKey("Click here at any time to view the post on X.").is_null());
    sheet = false;
    EXPECT_TRUE(hint.showHint("Click here at any time to view the post on X.", at, true, false));
}

TEST_F(HintTest, PlacedAboveOrBelowTheRectangleAndPopsWithSoundEffects) {
    HVHintPopoverViewController hint;
    ASSERT_TRUE(hint.showHint("below", at, false, false));
    const QRect below = hint.popover()->geometry();
    // Both sides come from the rectangle's lower edge, y 149 in the view (120 + 30 - 1).
    EXPECT_GE(below.top(), window.widget()->mapToGlobal(at.bottomLeft()).y());
    EXPECT_EQ(below.height(), hint.text()->heightForWidth(hint.text()->width()) + 72);
    EXPECT_TRUE(sounds.empty());
    defaults->setBool("SOUND_EFFECTS", true);
    ASSERT_TRUE(hint.showHint("above", at, false, true));
    EXPECT_LE(hint.popover()->geometry().bottom(), window.widget()->mapToGlobal(at.topLeft()).y());
    // Just one entry, as the first hint was shown before the setting was on.
    EXPECT_EQ(sounds, std::vector<std::string>{"Pop"});
}

TEST_F(HintTest, ClosesOnTheNotificationAndOnAClick) {
    HVHintPopoverViewController hint;
    ASSERT_TRUE(hint.showHint("one", at, false, true));
    // Nothing runs the event loop in between, so the hint has to be closed by the time post
    // returns.
    NotificationCenter::defaultCenter().post("CloseHintPopover");
    EXPECT_FALSE(hint.showing());
    ASSERT_TRUE(hint.showHint("two", at, false, true));
    HVHintView* view = hint.popover();
    ASSERT_TRUE(view->isVisible());
    // (10, 10) lies in the 20-wide margin left of the label, so it is a point of the view itself.
    // Closing schedules the view's deletion, so the test asks the controller afterwards and not
    // the view.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(hint.showing());
}

}  // namespace
}  // namespace hv
