// Selection of the program's and the transition target's inputs, and the
// frame hand-off from the inputs to the compositors.
#include <algorithm>

#include "foundation/HalvoLogger.h"
#include "platform/avio/SharedVideo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "video/compositor/HVChromaKeyOverlay.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/CompositorSceneController.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

// rfind with position 0 can match only at index 0, so the rest of the string is not searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Fetched anew for each use and possibly null, so the callers in this file test the result before
// they use it.
std::shared_ptr<InputsViewController> viewController() { return InputsViewController::sharedController(); }

// Answers false when there is no engine, so callers then take the path for no transition.
bool engineInTransition() {
    auto engine = InputsOutputEngine::sharedEngine();
    return engine && engine->transition();
}

}  // namespace

// Compares the shared pointers themselves: two inputs with the same save name still count as
// different entries.
bool HVVideoInputController::contains(const HVVideoInputList& list, const HVVideoInputRef& input) {
    return std::find(list.begin(), list.end(), input) != list.end();
}

// --- Frame hand-off ------------------------------------------------------------------

void HVVideoInputController::captureVideo(const std::shared_ptr<media::SampleBuffer>& sampleBuffer,
                                          const media::PixelBufferRef& imageBuffer,
                                          const std::shared_ptr<media::Surface>& ioSurface,
                                          const HVVideoInputRef& input) {
    // The overload below leaves its time parameter unnamed and unused, so the zero passed here has
    // no effect on the frame.
    captureVideo(sampleBuffer, imageBuffer, ioSurface, input, media::MediaTime::zero());
}

void HVVideoInputController::captureVideo(const std::shared_ptr<media::SampleBuffer>& sampleBuffer,
                                          const media::PixelBufferRef& imageBuffer,
                                          const std::shared_ptr<media::Surface>& ioSurface,
                                          const HVVideoInputRef& input, const media::MediaTime&) {
    if (!input) return;
    // Comes before the frame is looked at, so a call that carries neither buffer nor surface pings
    // the watchdog as well.
    input->pingWatchDog();
    media::PixelBufferRef frame = imageBuffer;
    // An image buffer passed directly wins; the sample buffer is asked only when there is none.
    if (!frame && sampleBuffer) frame = sampleBuffer->imageBuffer();
    {
        // Held across both slot moves, so that code holding the same lock sees the pending and
        // current frames change together. The scope closes before the registry lock is taken
        // further down.
        std::lock_guard<std::recursive_mutex> lock(input->imageLock());
        if (frame) {
            // The pending frame (if any) becomes current; the new one waits for the next render.
            if (media::PixelBufferRef pending = input->imageBuffer_b()) input->setImageBuffer(std::move(pending));
            // With three deliveries and no render between them, frame 1 waits, then 2 waits while
            // 1 is current, then 3 waits while 2 is current. Frame 1 is let go without being
            // drawn, so a slow renderer costs old frames and not memory.
            input->setImageBuffer_b(frame);
            handlePossibleFirstFrame(input);
        } else if (ioSurface) {
            // Surfaces use their own pair of slots with the same rule. They are considered only
            // when the call brought no image buffer.
            if (std::shared_ptr<media::Surface> pending = input->ioSurface_b()) input->setIoSurface(std::move(pending));
            input->setIoSurface_b(ioSurface);
            handlePossibleFirstFrame(input);
        } else if (!input->newFrame()) {
            // Goes straight into the current slot and leaves newFrame() false, so the first real
            // delivery is still recognised as the first. Once an input has delivered, an empty
            // hand-off leaves its last frame in place.
            input->setImageBuffer(blackBuffer());
        }
    }

    HVVideoInputList program, transition;
    bool inTransition = false;
    {
        // Both lists are copied under the lock and the transition state is read with them; the
        // view controller is called afterwards with the copies, outside this lock.
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        program = mCurrentInputs;
        if (engineInTransition()) {
            transition = mCurrentInputsForTransition;
            inTransition = true;
        }
    }
    auto vc = viewController();
    if (!vc) return;
    // The program list is handed over whichever input delivered, selected or not. The transition
    // list goes only when the delivering input belongs to it.
    vc->cameraPixelBuffer(program, true);
    if (inTransition && contains(transition, input)) vc->cameraPixelBufferForTransition(transition, true);
}

// Uses newFrame() as a latch: the body runs once, until something sets the flag back to false, as
// removeSkypeInput does. captureVideo calls this with the input's image lock held.
void HVVideoInputController::handlePossibleFirstFrame(const HVVideoInputRef& input) {
    if (input->newFrame()) return;
    input->setNewFrame(true);
    if (engineInTransition()) {
        std::shared_ptr<HVChromaKeyOverlay> backdrop = input->chromaKeyOverlay();
        // Effects for the transition are loaded here only if the overlay is absent or has no pixel
        // buffer yet; one that already has its buffer is left as it is.
        if (!backdrop || !backdrop->chromaKeyPixelBuffer()) input->loadEffectsSettings(true);
    }
    // Posted and not called directly, because the caller still holds the image lock. The block
    // captures nothing, so it can run after the input or this controller is gone.
    DispatchQueue::main().async([] {
        if (auto vc = viewController()) vc->updateCamUI();
    });
}

// Null when there is no engine; captureVideo then puts that null into the current slot.
media::PixelBufferRef HVVideoInputController::blackBuffer() {
    auto engine = InputsOutputEngine::sharedEngine();
    return engine ? engine->emptyBlackBuffer() : nullptr;
}

void HVVideoInputController::rendereredFrame() {
    HVVideoInputList program;
    {
        // Promotes the pending frame of every registered input, not just the selected ones, so an
        // input that is picked later already has a recent frame. The program list is copied under
        // the same lock and handed on after it is released.
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        for (const HVVideoInputRef& input : mVideoInputs) input->promotePendingFrame();
        program = mCurrentInputs;
    }
    if (auto vc = viewController()) vc->cameraPixelBuffer(program, true);
}

HVVideoInputList HVVideoInputController::cameraInputsForTransition(bool transition) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // The return type is a value, so the caller gets a copy it can walk without the lock.
    return listFor(transition);
}

// --- Toggling -----------------------------------------------------------------------------

bool HVVideoInputController::toggleInput(const HVVideoInputRef& input, bool shift, bool save, bool forTransition) {
    // With shift the input is added to the list or taken out of it; without shift it becomes the
    // only entry. False means a null input or a full list. A shift toggle on the sole entry
    // changes nothing and still returns true.
    if (!input) return false;
    bool result = true;
    // Filled under the lock and acted on after it, so that scheduling happens with the list
    // already in its final state.
    HVVideoInputList toTurnOff;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        HVVideoInputList& list = listFor(forTransition);
        if (shift && contains(list, input)) {
            // The last entry cannot be removed by a toggle: with {a, b} toggling b leaves {a}, and
            // toggling a then leaves {a}.
            if (list.size() >= 2) {
                list.erase(std::find(list.begin(), list.end(), input));
                if (!input->includeInSwitcher()) toTurnOff.push_back(input);
            }
        } else if (shift) {
            if (list.size() < kMaxSelectedInputs) {
                list.push_back(input);
                input->setRunning(true);
            } else {
                result = false;  // a tenth input is refused
            }
        } else {
            // The copy is needed because the next line overwrites the list, and the dropped inputs
            // are found by comparing with it. If the input was already in the old list it is not
            // treated as dropped.
            HVVideoInputList old = list;
            list = {input};
            input->setRunning(true);
            for (const HVVideoInputRef& previous : old)
                if (previous != input && !previous->includeInSwitcher()) toTurnOff.push_back(previous);
        }
    }
    // Nothing is stopped here. The delay gives an input time to be selected again, and
    // maybeTurnOff checks its state anew when the time is up.
    for (const HVVideoInputRef& dropped : toTurnOff) scheduleMaybeTurnOff(dropped);

    CompositorSceneController* scenes = CompositorSceneController::sharedController();
    // A scene that has no stored list gets one even when save is false. A scene that has one keeps
    // it, so a fallback pick does not overwrite the names of inputs that are absent for now.
    if (save || (scenes && scenes->settingForCurrentScene(kLastCamerasSetting, forTransition).is_null()))
        storeLastCameras(forTransition);
    logCurrentInputs(forTransition);
    computeHasMoreThanOneInputSelected(forTransition);
    return result;
}

void HVVideoInputController::storeLastCameras(bool forTransition) {
    CompositorSceneController* scenes = CompositorSceneController::sharedController();
    if (!scenes) return;
    // Save names are stored in list order, which pickCam restores. An empty selection is written
    // as an empty array, not as a missing setting.
    Value names = Value::array();
    for (const std::string& s : currentInputList(forTransition)) names.push_back(s);
    if (forTransition)
        scenes->setObjectForTransitionScene(names, kLastCamerasSetting);
    else
        scenes->setObjectForCurrentScene(names, kLastCamerasSetting);
}

// Turns a click into one or more toggles, and needs a non-null input. Titles and, with picture in
// picture, the inputs behind the first one outlive a plain click because they are added again
// after the list was replaced.
void HVVideoInputController::toggleInputForClick(const HVVideoInputRef& input) {
    auto vc = viewController();
    // This and the next two values must be read before the first toggle, since a plain toggle
    // replaces the list they describe.
    const bool titlesWereSelected = titlesSelectedTransition(false);
    const HVVideoInputList others = otherCurrentInputs();
    const bool wasSelected = currentlyUsing(input);
    // A titles input behaves as if shift were held, so clicking it never replaces the cameras.
    const bool shift = input->titles() || (vc && vc->shiftKeyDown());

    if (toggleInput(input, shift, true, false) && vc) vc->selectPreviewWithInput(input, shift);
    if (shift || wasSelected) {
        // A plain click on an input already selected leaves only that input
        // (and the full-screen titles, below).
    } else if (!others.empty() && vc && vc->pipSettingForCurrentSource()) {
        // With {a, b} selected, a click on c makes the list {c}, and b is then added to give {c,
        // b}. The first entry, a, is the one that c replaces.
        for (const HVVideoInputRef& other : others) {
            // Titles are left to the block below. Added here as well, they would meet a second
            // shift toggle there and be taken out again.
            if (other->titles()) continue;
            if (toggleInput(other, true, true, false)) vc->selectPreviewWithInput(other, true);
        }
    }
    // Applies also when the clicked input was already selected: {a, titles} with a click on a
    // becomes {a} and then {a, titles}.
    if (!shift && titlesWereSelected && !input->titles()) {
        if (HVVideoInputRef titles = ndiTitles()) {
            if (toggleInput(titles, true, true, false) && vc) vc->selectPreviewWithInput(titles, true);
        }
    }
}

// Moves the last entry to the front: {a, b, c} becomes {c, a, b}. Titles in last place stay there,
// so {a, b, titles} becomes {b, a, titles}.
void HVVideoInputController::shuffleInputs() {
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        if (!mCurrentInputs.empty()) {
            size_t index = mCurrentInputs.size() - 1;
            if (mCurrentInputs[index]->titles() && mCurrentInputs.size() > 1) --index;
            HVVideoInputRef moved = mCurrentInputs[index];
            mCurrentInputs.erase(mCurrentInputs.begin() + long(index));
            mCurrentInputs.insert(mCurrentInputs.begin(), moved);
        }
        computeHasMoreThanOneInputSelected(false);
    }
    storeLastCameras(false);
    logCurrentInputs(false);
}

void HVVideoInputController::selectAllInputs() {
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        // Read before the clear below; afterwards the answer would be false whatever had been
        // selected.
        const bool titlesWereSelected = titlesSelectedTransition(false);
        mCurrentInputs.clear();
        for (const HVVideoInputRef& input : sortedVideoInputsLocked()) {
            if (mCurrentInputs.size() >= kMaxSelectedInputs) break;
            // Inputs outside the switcher or without a first frame are passed over before the
            // limit is counted against them, so they do not use up places.
            if (!input->includeInSwitcher() || !input->newFrame()) continue;
            if (input->titles() && !titlesWereSelected) continue;
            mCurrentInputs.push_back(input);
        }
    }
    computeHasMoreThanOneInputSelected(false);
    storeLastCameras(false);
    logCurrentInputs(false);
}

void HVVideoInputController::deselectOtherCurrentInputs() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // otherCurrentInputs returns a copy, so the toggles can erase from the real list during the
    // loop. The first entry is not in the copy and stays: {a, b, c} ends as {a}.
    for (const HVVideoInputRef& other : otherCurrentInputs()) toggleInput(other, true, true, false);
}

// Leaves the scene's stored list as it was, so a pickCam afterwards can bring the remembered
// inputs back.
void HVVideoInputController::removeAllCams() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    mCurrentInputs.clear();
    computeHasMoreThanOneInputSelected(false);
}

// --- Picking a scene's inputs ----------------------------------------------------------------

void HVVideoInputController::pickCam(bool firstPick, bool forTransition) {
    // Adds to the list and does not clear it, so a caller who wants a fresh pick empties it first.
    // The lock is recursive and stays held while toggleInput takes it again.
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    HalvoLog("pickCam %s", forTransition ? "for transition" : "");
    HVVideoInputList& list = listFor(forTransition);

    // The scene's remembered inputs (moving the older single-camera default in).
    std::vector<std::string> remembered;
    CompositorSceneController* scenes = CompositorSceneController::sharedController();
    Value stored = scenes ? scenes->settingForCurrentScene(kLastCamerasSetting, forTransition) : Value();
    if (stored.is_array()) {
        for (const Value& v : stored)
            if (v.is_string()) remembered.push_back(v.get<std::string>());
    } else if (UserDefaults::standard().hasStoredValue(kLastCameraDefault)) {
        remembered.push_back(UserDefaults::standard().stringForKey(kLastCameraDefault));
        // Removing the older default makes the move happen once; later scenes without a list go on
        // to the fallbacks below.
        UserDefaults::standard().removeObjectForKey(kLastCameraDefault);
    }

    // Found anew on each pick, so that a device which has left the registry is not kept as a
    // choice.
    mAppleDevice.reset();
    const HVVideoInputList sorted = sortedVideoInputsLocked();
    const std::string defaultCam = UserDefaults::standard().stringForKey(kDefaultCamDefault);
    HVVideoInputRef defaultInput, systemDefault;
    for (const HVVideoInputRef& input : sorted) {
        // The named default and mAppleDevice keep the first match in sorted order, whereas
        // systemDefault, which has no such test, ends up with the last match.
        if (!defaultInput && !defaultCam.empty() && input->saveName() == defaultCam) defaultInput = input;
        if (!mAppleDevice && startsWith(input->manufacturer(), "Apple") && !startsWith(input->saveName(), "EOS"))
            mAppleDevice = input;
        if (input->defaultAVCaptureDevice()) systemDefault = input;
    }

    // Follows the remembered order, so the list comes out in the order it was stored. Names
    // without an input are skipped here but stay in the scene's setting.
    for (const std::string& s : remembered) {
        if (list.size() >= kMaxSelectedInputs) break;
        HVVideoInputRef found;
        for (const HVVideoInputRef& input : sorted) {
            if (input->saveName() == s) {
                found = input;
                break;
            }
        }
        // Only a first pick waits, and only while the directory lists no servers at all. With some
        // server present, a missing name is treated as gone.
        if (!found && firstPick && startsWith(s, "Syphon:") && mOptions.watchSharedVideo &&
            sharedVideoDirectory().servers().empty()) {
            mSyphonDeviceWeWereHopingFor = s;
            HalvoLog("maybe first time no servers yet. bide time");
            // The timer holds a weak reference, so it does nothing if the controller has been
            // destroyed within the second.
            std::weak_ptr<HVVideoInputController*> alive = mAlive;
            DispatchQueue::main().asyncAfter(1.0, [alive] {
                if (auto self = alive.lock()) (*self)->tryAgainAfterWaitingForSyphonDevice();
            });
            continue;
        }
        if (!found && startsWith(s, "ITS_SKYPE")) {
            HalvoLog("device %s was gone", s.c_str());
            // A remembered name with this prefix can be satisfied by another input of the kind, so
            // the selection does not fall back to a camera.
            found = anySkypeInput();
            if (found) HalvoLog("found %s instead", found->saveName().c_str());
        }
        // Two remembered names can lead to the same input through the substitution above; it is
        // added once.
        if (!found || contains(list, found)) continue;
        found->setRunning(true);
        list.push_back(found);
    }

    // While an input is awaited no fallback is chosen, even if the list is empty.
    // tryAgainAfterWaitingForSyphonDevice would take a fallback for a finished pick and stop.
    if (!list.empty() || !mSyphonDeviceWeWereHopingFor.empty()) {
        computeHasMoreThanOneInputSelected(forTransition);
        logCurrentInputs(forTransition);
        return;
    }
    // The order is the user's default, then mAppleDevice, then the system default, and last the
    // first sorted input that is in the switcher.
    HVVideoInputRef choice = defaultInput ? defaultInput : mAppleDevice ? mAppleDevice : systemDefault;
    if (!choice) {
        for (const HVVideoInputRef& input : sorted) {
            if (input->includeInSwitcher()) {
                choice = input;
                break;
            }
        }
    }
    if (choice) {
        // With save false, a scene that remembers an absent input keeps that name and can return
        // to it; a scene without a list stores this choice.
        toggleInput(choice, false, false, forTransition);
    } else if (sorted.empty()) {
        computeHasMoreThanOneInputSelected(forTransition);
    }
}

void HVVideoInputController::pickCamAfterDelay() {
    pickCam(true, false);
    postDevicesChanged(nullptr);
    // Picture in picture stays on while an input is still awaited; the later retry decides about
    // it.
    if (!somethingIsPicked(false) && syphonDeviceWeWereHopingFor().empty()) smashPip();
}

std::string HVVideoInputController::syphonDeviceWeWereHopingFor() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    return mSyphonDeviceWeWereHopingFor;
}

// The awaited input has not come: the scene's cameras are picked again
// without it (the main window controller picks on the change).
void HVVideoInputController::tryAgainAfterWaitingForSyphonDevice() {
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        // Two remembered names can each have started a timer. The first to fire clears the name,
        // and the second finds it empty and leaves.
        if (mSyphonDeviceWeWereHopingFor.empty()) return;
        // Has to be cleared before the announcement, because pickCam returns without a fallback as
        // long as the name is set.
        mSyphonDeviceWeWereHopingFor.clear();
    }
    if (somethingIsPicked(false)) return;
    postDevicesChanged(nullptr);
    // Asked a second time because an observer of the announcement may have picked an input
    // meanwhile.
    if (!somethingIsPicked(false)) smashPip();
}

void HVVideoInputController::smashPip() {
    auto vc = viewController();
    std::shared_ptr<HVPIPSettings> settings = vc ? vc->pipSettings() : nullptr;
    if (!settings) return;
    settings->setCamPIP(false);
    settings->setScreenPIP(false);
    settings->setMoviePIP(false);
    // The flags are changed on the view controller's settings object; without an engine the change
    // stops there.
    if (auto engine = InputsOutputEngine::sharedEngine()) engine->setPIPSettings(settings);
}

// Only answers a save name and selects nothing. It tries the user's default, then the built-in
// camera by device identifier, then the first sorted input, and returns an empty string when there
// are no inputs.
std::string HVVideoInputController::defaultCamera() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    const HVVideoInputList sorted = sortedVideoInputsLocked();
    const std::string defaultCam = UserDefaults::standard().stringForKey(kDefaultCamDefault);
    for (const HVVideoInputRef& input : sorted)
        if (!defaultCam.empty() && input->saveName() == defaultCam) return input->saveName();
    if (avio::CaptureDeviceRef builtIn = builtInCam()) {
        for (const HVVideoInputRef& input : sorted)
            if (input->matchesIdentifier(builtIn->uniqueID())) return input->saveName();
    }
    return sorted.empty() ? std::string() : sorted.front()->saveName();
}

// --- Transitions ---------------------------------------------------------------------------------

void HVVideoInputController::completeTransition() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    mCurrentInputs = std::move(mCurrentInputsForTransition);
    // A moved-from list is valid but its contents are unspecified, so it is replaced by an empty
    // one explicitly.
    mCurrentInputsForTransition = HVVideoInputList();
    computeHasMoreThanOneInputSelected(false);
    // Goes to all registered inputs, including those in neither list, so none keeps transition
    // state of its own.
    for (const HVVideoInputRef& input : mVideoInputs) input->completeTransition();
}

void HVVideoInputController::pullFrameFromSelectedInputs() {
    HVVideoInputList toPull;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        for (const HVVideoInputRef& input : mCurrentInputsForTransition)
            if (!input->newFrame() || input->useStandinFrame()) toPull.push_back(input);
    }
    // Pulled after the lock: a pull hands the frame off, which takes the lock again.
    for (const HVVideoInputRef& input : toPull) input->pullFrame();
}

void HVVideoInputController::hastenTransitionIfJustStandinFrames() {
    bool hasten = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        // The test for emptiness is needed because all_of answers true for an empty range, which
        // would hasten a transition without inputs.
        hasten = !mCurrentInputsForTransition.empty() &&
                 std::all_of(mCurrentInputsForTransition.begin(), mCurrentInputsForTransition.end(),
                             [](const HVVideoInputRef& in) { return in->useStandinFrame(); });
    }
    if (hasten) {
        HalvoLog("hastening transition because all transition inputs are standin frames");
        pullFrameFromSelectedInputs();
    }
}

void HVVideoInputController::loadAllEffectsSettings(bool forTransition) {
    for (const HVVideoInputRef& input : videoInputs()) input->loadEffectsSettings(forTransition);
}

// --- Switching idle inputs off ----------------------------------------------------------------------

void HVVideoInputController::scheduleMaybeTurnOff(const HVVideoInputRef& input) {
    // Both references are weak: a pending timer keeps neither the controller nor a removed input
    // alive.
    std::weak_ptr<HVVideoInputController*> alive = mAlive;
    std::weak_ptr<HVVideoInput> weakInput = input;
    DispatchQueue::main().asyncAfter(mTurnOffDelay, [alive, weakInput] {
        auto self = alive.lock();
        auto in = weakInput.lock();
        if (self && in) (*self)->maybeTurnOff(in);
    });
}

void HVVideoInputController::maybeTurnOff(const HVVideoInputRef& input) {
    // Everything is checked again because the input may have been stopped, put in the switcher or
    // selected during the delay.
    if (!input->running() || input->includeInSwitcher() || currentlyUsing(input)) return;
    auto vc = viewController();
    // An input picked as the microphone goes on running for its sound although no picture of it is
    // used.
    if (vc && vc->videoInputPickedAsMic(*input)) return;
    input->setRunning(false);
}

void HVVideoInputController::turnOffUnusedInputs() {
    HVVideoInputList idle;
    {
        // Only collects candidates; the decision is made in maybeTurnOff once the delay has
        // passed.
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        for (const HVVideoInputRef& input : mVideoInputs)
            if (input->running() && !input->includeInSwitcher() && !contains(mCurrentInputs, input))
                idle.push_back(input);
    }
    for (const HVVideoInputRef& input : idle) scheduleMaybeTurnOff(input);
}

// --- Queries --------------------------------------------------------------------------------------------

bool HVVideoInputController::currentlyUsing(const HVVideoInputRef& input) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    return contains(mCurrentInputs, input);
}

bool HVVideoInputController::currentlyUsingForTransition(const HVVideoInputRef& input) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    return contains(mCurrentInputsForTransition, input);
}

bool HVVideoInputController::somethingIsPicked(bool forTransition) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    return !listFor(forTransition).empty();
}

bool HVVideoInputController::multipleInputsSelected() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // Counts titles too: {a, titles} gives true here, while computeHasMoreThanOneInputSelected
    // gives false for it.
    return mCurrentInputs.size() > 1;
}

HVVideoInputList HVVideoInputController::otherCurrentInputs() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // Without this guard begin() + 1 would pass the end of an empty list.
    if (mCurrentInputs.size() < 2) return {};
    return HVVideoInputList(mCurrentInputs.begin() + 1, mCurrentInputs.end());
}

std::vector<std::string> HVVideoInputController::currentInputList(bool forTransition) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    std::vector<std::string> names;
    for (const HVVideoInputRef& input : listFor(forTransition)) names.push_back(input->saveName());
    return names;
}

// The caller must hold mVideoInputsLock. The loop does not stop at a match, so of several visible
// titles inputs the last registered one is returned.
HVVideoInputRef HVVideoInputController::ndiTitlesLocked() {
    HVVideoInputRef found;
    for (const HVVideoInputRef& input : mVideoInputs)
        if (!input->hidden() && input->titles()) found = input;
    return found;
}

HVVideoInputRef HVVideoInputController::ndiTitles() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    return ndiTitlesLocked();
}

bool HVVideoInputController::titlesSelectedTransition(bool forTransition) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    HVVideoInputRef titles = ndiTitlesLocked();
    return titles && contains(listFor(forTransition), titles);
}

bool HVVideoInputController::multipleInputsAvailable() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    int count = 0;
    for (const HVVideoInputRef& input : mVideoInputs)
        if (!input->hidden()) ++count;
    // The titles input found was visible and so was counted above. Two cameras and titles give 3 -
    // 1 = 2 and true; one camera and titles give 1 and false.
    if (ndiTitlesLocked()) --count;
    return count > 1;
}

void HVVideoInputController::computeHasMoreThanOneInputSelected(bool forTransition) {
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        const int titles = titlesSelectedTransition(forTransition) ? 1 : 0;
        // Titles lie over the picture and are left out: {a, b, titles} counts as 2, {a, titles} as
        // 1. Only the program's count is stored as a number.
        const int count = int(listFor(forTransition).size()) - titles;
        if (forTransition) {
            mMoreThanOneTransitionInputSelected.store(count > 1);
        } else {
            mMoreThanOneInputSelected.store(count > 1);
            mNumInputsSelected.store(count);
        }
    }
    // Outside this method's own lock scope, but callers such as removeAllCams still hold the
    // recursive lock at this point.
    if (auto vc = viewController()) vc->updatePIPVisibleForTransition(forTransition);
}

void HVVideoInputController::logCurrentInputs(bool forTransition) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    HalvoLog("%s", forTransition ? "--TRANSITION--" : "----");
    for (const HVVideoInputRef& input : mVideoInputs) {
        // Lists every registered input, hidden and unselected ones too, and marks the picked ones
        // from the list that was asked for.
        HalvoLog("Input: %s (%s) %s %s %s", input->name().c_str(), input->saveName().c_str(),
                 input->running() ? "RUNNING" : "", contains(listFor(forTransition), input) ? "PICKED" : "",
                 input->hidden() ? "HIDDEN" : "");
    }
    HalvoLog("----");
}

HVVideoInputList HVVideoInputController::currentInputs() { return cameraInputsForTransition(false); }
HVVideoInputList HVVideoInputController::currentInputsForTransition() { return cameraInputsForTransition(true); }

// --- Whole registry ------------------------------------------------------------------------------------------

void HVVideoInputController::pullFrame() {
    for (const HVVideoInputRef& input : videoInputs()) input->pullFrame();
}

void HVVideoInputController::pauseInputs() {
    for (const HVVideoInputRef& input : videoInputs()) input->pause();
}

void HVVideoInputController::unpauseInputs() {
    for (const HVVideoInputRef& input : videoInputs()) input->unpause();
}

void HVVideoInputController::resetInputs() {
    // Limited to inputs that are running and visible; the others are left untouched.
    for (const HVVideoInputRef& input : runningInputs()) input->configureCameraFrameRate();
}

bool HVVideoInputController::capturing() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // Hidden inputs count here, unlike in runningInputs, so this can be true while that list is
    // empty.
    return std::any_of(mVideoInputs.begin(), mVideoInputs.end(),
                       [](const HVVideoInputRef& in) { return in->running(); });
}

HVVideoInputList HVVideoInputController::runningInputs() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    HVVideoInputList list;
    for (const HVVideoInputRef& input : mVideoInputs)
        if (input->running() && !input->hidden()) list.push_back(input);
    return list;
}

HVVideoInputList HVVideoInputController::devicesProvidingAudio() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    HVVideoInputList list;
    // Hidden inputs are included, since sound can be used without the picture.
    for (const HVVideoInputRef& input : mVideoInputs)
        if (input->running() && input->providesAudio()) list.push_back(input);
    return list;
}

}  // namespace hv
