#include "app/controller/ViewController.h"

#include "app/shell/StudioEditors.h"

#include "app/shell/ExchangeServiceProcess.h"

#include "app/shell/AppServices.h"
#include "app/shell/MainWindow.h"
#include "app/controller/EngineCapture.h"
#include "ui/windows/HVRecentsMenu.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/mainthread/MainThread.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"

namespace hv {

namespace {

std::optional<image::Color> box(const image::Color& c) {
    if (c.alpha == 0) return std::nullopt;
    return c;
}

HVPrefsWindowController::Owner prefsOwner(ViewController& c) {
    HVPrefsWindowController::Owner o;
    o.recordOnly = [&c] { return c.recordOnly(); };
    o.hdClicked = [&c] { c.hdClicked(); };
    o.appAudioSettingChanged = [&c] { c.appAudioSettingChanged(); };
    o.installAppAudio = [&c] { c.installAppAudio(); };
    o.chooseRecordingFolder = [&c] { c.chooseRecordingFolderClicked(); };
    o.appAudioUpToDate = [] { return true; };
    o.qualityProfile = [&c] { return c.liveEngine().qualityProfile(); };
    o.echoCancelOutputAvailable = [&c] { return c.echoCancelOutputAvailable(); };
    o.echoCancelInputAvailable = [&c] { return c.echoCancelInputAvailable(); };
    o.echoPicked = [&c] { c.echoMenuPicked(); };
    o.setAdjustingCursorSize = [&c](bool adjusting) { c.setAdjustingCursorSize(adjusting); };
    o.sizePicked = [&c](int height) { c.sizePicked(height); };
    o.shapePicked = [&c](int tag) { c.aspectPicked(tag); };
    o.accountPref = [&c](const std::string& key) { return c.accountPrefForKey(key); };
    o.setAccountPref = [&c](const Value& value, const std::string& key) { c.setAccountPref(value, key); };
    o.youTubeMadeForKids = [&c] { return c.youTubeMadeForKids(); };
    o.getCrossPostingForPage = [&c](const std::string& pageID) { c.getCrossPostingForPage(pageID); };
    o.updatePageGroupMenuFor = [&c](const std::string& pageID) { c.updatePageGroupMenuFor(pageID); };
    o.getSponsorID = [&c](const std::string& pageID) { return c.getSponsorID(pageID); };
    o.setSponsorID = [&c](const std::string& sponsor, const std::string& pageID) { c.setSponsorID(sponsor, pageID); };
    o.updateFacebookPages = [&c] { c.updateFacebookPages(); };
    o.showSponsorWindow = [&c] { c.showSponsorWindow(); };
    o.installExchangeService = [] { return ExchangeServiceProcess::installUserUnit(); };
    return o;
}

}  // namespace

StudioEditors::StudioEditors(AppServices& services, ViewController& controller, QWidget* mainWindow)
    : mServices(services),
      mController(controller),
      mPickText(new HVTextBoxWindowController(*this, UserDefaults::standard())) {
    mPickText->setMainWindow(mainWindow);
    mPickWeb = new HVWebWindowController(*this, UserDefaults::standard());
    mPickWeb->setMainWindow(mainWindow);
    mPrefs = std::make_unique<HVPrefsWindowController>(UserDefaults::standard(), prefsOwner(controller));
}

// A sheet hangs on the main window while it shows; the window may have taken it along.
StudioEditors::~StudioEditors() {
    delete mPickText.data();
    delete mPickWeb.data();
}

// The floating windows keep their level in this build: they are ordinary
// managed windows, which a sheet never hides.
void StudioEditors::setHUDWindowLevels(int level) { (void)level; }

void StudioEditors::placeNew(const std::shared_ptr<HVOverlay>& overlay) {
    const image::Size render = mController.renderDestinationSize();
    mServices.placeOverlay(overlay, {render.width / 2, render.height / 2});
}

void StudioEditors::changed() {
    mServices.saveOverlays();
    mServices.rebuildOverlays();
}

void StudioEditors::addTextOverlay(const AttributedText& text, const image::Color& bkgnd, bool, std::uint64_t alignment,
                                   const std::string& type) {
    auto overlay = HVOverlay::initWithText(text, box(bkgnd), alignment);
    if (!overlay) return;
    overlay->setText(text, box(bkgnd), type, alignment);
    placeNew(overlay);
}

void StudioEditors::setOverlayText(const AttributedText& text, const image::Color& bkgnd, std::uint64_t alignment,
                                   const std::string& type, const std::shared_ptr<HVOverlay>& overlay) {
    overlay->setText(text, box(bkgnd), type, alignment);
    changed();
}

void StudioEditors::addCountdownOverlay(const AttributedText& text, const image::Color& bkgnd, bool, double endTime,
                                        bool autostart, const std::string& type, bool gotoNextScene,
                                        std::uint64_t alignment) {
    auto overlay = HVOverlay::initWithText(text, box(bkgnd), alignment);
    if (!overlay) return;
    overlay->setText(text, box(bkgnd), endTime, autostart, gotoNextScene, type, alignment);
    placeNew(overlay);
}

void StudioEditors::setOverlayCountdown(const AttributedText& text, const image::Color& bkgnd, double endTime,
                                        std::uint64_t alignment, bool autostart, const std::string& type,
                                        bool gotoNextScene, const std::shared_ptr<HVOverlay>& overlay) {
    overlay->setText(text, box(bkgnd), endTime, autostart, gotoNextScene, type, alignment);
    changed();
}

namespace {

void setWidget(HVOverlay& overlay, const std::string& title, int width, int height, int fps, bool fullScreen) {
    overlay.setTitle(title);
    overlay.setWebWidth(width);
    overlay.setWebHeight(height);
    overlay.setWebFPS(fps);
    overlay.setWebFullScreen(fullScreen);
}

}  // namespace

void StudioEditors::addOverlayWeb(const std::string& url, const std::string& title, int width, int height, int fps,
                                  bool fullScreen) {
    auto overlay = HVOverlay::initWithWebURL(url);
    if (!overlay) return;
    // The page loads from the address as the user gave it (its view is made
    // on the main queue, after this).
    if (url.rfind("http://", 0) == 0) overlay->setWebURL(url);
    setWidget(*overlay, title.empty() ? url : title, width, height, fps, fullScreen);
    placeNew(overlay);
}

void StudioEditors::setOverlayWeb(const std::string& url, const std::string& title, int width, int height, int fps,
                                  bool fullScreen, const std::shared_ptr<HVOverlay>& overlay) {
    overlay->setWebURL(url);
    setWidget(*overlay, title, width, height, fps, fullScreen);
    changed();
}

std::shared_ptr<HVOverlay> StudioEditors::itemWithUUID(const std::string& uuid) {
    OverlayController* overlays = OverlayController::programOverlayController();
    if (!overlays) return nullptr;
    for (const HVOutlineItemRef& item : OverlayController::getAllOverlays(overlays->sortedOverlays()))
        if (item->uuid() == uuid) return std::dynamic_pointer_cast<HVOverlay>(item);
    return nullptr;
}

}  // namespace hv

namespace hv {

// The stream-format settings lock while the studio is live or recording. The
// change is announced on whichever thread made it (often a queue of the
// controller's); the preferences window is changed on the main thread, in the
// order of the changes.
void AppServices::beginStreamingActivity() {
    if (!mEditors) return;
    HVPrefsWindowController* prefs = &mEditors->prefs();
    mainthread::post(prefs, [prefs] { prefs->setStreaming(true); });
}

void AppServices::endStreamingActivity() {
    if (!mEditors) return;
    HVPrefsWindowController* prefs = &mEditors->prefs();
    mainthread::post(prefs, [prefs] { prefs->setStreaming(false); });
}

void AppServices::showPrefs() {
    if (mEditors) mEditors->prefs().showPrefs();
}

void AppServices::showStreamPrefs() {
    if (mEditors) mEditors->prefs().showStream();
}

void AppServices::createEditorsAndPopovers() {
    if (!mController || mEditors) return;
    mEditors = std::make_unique<StudioEditors>(*this, *mController, mWindow);
}

}  // namespace hv

namespace hv {

void AppServices::createRecentVideos() {
    if (!mController || mRecentVideos) return;
    ViewController& c = *mController;
    HVRecentsMenu::Hooks hooks;
    hooks.sceneLocked = [&c] { return c.sceneLocked(); };
    HVVideoRecentsMenu::MovieHooks movie;
    movie.movieIsCurrentSource = [&c] { return c.currentSource() == 2; };
    movie.setupMediaRecentMenu = [&c] { c.setupMediaRecentMenu(); };
    movie.mostRecentItemInMenu = [&c] { return c.mostRecentItemInMenu(); };
    movie.setLastMoviePath = [&c](const std::optional<std::string>& path) { c.setLastMoviePath(path.value_or("")); };
    mRecentVideos = std::make_unique<HVVideoRecentsMenu>(UserDefaults::standard(), hooks, movie);
    mCapture->setRecentVideos(mRecentVideos.get());
}

}  // namespace hv
