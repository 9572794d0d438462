// Where the running studio's windows stand on the tests' small screen under
// Xvfb and its window manager: the studio runs in this test's own process on
// a private home, starting for the first time with its tool windows open,
// while the window manager is held still as a busy machine holds it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QWindow>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "tests/support/RunningStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WidgetPump.h"
#include "ui/controls/HVPopupButtonWidget.h"

namespace hv::test {
namespace {

// The window manager of this test's set of peers, stopped until `resume` or
// the end of the scope.
class HeldWindowManager {
public:
    HeldWindowManager() {
        const auto folder = peerVariable("HV_TEST_PEERS_DIR");
        if (!folder) return;
        std::ifstream pids(std::filesystem::path(*folder) / "pids");
        std::string name;
        for (pid_t pid = 0; pids >> name >> pid;)
            if (name == "openbox" && ::kill(pid, SIGSTOP) == 0) {
                mPid = pid;
                return;
            }
    }
    ~HeldWindowManager() { resume(); }
    HeldWindowManager(const HeldWindowManager&) = delete;
    HeldWindowManager& operator=(const HeldWindowManager&) = delete;

    bool held() const { return mPid > 0; }
    void resume() {
        if (mPid > 0) ::kill(mPid, SIGCONT);
        mPid = 0;
    }

private:
    pid_t mPid = 0;
};

// Every size the window system reports for the main window; the first report
// of a width the studio did not give it shows the bar's row of details, as
// the bar changes while the studio starts.
class ReportedSizes : public QObject {
public:
    explicit ReportedSizes(MainWindow& window) : mWindow(window), mWidth(window.width()) { window.installEventFilter(this); }
    ~ReportedSizes() override { mWindow.removeEventFilter(this); }
    std::string text() const { return mReports.str(); }
    bool sawAnotherWidth() const { return mSawAnotherWidth; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &mWindow || event->type() != QEvent::Resize || !event->spontaneous()) return false;
        mReports << mWindow.width() << "x" << mWindow.height() << " ";
        if (mWindow.width() != mWidth && !mSawAnotherWidth) {
            mSawAnotherWidth = true;
            mWindow.controls()->detailsRow()->setVisible(!mWindow.controls()->detailsRow()->isVisible());
        }
        return false;
    }

private:
    MainWindow& mWindow;
    const int mWidth;
    bool mSawAnotherWidth = false;
    std::ostringstream mReports;
};

// The studio's other windows on the screen (tool windows, not pop-ups).
std::vector<QWidget*> toolWindowsShown(const MainWindow& window) {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &window && w->isVisible() && w->windowType() != Qt::Popup && w->width() > 50 && w->height() > 50)
            found.push_back(w);
    return found;
}

std::string rectText(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

class StudioWindowPlaces : public RunningStudio {};

// A first start arranges the windows; the window manager maps the main window
// only once the studio has let it go. The bar (the destination pop-up at its
// left) stays clear of every tool window, and the main window stays where the
// studio put it. The test screen (1280 points wide) takes the narrow layout:
// the comments window, shown at the start, closes, and the camera effects hide.
TEST_F(StudioWindowPlaces, AFirstStartUnderASlowWindowManagerLeavesTheBarClearOfTheToolWindows) {
    if (!prepareHome({{"SHOW_LEVELS", false}, {"last_dest", "NOWHERE"}, {"SHOW_COMMENTS", true}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    std::unique_ptr<HeldWindowManager> manager;
    withStudioRuns({{[&] {
                         manager = std::make_unique<HeldWindowManager>();
                         if (!manager->held()) GTEST_SKIP() << "needs the window manager of tools/peers";
                     },
                     [&](MainWindow& window, ViewController&, StudioApp&) {
                         // Held for a while the studio starts, its bar's changes included.
                         pumpFor(3);
                         const QRect placed = window.geometry();
                         ReportedSizes reports(window);
                         manager->resume();
                         // Until the comments and the camera effects are gone and the
                         // main window's place has held still for a few turns.
                         const auto shown = [](const char* title) {
                             for (QWidget* w : QApplication::topLevelWidgets())
                                 if (w->windowTitle() == title && w->windowHandle() && w->windowHandle()->isExposed())
                                     return true;
                             return false;
                         };
                         QRect last;
                         int still = 0;
                         ASSERT_TRUE(pumpUntil([&] {
                             pumpFor(0.25);
                             const bool exposed = window.windowHandle() && window.windowHandle()->isExposed() &&
                                                  !shown("Comments") && !shown("Camera Effects");
                             still = exposed && window.frameGeometry() == last ? still + 1 : 0;
                             last = window.frameGeometry();
                             return still >= 3;
                         })) << "the windows do not settle (comments shown: "
                             << shown("Comments") << ", camera effects shown: " << shown("Camera Effects") << ")";
                         EXPECT_FALSE(UserDefaults::standard().boolForKey("SHOW_COMMENTS"));
                         EXPECT_EQ(window.geometry().left(), placed.left()) << "reported: " << reports.text();
                         EXPECT_EQ(window.geometry().width(), placed.width()) << "reported: " << reports.text();
                         EXPECT_FALSE(reports.sawAnotherWidth())
                             << "the window system showed the main window at a size the studio did not give it: "
                             << reports.text();
                         // The bar's controls: the destination pop-up and the buttons.
                         std::vector<QWidget*> controls{window.controls()->destinationPopUp()};
                         for (QAbstractButton* button : window.controls()->findChildren<QAbstractButton*>())
                             if (button->isVisible()) controls.push_back(button);
                         ASSERT_TRUE(controls.front()->isVisible());
                         const std::vector<QWidget*> tools = toolWindowsShown(window);
                         for (QWidget* tool : tools)
                             for (QWidget* control : controls) {
                                 const QRect place(control->mapToGlobal(QPoint(0, 0)), control->size());
                                 EXPECT_FALSE(tool->frameGeometry().intersects(place))
                                     << tool->windowTitle().toStdString() << " " << rectText(tool->frameGeometry())
                                     << " lies over a " << control->metaObject()->className() << " at "
                                     << rectText(place);
                             }
                     }}});
}

}  // namespace
}  // namespace hv::test
