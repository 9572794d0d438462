#include "app/shell/StudioControlWindow.h"

#include "app/controller/ViewController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/shell/MainWindow.h"
#include "app/shell/StudioMenus.h"
#include "app/shell/WindowPlaces.h"
#include "engine/encoding/PreviewSinkFrameView.h"
#include "engine/encoding/RTMPEngine.h"
#include "ui/controls/HVControlWindowController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

StudioControlWindow::StudioControlWindow(ViewController& controller, MainWindow& window, RTMPEngine* engine)
    : mController(controller), mWindow(window) {
    mWindowController = std::make_unique<HVControlWindowController>(*this);
    mWindowController->loadWindow();
    if (engine) {
        mPreview = std::make_shared<PreviewSinkFrameView>(mWindowController->controlGLView()->frameSink());
        engine->setupControlView(mPreview);
    }
}

StudioControlWindow::~StudioControlWindow() = default;

void StudioControlWindow::showControlWindow(float aspect) {
    mWindowController->setAspect(aspect);
    placeClearOfTheMainWindow();
    mWindowController->showTheWindow();
}

// Where it covers none of the main window (it has no frame of its own): the
// place the user left it in when that is still clear, a corner otherwise.
void StudioControlWindow::placeClearOfTheMainWindow() {
    QWidget* controls = mWindowController->window();
    if (!controls || controls->isVisible()) return;
    const QScreen* screen = mWindow.screen() ? mWindow.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect place = placeClearOf(controls->size(), decoratedFrame(mWindow), screen->availableGeometry(),
                                     mShownBefore ? controls->geometry() : QRect());
    controls->setGeometry(place);
    mShownBefore = true;
}

void StudioControlWindow::closeControlWindow() { mWindowController->closeTheWindow(); }

void StudioControlWindow::setSceneMenu(const MenuModel& menu) {
    // The scenes are described again after many changes that leave them as
    // they were (a source switched, a sheet closed): the same menu stays, and
    // stays open if the user has it open.
    if (mSceneMenuModel == menu) return;
    mSceneMenuModel = menu;
    HVPopupButton& popup = mWindowController->sceneMenu();
    mWindowController->closeSceneMenu();
    popup.themenu().removeAllItems();
    QWidget* window = mWindowController->window();
    StudioMenus::fillHVMenu(popup.themenu(), menu, [this, window](const MenuItem& item) {
        if (item.action != "scenePicked:") return;
        // Once the menu is done with the click: the choice refills this menu.
        QTimer::singleShot(0, window, [this, uuid = item.represented] { mController.scenePicked(uuid); });
    });
    popup.setDontUpdateState(true);
    popup.setDontHaveLabel(true);
    popup.selectItemWithTag(1);
}

// The source buttons switch the source as the main window's do: camera and
// screen by a click, the movie button with the file panel or the Movies menu.
void StudioControlWindow::camPicked() { mController.camPicked(true); }
void StudioControlWindow::screenPicked() { mController.screenPicked(true); }
void StudioControlWindow::videoButtonPicked() { mController.videoButtonPicked(); }

void StudioControlWindow::loginLogout() { mController.loginLogout(ViewController::Sender::ControlWindow); }
void StudioControlWindow::activateMainWindow() { mWindow.activateApplication(); }
bool StudioControlWindow::isPreviewing() { return mController.isPreviewing(); }
bool StudioControlWindow::recordOnly() { return mController.recordOnly(); }

// ---- The main window controller's calls ----

HVPopupButton* StudioControlWindow::sceneMenu() { return &mWindowController->sceneMenu(); }
void StudioControlWindow::updateSourceButtons(int source) { mWindowController->updateSourceButtons(source); }
void StudioControlWindow::showControls() { mWindowController->showControls(); }
void StudioControlWindow::maybeHideControls() { mWindowController->maybeHideControls(); }
void StudioControlWindow::cancelEnd() { mWindowController->cancelEnd(); }
bool StudioControlWindow::showingControls() { return mWindowController->showingControls(); }
void StudioControlWindow::showTheWindow() {
    placeClearOfTheMainWindow();
    mWindowController->showTheWindow();
}
void StudioControlWindow::closeTheWindow() { mWindowController->closeTheWindow(); }
void StudioControlWindow::setAspect(float aspect) { mWindowController->setAspect(aspect); }

}  // namespace hv
