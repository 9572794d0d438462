// The main window on Qt's offscreen platform: it renders the button model and
// presents sheets window-modally, one at a time.
#include "app/shell/MainWindow.h"
#include "app/shell/MainWindowPlace.h"

#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HalvoVidaButton.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
};

TEST_F(MainWindowTest, RendersTheButtonModelAndTheBroadcastItems) {
    MainWindow window;
    QAction start("x"), stop("x"), pause("x"), login("x"), logout("x");
    window.setBroadcastMenuItems(&start, &stop, &pause, &login, &logout);
    window.show();
    ButtonStateInput in;
    in.setup = in.canStart = in.destLoggedIn = in.loginProcessCompleted = in.recordOnly = true;
    window.renderButtonState(computeButtonState(in));
    auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), "Record");
    EXPECT_EQ(start.text(), "Begin Recording");
    EXPECT_TRUE(start.isEnabled());
    EXPECT_EQ(stop.text(), "End Recording");
    EXPECT_FALSE(stop.isEnabled());
    in.running = true;
    window.renderButtonState(computeButtonState(in));
    EXPECT_EQ(button->text(), "Finish");
    EXPECT_FALSE(start.isEnabled());
    EXPECT_TRUE(stop.isEnabled());
    EXPECT_EQ(window.findChild<QLabel*>("label")->text(), "Running");
}

// The main button's companions follow the state: Pause / Resume while
// recording only, Cancel while the end is confirmed, the busy ring while
// starting, the counter and the destination menus.
TEST_F(MainWindowTest, TheCompanionsOfTheMainButtonFollowTheState) {
    MainWindow window;
    window.show();
    auto shown = [&](const char* name) {
        auto* w = window.findChild<QWidget*>(name);
        return w && w->isVisible();
    };
    auto title = [&](const char* name) { return window.findChild<HalvoVidaButton*>(name)->title().toStdString(); };
    ButtonStateInput in;
    in.setup = in.canStart = in.destLoggedIn = in.loginProcessCompleted = in.recordOnly = true;
    struct Case {
        const char* what;
        bool running, paused, confirming, starting;
        std::vector<const char*> visible, hidden;
        std::string main, pause;
    };
    const Case cases[] = {
        {"idle",
         false,
         false,
         false,
         false,
         {"menusStack"},
         {"pauseRecordingButton", "cancelEndButton", "counterButton", "progressView"},
         "Record",
         ""},
        {"recording",
         true,
         false,
         false,
         false,
         {"pauseRecordingButton", "counterButton", "hdButton"},
         {"cancelEndButton", "menusStack", "progressView"},
         "Finish",
         "Pause"},
        {"paused",
         true,
         true,
         false,
         false,
         {"pauseRecordingButton", "counterButton"},
         {"cancelEndButton"},
         "Finish",
         "Resume"},
        {"confirming", true, false, true, false, {"cancelEndButton"}, {"pauseRecordingButton"}, "End Recording", ""},
        {"starting", false, false, false, true, {"progressView"}, {"cancelEndButton"}, "", ""},
    };
    for (const Case& c : cases) {
        in.running = c.running, in.recordingPaused = c.paused, in.doubleCheckedStop = c.confirming,
        in.starting = c.starting;
        window.renderButtonState(computeButtonState(in));
        for (const char* name : c.visible) EXPECT_TRUE(shown(name)) << c.what << ": " << name;
        for (const char* name : c.hidden) EXPECT_FALSE(shown(name)) << c.what << ": " << name;
        EXPECT_EQ(title("loginLogoutButton"), c.main) << c.what;
        if (!c.pause.empty()) {
            EXPECT_EQ(title("pauseRecordingButton"), c.pause) << c.what;
        }
    }
    window.setCounterTitle("                   PAUSED ", "1:05");
    EXPECT_EQ(title("counterButton"), "PAUSED 1:05");
}

// The destination pop-up lists the built destinations with the current one
// checked; a pick goes out with its identifier.
TEST_F(MainWindowTest, TheDestinationPopUpPicksByIdentifier) {
    MainWindow window;
    window.show();
    std::vector<std::string> picked;
    window.controls()->destinationPicked = [&](const std::string& id) { picked.push_back(id); };
    window.controls()->setDestinationMenu(
        {{MenuItem::choice("Custom Stream Key", "STREAM_KEY"), MenuItem::choice("Record Only", "NOWHERE")},
         "Record Only",
         "NOWHERE"});
    HVPopupButtonWidget* popUp = window.controls()->destinationPopUp();
    EXPECT_EQ(popUp->themenu().titles(), (std::vector<std::string>{"Custom Stream Key", "Record Only"}));
    EXPECT_EQ(popUp->label().text, "Record Only");
    ASSERT_TRUE(popUp->selectedItem());
    EXPECT_TRUE(popUp->selectedItem()->checked);
    popUp->themenu().itemAtIndex(0)->perform();
    EXPECT_EQ(picked, std::vector<std::string>{"STREAM_KEY"});
}

// A destination that is not available: its item is greyed with the reason as
// tool tip and does nothing; as the current choice the button's title is greyed.
TEST_F(MainWindowTest, ADestinationNotAvailableIsGreyedAndSaysWhy) {
    MainWindow window;
    window.show();
    std::vector<std::string> picked;
    window.controls()->destinationPicked = [&](const std::string& id) { picked.push_back(id); };
    MenuItem periscope = MenuItem::choice("Periscope \u2014 not available", "PERISCOPE");
    periscope.enabled = false;
    periscope.toolTip = "No service address is set for Periscope.";
    HVPopupButtonWidget* popUp = window.controls()->destinationPopUp();
    struct Case {
        DestinationMenu menu;
        std::string label;
        HVPopupButtonLabel::Colour colour;
    };
    const std::vector<Case> cases = {
        {{{periscope, MenuItem::choice("Record Only", "NOWHERE")}, periscope.title, "PERISCOPE"},
         periscope.title,
         HVPopupButtonLabel::Colour::LightGrey},
        {{{periscope, MenuItem::choice("Record Only", "NOWHERE")}, "Instagram \u2014 not available", "", false},
         "Instagram \u2014 not available",
         HVPopupButtonLabel::Colour::LightGrey},
        {{{periscope, MenuItem::choice("Record Only", "NOWHERE")}, "Record Only", "NOWHERE"},
         "Record Only",
         HVPopupButtonLabel::Colour::White},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        window.controls()->setDestinationMenu(c.menu);
        EXPECT_EQ(popUp->label().text, c.label);
        EXPECT_EQ(popUp->label().colour, c.colour);
    }
    QMenu shown;
    HVPopupButtonWidget::fillMenu(shown, popUp->themenu());
    ASSERT_EQ(shown.actions().size(), 2);
    EXPECT_FALSE(shown.actions()[0]->isEnabled());
    EXPECT_EQ(shown.actions()[0]->toolTip().toStdString(), "No service address is set for Periscope.");
    EXPECT_TRUE(shown.toolTipsVisible());
    EXPECT_TRUE(shown.actions()[1]->isEnabled());
    shown.actions()[0]->trigger();
    shown.actions()[1]->trigger();
    EXPECT_EQ(picked, std::vector<std::string>{"NOWHERE"});
}

// The end message shows the parts it is given and goes when the model no
// longer shows it.
TEST_F(MainWindowTest, TheEndMessageShowsItsPartsUntilTheModelDropsIt) {
    MainWindow window;
    window.show();
    EndMessage message;
    message.headline = "The recording has ended.";
    message.showRecording = true;
    window.showEndMessage(message);
    EndMessagePanel* panel = window.endMessage();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->headline(), "The recording has ended.");
    EXPECT_TRUE(window.findChild<QWidget*>("endMessageShowButton")->isVisible());
    EXPECT_FALSE(window.findChild<QWidget*>("endMessageViewButton")->isVisible());
    ButtonStateInput in;
    in.setup = in.canStart = in.destLoggedIn = in.loginProcessCompleted = in.showingEndMessage = true;
    window.renderButtonState(computeButtonState(in));
    EXPECT_TRUE(panel->isVisible());
    in.showingEndMessage = false;
    window.renderButtonState(computeButtonState(in));
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(MainWindowTest, ASheetIsWindowModalAndReportsItsAnswer) {
    MainWindow window;
    window.show();
    EXPECT_TRUE(window.hasWindow(AlertHost::MainWindow));
    EXPECT_FALSE(window.hasWindow(AlertHost::ControlWindow));
    std::vector<int> answers;
    window.beginSheet(AlertHost::MainWindow, {"Recording In Progress", "Sure?", {"Quit", "Cancel"}},
                      [&](int answer, bool) { answers.push_back(answer); });
    EXPECT_TRUE(window.hasAttachedSheet(AlertHost::MainWindow));
    auto* box = window.findChild<QMessageBox*>("sheet");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Recording In Progress");
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Cancel") cancel = b;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    QApplication::processEvents();
    EXPECT_EQ(answers, std::vector<int>{0});
    EXPECT_FALSE(window.hasAttachedSheet(AlertHost::MainWindow));

    // A three-way question: each button its own answer; Escape is the third.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the answered sheets go
    const std::vector<std::pair<QString, int>> picks = {{"Go Vida", 1}, {"Turn Off and Go Vida", 0}, {"Cancel", -1}};
    for (const auto& [title, expected] : picks) {
        answers.clear();
        window.beginSheet(AlertHost::MainWindow,
                          {"Ambient Mode is Turned On", "Sure?", {"Go Vida", "Turn Off and Go Vida", "Cancel"}},
                          [&](int answer, bool) { answers.push_back(answer); });
        auto* three = window.findChild<QMessageBox*>("sheet");
        ASSERT_NE(three, nullptr);
        ASSERT_EQ(three->buttons().size(), 3);
        EXPECT_EQ(three->escapeButton() ? three->escapeButton()->text() : QString(), "Cancel");
        for (QAbstractButton* b : three->buttons())
            if (b->text() == title) b->click();
        QApplication::processEvents();
        EXPECT_EQ(answers, std::vector<int>{expected}) << title.toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A window growing for new rows keeps its size where the screen has room,
// moves up where its bottom would pass the screen's, and is cut on a screen
// too short for it.
TEST(MainWindowPlacement, AGrownWindowStaysOnItsScreen) {
    const QRect screen(0, 0, 1280, 720);
    struct Case {
        const char* what;
        QRect frame;
        int grown;
        QRect placed;
    };
    const Case cases[] = {
        {"room below", QRect(100, 50, 800, 500), 40, QRect(100, 50, 800, 540)},
        {"moves up", QRect(100, 200, 800, 500), 60, QRect(100, 160, 800, 560)},
        {"cut to the screen", QRect(100, 0, 800, 700), 60, QRect(100, 0, 800, 720)},
        {"never below its minimum", QRect(100, 0, 800, 700), 60, QRect(100, 0, 800, 740)},
        {"shrinking stays put", QRect(100, 300, 800, 420), -40, QRect(100, 300, 800, 380)},
    };
    for (const Case& c : cases) {
        const int minimum = std::string(c.what) == "never below its minimum" ? 740 : 400;
        EXPECT_EQ(placeGrownWindow(c.frame, c.grown, screen, minimum), c.placed) << c.what;
    }
}

// The details row showing in a window at the bottom of its screen lifts the
// window instead of pushing its controls off the screen.
TEST_F(MainWindowTest, TheDetailsRowShowingKeepsTheControlsOnTheScreen) {
    MainWindow window;
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    window.show();
    window.setGeometry(area.left(), area.bottom() + 1 - 500, 700, 500);
    QApplication::processEvents();
    const QRect before = window.frameGeometry();
    window.findChild<QWidget*>("detailsRow")->setVisible(true);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_GT(window.height(), before.height()) << "the window grows for the row";
    EXPECT_LE(window.frameGeometry().bottom(), area.bottom());
    EXPECT_LT(window.frameGeometry().top(), before.top());
}

// A frame given before the window first shows (its rows then estimated from
// their sizes) leaves the preview that frame's size once the rows are laid out.
TEST_F(MainWindowTest, AFrameSetBeforeTheFirstShowIsThePreviewsOnceShown) {
    MainWindow window;
    const double screenHeight = window.mainScreenFrame().height;
    window.setMainWindowFrame({40, screenHeight - 60 - 400, 711, 400});
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QRect preview(window.dropZone()->mapTo(&window, QPoint(0, 0)), window.dropZone()->size());
    EXPECT_EQ(preview.height(), 400);
    EXPECT_EQ(preview.width(), 711);
    EXPECT_EQ(window.geometry().top() + preview.top(), 60) << "the preview's top where the frame put it";
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// The main window's place between runs: a saved point on a screen comes
// back; one on no screen gives the centre of the visible area, stored at
// once; a move is stored only once the studio has loaded its windows.
TEST_F(MainWindowTest, ItsSavedPlaceComesBackAndOneOnNoScreenFallsBackToTheCentre) {
    TempDir folder;
    UserDefaults defaults(folder / "defaults.json");
    bool loaded = false;
    struct Row {
        const char* saved;
        bool onScreen;
    } rows[] = {{"{40, 30}", true}, {"{-9000, -9000}", false}};
    for (const Row& row : rows) {
        MainWindow window;
        MainWindowPlace place(window, defaults, [&] { return loaded; });
        defaults.setString("POSITION_FOR_MainWindow", row.saved);
        place.restore();
        const QRect area = QApplication::primaryScreen()->availableGeometry();
        if (row.onScreen) {
            EXPECT_EQ(window.geometry().topLeft(), QPoint(40, 30) + QPoint(1, 20)) << "inside its guessed decorations";
        } else {
            const QRect frame = window.geometry().marginsAdded(QMargins(1, 20, 1, 5));
            EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1) << row.saved;
            EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1) << row.saved;
            EXPECT_NE(defaults.stringForKey("POSITION_FOR_MainWindow"), row.saved) << "the centre is stored at once";
        }
    }
    MainWindow window;
    MainWindowPlace place(window, defaults, [&] { return loaded; });
    window.show();
    defaults.setString("POSITION_FOR_MainWindow", "{7, 7}");
    window.move(100, 90);
    QApplication::processEvents();
    EXPECT_EQ(defaults.stringForKey("POSITION_FOR_MainWindow"), "{7, 7}") << "stored while the studio starts";
    loaded = true;
    window.move(120, 110);
    QApplication::processEvents();
    EXPECT_EQ(defaults.stringForKey("POSITION_FOR_MainWindow"), "{120, 110}");
    EXPECT_FALSE(defaults.objectForKey("NSWindow Frame MainWindow").is_null()) << "the next start is not the first";
}

}  // namespace
}  // namespace hv::test
