// A tool window on Qt's offscreen platform, driven by real key presses: a
// shortcut reaches the main window controller and not the window, any other
// key reaches the window's own handling, and typing into a text field of the
// window never reaches the hot-key handler.
#include "ui/keys/HVKeyHandlingWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestEnv.h"
#include "ui/keys/KeyHandlingViewController.h"

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

QApplication& qtApp() { return offscreenQtApp(); }

// The main window controller's hot keys: digits are shortcuts (scenes), so are
// Page Up and Page Down.
class HotKeys : public KeyHandlingViewController {
public:
    std::vector<int> keys;
    bool handleHotKeys(const QKeyEvent& event) override {
        keys.push_back(event.key());
        return (event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9) || event.key() == Qt::Key_PageUp ||
               event.key() == Qt::Key_PageDown;
    }
};

// The window's own key handling, as the responder chain ends in it.
class ToolWindow : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        QWidget::keyPressEvent(event);
    }
};

class KeyHandlingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        auto window = std::make_unique<ToolWindow>();
        tool = window.get();
        auto* column = new QVBoxLayout(tool);
        button = new QPushButton("Add", tool);
        rename = new QLineEdit(tool);
        column->addWidget(button);
        column->addWidget(rename);
        controller.setWindowFrameAutosaveName("Tool");
        controller.setWindow(std::move(window));
        controller.windowDidLoad();
        tool->show();
        QApplication::setActiveWindow(tool);
    }

    TempDir home;
    UserDefaults defaults{(home / "defaults.json").string()};
    HotKeys hotKeys;
    HVKeyHandlingWindowController controller{defaults, &hotKeys};
    ToolWindow* tool = nullptr;
    QPushButton* button = nullptr;
    QLineEdit* rename = nullptr;
};

TEST_F(KeyHandlingWindow, AShortcutGoesToTheMainWindowControllerAndNotTheWindow) {
    button->setFocus();
    QTest::keyClick(button, Qt::Key_3);
    QTest::keyClick(button, Qt::Key_PageDown);
    EXPECT_EQ(hotKeys.keys, (std::vector<int>{Qt::Key_3, Qt::Key_PageDown}));
    EXPECT_TRUE(tool->keys.empty()) << "the window saw a shortcut";
}

TEST_F(KeyHandlingWindow, AKeyThatIsNoShortcutReachesTheWindow) {
    button->setFocus();
    QTest::keyClick(button, Qt::Key_F5);  // a key the button does not use either
    EXPECT_EQ(hotKeys.keys, (std::vector<int>{Qt::Key_F5}));
    EXPECT_EQ(tool->keys, (std::vector<int>{Qt::Key_F5}));
}

TEST_F(KeyHandlingWindow, TypingInATextFieldNeverReachesTheHotKeys) {
    rename->setFocus();
    QTest::keyClicks(rename, "Scene 12");
    QTest::keyClick(rename, Qt::Key_Left);
    EXPECT_EQ(rename->text(), "Scene 12");
    EXPECT_TRUE(hotKeys.keys.empty()) << "the rename field's typing reached the hot keys";
}

TEST_F(KeyHandlingWindow, WithoutAControllerOfItsOwnTheAppWideOneAnswers) {
    HotKeys appWide;
    KeyHandlingViewController::setSharedController(&appWide);
    HVKeyHandlingWindowController other(defaults);
    auto window = std::make_unique<ToolWindow>();
    ToolWindow* otherWindow = window.get();
    other.setWindow(std::move(window));
    other.windowDidLoad();
    otherWindow->show();
    QTest::keyClick(otherWindow, Qt::Key_7);
    KeyHandlingViewController::setSharedController(nullptr);
    EXPECT_EQ(appWide.keys, (std::vector<int>{Qt::Key_7}));
    EXPECT_TRUE(otherWindow->keys.empty());
}

}  // namespace
}  // namespace hv::test
