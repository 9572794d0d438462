#include "app/controller/EngineCapture.h"

#include "video/screen/ScreenGrabController.h"

#include "neighbours/AppToolWindows.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "platform/screen/ScreenConnection.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/scenes/HVSceneController.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/player/HVPlayer.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

// A 2-point red outline around a screen: frameless, above other windows,
// letting every click through to what lies beneath.
class RedRingWindow : public QWidget {
public:
    explicit RedRingWindow(const QRect& screen)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus | Qt::Tool) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(screen);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(QColor(255, 0, 0), 4));  // half of it falls outside the window
        painter.drawRect(rect());
    }
    // Only the outline is part of the window. Without a compositing manager
    // a translucent window is drawn opaque: over the whole screen it would
    // hide the screen (black) from the user and from the demo capture alike.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const QRect inside = rect().adjusted(kOutline, kOutline, -kOutline, -kOutline);
        setMask(QRegion(rect()).subtracted(QRegion(inside)));
    }

private:
    static constexpr int kOutline = 2;  // the pen's half inside the window
};

}  // namespace

EngineCapture::EngineCapture(Objects objects)
    : mEngine(objects.engine),
      mScenes(objects.scenes),
      mInputs(std::move(objects.inputs)),
      mDefaults(objects.defaults ? objects.defaults : &UserDefaults::standard()) {}

void EngineCapture::setInputs(std::shared_ptr<HVVideoInputController> inputs) {
    std::lock_guard<std::mutex> hold(mInputsLock);
    mInputs = std::move(inputs);
}

std::shared_ptr<HVVideoInputController> EngineCapture::videoInputs() const {
    std::lock_guard<std::mutex> hold(mInputsLock);
    return mInputs;
}

EngineCapture::~EngineCapture() { shutDown(); }

void EngineCapture::shutDown() {
    stopDisplayStream();
    mRedRing.reset();
    std::unique_ptr<ScreenGrabController> sgc, sgc2;
    {
        std::lock_guard<std::mutex> guard(mGrabbersLock);
        sgc = std::move(mSgc);
        sgc2 = std::move(mSgc2);
    }
    // Their loop threads may still ask for the grabbers: they find none.
    sgc.reset();
    sgc2.reset();
}

void EngineCapture::createScreenGrabbers() {
    std::lock_guard<std::mutex> guard(mGrabbersLock);
    if (!mSgc) mSgc = std::make_unique<ScreenGrabController>(false, *mDefaults);
    if (!mSgc2) mSgc2 = std::make_unique<ScreenGrabController>(true, *mDefaults);
}

void EngineCapture::swapGrabbers() {
    std::lock_guard<std::mutex> guard(mGrabbersLock);
    std::swap(mSgc, mSgc2);
    if (mSgc) mSgc->setForTransition(false);
    if (mSgc2) mSgc2->setForTransition(true);
}

// ---- Inputs and scenes ----

void EngineCapture::pauseInputs() {
    if (std::shared_ptr<HVVideoInputController> inputs = videoInputs()) inputs->pauseInputs();
}

void EngineCapture::unpauseInputs() {
    if (std::shared_ptr<HVVideoInputController> inputs = videoInputs()) inputs->unpauseInputs();
}

bool EngineCapture::hasInputs() {
    std::shared_ptr<HVVideoInputController> inputs = videoInputs();
    return inputs && inputs->hasInputs();
}

bool EngineCapture::hasTransitionScene() {
    HVSceneController* scenes = mScenes.load();
    return scenes && scenes->transitionScene() != nullptr;
}

// ---- Grabbers ----

ScreenGrabController* EngineCapture::grabber(bool transition) {
    std::lock_guard<std::mutex> guard(mGrabbersLock);
    return transition ? mSgc2.get() : mSgc.get();
}

void EngineCapture::startScreenGrabLoop(bool transition) {
    if (ScreenGrabController* g = grabber(transition)) g->startScreenGrabLoop();
}

void EngineCapture::turnOffScreenGrabbing(bool transition) {
    if (ScreenGrabController* g = grabber(transition)) g->turnOffScreenGrabbing();
}

void EngineCapture::getShareState(bool transition) {
    if (ScreenGrabController* g = grabber(transition)) g->getShareState();
}

// ---- Engine ----

void EngineCapture::getZoomFromPrefs(bool transition) {
    if (RTMPEngine* engine = mEngine.load()) engine->getZoomFromPrefs(transition);
}

void EngineCapture::videoPixelBuffer(const media::PixelBufferRef& frame, bool transition) {
    if (RTMPEngine* engine = mEngine.load()) engine->videoPixelBuffer(frame, transition);
}

void EngineCapture::videoPIPPixelBuffer(const media::PixelBufferRef& frame, bool transition) {
    if (RTMPEngine* engine = mEngine.load()) engine->videoPIPPixelBuffer(frame, transition);
}

float EngineCapture::engineAspect() {
    RTMPEngine* engine = mEngine.load();
    return engine ? engine->aspectValue() : 16.0f / 9.0f;
}

void EngineCapture::setEngineAspect(float aspect) {
    if (RTMPEngine* engine = mEngine.load()) engine->setAspect(aspect);
}

void EngineCapture::setStreamHeight(int height) {
    if (RTMPEngine* engine = mEngine.load()) engine->setStreamHeight(height);
}

int EngineCapture::renderHeight() {
    RTMPEngine* engine = mEngine.load();
    return engine ? int(engine->renderDestinationSize().height) : 720;
}

void EngineCapture::clearSceneCaches() {
    OverlayController::resetSceneOverlayCache();
    if (HVSceneController* scenes = mScenes.load()) scenes->clearSceneCache();
}

void EngineCapture::setCurrentSceneLastAspect(float aspect) {
    HVSceneController* scenes = mScenes.load();
    if (!scenes) return;
    if (HVSceneRef scene = scenes->currentScene()) scene->setLastAspect(aspect);
}

void EngineCapture::zoomPixelBuffer(float step, double x, double y, double srcX, double srcY, double srcW,
                                    double srcH) {
    if (RTMPEngine* engine = mEngine.load()) engine->zoomPixelBuffer(step, {x, y}, image::Rect{srcX, srcY, srcW, srcH});
}

void EngineCapture::panBy(float dx, float dy) {
    if (RTMPEngine* engine = mEngine.load()) engine->panByX(dx, dy);
}

// ---- Movie player ----

void EngineCapture::setMoviePlayers(std::shared_ptr<HVPlayer> current, std::shared_ptr<HVPlayer> transition) {
    std::lock_guard<std::mutex> lock(mPlayersLock);
    mMoviePlayer = std::move(current);
    mTransitionPlayer = std::move(transition);
}

std::shared_ptr<HVPlayer> EngineCapture::moviePlayer(bool transition) const {
    std::lock_guard<std::mutex> lock(mPlayersLock);
    return transition ? mTransitionPlayer : mMoviePlayer;
}

bool EngineCapture::moviePlayerHasItem() {
    auto p = moviePlayer(false);
    return p && p->currentItem();
}

void EngineCapture::clearMoviePlayer() {
    if (auto p = moviePlayer(false)) p->setItem(nullptr);
}

void EngineCapture::setItemForPath(const std::string& path) {
    if (auto p = moviePlayer(false)) p->setItem(p->playerItemForPath(path));
}

void EngineCapture::setTransitionItemForPath(const std::string& path) {
    if (auto p = moviePlayer(true)) p->setItem(p->playerItemForPath(path));
}

void EngineCapture::clearTransitionPlayer() {
    if (auto p = moviePlayer(true)) p->setItem(nullptr);
}

// The recent movie files: the movie recents' entries, newest first.
std::vector<std::string> EngineCapture::recentMoviePaths() {
    std::vector<std::string> paths;
    if (!mRecentVideos) return paths;
    const Value list = mRecentVideos->recentsArray();
    for (std::size_t i = 1; i < list.size(); ++i) paths.push_back(list[i]["UUID"].get<std::string>());
    return paths;
}

void EngineCapture::addRecentItemAtPath(const std::string& path) {
    if (mRecentVideos) mRecentVideos->addRecentItemAtPath(path);
}

void EngineCapture::removeRecentItemAtPath(const std::string& path) {
    if (mRecentVideos) mRecentVideos->removeItem(path);
}

void EngineCapture::setObjectForTransitionScene(const Value& value, const std::string& key) {
    if (HVSceneController* scenes = mScenes.load()) scenes->setObjectForTransitionScene(value, key);
}

void EngineCapture::setObjectForScene(const Value& value, const std::string& key, const std::string& sceneUUID) {
    HVSceneController* scenes = mScenes.load();
    if (!scenes) return;
    if (auto scene = std::dynamic_pointer_cast<HVScene>(scenes->itemWithUUID(sceneUUID)))
        scenes->setObject(value, key, scene);
}

void EngineCapture::markCurrentSceneAsTarget() {
    if (HVSceneController* scenes = mScenes.load()) scenes->setTransitionScene(scenes->currentScene());
}

void EngineCapture::setEnginePIPSettingsForTransition(const std::shared_ptr<HVPIPSettings>& settings) {
    if (RTMPEngine* engine = mEngine.load()) engine->setPIPSettings(settings, true);
}

void EngineCapture::pickCamForTransition() {
    if (std::shared_ptr<HVVideoInputController> inputs = videoInputs()) inputs->pickCam(false, true);
}

void EngineCapture::videoPIPInputs(const CaptureInputList& inputs, bool transition) {
    RTMPEngine* engine = mEngine.load();
    if (!engine) return;
    if (transition)
        engine->videoPIPPixelBufferPreview(inputs, false);
    else
        engine->videoPIPPixelBuffer(inputs, false);
}

std::shared_ptr<HVOutlineItem> EngineCapture::sceneWithUUID(const std::string& uuid) {
    HVSceneController* scenes = mScenes.load();
    return scenes ? scenes->itemWithUUID(uuid) : nullptr;
}

// ---- Live demo ----

// The first picture is taken before this returns: a stream that starts
// right after shows the screen from its first frame on.
bool EngineCapture::startDisplayStream() {
    std::lock_guard<std::mutex> guard(mStreamLock);
    if (mStream.joinable() || !mEngine.load()) return false;
    std::string error;
    std::shared_ptr<screen::ScreenConnection> connection = screen::ScreenConnection::open(&error);
    if (!connection) {
        HalvoLog("demo display stream: %s", error.c_str());
        return false;
    }
    screen::Rect main;
    for (const screen::DisplayInfo& d : connection->activeDisplays())
        if (d.isMain || main.width == 0) main = d.bounds;
    const screen::Rect area{main.x + 2, main.y + 2, main.width - 4, main.height - 4};
    HalvoLog("demo display stream: %dx%d", int(area.width), int(area.height));
    const bool first = captureDisplay(*connection, area);
    HalvoLog("demo display stream: %s", first ? "the first picture" : "no picture");
    const int fps = int(mDefaults->integerForKey(kFPSKey));
    mStreamStop = false;
    mStream = std::thread([this, connection, area, period = 1.0 / (fps > 0 ? fps : 30)] {
        displayStreamLoop(*connection, area, period);
    });
    return true;
}

void EngineCapture::stopDisplayStream() {
    std::thread stream;
    {
        std::lock_guard<std::mutex> guard(mStreamLock);
        mStreamStop = true;
        stream = std::move(mStream);
    }
    mStreamWake.notify_all();
    if (stream.joinable()) stream.join();
}

bool EngineCapture::captureDisplay(screen::ScreenConnection& connection, const screen::Rect& area) {
    media::PixelBufferRef shot = connection.captureArea(area);
    if (!shot) return false;
    if (RTMPEngine* engine = mEngine.load()) engine->demoPixelBuffer(shot);
    return true;
}

// The main display inset by 2 pixels on every side, at most one picture per
// frame period (the cursor is part of what the X server draws).
void EngineCapture::displayStreamLoop(screen::ScreenConnection& connection, const screen::Rect& area, double period) {
    std::unique_lock<std::mutex> lock(mStreamLock);
    while (!mStreamStop) {
        mStreamWake.wait_for(lock, std::chrono::duration<double>(period), [this] { return mStreamStop; });
        if (mStreamStop) break;
        lock.unlock();
        captureDisplay(connection, area);
        lock.lock();
    }
}

void EngineCapture::showRedRing() {
    if (mRedRing || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    mRedRing = std::make_unique<RedRingWindow>(screen->geometry());
    mRedRing->show();
}

void EngineCapture::hideRedRing() {
    if (!mRedRing) return;
    mRedRing->hide();
    mRedRing.reset();
}

}  // namespace hv
