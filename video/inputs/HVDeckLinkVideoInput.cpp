/*
 * Ties one capture card to the app's input list. The factory builds the input, subscribes it to
 * the device's property changes and starts it if it belongs in the switcher. A start hands the
 * chosen display mode to the shared source; the detected format and interlacing come back through
 * the observer and end in a delayed refresh of the effects window. The chosen mode is kept in the
 * user defaults under the save name, so that name has to be set before a mode is read or written.
 */
#include "video/inputs/HVDeckLinkVideoInput.h"

#include <cstring>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "video/inputs/HVAVCVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/SettingsKeys.h"

namespace hv {

std::shared_ptr<HVDeckLinkVideoInput> HVDeckLinkVideoInput::initWithDeckLink(const HVDeckLinkSourceDeviceRef& device) {
    if (!device) return nullptr;
    auto input = std::make_shared<HVDeckLinkVideoInput>(device);
    std::weak_ptr<HVVideoInput> weak = input;
    // The input owns the device and the device keeps this callback, so capturing a strong pointer
    // would close a cycle and the destructor would never run.
    device->setObserver([weak](const char* keyPath) {
        if (auto self = weak.lock()) static_cast<HVDeckLinkVideoInput&>(*self).observeValueForKeyPath(keyPath);
    });
    // The observer is already attached, so a format reported while the card starts is not missed.
    input->setRunning(input->includeInSwitcher());
    input->loadEffectsSettings();
    return input;
}

HVDeckLinkVideoInput::HVDeckLinkVideoInput(HVDeckLinkSourceDeviceRef device) : mDevice(std::move(device)) {
    setAutomaticDeinterlacing(true);
    setSupportsAuto(mDevice->supportsAuto());
    auto controller = HVVideoInputController::sharedController();
    const std::string base = mDevice->deviceName();
    setName(controller ? controller->uniqueName(base) : base);
    // Card "Fake Recorder Modes" with ID 2222 gives "HVDeckLink:Fake Recorder Modes(2222)".
    const std::string saveName = "HVDeckLink:" + name() + "(" + mDevice->deviceUniqueID() + ")";
    mDevice->setSaveName(saveName);
    setSaveName(saveName);
    UserDefaults& defaults = UserDefaults::standard();
    // A nonzero mode under the plain key, without a save name, goes to the first card built:
    // setDeckLinkMode stores it under that card's own key, then the plain key is removed so the
    // next card does not take it too. Without any stored number the mode is 0.
    const Value single = defaults.objectForKey(kLastDeckLinkModeDefault);
    if (single.is_number() && single.get<int64_t>() != 0) {
        setDeckLinkMode(single.get<int64_t>());
        defaults.removeObjectForKey(kLastDeckLinkModeDefault);
    } else {
        const Value stored = defaults.objectForKey(std::string(kLastDeckLinkModeDefault) + ":" + saveName);
        setDeckLinkMode(stored.is_number() ? stored.get<int64_t>() : 0);
    }
}

HVDeckLinkVideoInput::~HVDeckLinkVideoInput() {
    mDevice->setObserver(nullptr);
    mDevice->stopStream();
    // The base version is called directly, as the override would stop the card again and post a
    // device change.
    HVVideoInput::setRunning(false);
}

void HVDeckLinkVideoInput::setRunning(bool on) {
    const bool was = running();
    if (on && !was) {
        HVDeckLinkSource::shared().startDevice(mDevice, deckLinkMode());
    } else if (!on && was) {
        mDevice->stopStream();
        {
            // The picture is cleared only after the stream has stopped, so a late frame cannot put
            // it back.
            std::lock_guard<std::recursive_mutex> hold(imageLock());
            setImageBuffer(nullptr);
        }
        setFormatName("");
    }
    if (on != was)
        DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(kDevicesChangedNotification, nullptr); });
    HVVideoInput::setRunning(on);
}

// This override does not restart the card; setRunning passes the mode on at the next start.
void HVDeckLinkVideoInput::setDeckLinkMode(int64_t mode) {
    HVVideoInput::setDeckLinkMode(mode);
    UserDefaults::standard().setObject(std::string(kLastDeckLinkModeDefault) + ":" + saveName(), Value(mode));
}

bool HVDeckLinkVideoInput::matchesIdentifier(const std::string& identifier) { return identifier == mDevice->saveName(); }

std::string HVDeckLinkVideoInput::camInfoString() {
    const std::string format = formatName();
    return format.empty() ? "--" : "Resolution: " + format;
}

ResolutionSheet HVDeckLinkVideoInput::resolutionSheet(const std::string& name, bool supportsAuto) {
    if (supportsAuto)
        return {"Resolution Settings Detected Automatically",
                name + " detects resolution and framerate automatically based on the HDMI signal received."};
    return {"Configure Resolution In The Camera Menu",
            "Pick the resolutioin for " + name + " in Halvo Vida's Camera menu at the top of the screen."};
}

void HVDeckLinkVideoInput::resLabelClicked() {
    if (auto vc = InputsViewController::sharedController()) vc->presentResolutionSheet(resolutionSheet(name(), supportsAuto()));
}

void HVDeckLinkVideoInput::observeValueForKeyPath(const char* keyPath) {
    if (std::strcmp(keyPath, "deckLinkSourceDevice.interlaced") == 0) {
        HalvoLog("observed deckLinkSourceDevice.interlaced");
        setDetectedInterlacing(mDevice->interlaced());
    } else if (std::strcmp(keyPath, "deckLinkSourceDevice.formatName") == 0) {
        HalvoLog("observed deckLinkSourceDevice.formatName");
        setFormatName(mDevice->formatName());
    } else {
        return;
    }
    std::weak_ptr<HVVideoInput> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) static_cast<HVDeckLinkVideoInput&>(*self).debounceUpdateEffectsWindow(1.0);
    });
}

void HVDeckLinkVideoInput::debounceUpdateEffectsWindow(double seconds) {
    // Each request takes a new number, and its delayed block acts only if that number is still the
    // latest. Requests at 0, 0.2 and 0.4 seconds with a delay of 1 queue three blocks, but only
    // the third refreshes, at 1.4.
    const std::uint64_t asked = ++mEffectsRefreshAsked;
    std::weak_ptr<HVVideoInput> weak = weak_from_this();
    DispatchQueue::main().asyncAfter(seconds, [weak, asked] {
        auto self = std::static_pointer_cast<HVDeckLinkVideoInput>(weak.lock());
        if (self && self->mEffectsRefreshAsked.load() == asked) self->updateEffectsWindow();
    });
}

void HVDeckLinkVideoInput::updateEffectsWindow() {
    if (auto vc = InputsViewController::sharedController()) vc->updateCamInfo();
}

}  // namespace hv
