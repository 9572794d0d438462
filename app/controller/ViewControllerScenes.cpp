// Scene changes: every way of choosing a scene ends in pickScene, which marks
// the target, prepares it on the scene-change queue while the program keeps
// running, drives the engine's transition (also for the changes of source
// inside a scene) and applies the new scene on the main thread once the
// engine has swapped its renderers. Also the scene lock and the thumbnail of
// the scene being left.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/controller/ViewController.h"
#include "neighbours/AppStage.h"
#include "foundation/HalvoLogger.h"
#include "scenes/scenes/HVSceneController.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/player/HVPlayer.h"
#include "video/SettingsKeys.h"

#include <QImage>

namespace hv {

namespace {

// Whole numbers pass through, other numbers lose their fraction, and a boolean becomes 1 or 0.
// Text is read up to its first non-digit, so "12abc" gives 12. The fallback serves only what is
// left, such as null, arrays and objects.
int intOf(const Value& v, int fallback = 0) {
    if (v.is_number_integer()) return v.get<int>();
    if (v.is_number()) return int(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        try {
            // std::stoi throws when the text starts with no number or the number doesn't fit an
            // int. Both cases give 0, not the fallback.
            return std::stoi(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return fallback;
}

// A number other than 0 counts as set, negative ones included. A missing setting is not set, nor
// is 0.5, which intOf cuts to 0, nor the word "true", which doesn't parse.
bool boolOf(const Value& v) { return intOf(v) != 0; }

using Clock = std::chrono::steady_clock;

}  // namespace

DispatchQueue& ViewController::sceneQueue() {
    // The queue is made on first use, and the lock keeps two threads that arrive together from
    // making one each. It covers the creation only, not the use of the returned reference.
    std::lock_guard<std::mutex> guard(mSceneQueueLock);
    if (!mSceneQueue)
        mSceneQueue = std::make_unique<DispatchQueue>("com.halvo.scenechange", QualityOfService::UserInteractive);
    return *mSceneQueue;
}

// The end of the controller is tested twice: before a block is queued, and again when its turn
// comes, because the end may begin while it waits. A block that is already running isn't stopped
// here, so doTransition polls mEnding itself.
void ViewController::onSceneQueue(std::function<void()> block) {
    if (mEnding) return;
    sceneQueue().async([this, block = std::move(block)] {
        if (!mEnding) block();
    });
}

// ---- Choosing a scene ----

void ViewController::pickSceneByID(const std::string& uuid) {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    if (HVOutlineItemRef item = scenes->itemWithUUID(uuid)) pickScene(item);
}

void ViewController::scenePicked(const std::string& uuid) {
    pickSceneByID(uuid);
    // The popup is set up again even when pickScene refused the choice.
    setupScenePopup();
}

// Returns long before the change is over: the work here is only the marking of the target, and the
// rest runs on the scene-change queue. The transitioning flag set here stays up until applyScene
// or sceneChangeFailed takes it down.
void ViewController::pickScene(const HVOutlineItemRef& item) {
    HVSceneController* scenes = services().sceneController();
    auto scene = std::dynamic_pointer_cast<HVScene>(item);
    if (!scenes || !scene) return;
    // A group, empty or not, is no scene to change to.
    if (scene->group() || !scene->isLeaf()) return;
    HVSceneRef current = scenes->currentScene();
    if (scene == current || changeUnderWay()) return;
    scenes->setTransitioning(true);
    // An error left over from an earlier change would make doTransition give up on its first pass.
    setTransitionError(false);
    hideOverlayCloseButton();
    const std::string uuid = scene->uuid();
    scene->setGotBuffer(false);
    // Has to come while the scene being left is still the current one, since thumbImageForScene
    // throws the image away otherwise. It can hold up this thread for about mThumbWaitLimit.
    if (current) thumbImageForScene(current, true);
    HalvoLog("pickScene: Got thumb image");
    AppPlayerLayer* stage = services().stage();
    if (stage) stage->hideOutlineLayers();
    ScenesSceneWindow* window = scenes->sceneWindow();
    if (window) window->setSelectedItems({scene});
    HalvoLog("pickScene: beginTransitionToScene %s", scene->title().c_str());
    // Names the target. The reads below that pass true to settingForCurrentScene want the target's
    // values, so they must stay after this call.
    scenes->beginTransitionToScene(uuid);
    // A target that stores no source gets 0, the camera.
    const int newSource = intOf(scenes->settingForCurrentScene("source", true));
    setTransitionSource(newSource);
    HalvoLog("pickScene: newSource is %d", newSource);
    setupSceneMenu();
    if (window) window->updateAll();
    if (stage) stage->hidePIPOutline();
    // The target's own mute setting is respected, and a movie target (2) leaves the microphone
    // alone here; applyScene deals with that case.
    if (newSource != 2 && !boolOf(scenes->settingForCurrentScene("mutebus_0", true))) services().maybeUnmuteMic();
    services().loadAudioSettingsForScene(true);
    // Read now and carried along, because completeTransition overwrites the current source before
    // applyScene runs.
    const int oldSource = currentSource();
    if (oldSource == 2 && newSource != 2) setFadingOutMovie(true);
    // The block holds a shared pointer to the scene, so the scene outlives the wait in the queue
    // even if it is deleted from the list meanwhile.
    onSceneQueue([this, scene, uuid, oldSource] { prepareScene(scene, uuid, oldSource); });
}

// Runs on the scene-change queue, so it may block on the grabber and on the whole transition.
// Everything the target shows is set up before doTransition, and the outcome goes back to the main
// thread, where exactly one of applyScene and sceneChangeFailed ends the change.
void ViewController::prepareScene(const HVOutlineItemRef& item, const std::string& uuid, int oldSource) {
    HalvoLog("pickScene: Set up scene on a thread");
    auto scene = std::dynamic_pointer_cast<HVScene>(item);
    HVSceneController* scenes = services().sceneController();
    const int target = transitionSource();
    if (target == 1)
        if (auto grabber = sgc2()) {
            // The second grabber may still be running from earlier. It is stopped, and the stop
            // waited for, before prepareTarget and the screen settings below give it its new task.
            grabber->turnOffScreenGrabbing();
            grabber->waitForOff();
        }
    prepareTarget("");
    if (target == 1) {
        if (auto program = sgc()) program->setForTransition(false);
        if (auto grabber = sgc2()) grabber->setForTransition(true);
        applyScreenSettings(true);
    }
    figureOutCaptureSessions();
    // The counterpart of waitForOff above: the transition isn't primed before the grabber reports
    // that it is on.
    if (target == 1)
        if (auto grabber = sgc2()) grabber->waitForOn();
    SwitchEngine* engine = services().switchEngine();
    const float aspect = engine ? engine->aspect() : services().aspectValue();
    // The flag says whether the picture's shape differs from the one the scene last had. With an
    // aspect of 1.7778 now and 1.3333 then, the difference of 0.4445 is far above the tolerance,
    // so it is true. The tolerance absorbs float rounding.
    services().setupTargetOverlays(scene && std::fabs(aspect - scene->lastAspect()) > 1e-6f);
    if (HVVideoInputController* inputs = services().inputController()) {
        inputs->pickCam(false, true);
        inputs->loadAllEffectsSettings(true);
    }
    if (target == 2 && scenes) {
        // Without a stored path the stage is still called, with nullopt, so it is told that this
        // target has no movie of its own.
        const Value movie = scenes->settingForCurrentScene("LAST_MOVIE", true);
        if (AppPlayerLayer* stage = services().stage())
            stage->setTransitionItemForPath(movie.is_string() ? std::optional<std::string>(movie.get<std::string>())
                                                              : std::nullopt);
    }
    // Decided while the scene being left is still current, but carried out by applyScene only if
    // the change succeeds.
    bool fade = false;
    decideSceneSound(item, fade);
    const bool ok = doTransition(false);
    onMain([this, ok, uuid, oldSource, fade] {
        if (ok)
            applyScene(uuid, oldSource, fade);
        else
            sceneChangeFailed();
    });
}

// Whether the scene sound that plays fades out at the end of the change
// (`fade`), and the target's scene sound started now.
void ViewController::decideSceneSound(const HVOutlineItemRef& item, bool& fade) {
    auto scene = std::dynamic_pointer_cast<HVScene>(item);
    HVSceneController* scenes = services().sceneController();
    SceneSoundPlayer* player = services().sceneSoundPlayer();
    fade = false;
    if (!scene || !scenes || !player) return;
    HVOutlineItemRef targetSound = scene->sceneSound();
    HVSceneRef current = scenes->currentScene();
    // Three outcomes follow. A sound that plays while the target has none is marked to fade. A
    // target with a sound has the old one stopped at once and its own started, without a fade. If
    // neither holds, nothing happens.
    const bool playing = current && player->playingSceneSoundForScene(current);
    if (playing && !targetSound) fade = true;
    if (targetSound) {
        onMain([this, targetSound] {
            // The player is looked up again because this runs later, on the main thread, when it
            // may be gone.
            if (SceneSoundPlayer* p = services().sceneSoundPlayer()) {
                p->stopCurrentSound(true);
                p->playSound(targetSound);
            }
        });
    }
}

// ---- The transition driver (scene-change queue) ----

int ViewController::transitionTypeFor(const Value& sceneTransition, const Value& globalEffect, bool inPIP) {
    // The scene's own number wins, with -2 or no number meaning "use the global effect". So 5 with
    // a global 7 gives 5, while -2 with a global 8 gives 8. An own 0 is a real choice and doesn't
    // fall through to the global effect.
    int type = 0;
    if (sceneTransition.is_number() && intOf(sceneTransition) != -2)
        type = intOf(sceneTransition);
    else
        type = intOf(globalEffect);
    // A picture-in-picture change replaces every positive type with 0, so 3 becomes 0. Negative
    // types stay as they are and keep their length of zero.
    if (inPIP && type > 0) type = 0;
    return type;
}

// The argument false asks for the scene being left, not the target: leaving a scene with type 5
// for one with type 8 runs type 5.
int ViewController::transitionForScene() {
    HVSceneController* scenes = services().sceneController();
    const Value own = scenes ? scenes->settingForCurrentScene("SCENE_TRANSITION", false)
                             : services().settingForCurrentScene("SCENE_TRANSITION");
    return transitionTypeFor(own, mDefaults->objectForKey(kTransitionEffectKey), inPIPTransition());
}

// Lengths are in seconds. Types without a line of their own, 0 among them, take 0.3.
float ViewController::speedForTransitionType(int type) {
    if (type < 0) return 0.0f;
    if (type == 5) return 0.6f;
    if (type == 7 || type == 8) return 1.0f;
    return 0.3f;
}

float ViewController::speedForTransition(int style) { return speedForTransitionType(style); }

// Holds the calling thread until the engine lowers its transition flag. True means that the
// transition ended, even if late; false means that there was no engine, that an error was raised,
// or that the controller is ending. A caller must not apply the target after false.
bool ViewController::doTransition(bool sourceTransition) {
    SwitchEngine* engine = services().switchEngine();
    HVSceneController* scenes = services().sceneController();
    HVVideoInputController* inputs = services().inputController();
    if (!engine) {
        // Nothing can show the target: the change fails as a preparation error does.
        HalvoLog("SCENE TRANSITION ERROR");
        // With the target unset, referenceScene answers with the current scene again.
        if (scenes) scenes->setTransitionScene(nullptr);
        setTransitionError(false);
        return false;
    }
    const int type = transitionForScene();
    const float length = speedForTransitionType(type);
    const int target = transitionSource();
    HalvoLog("%s transition: type %d, %.1f s", sourceTransition ? "source" : "scene", type, double(length));
    engine->primeTransitionForSource(target, length, sourceTransition);
    if (inputs) inputs->hastenTransitionIfJustStandinFrames();
    const Clock::time_point start = Clock::now();
    // Screen and movie targets bring their own frames. For camera and blank targets it is an
    // input's frame that starts the transition, so without inputs the loop below must start it
    // itself.
    const bool framesWillCome = target == 1 || target == 2 || (inputs && inputs->hasInputs());
    // A flag that is already down after priming leaves nothing to wait for, which counts as
    // success.
    if (!engine->transition()) return true;
    bool timedOut = false;
    do {
        if (!framesWillCome && (target == -1 || target == 0)) engine->startTransition();
        std::this_thread::sleep_for(std::chrono::microseconds(kTransitionPollMicros));
        // A target without frames of its own (blank) still has to be drawn to the end.
        engine->renderUpdate();
        // Checked after each render, so an error raised on another thread ends the change within
        // about one pass. The engine's flag is lowered by hand because the transition won't reach
        // its end, and the error is reset so that it can't fail the next change.
        if (transitionError() || mEnding) {
            HalvoLog("SCENE TRANSITION ERROR");
            engine->setTransition(false);
            if (scenes) scenes->setTransitionScene(nullptr);
            setTransitionError(false);
            return false;
        }
        // Frames were expected but the transition still runs. The timeout doesn't give up: once
        // only, it pulls a frame from the selected inputs and starts the transition, and the loop
        // goes on until the engine is done.
        if (!timedOut && std::chrono::duration<double>(Clock::now() - start).count() > kTransitionTimeout) {
            timedOut = true;
            HalvoLog("SCENE TRANSITION TIMEOUT");
            if (scenes && scenes->transitionScene()) {
                if (inputs) inputs->pullFrameFromSelectedInputs();
                engine->startTransition();
            }
        }
    } while (engine->transition());
    return true;
}

// ---- The end of a transition ----

// Render queue, in the middle of a tick; every other change is refused while
// this one runs, so the exchanges need no lock of their own.
void ViewController::completeTransition() {
    // Kept in a local because the exchanges below depend on it and the last line resets
    // transitionSource.
    const int target = transitionSource();
    if (target == 1) completeSGCTransition();
    AppPlayerLayer* stage = services().stage();
    if (target == 2) {
        if (stage) stage->completeTransition();
    } else if (currentSource() == 2 && stage) {
        // The movie is being left: its player becomes the one for transitions. This relies on
        // currentSource still holding the old source, so it must stay ahead of setCurrentSource.
        if (auto player = stage->player()) player->setForTransition(true);
    }
    services().programOverlayControllerSwapped();
    // Without settings prepared for the target, the present ones stay in force.
    if (auto pip = pipSettingsForTransition()) setPipSettings(pip);
    setCurrentSource(target);
    // -1 is also the number of the blank source, so this value alone doesn't tell whether a change
    // is running.
    setTransitionSource(-1);
}

void ViewController::completeSGCTransition() { capture().swapGrabbers(); }

// Runs after completeTransition, so currentSource is already the target's while oldSource is the
// one before the change. Setting the current scene splits the method: what asks about the scene
// being left goes above it, what reads the new scene's settings below.
void ViewController::applyScene(const std::string& uuid, int oldSource, bool fade) {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    SceneSoundPlayer* player = services().sceneSoundPlayer();
    HVSceneRef leaving = scenes->currentScene();
    // Asked again because the sound may have ended by itself during the transition.
    if (fade && player && leaving && player->playingSceneSoundForScene(leaving)) player->fadeOutSoundVolume(9000);
    services().breakDownPreviewOverlays();
    scenes->setCurrentSceneWithID(uuid);
    // Reads the scene that has just become current; a setting it lacks counts as off.
    auto flag = [scenes](const char* key) { return boolOf(scenes->settingForCurrentScene(key, false)); };
    setSwapMoviePIP(flag("SWAP_VIDEO_PIP"));
    setSwapScreenPIP(flag("SWAP_SCREEN_PIP"));
    updateSceneSoundUI();
    setupSourceMenu();
    updateSourceButtons();
    figureOutCaptureSessions();
    setMuteMovie(flag("mutebus_1"));
    services().showMuteWarning();
    services().getLastPromotedComment();
    if (HVVideoInputController* inputs = services().inputController()) inputs->turnOffUnusedInputs();
    services().populateOverlayWindow();
    setupOverlayMenu();
    AppPlayerLayer* stage = services().stage();
    if (stage) stage->updateOutlineLayer();
    setLoopVideo(flag("LOOP_VIDEO"));
    setAutoNextScene(flag("AUTO_NEXT_SCENE"));
    setAutoStop(flag("AUTO_STOP"));
    const Value transition = scenes->settingForCurrentScene("SCENE_TRANSITION", false);
    // -2 stands for a scene without a transition of its own, the same value that transitionTypeFor
    // takes as a cue for the global effect.
    setSceneTransition(transition.is_number() ? intOf(transition) : -2);
    services().updatePIPAspectMenu();
    setupCameraMenu();
    if (stage) stage->updateSettingsButtons();
    switch (currentSource()) {
    case -1:
    case 0:
        // With fewer than two input previews the controls are hidden, for blank and camera alike.
        if (stage && stageInputPreviews() < 2) stage->hideControls();
        if (stage && currentSource() == 0) stage->updatePreviews();
        break;
    case 1:
        if (stage) stage->populateScreenMenu();
        services().effectsSetupControls();
        // Asked only on arriving at the screen from another source, not when going from one screen
        // scene to another.
        if (oldSource != 1) services().possiblyAskAboutAppAudio();
        break;
    case 2:
        services().maybeMuteMicForMovie();
        services().effectsSetupControls();
        if (stage) {
            stage->updateScrubBar();
            stage->updatePlayPauseButton();
        }
        break;
    default:
        break;
    }
    if (!lastPromotedComment().empty()) {
        setLastPromotedComment("");
        services().reloadComments();
    }
    HalvoLog("pickScene: picked");
    // Lowered last, when the menus and controls already show the new scene.
    scenes->setTransitioning(false);
}

// The current scene was never replaced, and doTransition has already unset the target, so setting
// up the menus again brings the old scene's tick back.
void ViewController::sceneChangeFailed() {
    HVSceneController* scenes = services().sceneController();
    figureOutCaptureSessions();
    setupSceneMenu();
    if (scenes && scenes->sceneWindow()) scenes->sceneWindow()->updateAll();
    // completeTransition didn't run, so transitionSource still names the target. That is how a
    // movie prepared for it is recognised and dropped.
    if (transitionSource() == 2)
        if (AppPlayerLayer* stage = services().stage()) stage->setTransitionItemForPath(std::nullopt);
    if (scenes) scenes->setTransitioning(false);
}

// ---- Previous, next and next within the folder ----

HVOutlineItemRef ViewController::referenceScene() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return nullptr;
    // The target goes first, so that neighbours are counted from the scene being changed to.
    if (HVSceneRef target = scenes->transitionScene()) return target;
    return scenes->currentScene();
}

// Walks the flat list of scenes, across folders, and stops at the first one without wrapping. A
// reference that isn't in the list does nothing.
void ViewController::prevScene() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    const HVOutlineItemList all = scenes->arrayOfAllItems();
    const HVOutlineItemRef reference = referenceScene();
    auto found = std::find(all.begin(), all.end(), reference);
    if (found == all.end() || found == all.begin()) return;
    const HVOutlineItemRef previous = *(found - 1);
    if (ScenesSceneWindow* window = scenes->sceneWindow()) window->expandParent(previous);
    pickScene(previous);
}

void ViewController::nextScene() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    const HVOutlineItemList all = scenes->arrayOfAllItems();
    const HVOutlineItemRef reference = referenceScene();
    auto found = std::find(all.begin(), all.end(), reference);
    if (found == all.end() || found + 1 == all.end()) return;
    const HVOutlineItemRef next = *(found + 1);
    // Opened before the pick, since pickScene then selects the scene in the window.
    if (ScenesSceneWindow* window = scenes->sceneWindow()) window->expandParent(next);
    pickScene(next);
}

// Unlike nextScene this wraps: in a folder of B and C, C is followed by B. False means only that
// the folder holds nothing but the current scene; with no controller or an empty list the answer
// is still true.
bool ViewController::nextSceneWithinFolderResult() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return true;
    HVSceneRef current = scenes->currentScene();
    ScenesSceneWindow* window = scenes->sceneWindow();
    const HVOutlineItemRef parent = window && current ? window->parentNode(current) : nullptr;
    const HVOutlineItemList list = scenes->arrayOfAllItemsWithinFolder(parent, scenes->treeItems());
    if (list.empty()) return true;
    auto found = std::find(list.begin(), list.end(), current);
    if (found != list.end() && found + 1 != list.end()) {
        pickScene(*(found + 1));
        return true;
    }
    // Reached when the current scene is the last of the list or not in it. If it is also the
    // first, it is the only one.
    if (list.front() == current) {
        // A folder of one: the movie of the scene starts again.
        if (currentSource() == 2) playMovieFile(std::nullopt);
        return false;
    }
    pickScene(list.front());
    return true;
}

// ---- The scene lock ----

bool ViewController::sceneLocked() {
    if (HVSceneController* scenes = services().sceneController()) {
        HVSceneRef current = scenes->currentScene();
        // Once there is a scene controller its answer is final: no current scene means not locked,
        // and the setting below isn't consulted.
        return current && current->locked();
    }
    const Value locked = services().settingForCurrentScene("SCENE_LOCKED");
    // Only a stored boolean counts, so a number 1 doesn't lock.
    return locked.is_boolean() && locked.get<bool>();
}

// True tells the caller to give up its change; the message has then been shown already.
bool ViewController::checkSceneLockedWithWarning() {
    if (!sceneLocked()) return false;
    if (AppPlayerLayer* stage = services().stage()) stage->showLockedMessage(std::nullopt);
    return true;
}

// A toggle that serves as its own undo: the registered step calls it again, and a call made during
// an undo registers the redo. It carries the uuid, not the scene, so a scene deleted in between is
// just not found.
void ViewController::lockUnlockScene(const std::string& uuid) {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    auto scene = std::dynamic_pointer_cast<HVScene>(scenes->itemWithUUID(uuid));
    if (!scene) return;
    ScenesSceneWindow* window = scenes->sceneWindow();
    const bool wasLocked = scene->locked();
    if (window) {
        UndoManager& undo = window->undoManager();
        undo.registerUndo([this, uuid] { lockUnlockScene(uuid); }, this);
        const bool undoing = undo.isUndoing();
        // While undoing, the name is that of the redo step. Undoing a lock finds the scene locked,
        // and the redo must again read "Lock Scene", so the test is turned round in that case.
        if ((!wasLocked && !undoing) || (wasLocked && undoing)) {
            undo.setActionName("Lock Scene");
        } else {
            undo.setActionName("Unlock Scene");
            if (AppPlayerLayer* stage = services().stage()) stage->hideLockNote();
        }
    } else if (wasLocked) {
        if (AppPlayerLayer* stage = services().stage()) stage->hideLockNote();
    }
    scene->setLocked(!wasLocked);
    if (!wasLocked) hideOverlayCloseButton();
    if (AppPlayerLayer* stage = services().stage()) stage->mouseMoved();
    // Saved after the flip, so that the new state is the one stored. The menus below are rebuilt
    // because their items depend on the lock.
    scenes->saveItems();
    setupSceneMenu();
    if (window) window->update(scene);
    setupCameraMenu();
    setupSourceMenu();
    setupOverlayMenu();
}

void ViewController::unlockButtonClicked() {
    HVSceneController* scenes = services().sceneController();
    if (!scenes) return;
    // Goes through the toggle, so a click on a scene that isn't locked locks it.
    if (HVSceneRef current = scenes->currentScene()) lockUnlockScene(current->uuid());
}

// ---- The thumbnail of a scene ----

void ViewController::thumbImageForScene(const HVOutlineItemRef& item, bool saveToFile) {
    static std::mutex thumbLock;  // the controller's own lock around a grab
    auto scene = std::dynamic_pointer_cast<HVScene>(item);
    SwitchEngine* engine = services().switchEngine();
    if (!scene || !engine) return;
    QImage image;
    {
        std::lock_guard<std::mutex> guard(thumbLock);
        // Raises a request that the engine lowers when a render has taken the picture. The loop
        // draws by itself, so it doesn't depend on other renders, and ends at the time limit if
        // the request is still up.
        engine->setGrabThumbOnNextRender(true);
        const Clock::time_point start = Clock::now();
        while (engine->grabThumbOnNextRender() && Clock::now() - start < mThumbWaitLimit) {
            engine->renderUpdate();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        image = engine->thumbImage();
    }
    HVSceneController* scenes = services().sceneController();
    // The picture shows whatever is on, so it belongs to this scene only if the scene is still
    // current after the wait.
    if (!scenes || scenes->currentScene() != scene || image.isNull()) return;
    scene->setPreviewImage(image);
    // The preview in memory is renewed in either case, the file only on request.
    if (saveToFile) scene->savePreviewImage(image);
}

}  // namespace hv
