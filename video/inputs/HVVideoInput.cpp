/*
 * Keeps the common state of one video input: whether it runs, its frames, its effects and its
 * backdrop. Frames can wait in pending slots until promotePendingFrame makes them current, and
 * while the input runs a watchdog on the main queue pulls a frame when none was reported for 200
 * ms. Effects and backdrop exist twice, for the scene on air and for a coming transition:
 * loadEffectsSettings(true) fills the second set and completeTransition makes it the first. Scene
 * settings go through the scene controller, the others through the user defaults. Timers, frames,
 * properties and the backdrop cache have separate locks.
 */
#include "video/inputs/HVVideoInput.h"

#include <QImage>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <filesystem>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/Filter.h"
#include "platform/image/Kernel.h"
#include "video/compositor/HVChromaKeyOverlay.h"
#include "video/compositor/HVDeclutterer.h"
#include "video/compositor/CompositorSceneController.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/HVVideoInputLookupTable.h"
#include "video/inputs/InputsViewController.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace fs = std::filesystem;
using namespace input_keys;

namespace {

constexpr auto kWatchdogInterval = std::chrono::milliseconds(100);
// Two watchdog intervals: a frame reported 150 ms ago is still fresh, one from 250 ms ago makes
// the next tick pull.
constexpr int64_t kWatchdogSilenceNs = 200'000'000;
constexpr const char* kSampleVideoSuffix = "-SampleVideo";

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Movie files a backdrop may be made from.
bool isAcceptedVideoFormat(std::string extension) {
    // The extension comes by value and without its dot, so lowering it here lets "MP4" match
    // "mp4".
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    static const char* const kFormats[] = {"mov", "mp4", "m4v", "avi", "mkv", "webm", "mpg", "mpeg", "mts"};
    return std::any_of(std::begin(kFormats), std::end(kFormats), [&](const char* f) { return extension == f; });
}

// Reads a stored switch that may be a boolean or a number: 1.0 and 2 are true, 0 is false, and
// null or a string gives the fallback.
bool boolOf(const Value& v, bool fallback) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return fallback;
}

float floatOf(const Value& v, float fallback) {
    if (v.is_number()) return v.get<float>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
    return fallback;
}

bool insideResources(const std::string& path) {
    const std::string folder = HVChromaKeyOverlay::resourceDirectory().string();
    // The added slash keeps a sibling out: with the folder /a/res, /a/res/x.jpg matches but
    // /a/res2/x.jpg does not. An empty folder name matches nothing.
    return !folder.empty() && path.rfind(folder + "/", 0) == 0;
}

// A record path inside the resource folder is kept as its file name.
void reduceResourcePath(Value& record, const char* key) {
    // A missing or non-string entry is left alone. loadEffectsSettings turns a bare name back into
    // a full path, so such a record does not depend on where the resource folder lies.
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return;
    const std::string path = it->get<std::string>();
    if (insideResources(path)) *it = fs::path(path).filename().string();
}

}  // namespace

// A steady clock, so setting the system time can neither trigger nor hold back the watchdog; the
// value is only good for differences.
int64_t hostTimeNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both effect records exist from the start, so effects() and effectsForTransition() do not answer
// null; completeTransition keeps this true by making a new one.
HVVideoInput::HVVideoInput()
    : mEffects(std::make_shared<EffectsData>()),
      mEffectsForTransition(std::make_shared<EffectsData>()),
      mDeclutterer(std::make_unique<HVDeclutterer>()) {}

HVVideoInput::~HVVideoInput() {
    // No virtual dispatch here: a device input stops its device in its own destructor.
    std::shared_ptr<DispatchTimer> ticking;
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        mWatchdogTimer.reset();
        ticking = std::move(mTickingTimer);
    }
    if (ticking) {
        ticking->cancel();
        // A timer is destroyed away from its own handler.
        DispatchQueue::main().async([ticking] {});
    }
    mRunning.store(false);
    clearImageBuffers();
}

// --- Running and the watchdog ------------------------------------------------

void HVVideoInput::setRunning(bool running) {
    // Only a real switch does anything: turning on an input that already runs does not reset its
    // clock or start a second timer.
    const bool wasRunning = mRunning.exchange(running);
    if (running && !wasRunning) {
        HalvoLog("Turning on cam %s", name().c_str());
        // Counts as a frame, so a source has 200 ms to deliver before the first pull.
        mLastFrameTime.store(hostTimeNanoseconds());
        startWatchdogOnMain();
    } else if (!running && wasRunning) {
        HalvoLog("Turning off cam %s", name().c_str());
        {
            std::lock_guard<std::mutex> lock(mTimerLock);
            mWatchdogTimer.reset();  // the ticking timer stops itself at its next tick
        }
        clearImageBuffers();
    }
}

void HVVideoInput::startWatchdogOnMain() {
    // The queue block and the timer hold the input weakly, so a running watchdog does not keep it
    // alive.
    std::weak_ptr<HVVideoInput> weakSelf = weak_from_this();
    if (weakSelf.expired()) return;  // not made with make_shared: no watchdog
    DispatchQueue::main().async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self || !self->running()) return;
        auto timer = std::make_shared<DispatchTimer>(DispatchQueue::main(), kWatchdogInterval,
                                                     std::chrono::milliseconds(10), [weakSelf] {
                                                         if (auto input = weakSelf.lock()) input->watchDogTimer();
                                                     });
        std::shared_ptr<DispatchTimer> previous;
        {
            std::lock_guard<std::mutex> lock(self->mTimerLock);
            // Both members point to the new timer: mWatchdogTimer says that one is wanted,
            // mTickingTimer which one really ticks. A previous timer is found here when the input
            // went off and on again before its next tick.
            previous = std::move(self->mTickingTimer);
            self->mWatchdogTimer = timer;
            self->mTickingTimer = timer;
        }
        if (previous) {
            previous->cancel();
            DispatchQueue::main().async([previous] {});
        }
        timer->start();
    });
}

bool HVVideoInput::hasWatchdogTimer() const {
    std::lock_guard<std::mutex> lock(mTimerLock);
    // False from the moment of switching off, though the old timer may still have one tick to go.
    return mWatchdogTimer != nullptr;
}

void HVVideoInput::watchDogTimer() {
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        if (!mWatchdogTimer && mTickingTimer) {
            // Switched off: this is the last tick.
            std::shared_ptr<DispatchTimer> ticking = std::move(mTickingTimer);
            ticking->cancel();
            DispatchQueue::main().async([ticking] {});
        }
    }
    // The time is moved on by pingWatchDog, not here; as long as nothing calls that, each further
    // tick pulls again.
    if (hostTimeNanoseconds() - mLastFrameTime.load() > kWatchdogSilenceNs) pullFrame();
}

void HVVideoInput::pingWatchDog() { mLastFrameTime.store(hostTimeNanoseconds()); }

void HVVideoInput::pause() {
    if (!running() || providesAudio()) return;
    // Remembered so that unpause restarts only what pause stopped; an input that was off, or that
    // provides audio, is not marked.
    mPaused.store(true);
    HalvoLog("paused %s", name().c_str());
    setRunning(false);
    clearImageBuffers();
}

void HVVideoInput::unpause() {
    if (!mPaused.exchange(false)) return;
    setRunning(true);
}

void HVVideoInput::pullFrame() {
    std::shared_ptr<HVVideoInput> self = weak_from_this().lock();
    if (!self) return;  // not made with make_shared: no controller knows it
    // Asks for a capture with null for the frame arguments; without a controller the pull does
    // nothing.
    if (auto controller = HVVideoInputController::sharedController())
        controller->captureVideo(nullptr, nullptr, nullptr, self);
}

bool HVVideoInput::matchesIdentifier(const std::string&) { return false; }

std::string HVVideoInput::camInfoString() {
    const int32_t height = currentResolutionHeight();
    // A height of 0 means none is known, so there is nothing to show; 720 gives "Resolution:
    // 720p".
    if (height == 0) return "";
    char text[64];
    snprintf(text, sizeof text, "Resolution: %ip", height);
    return text;
}

std::string HVVideoInput::description() {
    char text[64];
    snprintf(text, sizeof text, "<HVVideoInput: 0x%llx> ", (unsigned long long)(uintptr_t)this);
    return text + name();
}

void HVVideoInput::setCurrentResolutionHeight(int32_t height) {
    if (mCurrentResolutionHeight.exchange(height) != height) {
        DispatchQueue::main().async([] {
            if (auto vc = InputsViewController::sharedController()) vc->updateCamInfo();
        });
    }
}

void HVVideoInput::setCurrentMaxFPS(float fps) {
    if (mCurrentMaxFPS.exchange(fps) != fps) {
        DispatchQueue::main().async([] {
            if (auto vc = InputsViewController::sharedController()) vc->updateCamInfo();
        });
    }
}

// --- Switcher and default camera ----------------------------------------------

std::string HVVideoInput::switcherEntry() const {
    const std::string save = saveName();
    // Sample videos share one entry: "Beach-SampleVideo" and "City-SampleVideo" both give
    // "-SampleVideo", so excluding one excludes them all.
    return endsWith(save, kSampleVideoSuffix) ? kSampleVideoSuffix : save;
}

bool HVVideoInput::includeInSwitcher() {
    Value excluded = UserDefaults::standard().objectForKey(kExcludedFromSwitcherDefault);
    // The default lists the exclusions, so without a list the input is included.
    if (!excluded.is_array()) return true;
    const std::string entry = switcherEntry();
    return std::none_of(excluded.begin(), excluded.end(),
                        [&](const Value& v) { return v.is_string() && v.get<std::string>() == entry; });
}

void HVVideoInput::setIncludeInSwitcher(bool include) {
    Value excluded = UserDefaults::standard().objectForKey(kExcludedFromSwitcherDefault);
    if (!excluded.is_array()) excluded = Value::array();
    const std::string entry = switcherEntry();
    // The list is rebuilt in its old order. From [A, B], excluding C gives [A, B, C], excluding A
    // again changes nothing, and including A gives [B], with duplicates of A gone too.
    Value updated = Value::array();
    bool present = false;
    for (const Value& v : excluded) {
        const bool same = v.is_string() && v.get<std::string>() == entry;
        present = present || same;
        if (!(include && same)) updated.push_back(v);
    }
    if (!include && !present) updated.push_back(entry);
    UserDefaults::standard().setObject(kExcludedFromSwitcherDefault, updated);
}

void HVVideoInput::setAsDefaultCamera() {
    HalvoLog("%s set as default camera", name().c_str());
    UserDefaults::standard().setString(kDefaultCamDefault, saveName());
}

// --- Settings --------------------------------------------------------------------

bool HVVideoInput::canSaveOrLoadSettings() const {
    // Needs a save name, a scene controller and existing program overlays. Saving or loading
    // before that does nothing, so an early call does not write defaults over stored settings.
    auto vc = InputsViewController::sharedController();
    return !saveName().empty() && CompositorSceneController::sharedController() && vc && vc->programOverlaysExist();
}

// Writes the look of the current scene through the scene controller and the input's own tuning to
// the user defaults; loadEffectsSettings must read each key from the same place.
void HVVideoInput::saveEffectsSettings() {
    if (!canSaveOrLoadSettings()) return;
    CompositorSceneController* scenes = CompositorSceneController::sharedController();
    UserDefaults& defaults = UserDefaults::standard();
    auto scene = [&](const char* key, const Value& value) {
        scenes->setObjectForCurrentScene(value, settingsKey(key));
    };

    std::shared_ptr<HVChromaKeyOverlay> layer = chromaKeyOverlay();
    std::shared_ptr<EffectsData> fx = effects();
    // Without a backdrop the values are those loadEffectsSettings falls back to: off, off and 1.
    scene(kChromaKeyTransparent, layer ? layer->transparent() : false);
    scene(kChromaKeyBlur, layer ? layer->blur() : false);
    scene(kChromaKeyBlurLevel, layer ? layer->blurLevel() : 1.0f);
    scene(kChromaKey, chromaKey());
    // The placeholder is left out, so it does not turn into the scene's chosen picture.
    if (layer && !layer->standin()) scene(kChromaKeyImage, layer->dictionary());
    // Stored as a switch: the float is cut to an integer first, so 1.0 gives true and 0.5 gives
    // false.
    scene(kPTZ, int(fx->ptz()) != 0);
    scene(kMirror, fx->mirror());
    scene(kRotate, fx->rotate());
    scene(kZoom, fx->zoom());
    scene(kPanX, fx->panX());
    scene(kPanY, fx->panY());

    defaults.setDouble(settingsKey(kChromaKeyThreshold), chromaKeyThreshold());
    defaults.setBool(settingsKey(kDeinterlace), deinterlace());
    defaults.setBool(settingsKey(kMaxResolution), maxResolution());
    const std::string path = clutPath(), lutName = clutName();
    // An empty path removes the key, so that a later load finds no string and sets no table.
    if (path.empty())
        defaults.removeObjectForKey(settingsKey(kClutFile));
    else
        defaults.setString(settingsKey(kClutFile), path);
    if (lutName.empty())
        defaults.removeObjectForKey(settingsKey(kClutName));
    else
        defaults.setString(settingsKey(kClutName), lutName);
    defaults.setDouble(settingsKey(kGamma), gamma());
    defaults.setDouble(settingsKey(kTemp), temp());
    defaults.setDouble(settingsKey(kTint), tint());
    defaults.setDouble(settingsKey(kSaturation), saturation());
    defaults.setDouble(settingsKey(kBrightness), brightness());
    defaults.setDouble(settingsKey(kManualFocusLevel), manualFocusLevel());
    defaults.setDouble(settingsKey(kLutLevel), lutLevel());
    defaults.setDouble(settingsKey(kManualFocus), manualFocus() ? 1.0 : 0.0);
}

void HVVideoInput::saveEffectsChromaKeyImage() {
    if (!canSaveOrLoadSettings()) return;
    CompositorSceneController* scenes = CompositorSceneController::sharedController();
    // An empty ID stands for no current scene; the cache is then left as it is.
    const std::string sceneID = scenes ? scenes->currentSceneUUID().value_or("") : std::string();
    std::shared_ptr<HVChromaKeyOverlay> layer = chromaKeyOverlay();
    if (layer && !layer->standin())
        CompositorSceneController::sharedController()->setObjectForCurrentScene(layer->dictionary(),
                                                                                settingsKey(kChromaKeyImage));
    std::lock_guard<std::mutex> lock(mChromaKeyLayerCacheLock);
    if (sceneID.empty()) return;
    HalvoLog("HVVideoInput %s saveEffectsChromaKeyImage %s sceneID %s", name().c_str(),
             layer ? layer->origPath().c_str() : "(none)", sceneID.c_str());
    if (!layer || layer->isMovie()) {
        mChromaKeyLayerCache.erase(sceneID);  // movie backdrops are never cached
    } else {
        // The cache shares the object, so later changes to this backdrop show in the cached one as
        // well.
        mChromaKeyLayerCache[sceneID] = layer;
    }
}

std::shared_ptr<HVChromaKeyOverlay> HVVideoInput::backdropFromRecord(const Value& record, const std::string& sceneID) {
    std::shared_ptr<HVChromaKeyOverlay> layer = HVChromaKeyOverlay::initWithDictionary(record);
    if (layer)
        HalvoLog("HVVideoInput %s loadEffectsSettings Created new chromaKeyLayer %s sceneID %s", name().c_str(),
                 layer->origPath().c_str(), sceneID.c_str());
    return layer;
}

std::shared_ptr<HVChromaKeyOverlay> HVVideoInput::placeholderBackdrop(bool forTransition) {
    std::lock_guard<std::mutex> lock(mPropsLock);
    // Each role has a slot of its own, so settings loaded for a transition do not alter the
    // placeholder on air. If the file gives no backdrop, the slot stays empty and the next call
    // tries again.
    std::shared_ptr<HVChromaKeyOverlay>& slot = forTransition ? mDefaultBackgroundForTransition : mDefaultBackground;
    if (!slot) {
        const fs::path bricks = HVChromaKeyOverlay::resourceDirectory() / "Bricks.jpg";
        slot = HVChromaKeyOverlay::initWithFile(bricks.string());
        if (slot) slot->setStandin(true);
    }
    return slot;
}

// Restores what saveEffectsSettings stored, either into the live set or, for a transition, into
// the waiting set that completeTransition takes over. The settings of step 9 have no second set
// and take effect at once in both cases.
void HVVideoInput::loadEffectsSettings(bool forTransition) {
    if (!canSaveOrLoadSettings()) return;
    CompositorSceneController* scenes = CompositorSceneController::sharedController();
    auto vc = InputsViewController::sharedController();
    const std::string sceneID =
        scenes ? (forTransition ? scenes->transitionSceneUUID() : scenes->currentSceneUUID()).value_or("")
               : std::string();
    auto scene = [&](const char* key) { return scenes->settingForCurrentScene(settingsKey(key), forTransition); };

    // 1-2. The chroma-key switch, the cached backdrop of the scene and the stored record.
    const bool keyOn = boolOf(scene(kChromaKey), false);
    std::shared_ptr<HVChromaKeyOverlay> layer;
    bool hadCacheEntry = false;
    {
        std::lock_guard<std::mutex> lock(mChromaKeyLayerCacheLock);
        auto it = mChromaKeyLayerCache.find(sceneID);
        if (it != mChromaKeyLayerCache.end()) {
            layer = it->second;
            hadCacheEntry = true;
        }
    }
    Value record = scene(kChromaKeyImage);
    // Anything but an object is treated as no record, which leads to the placeholder at step 6
    // even if the cache had a picture.
    if (!record.is_object()) record = Value();
    // A movie is made anew on each load, because its backdrop is not kept in the cache.
    const bool recordIsMovie = record.is_object() && boolOf(record.value("IsMovie", Value()), false);

    // 3. A new backdrop from the record (relative paths name files of the resource folder).
    if (!layer || recordIsMovie) {
        if (record.is_object()) {
            // For example, "Bricks.jpg" becomes the resource folder's path plus /Bricks.jpg. This
            // undoes reduceResourcePath; absolute and empty paths stay as they are.
            for (const char* key : {"CachePath", "OrigPath"}) {
                auto it = record.find(key);
                if (it != record.end() && it->is_string() && !it->get<std::string>().empty() &&
                    it->get<std::string>()[0] != '/')
                    *it = (HVChromaKeyOverlay::resourceDirectory() / it->get<std::string>()).string();
            }
            layer = backdropFromRecord(record, sceneID);
        } else {
            layer.reset();
        }
    }

    // 4. A backdrop whose file has gone: the located file, or one of that name in the folder to check.
    if (layer && record.is_object() && record.contains("CachePath") && !layer->imageExists()) {
        if (std::optional<std::string> missing = layer->missingFile()) {
            if (std::optional<std::string> located = vc->locatedBackground(*missing)) {
                // Only OrigPath changes in the record. A failed rebuild keeps the old backdrop, so
                // layer is not null in the checks that follow.
                record["OrigPath"] = *located;
                if (auto relocated = backdropFromRecord(record, sceneID)) layer = relocated;
            }
            if (!layer->imageExists()) {
                if (std::optional<std::string> folder = vc->pathToCheckForBackgrounds()) {
                    // Only the file name is carried over: /old/beach.jpg with the folder /pics is
                    // looked for as /pics/beach.jpg. The error_code form of exists keeps an
                    // unreadable folder from throwing.
                    const fs::path candidate = fs::path(*folder) / fs::path(*missing).filename();
                    std::error_code ec;
                    if (fs::exists(candidate, ec)) {
                        record["OrigPath"] = candidate.string();
                        if (auto relocated = backdropFromRecord(record, sceneID)) layer = relocated;
                    }
                }
            }
            if (!layer->imageExists()) vc->showChromaLocateMessage(*missing);
        }
    }

    if (layer && layer->isMovie()) {
        // 5. A movie backdrop plays while keyed; a transition waits (up to 1 s) for its first frame.
        if (keyOn) layer->startPlayingVideoBackdrop();
        // Waits on the calling thread, so a transition load can block it for up to a second.
        if (forTransition) layer->waitForChromaKeyPixelBuffer(std::chrono::seconds(1));
        std::lock_guard<std::mutex> lock(mChromaKeyLayerCacheLock);
        mChromaKeyLayerCache.erase(sceneID);
    } else if (!record.is_object() || !record.contains("CachePath")) {
        // 6. No stored picture: the placeholder backdrop (never cached).
        layer = placeholderBackdrop(forTransition);
    } else if (!hadCacheEntry && layer && !sceneID.empty()) {
        std::lock_guard<std::mutex> lock(mChromaKeyLayerCacheLock);
        mChromaKeyLayerCache[sceneID] = layer;
    }

    // 7. The switch and the backdrop's own settings.
    if (forTransition)
        setChromaKeyForTransition(keyOn);
    else
        setChromaKey(keyOn);
    if (layer) {
        // Applied on each load, since a cached backdrop may carry values changed since it was
        // stored.
        layer->setTransparent(boolOf(scene(kChromaKeyTransparent), false));
        layer->setBlur(boolOf(scene(kChromaKeyBlur), false));
        layer->setBlurLevel(floatOf(scene(kChromaKeyBlurLevel), 1.0f));
    }

    // 8. The effect record.
    std::shared_ptr<EffectsData> fx = forTransition ? effectsForTransition() : effects();
    fx->setPtz(boolOf(scene(kPTZ), false) ? 1.0f : 0.0f);
    fx->setMirror(boolOf(scene(kMirror), false));
    fx->setRotate(boolOf(scene(kRotate), false));
    fx->setZoom(floatOf(scene(kZoom), 1.0f));
    fx->setPanX(floatOf(scene(kPanX), 0.5f));
    fx->setPanY(floatOf(scene(kPanY), 0.5f));

    // 9. Settings for all scenes.
    UserDefaults& defaults = UserDefaults::standard();
    auto stored = [&](const char* key) { return defaults.objectForKey(settingsKey(key)); };
    setChromaKeyThreshold(floatOf(stored(kChromaKeyThreshold), 0.33f));
    setDeinterlace(boolOf(stored(kDeinterlace), false));
    setMaxResolution(boolOf(stored(kMaxResolution), false));
    // Must come before setClutPath, which builds the lookup filter at once with the level then in
    // force.
    setLutLevel(floatOf(stored(kLutLevel), 1.0f));
    if (Value path = stored(kClutFile); path.is_string()) setClutPath(path.get<std::string>());
    if (Value lutName = stored(kClutName); lutName.is_string()) setClutName(lutName.get<std::string>());
    setManualFocusValue(boolOf(stored(kManualFocus), false));
    setManualFocusLevelValue(floatOf(stored(kManualFocusLevel), 0.0f));
    setGamma(floatOf(stored(kGamma), 0.0f));
    setTemp(floatOf(stored(kTemp), 0.0f));
    setTint(floatOf(stored(kTint), 0.0f));
    setBrightness(floatOf(stored(kBrightness), 0.0f));
    setSaturation(floatOf(stored(kSaturation), 0.0f));

    // 10. The transition's backdrop is rendered at the real frame size before it starts.
    if (forTransition) {
        if (chromaKeyForTransition() && layer) {
            int width = 0, height = 0;
            currentFrameSize(width, height);
            // With no frame yet, or one of placeholder height, the real size is unknown and
            // rendering ahead is skipped.
            if (height != kPlaceholderHeight && width > 0)
                layer->renderPixelBufferForSize(width, height, false, [](bool) {});
        }
        setChromaKeyLayerForTransition(layer);
    } else {
        setChromaKeyLayer(layer);
    }
}

void HVVideoInput::currentFrameSize(int& width, int& height) {
    // The pixel buffer wins when both slots are filled; without a frame both sizes are 0, which
    // callers must expect.
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    width = height = 0;
    if (mImageBuffer) {
        width = mImageBuffer->width();
        height = mImageBuffer->height();
    } else if (mIoSurface) {
        width = mIoSurface->width();
        height = mIoSurface->height();
    }
}

void HVVideoInput::completeTransition() {
    // Backdrop, placeholders and effects change under one lock, so none of their getters runs
    // halfway through. A transition load has to come first: without it the input ends with no
    // backdrop and default effects.
    std::lock_guard<std::mutex> lock(mPropsLock);
    mChromaKeyLayer = std::move(mChromaKeyLayerForTransition);
    mChromaKeyLayerForTransition.reset();
    m_chromaKey.store(m_chromaKeyForTransition.load());
    // Swapped, not moved: a placeholder that has just gone on air now sits in the live slot, and
    // the next transition load gets the other object and leaves the visible one alone.
    std::swap(mDefaultBackground, mDefaultBackgroundForTransition);
    mEffects = std::move(mEffectsForTransition);
    mEffectsForTransition = std::make_shared<EffectsData>();
}

bool HVVideoInput::createChromaKeyLayerWithImage(const std::string* path, bool blur, float blurLevel) {
    // Null removes the backdrop but does not touch the chroma-key switch. False is returned when
    // no new backdrop could be made, and the old one then stays.
    if (!path) {
        setChromaKeyLayer(nullptr);
        return true;
    }
    auto vc = InputsViewController::sharedController();
    if (!vc || !vc->programOverlaysExist()) return false;
    std::string extension = fs::path(*path).extension().string();
    // The path library keeps the dot: ".mp4" becomes "mp4", and a name without an extension is
    // tried as a picture.
    if (!extension.empty()) extension.erase(0, 1);
    std::shared_ptr<HVChromaKeyOverlay> layer;
    if (isAcceptedVideoFormat(extension)) {
        layer = HVChromaKeyOverlay::initWithMovieFile(*path, true);
        if (layer) layer->startPlayingVideoBackdrop();
    } else {
        layer = HVChromaKeyOverlay::initWithFile(*path);
    }
    if (!layer) return false;

    // The record serves only as scratch here: its reduced paths are copied back to the backdrop,
    // so a picture from the resource folder is remembered by file name and a file elsewhere by its
    // own path.
    Value record = layer->dictionary();
    reduceResourcePath(record, "OrigPath");
    reduceResourcePath(record, "CachePath");
    if (insideResources(layer->origPath())) layer->setOrigPath(record.value("OrigPath", std::string()));
    if (insideResources(layer->cachePath())) layer->setCachePath(record.value("CachePath", std::string()));

    (void)layer->tinyImage();
    layer->setBlur(blur);
    layer->setBlurLevel(blurLevel);
    // The previous backdrop's buffer is carried over, so that there is something to show until the
    // new one is rendered.
    if (std::shared_ptr<HVChromaKeyOverlay> previous = chromaKeyOverlay())
        layer->setChromaKeyPixelBuffer(previous->chromaKeyPixelBuffer());
    // The backdrop goes in before the switch turns on, so keying does not start with the old one
    // or none.
    setChromaKeyLayer(layer);
    setChromaKey(true);
    return true;
}

// --- Colour lookup --------------------------------------------------------------

std::string HVVideoInput::clutPath() const {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mClutPath;
}

void HVVideoInput::setClutPath(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mPropsLock);
        mClutPath = path;
    }
    // Called after the lock is released: setupCLUT takes mPropsLock again, and a std::mutex locked
    // twice by one thread would hang.
    setupCLUT();
}

std::string HVVideoInput::clutName() const {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mClutName;
}

void HVVideoInput::setClutName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mPropsLock);
    mClutName = name;
}

void HVVideoInput::setupCLUT() {
    const std::string path = clutPath();
    std::shared_ptr<image::Filter> filter;
    // Built without the lock, so making the filter does not hold up readers of other properties.
    // An empty path gives a null filter, which ends the lookup.
    if (!path.empty()) filter = lookupTableFilter(path, lutLevel());
    std::lock_guard<std::mutex> lock(mPropsLock);
    mClut = std::move(filter);
}

std::shared_ptr<image::Filter> HVVideoInput::clut() {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mClut;
}

// --- Titles ------------------------------------------------------------------------

bool HVVideoInput::titles() {
    auto controller = HVVideoInputController::sharedController();
    // Both must hold: the input is a title and the controller shows titles full screen. Without a
    // controller the answer is false.
    return isActuallyTitle() && controller && controller->fullScreenTitles();
}

// --- Frame slots -------------------------------------------------------------------

media::PixelBufferRef HVVideoInput::imageBuffer() {
    // The frame getters hand out a shared reference, so a frame in use stays alive when
    // clearImageBuffers or a newer frame empties the slot.
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    return mImageBuffer;
}
std::shared_ptr<media::Surface> HVVideoInput::ioSurface() {
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    return mIoSurface;
}
media::PixelBufferRef HVVideoInput::imageBuffer_b() {
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    return mImageBuffer_b;
}
std::shared_ptr<media::Surface> HVVideoInput::ioSurface_b() {
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    return mIoSurface_b;
}
void HVVideoInput::setImageBuffer(media::PixelBufferRef buffer) {
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    mImageBuffer = std::move(buffer);
}
void HVVideoInput::setImageBuffer_b(media::PixelBufferRef buffer) {
    // The slots ending in _b hold the pending frame; setting one again before promotePendingFrame
    // replaces it, so the older frame is skipped.
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    mImageBuffer_b = std::move(buffer);
}
void HVVideoInput::setIoSurface(std::shared_ptr<media::Surface> surface) {
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    mIoSurface = std::move(surface);
}
void HVVideoInput::setIoSurface_b(std::shared_ptr<media::Surface> surface) {
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    mIoSurface_b = std::move(surface);
}

void HVVideoInput::clearImageBuffers() {
    // The four slots are emptied under one hold of the lock, so promotePendingFrame cannot move a
    // pending frame into a slot already cleared.
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    mImageBuffer.reset();
    mImageBuffer_b.reset();
    mIoSurface.reset();
    mIoSurface_b.reset();
}

bool HVVideoInput::promotePendingFrame() {
    std::lock_guard<std::recursive_mutex> lock(mImageLock);
    bool moved = false;
    // Buffer and surface move independently. With nothing pending the current frame stays and the
    // answer is false, so a caller can tell a new frame from a repeated one.
    if (mImageBuffer_b) {
        mImageBuffer = std::move(mImageBuffer_b);
        mImageBuffer_b.reset();
        moved = true;
    }
    if (mIoSurface_b) {
        mIoSurface = std::move(mIoSurface_b);
        mIoSurface_b.reset();
        moved = true;
    }
    return moved;
}

// --- Effects and backdrops --------------------------------------------------------

std::shared_ptr<EffectsData> HVVideoInput::effects() {
    // The live record itself, not a copy: changes made through it count at once, and after
    // completeTransition an older pointer refers to a record that is no longer in use.
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mEffects;
}
std::shared_ptr<EffectsData> HVVideoInput::effectsForTransition() {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mEffectsForTransition;
}
std::shared_ptr<CompositorBackdrop> HVVideoInput::chromaKeyLayer() { return chromaKeyOverlay(); }
std::shared_ptr<CompositorBackdrop> HVVideoInput::chromaKeyLayerForTransition() {
    return chromaKeyOverlayForTransition();
}
std::shared_ptr<HVChromaKeyOverlay> HVVideoInput::chromaKeyOverlay() {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mChromaKeyLayer;
}
std::shared_ptr<HVChromaKeyOverlay> HVVideoInput::chromaKeyOverlayForTransition() {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mChromaKeyLayerForTransition;
}
void HVVideoInput::setChromaKeyLayer(std::shared_ptr<HVChromaKeyOverlay> layer) {
    std::lock_guard<std::mutex> lock(mPropsLock);
    mChromaKeyLayer = std::move(layer);
}
void HVVideoInput::setChromaKeyLayerForTransition(std::shared_ptr<HVChromaKeyOverlay> layer) {
    std::lock_guard<std::mutex> lock(mPropsLock);
    mChromaKeyLayerForTransition = std::move(layer);
}
std::shared_ptr<HVChromaKeyOverlay> HVVideoInput::defaultBackground() {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mDefaultBackground;
}
std::shared_ptr<HVChromaKeyOverlay> HVVideoInput::defaultBackgroundForTransition() {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mDefaultBackgroundForTransition;
}
std::shared_ptr<HVChromaKeyOverlay> HVVideoInput::cachedChromaKeyLayer(const std::string& sceneID) {
    std::lock_guard<std::mutex> lock(mChromaKeyLayerCacheLock);
    auto it = mChromaKeyLayerCache.find(sceneID);
    return it == mChromaKeyLayerCache.end() ? nullptr : it->second;
}

// --- Names -----------------------------------------------------------------------------

#define HV_STRING_ACCESSORS(Getter, Setter, member)       \
    std::string HVVideoInput::Getter() const {            \
        std::lock_guard<std::mutex> lock(mPropsLock);     \
        return member;                                    \
    }                                                     \
    void HVVideoInput::Setter(const std::string& value) { \
        std::lock_guard<std::mutex> lock(mPropsLock);     \
        member = value;                                   \
    }
// The strings are copied under the lock in both directions, so a caller may keep the result while
// another thread sets a new value.
HV_STRING_ACCESSORS(name, setName, mName)
HV_STRING_ACCESSORS(saveName, setSaveName, mSaveName)
HV_STRING_ACCESSORS(manufacturer, setManufacturer, mManufacturer)
HV_STRING_ACCESSORS(assumedIdentity, setAssumedIdentity, mAssumedIdentity)
HV_STRING_ACCESSORS(formatName, setFormatName, mFormatName)
#undef HV_STRING_ACCESSORS

media::MediaTime HVVideoInput::frameOffset() const {
    std::lock_guard<std::mutex> lock(mPropsLock);
    return mFrameOffset;
}
void HVVideoInput::setFrameOffset(const media::MediaTime& offset) {
    std::lock_guard<std::mutex> lock(mPropsLock);
    mFrameOffset = offset;
}

}  // namespace hv
