// The main window on Qt's offscreen platform: it renders the button model and
// presents sheets window-modally, one at a time.
#include "app/shell/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>

namespace hv::test {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "main_window_test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    // Ended before the program's static objects go.
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
    }
    static inline QApplication* application = nullptr;
};

TEST_F(MainWindowTest, RendersTheButtonModelAndTheBroadcastItems) {
    MainWindow window;
    QAction start("x"), stop("x"), pause("x"), login("x"), logout("x");
    window.setBroadcastMenuItems(&start, &stop, &pause, &login, &logout);
    window.show();
    ButtonStateInput in;
    in.setup = in.canStart = in.destLoggedIn = in.loginProcessCompleted = in.recordOnly = true;
    window.renderButtonState(computeButtonState(in));
    auto* button = window.findChild<QPushButton*>("loginLogoutButton");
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
}

}  // namespace
}  // namespace hv::test
