#include "app/controller/ViewController.h"

#include "app/controller/SpectrumMeter.h"
#include "engine/destination/HVDestination.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "foundation/HVWindowController.h"
#include "foundation/HalvoLogger.h"
#include "foundation/Keystash.h"
#include "neighbours/SettingsKeys.h"
#include "ui/keys/KeyHandlingViewController.h"

namespace hv {

namespace {
std::atomic<ViewController*> gController{nullptr};
}

const char* destinationKindName(DestinationKind kind) {
    switch (kind) {
    case DestinationKind::Facebook:
        return "Facebook";
    case DestinationKind::YouTube:
        return "YouTube";
    case DestinationKind::Periscope:
        return "Periscope";
    case DestinationKind::Twitch:
        return "Twitch";
    case DestinationKind::Restream:
        return "Restream";
    case DestinationKind::Switchboard:
        return "Switchboard";
    case DestinationKind::Instagram:
        return "Instagram";
    case DestinationKind::RecordOnly:
        return "RecordOnly";
    case DestinationKind::StreamKey:
        return "StreamKey";
    }
    return "";
}

namespace {

// The capture services of a controller given none (one without engine,
// grabbers or windows): nothing to drive, panels cancelled.
class NoCaptureObjects : public CaptureServices {
public:
    void pauseInputs() override {}
    void unpauseInputs() override {}
    bool hasInputs() override { return false; }
    bool hasTransitionScene() override { return false; }
    ScreenGrabController* grabber(bool transition) override {
        (void)transition;
        return nullptr;
    }
    void swapGrabbers() override {}
    void startScreenGrabLoop(bool transition) override { (void)transition; }
    void turnOffScreenGrabbing(bool transition) override { (void)transition; }
    void getShareState(bool transition) override { (void)transition; }
    void populateScreenMenu() override {}
    void getZoomFromPrefs(bool transition) override { (void)transition; }
    void videoPixelBuffer(const media::PixelBufferRef& frame, bool transition) override {
        (void)frame, (void)transition;
    }
    void videoPIPPixelBuffer(const media::PixelBufferRef& frame, bool transition) override {
        (void)frame, (void)transition;
    }
    bool moviePlayerHasItem() override { return false; }
    void clearMoviePlayer() override {}
    void fadeOutMovieVolume() override {}
    void setItemForPath(const std::string& path) override { (void)path; }
    void setTransitionItemForPath(const std::string& path) override { (void)path; }
    void clearTransitionPlayer() override {}
    void updateScrubBar() override {}
    void updatePlayPauseButton() override {}
    std::vector<std::string> recentMoviePaths() override { return {}; }
    void addRecentItemAtPath(const std::string& path) override { (void)path; }
    void removeRecentItemAtPath(const std::string& path) override { (void)path; }
    void setObjectForTransitionScene(const Value& value, const std::string& key) override { (void)value, (void)key; }
    void setObjectForScene(const Value& value, const std::string& key, const std::string& sceneUUID) override {
        (void)value, (void)key, (void)sceneUUID;
    }
    void markCurrentSceneAsTarget() override {}
    void setEnginePIPSettingsForTransition(const std::shared_ptr<HVPIPSettings>& settings) override { (void)settings; }
    void pickCamForTransition() override {}
    void videoPIPInputs(const CaptureInputList& inputs, bool transition) override { (void)inputs, (void)transition; }
    void popUpMoviesMenu() override {}
    std::shared_ptr<HVOutlineItem> sceneWithUUID(const std::string& uuid) override {
        (void)uuid;
        return nullptr;
    }
    void chooseMovieFile(const std::string& message, std::function<void(std::optional<std::string>)> done) override {
        (void)message;
        done(std::nullopt);
    }
    bool startDisplayStream() override { return false; }
    void stopDisplayStream() override {}
    void showRedRing() override {}
    void hideRedRing() override {}
    bool hasRedRing() override { return false; }
    bool directOutputScreen() override { return false; }
    float engineAspect() override { return 16.0f / 9.0f; }
    void setEngineAspect(float aspect) override { (void)aspect; }
    void setStreamHeight(int height) override { (void)height; }
    int renderHeight() override { return 720; }
    void clearSceneCaches() override {}
    void setCurrentSceneLastAspect(float aspect) override { (void)aspect; }
    void setupOverlayLayers() override {}
    void fixPIP() override {}
    void zoomPixelBuffer(float step, double x, double y, double srcX, double srcY, double srcW, double srcH) override {
        (void)step, (void)x, (void)y, (void)srcX, (void)srcY, (void)srcW, (void)srcH;
    }
    void panBy(float dx, float dy) override { (void)dx, (void)dy; }
    float getMeterLevel(int bus, int channel) override {
        (void)bus, (void)channel;
        return -120.0f;
    }
    void updateStreamPrefs() override {}
    void displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle) override {
        (void)text, (void)buttonTitle;
    }
};

}  // namespace

ViewController::ViewController(Environment environment)
    : mDefaults(environment.defaults ? environment.defaults : &UserDefaults::standard()),
      mServices(environment.services),
      mView(environment.view),
      mRunLoop(environment.runLoop),
      mCenter(environment.center ? environment.center : &NotificationCenter::defaultCenter()) {
    if (!mRunLoop) {
        mOwnRunLoop = MainRunLoop::dispatchMain();
        mRunLoop = mOwnRunLoop.get();
    }
    mCapture = environment.capture;
    if (!mCapture) {
        mOwnCapture = std::make_unique<NoCaptureObjects>();
        mCapture = mOwnCapture.get();
    }
    mFirstLaunch = mDefaults->objectForKey("NSWindow Frame MainWindow").is_null();
    setupLive(environment);
    mAudioForwarder = std::make_unique<EngineAudioForwarder>();
    mSpectrumMeter = std::make_unique<SpectrumMeter>();  // the sound concern's meter
    mDevicesChangedDebouncer = std::make_unique<Debouncer>(*mRunLoop, 0.5, [this] { handleDevicesChanged(); });
}

ViewController::~ViewController() {
    // A scene or movie change under way ends before anything it uses goes.
    endSceneChanges();
    tearDownLive();
    mLifetime.reset();
    unregisterSlices();
    mDevicesChangedDebouncer.reset();
    for (auto token : mDefaultsObservers) mDefaults->removeObserver(token);
    ViewController* self = this;
    gController.compare_exchange_strong(self, nullptr);
}

void ViewController::endSceneChanges() {
    mEnding = true;
    std::unique_ptr<DispatchQueue> sceneChanges;
    {
        std::lock_guard<std::mutex> guard(mSceneQueueLock);
        sceneChanges = std::move(mSceneQueue);
    }
    sceneChanges.reset();  // waits for the change under way, which sees mEnding and gives up
}

ViewController* ViewController::sharedController() { return gController.load(); }

MainRunLoop::Token ViewController::after(double seconds, std::function<void()> block) {
    std::weak_ptr<int> alive = mLifetime;
    return mRunLoop->performAfter(seconds, [alive, block = std::move(block)] {
        if (alive.lock()) block();
    });
}

void ViewController::onMain(std::function<void()> block) {
    std::weak_ptr<int> alive = mLifetime;
    mRunLoop->performOnMain([alive, block = std::move(block)] {
        if (alive.lock()) block();
    });
}

void ViewController::registerSlices() {
    gController = this;
    CompositorViewController::setSharedController(this);
    EngineViewController::setSharedController(this);
    InputsViewController::setSharedController(this);
    ScreenGrabViewController::setSharedController(this);
    PreviewViewController::setSharedController(this);
    ScenesViewController::setSharedController(this);
    OverlaysViewController::setSharedController(this);
    SoundsViewController::setSharedController(this);
    SceneBundlesViewController::setSharedController(this);
    KeystashHost host;
    UserDefaults* defaults = mDefaults;
    host.accountIdentifier = [] { return std::optional<std::string>(); };
    host.hasMigrated = [defaults](const std::string& account) {
        return !defaults->objectForKey(account + " Migrated").is_null();
    };
    host.setMigrated = [defaults](const std::string& account) { defaults->setBool(account + " Migrated", true); };
    Keystash::setHost(std::move(host));
    HVWindowController::setFinishedLoadingWindows([this] { return finishedLoadingWindows(); });
    // Tool windows: key presses go to the hot keys first.
    KeyHandlingViewController::setSharedController(this);
    mSlicesRegistered = true;
}

void ViewController::unregisterSlices() {
    if (!mSlicesRegistered) return;
    mSlicesRegistered = false;
    // Withdrawing a pinned slice waits until no caller holds it.
    if (CompositorViewController::sharedController() == this) CompositorViewController::setSharedController(nullptr);
    EngineViewController::setSharedController(nullptr);
    InputsViewController::setSharedController(nullptr);
    ScreenGrabViewController::setSharedController(nullptr);
    if (PreviewViewController::sharedController() == this) PreviewViewController::setSharedController(nullptr);
    if (ScenesViewController::sharedController() == this) ScenesViewController::setSharedController(nullptr);
    if (OverlaysViewController::sharedController() == this) OverlaysViewController::setSharedController(nullptr);
    if (SoundsViewController::sharedController() == this) SoundsViewController::setSharedController(nullptr);
    if (SceneBundlesViewController::sharedController() == this)
        SceneBundlesViewController::setSharedController(nullptr);
    if (KeyHandlingViewController::sharedController() == this) KeyHandlingViewController::setSharedController(nullptr);
    Keystash::setHost({});
    HVWindowController::setFinishedLoadingWindows(nullptr);
}

// ---- Destinations ----

HVDestination* ViewController::destination(DestinationKind kind) const {
    auto found = mDestinations.find(kind);
    return found == mDestinations.end() ? nullptr : found->second.get();
}

void ViewController::setCurrentDestination(DestinationKind kind) {
    if (HVDestination* d = destination(kind)) mCurrentDestination = d;
}

bool ViewController::isPreviewing() {
    HVDestination* d = currentDestination();
    return d && d->isPreviewing();
}

bool ViewController::isCurrentDestination(const HVDestination* d) const { return d && d == currentDestination(); }

bool ViewController::usingStreamKey() const {
    const HVDestination* d = currentDestination();
    return d && d == destination(DestinationKind::StreamKey);
}

bool ViewController::recordOnly() const {
    const HVDestination* d = currentDestination();
    return d && d->recordOnly();
}

// ---- Properties the hub observes: each setter reports the change ----

void ViewController::notifySelf(const char* key, const Value& newValue, const Value& oldValue) {
    observeValueForKeyPath(key, Observed::Self, newValue, oldValue);
}

#define HV_OBSERVED_SETTER(Setter, member, key)              \
    void ViewController::Setter(decltype(member.load()) v) { \
        const auto old = member.exchange(v);                 \
        notifySelf(key, v, old);                             \
    }

HV_OBSERVED_SETTER(setTransitionSource, mTransitionSource, "transitionSource")
HV_OBSERVED_SETTER(setSceneTransition, mSceneTransition, "sceneTransition")
HV_OBSERVED_SETTER(setSwapMoviePIP, mSwapMoviePIP, "swapMoviePIP")
HV_OBSERVED_SETTER(setSwapScreenPIP, mSwapScreenPIP, "swapScreenPIP")
HV_OBSERVED_SETTER(setLoopVideo, mLoopVideo, "loopVideo")
HV_OBSERVED_SETTER(setAutoNextScene, mAutoNextScene, "autoNextScene")
HV_OBSERVED_SETTER(setAutoStop, mAutoStop, "autoStop")
HV_OBSERVED_SETTER(setDemonstrateHalvoVida, mDemonstrateHalvoVida, "demonstrateHalvoVida")
HV_OBSERVED_SETTER(setDemonstrateHalvoVidaConfirmed, mDemonstrateHalvoVidaConfirmed, "demonstrateHalvoVidaConfirmed")
HV_OBSERVED_SETTER(setMuteMic, mMuteMic, "muteMic")
HV_OBSERVED_SETTER(setMuteMic2, mMuteMic2, "muteMic2")
HV_OBSERVED_SETTER(setMuteMovie, mMuteMovie, "muteMovie")
HV_OBSERVED_SETTER(setMuteSkype, mMuteSkype, "muteSkype")
HV_OBSERVED_SETTER(setMuteSystemAudio, mMuteSystemAudio, "muteSystemAudio")
HV_OBSERVED_SETTER(setMuteEffects, mMuteEffects, "muteEffects")
HV_OBSERVED_SETTER(setMicVolume, mMicVolume, "micVolume")
HV_OBSERVED_SETTER(setMovieVolume, mMovieVolume, "movieVolume")
HV_OBSERVED_SETTER(setSkypeVolume, mSkypeVolume, "skypeVolume")
HV_OBSERVED_SETTER(setVirtualCamOutputSetting, mVirtualCamOutputSetting, kVirtualCamOutputSettingKey.text())
HV_OBSERVED_SETTER(setSharingWindowSetting, mSharingWindowSetting, "sharingWindowSetting")
HV_OBSERVED_SETTER(setNdiOutputSetting, mNdiOutputSetting, kNDIOutputSettingKey.text())
HV_OBSERVED_SETTER(setSimulationMode, mSimulationMode, "simulationMode")
HV_OBSERVED_SETTER(setSimulationCommentsMode, mSimulationCommentsMode, "simulationCommentsMode")

#undef HV_OBSERVED_SETTER

void ViewController::setStreaming(bool v) {
    const bool old = mGoLive.set(&GoLiveState::streaming, v);
    notifySelf("streaming", v, old);
}

void ViewController::setWaitingForYouTube(bool v) {
    const bool old = mGoLive.set(&GoLiveState::waitingForYouTube, v);
    notifySelf("waitingForYouTube", v, old);
}

// The services' source setter also tells the engine and the scene; here it
// stores and reports.
void ViewController::setCurrentSource(int source) {
    const int old = mCurrentSource.exchange(source);
    recordSource(source);
    notifySelf("currentSource", source, old);
}

std::optional<std::string> ViewController::bmToUse() const {
    std::string uid = mBmToUse.get();
    if (uid.empty()) return std::nullopt;
    return uid;
}

std::optional<std::string> ViewController::pathToCheckForBackgrounds() {
    std::string path = mPathToCheckForBackgrounds.get();
    if (path.empty()) return std::nullopt;
    return path;
}

}  // namespace hv
