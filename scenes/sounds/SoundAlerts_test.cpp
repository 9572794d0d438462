// The library's alerts as window-modal message boxes (Qt's offscreen platform).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "scenes/sounds/SoundAlerts.h"

namespace hv {
namespace {

// One application for the program, gone before the program's statics are.
class WidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform is read when the application is built, so it is set first; a value already
        // in the environment wins.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than plain locals.
        static int argc = 1;
        static char name[] = "sound_alerts_test";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application.reset(); }
    std::unique_ptr<QApplication> application;
};
// The test framework takes ownership of the environment and runs SetUp before the first test, so
// the tests can build widgets.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

// Finds the box through its parent, as showAlert makes it a child of the window; null when the
// window has none.
QMessageBox* boxOf(QWidget& window) { return window.findChild<QMessageBox*>(); }

TEST(QtSoundAlerts, TheReminderIsASheetWithItsSuppressionBox) {
    QWidget window;
    window.show();
    std::optional<bool> ended;
    QtSoundAlerts alerts;
    alerts.showAlert(&window, {"Don't Stream Copyrighted Music", "Just a reminder.", "OK", true},
                     [&](bool suppressed) { ended = suppressed; });
    QMessageBox* box = boxOf(window);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Don't Stream Copyrighted Music");
    EXPECT_EQ(box->informativeText(), "Just a reminder.");
    ASSERT_TRUE(box->checkBox());
    EXPECT_EQ(box->checkBox()->text(), QtSoundAlerts::kSuppressionTitle);
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), "OK");
    EXPECT_FALSE(ended);  // it does not block: the caller goes on
    box->checkBox()->setChecked(true);
    // Clicking the button ends the box. The tick has to be set before this, since the callback
    // reads it when the box finishes.
    box->defaultButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(ended, std::optional<bool>(true));
}

// With no check box to read, the callback still runs and reports false; the optional tells "ended,
// not suppressed" from "never ended".
TEST(QtSoundAlerts, TheErrorHasNoSuppressionBox) {
    QWidget window;
    window.show();
    std::optional<bool> ended;
    QtSoundAlerts alerts;
    alerts.showAlert(&window, {"This Sound Can't Be Played", "Ensure …", "OK", false},
                     [&](bool suppressed) { ended = suppressed; });
    QMessageBox* box = boxOf(window);
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->checkBox());
    box->defaultButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(ended, std::optional<bool>(false));
}

}  // namespace
}  // namespace hv
