// The registry's call guests: the guest inputs follow the call-recording
// agent's connection and its count of participants, and a placeholder input
// stands in while the call program runs without them.
#include <algorithm>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "video/inputs/HVSkypeVideoInput.h"
#include "video/inputs/HVStandinSkypeNDIInput.h"
#include "video/inputs/HVVideoFrameReceiver.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

// Returns the input for the track whether or not it is in the registry; callers ask isRegistered
// separately.
HVVideoInputRef HVVideoInputController::skypeVideoInputForTrack(int track) {
    return HVSkypeVideoInput::skypeVideoInputForTrack(track);
}

bool HVVideoInputController::compatibleVX() {
    auto vc = InputsViewController::sharedController();
    if (vc && vc->hasCompatibleVX()) return true;
    HalvoLog("!hasCompatibleVX");
    return false;
}

bool HVVideoInputController::hasGuestInputs() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // Guests are recognised by type and not by name. The last alternative, an NDI source, is asked
    // with the lock still held.
    return std::any_of(mVideoInputs.begin(), mVideoInputs.end(), [](const HVVideoInputRef& in) {
        return std::dynamic_pointer_cast<HVSkypeVideoInput>(in) != nullptr;
    }) || anNDISoureIsSkype();
}

HVVideoInputRef HVVideoInputController::standinInput() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // Looked up by type, because the placeholder shares its name with the first guest.
    for (const HVVideoInputRef& in : mVideoInputs)
        if (std::dynamic_pointer_cast<HVStandinSkypeNDIInput>(in)) return in;
    return nullptr;
}

bool HVVideoInputController::NDIStandinShowing() { return standinInput() != nullptr; }

// The work runs later on the main queue without the registry lock, and is dropped if the
// controller has been destroyed by then.
void HVVideoInputController::onMainWhileAlive(std::function<void(HVVideoInputController&)> work) {
    std::weak_ptr<HVVideoInputController*> alive = mAlive;
    DispatchQueue::main().async([alive, work = std::move(work)] {
        if (auto self = alive.lock()) work(**self);
    });
}

bool HVVideoInputController::isRegistered(const HVVideoInputRef& input) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    return std::find(mVideoInputs.begin(), mVideoInputs.end(), input) != mVideoInputs.end();
}

void HVVideoInputController::addSkypeInput(const HVVideoInputRef& input) {
    // The placeholder answers to the first guest's name: it makes way first,
    // and is reported gone once the guest is in (so that nothing brings it back).
    HVVideoInputRef standin = standinInput();
    if (standin) {
        HalvoLog("figureOutSkypeNDIStandin remove standin");
        removeSkypeInput(standin);
        standin->setRunning(false);
    }
    // Marked as delivered in advance, so handlePossibleFirstFrame returns early for this guest;
    // the effects it might have loaded are loaded on the next line.
    input->setNewFrame(true);
    input->loadEffectsSettings();
    // Started only if the registry accepted it, and only if it belongs in the switcher.
    if (addInput(input->saveName(), [&] { return input; })) input->setRunning(input->includeInSwitcher());
    if (standin) postDevicesChanged(standin);
}

// Takes the input out of the registry and the program list; true when the
// program list held it.
bool HVVideoInputController::removeSkypeInput(const HVVideoInputRef& input) {
    // Clears the latch, so that after a return the next delivery counts as a first frame again.
    input->setNewFrame(false);
    bool selected = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        // Harmless for an input that is not registered, which lets skypeStatusChanged go through
        // all tracks without asking. Stopping the input and announcing the change are left to the
        // caller.
        mVideoInputs.erase(std::remove(mVideoInputs.begin(), mVideoInputs.end(), input), mVideoInputs.end());
        auto it = std::find(mCurrentInputs.begin(), mCurrentInputs.end(), input);
        if (it != mCurrentInputs.end()) {
            mCurrentInputs.erase(it);
            selected = true;
        }
    }
    if (selected) computeHasMoreThanOneInputSelected(false);
    return selected;
}

void HVVideoInputController::skypeStatusChanged() {
    HalvoLog("Skype status changed %s", "HVVideoFrameReceiver");
    const bool status = HVVideoFrameReceiver::sharedConnectionServer().skypeConnected();
    // Repeated notices with an unchanged status end here, before any work is posted.
    if (status == mLastSkypeStatus.load()) return;
    HalvoLog("actually changing");
    mLastSkypeStatus.store(status);
    if (!compatibleVX()) return;
    onMainWhileAlive([](HVVideoInputController& c) {
        HVVideoInputRef first = c.skypeVideoInputForTrack(0);
        // Asked when the block runs and not when the status changed, so several quick changes
        // settle on the latest state.
        if (c.useVXSkypeConnection()) {
            HalvoLog("adding Skype Input");
            if (c.isRegistered(first)) {
                c.figureOutSkypeNDIStandin();
                return;
            }
            c.addSkypeInput(first);
        } else {
            for (int t = 0; t < kMaxSkypeTracks; ++t) {
                HVVideoInputRef input = c.skypeVideoInputForTrack(t);
                input->setRunning(false);
                c.removeSkypeInput(input);
            }
        }
        c.postDevicesChanged(first);
        // Comes after the guests were added or removed, since the placeholder depends on whether
        // the registry now has any.
        c.figureOutSkypeNDIStandin();
    });
}

void HVVideoInputController::numParticipantsChanged() {
    if (!compatibleVX()) return;
    onMainWhileAlive([](HVVideoInputController& c) {
        const int participants = HVVideoFrameReceiver::sharedConnectionServer().numParticipants();
        HalvoLog("Skype numParticipants changed to %d", participants);
        bool changed = false;
        for (int t = 0; t < kMaxSkypeTracks; ++t) {
            HVVideoInputRef input = c.skypeVideoInputForTrack(t);
            const bool registered = c.isRegistered(input);
            // One participant fewer than the count gets a track: with 3 participants tracks 0 and
            // 1 are added, with 1 none is.
            if (c.useVXSkypeConnection() && t < participants - 1) {
                if (registered) continue;
                HalvoLog("add skype input for track %d", t);
                c.addSkypeInput(input);
                changed = true;
            } else if (t >= 1 && registered) {
                // Only tracks from 1 up are removed here. Track 0 goes when skypeStatusChanged
                // finds the connection gone.
                if (c.removeSkypeInput(input)) HalvoLog("remove skype input for track %d", t);
                input->setRunning(false);
                changed = true;
            }
        }
        // One announcement covers all tracks that changed in this pass.
        if (changed) c.postDevicesChanged(c.skypeVideoInputForTrack(0));
    });
}

void HVVideoInputController::watchCallProgram() {
    // A period of zero or less switches the polling off.
    if (mOptions.callProgramWatchSeconds <= 0) return;
    std::weak_ptr<HVVideoInputController*> alive = mAlive;
    DispatchQueue::main().asyncAfter(mOptions.callProgramWatchSeconds, [alive] {
        auto self = alive.lock();
        if (!self) return;
        HVVideoInputController& c = **self;
        const bool runs = c.callProgramRuns();
        if (runs != c.mCallProgramSeen) {
            HalvoLog("call program %s", runs ? "started" : "ended");
            c.mCallProgramSeen = runs;
            c.figureOutSkypeNDIStandin();
        }
        // Each firing arranges the next one, so at most one timer of the chain is pending, and the
        // chain ends when the controller is gone.
        c.watchCallProgram();
    });
}

bool HVVideoInputController::callProgramRuns() {
    // A function given in the options replaces the look at the running processes.
    return mOptions.callProgramRuns ? mOptions.callProgramRuns() : processOfThisUserNamedRuns("skypeforlinux");
}

void HVVideoInputController::figureOutSkypeNDIStandin() {
    const bool callProgramRuns = this->callProgramRuns();
    // Recorded on this path as well, so that the watcher does not report a change already dealt
    // with.
    mCallProgramSeen = callProgramRuns;
    HVVideoInputRef standin = standinInput();
    if (callProgramRuns && !hasGuestInputs()) {
        HalvoLog("figureOutSkypeNDIStandin show standin");
        if (standin) {
            HalvoLog("already have standin input");
            return;
        }
        addInput(HVStandinSkypeNDIInput::standinName(), [] { return HVStandinSkypeNDIInput::make(); });
        return;
    }
    if (!standin) return;
    HalvoLog("figureOutSkypeNDIStandin remove standin");
    // Taken out and stopped before the announcement, so observers see the registry without it.
    removeSkypeInput(standin);
    standin->setRunning(false);
    postDevicesChanged(standin);
}

}  // namespace hv
