#include "app/shell/AppServices.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/controller/SceneOverlays.h"
#include "app/controller/ViewController.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioOverlayLayers.h"
#include "engine/audio/AudioController.h"
#include "engine/destination/HLStreamKeyDestination.h"
#include "engine/destination/HVPopupButton.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "engine/encoding/PreviewSinkFrameView.h"
#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Paths.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "scenes/scenes/HVSceneController.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/web/OverlayWebEngineViews.h"
#include "scenes/web/SoundProtocol.h"
#include "video/compositor/HVBufferCALayer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/HVRenderer.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

// The desktop entry of the studio: its program, its URL scheme and its
// scene bundle files. The program path is quoted as desktop entries quote.
std::string desktopEntry(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        quoted += c;
    }
    quoted += "\"";
    return "[Desktop Entry]\nType=Application\nName=Halvo Vida\nComment=Live video production and streaming studio\n"
           "Exec=" +
           quoted +
           " %U\nTerminal=false\nCategories=AudioVideo;Video;\n"
           "MimeType=x-scheme-handler/halvovida;application/x-halvolive;\n";
}

}  // namespace

AppServices::AppServices() = default;

AppServices::~AppServices() { shutDown(); }

void AppServices::shutDown() {
    // The animation timers rebuild the program's tree: they end before the engine does.
    if (mProgramOverlays) mProgramOverlays->stopAnimations();
    if (mAudio) mAudio->stopAudio();
    mAudio.reset();
    mSceneOverlays.reset();
    mSwitchEngine.reset();
    mEngine.reset();
    if (EngineAudio::shared().get() == mEngineAudio.get()) EngineAudio::setShared(nullptr);
    mEngineAudio.reset();
    if (OverlayController::programOverlayController() == mProgramOverlays.get())
        OverlayController::setProgramOverlayController(nullptr);
    mProgramOverlays.reset();
    if (OverlayLayersViewController::sharedController() == mOverlayLayers.get())
        OverlayLayersViewController::setSharedController(nullptr);
    mOverlayLayers.reset();
    if (OverlayWebViews::shared() == mWebViews.get()) OverlayWebViews::setShared(nullptr);
    mWebViews.reset();
    mPreviewOverlays.reset();
    mScenes.reset();
    mSounds.reset();
}

// ---- Start-up ----

void AppServices::createDefaultLogger() { mLogger = HalvoLogger::createDefaultLoggerToFile(true, false); }

void AppServices::createEngine() {
    mEngineAudio = std::make_unique<AudioControllerEngineAudio>();
    EngineAudio::setShared(mEngineAudio.get());
    mEngine = std::make_unique<RTMPEngine>();
    mEngine->setMaxEncoderWidth(3840);
    mEngine->setMaxEncoderHeight(3840);
    const double aspect = UserDefaults::standard().doubleForKey("ASPECT_RATIO");
    mEngine->setAspect(aspect > 0 ? float(aspect) : 16.0f / 9.0f);
    mEngine->setSourceMode(0);
    mSwitchEngine = makeSwitchEngine(*mEngine);
    mSceneOverlays = std::make_unique<SceneOverlays>(*mEngine);
}

void AppServices::setupTargetOverlays(bool aspectChanged) {
    if (mSceneOverlays) mSceneOverlays->setupTargetOverlays(aspectChanged);
}

void AppServices::useTheSameOverlays() {
    if (mSceneOverlays) mSceneOverlays->useTheSameOverlays();
}

void AppServices::programOverlayControllerSwapped() {
    if (mSceneOverlays) mSceneOverlays->programOverlayControllerSwapped();
}

void AppServices::breakDownPreviewOverlays() {
    if (mSceneOverlays) mSceneOverlays->breakDownPreviewOverlays();
}

void AppServices::createSoundController() { mSounds = std::make_unique<HVSoundController>(); }

void AppServices::setupScenes() {
    mScenes = std::make_unique<HVSceneController>();
    if (mScenes->scenes().empty()) mScenes->newSceneNamed(std::string("Default Scene"), false);
    mScenes->setupScenes();
}

void AppServices::createAudioController(int micDelayAmountFrames) {
    (void)micDelayAmountFrames;
    mAudio = std::make_unique<AudioController>(mController);
}

void AppServices::startAudio() {
    if (mAudio) mAudio->startAudio();
}

void AppServices::setupPreviewViews() {
    if (!mEngine || !mWindow) return;
    auto view = std::make_shared<PreviewSinkFrameView>(mWindow->previewView()->frameSink());
    mPreviewView = view;
    mEngine->setupScreenView(view);
}

void AppServices::setupOverlays() {
    mProgramOverlays = std::make_shared<OverlayController>();
    mPreviewOverlays = std::make_shared<OverlayController>();
    OverlayController::setProgramOverlayController(mProgramOverlays.get());
    if (mEngine) {
        if (auto renderer = mEngine->renderer()) {
            mProgramOverlays->setRenderer(renderer);
            renderer->setOverlayController(mProgramOverlays.get());
            mEngine->setOverlayController(renderer.get(), mProgramOverlays);
        }
        if (auto preview = mEngine->previewRenderer()) {
            mPreviewOverlays->setRenderer(preview);
            preview->setOverlayController(mPreviewOverlays.get());
            mEngine->setOverlayController(preview.get(), mPreviewOverlays);
        }
    }
    mWebViews = std::make_unique<OverlayWebEngineViews>();
    OverlayWebViews::setShared(mWebViews.get());
    mSoundProtocol = std::make_unique<SoundProtocol>([] {
        OverlayController* program = OverlayController::programOverlayController();
        return program ? program->soundEffectPlayer() : nullptr;
    });
    mWebViews->setSoundInterceptor(mSoundProtocol.get());
    mOverlayLayers = std::make_unique<StudioOverlayLayers>(mController);
    OverlayLayersViewController::setSharedController(mOverlayLayers.get());
    mProgramOverlays->setupOverlays(false);
    rebuildOverlays();
}

void AppServices::startEngine() {
    if (!mEngine) return;
    if (auto renderer = mEngine->renderer()) renderer->setPipSettings(std::make_shared<HVPIPSettings>());
    mEngine->start();
    mEngine->renderUpdate();
}

void AppServices::registerAppScheme() {
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (program.empty()) return;
    // ${XDG_DATA_HOME}/applications: where the desktop looks for handlers.
    const std::filesystem::path entry = paths::applicationSupportDir("applications") / "halvovida.desktop";
    const std::string text = desktopEntry(program);
    std::ifstream current(entry);
    const std::string existing((std::istreambuf_iterator<char>(current)), {});
    if (existing == text) return;
    std::filesystem::create_directories(entry.parent_path(), error);
    const std::string failed = writeFileAtomically(entry, text);
    if (!failed.empty()) HalvoLog("registerAppScheme: could not write %s: %s", entry.c_str(), failed.c_str());
}

std::unique_ptr<HVDestination> AppServices::makeDestination(DestinationKind kind,
                                                            DestinationViewController* controller) {
    switch (kind) {
    case DestinationKind::RecordOnly:
        return HVDestination::makeRecordOnly(controller);
    case DestinationKind::StreamKey:
        if (!mPostWhere) mPostWhere = std::make_unique<HVPopupButton>();
        return std::make_unique<HLStreamKeyDestination>(controller, mPostWhere.get());
    default:
        return nullptr;  // the platform destinations are not built yet
    }
}

float AppServices::engineAspect() { return mEngine ? mEngine->aspectValue() : 16.0f / 9.0f; }

// ---- Engine ----

int AppServices::engineFPS() { return mEngine ? mEngine->fps() : 30; }
void AppServices::setEngineFPS(int fps) {
    if (mEngine) mEngine->setFPS(fps);
}
void AppServices::reapplyEngineAspect() {
    if (mEngine) mEngine->setAspect(mEngine->aspectValue());
}
void AppServices::setRenderTimer() {
    if (mEngine) mEngine->setRenderTimer();
}
void AppServices::setPIPOnTop(bool onTop) {
    if (!mEngine) return;
    if (auto r = mEngine->renderer()) r->setPipOnTop(onTop);
    if (auto r = mEngine->previewRenderer()) r->setPipOnTop(onTop);
}
bool AppServices::engineTransition() { return mEngine && mEngine->transition(); }
void AppServices::renderUpdate() {
    if (mEngine) mEngine->renderUpdate();
}
bool AppServices::engineRecordIt() { return mEngine && mEngine->recordIt(); }
void AppServices::setEngineRecordIt(bool record) {
    if (mEngine) mEngine->setRecordIt(record);
}
void AppServices::startRecording() {
    if (mEngine) mEngine->startRecording();
}
void AppServices::stopRecording() {
    if (mEngine) mEngine->stopRecording();
}
bool AppServices::engineStreaming() { return mEngine && mEngine->isStreaming(); }
float AppServices::aspectValue() { return mEngine ? mEngine->aspectValue() : 16.0f / 9.0f; }
int AppServices::maxEncoderWidth() { return mEngine ? mEngine->maxEncoderWidth() : 3840; }
int AppServices::maxEncoderHeight() { return mEngine ? mEngine->maxEncoderHeight() : 3840; }

// ---- Scenes and overlays ----

Value AppServices::settingForCurrentScene(const std::string& key) {
    return mScenes ? mScenes->settingForCurrentScene(key) : Value(nullptr);
}

void AppServices::setObjectForCurrentScene(const Value& value, const std::string& key) {
    if (mScenes) mScenes->setObjectForCurrentScene(value, key);
}

void AppServices::saveOverlays() {
    if (mProgramOverlays) mProgramOverlays->saveOverlays();
}

// The program's overlay tree, with its animation and web timers.
void AppServices::rebuildOverlays() { OverlayRebuilds::overlaysChanged(); }

// ---- Quit ----

void AppServices::stopFinishingBuffer(std::function<void()> completion) {
    if (!mEngine || !mEngine->isStreaming()) {
        completion();
        return;
    }
    mEngine->stop(true, [completion](bool) { completion(); });
}

void AppServices::stopDevices() {
    if (mAudio) mAudio->stopAudio();
}

// ---- Files opened ----

void AppServices::importSceneBundle(const std::string& path) {
    HalvoLog("open: scene bundle %s waits for the scene bundle import window", path.c_str());
}

bool AppServices::probablyOverlay(const std::string& path) { return HVOverlay::probablyOverlay(path); }

void AppServices::addMovieOverlay(const std::string& path) {
    if (mProgramOverlays) mProgramOverlays->addOverlayMovie(path);
}

void AppServices::playMovieFile(const std::string& path) {
    HalvoLog("open: the movie source is not available yet (%s)", path.c_str());
}

void AppServices::addOverlay(const std::string& path) {
    if (!mProgramOverlays) return;
    mProgramOverlays->addOverlayFile(path);
    rebuildOverlays();
}

bool AppServices::addSound(const std::string& path) {
    return mSounds && mSounds->addSound(path, true, false) != nullptr;
}

void AppServices::showSounds() {}

}  // namespace hv
