/*
 * Carries out what the capture engine asks of the studio's windows by passing each request on
 * through AppServices. The stage, controller, menus and editors are looked up anew on every call
 * and never cached here, so a request that finds its target null is dropped without an error. Only
 * a reference to the services is held, so they must outlive this object.
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioCapture.h"

#include <QCursor>
#include <QMenu>

#include "app/controller/AppDelegate.h"
#include "app/shell/AppServices.h"
#include "app/shell/FilePanel.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioEditors.h"
#include "app/shell/StudioMenus.h"
#include "neighbours/AppStage.h"
#include "scenes/overlays/OverlayRebuilds.h"

namespace hv {

StudioCapture::StudioCapture(AppServices& services) : EngineCapture(Objects{}), mServices(services) {}

// One existing movie file of the accepted kinds, as a sheet on the main window.
void StudioCapture::chooseMovieFile(const std::string& message, std::function<void(std::optional<std::string>)> done) {
    // The callback is moved into the panel call and is not run by this method itself.
    openFilePanel(mServices.mainWindow(), message, AppDelegate::acceptedMovieFormats(), std::move(done));
}

// The Movies menu under the pointer, which is on the movie button that was clicked.
void StudioCapture::popUpMoviesMenu() {
    StudioMenus* menus = mServices.menus();
    if (!menus || !menus->moviesMenu()) return;
    // Drawn before it is shown, so the popup opens with the redrawn entries; popup() returns
    // without waiting for a choice.
    menus->drawMoviesMenu();
    menus->moviesMenu()->popup(QCursor::pos() + QPoint(0, 4));
}

void StudioCapture::fadeOutMovieVolume() {
    if (ViewController* controller = mServices.controller()) controller->fadeOutMovieVolume();
}

void StudioCapture::updateScrubBar() {
    if (AppPlayerLayer* stage = mServices.stage()) stage->updateScrubBar();
}

void StudioCapture::updatePlayPauseButton() {
    if (AppPlayerLayer* stage = mServices.stage()) stage->updatePlayPauseButton();
}

void StudioCapture::populateScreenMenu() {
    if (AppPlayerLayer* stage = mServices.stage()) stage->populateScreenMenu();
}

// Both renderers' overlays at the new render size, then checked again.
void StudioCapture::setupOverlayLayers() {
    mServices.setupOverlayLayers();
    OverlayRebuilds::overlaysUpdateAndValidate();
}

void StudioCapture::fixPIP() {
    if (AppPlayerLayer* stage = mServices.stage()) stage->fixPIP();
}

void StudioCapture::updateStreamPrefs() {
    if (StudioEditors* editors = mServices.editors()) editors->prefs().updateStreamPrefs();
}

bool StudioCapture::directOutputScreen() {
    ViewController* controller = mServices.controller();
    // Tests whether the optional holds something, not what it holds: a contained zero still gives
    // true, and a missing controller gives false.
    return controller && controller->directOutputScreen().has_value();
}

float StudioCapture::getMeterLevel(int bus, int channel) { return mServices.meterLevel(bus, channel); }

void StudioCapture::displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle) {
    mServices.showInlineMessage(text, buttonTitle);
}

}  // namespace hv
