// Microphones and audio devices: which device or video input feeds each
// microphone slot, the two microphone menus and the "Speakers" menu, the
// second microphone's playthrough, the output side (built-in speakers, mute,
// the default output) and echo cancellation.
#include "app/controller/ViewController.h"

#include "platform/foundation/Dispatch.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <mutex>

#include "app/controller/SpectrumMeter.h"
#include "engine/SettingsKeys.h"
#include "engine/audio/AUv3RecordingUnit.h"
#include "engine/audio/HVAppAudioController.h"
#include "engine/audio/HVDirectOutputAudioQueueController.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/AppStage.h"
#include "neighbours/AppToolWindows.h"
#include "neighbours/SettingsKeys.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {

namespace {

// Output code compares UIDs with this to tell the app's own virtual device from real hardware: it
// gets no row in the "Speakers" menu, and while it is the default output the device it replaced is
// looked up instead.
constexpr const char* kVirtualDeviceUID = "HALVOLIVE_VIRTUAL_DEVICE";

// rfind with position 0 can match at the start of the string alone, so this is a prefix test that
// doesn't scan the rest.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test must come first: for a string shorter than the suffix the unsigned subtraction
    // would wrap, and compare would throw on the position.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trimmedName(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// The localized standard comparison.
int localizedCompare(const std::string& a, const std::string& b) {
    // Built once per thread, so no collator is shared between threads. Numeric mode puts "Mic 2"
    // before "Mic 10". Ignoring case makes "usb" and "USB" compare as equal, which is why the
    // callers use a stable sort.
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b));
}

// The pointer leads into the caller's string, so use it within the same expression, as the log
// calls do, and don't store it.
const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

// Held by the wiring's replacement and by the capture cards' frame threads
// while they ask the engine whether a card's sound is picked: no such question
// reaches an engine the wiring has let go.
std::mutex gAudioWiringLock;

// Null when track 5, the second microphone's, has no queue or has one of another type. Callers
// must test for null.
std::shared_ptr<HVDirectOutputAudioQueueController> playthroughController() {
    return std::dynamic_pointer_cast<HVDirectOutputAudioQueueController>(AUv3RecordingUnit::outputQueueForTrack(5));
}

}  // namespace

void ViewController::setAudioWiring(AudioWiring wiring) {
    {
        // The lock covers just the swap, pairing with the one in videoInputPickedAsMic; the meter
        // and the callback below are set outside it.
        std::lock_guard<std::mutex> hold(gAudioWiringLock);
        mAudioWiring = std::move(wiring);
    }
    // The meter is created on the first call and kept when the wiring is replaced later.
    if (!mSpectrumMeter) mSpectrumMeter = std::make_unique<SpectrumMeter>();
    fallBackToBuiltinMic = [this] { return fallBackToBuiltinMicNow(); };
}

// ---- Device lists and choice ----

std::vector<AudioCaptureDeviceInfo> ViewController::audioDevicesList() {
    // Without hardware the list is empty. Otherwise plain audio devices come first and muxed ones
    // after them, each group in the system's order, so {camera (muxed), mic} is returned as {mic,
    // camera}.
    if (!mAudioWiring.hardware) return {};
    std::vector<AudioCaptureDeviceInfo> audio, muxed;
    for (auto& d : mAudioWiring.hardware->audioCaptureDevices()) (d.muxed ? muxed : audio).push_back(d);
    audio.insert(audio.end(), muxed.begin(), muxed.end());
    return audio;
}

// Needs the engine as well as the hardware: a built-in microphone counts only if the engine
// accepts its UID, so before the engine is wired the result is empty.
std::optional<AudioCaptureDeviceInfo> ViewController::builtinMic() {
    if (!mAudioWiring.hardware) return std::nullopt;
    for (auto& d : mAudioWiring.hardware->audioCaptureDevices())
        if (!d.muxed && d.builtIn && mAudioWiring.engine && !mAudioWiring.engine->isNotValidInputDevice(d.uniqueID))
            return d;
    return std::nullopt;
}

bool ViewController::blackMagicToIgnore(const std::string& name) {
    // Case-sensitive on all three tests. A name with the prefix is ignored unless it has the
    // listed ending or is exactly the bare name at the end of the line.
    return startsWith(name, "Blackmagic") && !endsWith(name, "Web Presenter") && name != "Blackmagic Design";
}

bool ViewController::hasAMic() {
    if (!mAudioWiring.hardware) return live().hasAMic();
    // Answers from the list stored by the last refreshAudioDevices, so it is false until that has
    // run. The list includes the cards that blackMagicToIgnore keeps out of the menus.
    return !mAllAudioDevices.empty();
}

// Rebuilds both device lists, then lets pickMic re-choose each slot from the saved settings, and
// redraws the menus last so that they show the new choice. mAllAudioDevices holds what the engine
// accepts; mAudioDevices is the same without the ignored cards.
void ViewController::refreshAudioDevices() {
    HalvoLog("refreshAudioDevices");
    std::vector<AudioCaptureDeviceInfo> devices = audioDevicesList();
    // Descending by name. This order decides which ignored card is met first below and stays in
    // mAllAudioDevices; mAudioDevices is sorted again by UID.
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return localizedCompare(a.localizedName, b.localizedName) > 0;
    });
    const bool simulateNoMic = mDefaults->boolForKey(kSimulateNoMicKey);
    std::optional<AudioCaptureDeviceInfo> builtin = builtinMic();
    std::vector<AudioCaptureDeviceInfo> all, usable;
    std::optional<std::string> blackmagic;
    for (const auto& d : devices) {
        if (startsWith(d.localizedName, "VPAU")) continue;
        if (simulateNoMic && builtin && d.uniqueID == builtin->uniqueID) continue;
        // Set before the engine's check, so a built-in microphone that the engine rejects still
        // counts as seen and holds back the "No Microphone Found" error below.
        if (d.builtIn) mAtSomePointHadABuiltinMic = true;
        // With no engine wired each device is skipped here and both lists end up empty.
        if (!mAudioWiring.engine || mAudioWiring.engine->isNotValidInputDevice(d.uniqueID)) continue;
        all.push_back(d);
        if (blackMagicToIgnore(d.localizedName)) {
            if (!blackmagic) blackmagic = d.uniqueID;
        } else {
            usable.push_back(d);
        }
    }
    // Cleared only after the loop, which needs the UID to leave the simulated-missing microphone
    // out.
    if (simulateNoMic) builtin.reset();
    // A card is handed on only when there is no usable built-in microphone; otherwise the empty
    // string clears an earlier one.
    setBmToUse(!builtin && blackmagic ? *blackmagic : std::string());
    mAllAudioDevices = all;
    // UID order doesn't depend on the order in which the system lists devices. It also fixes which
    // of two devices with the same name gets the " 2" in uniqueMicName.
    std::sort(usable.begin(), usable.end(), [](const auto& a, const auto& b) { return a.uniqueID < b.uniqueID; });
    mAudioDevices = usable;
    // Shown at most once per controller, and not when a built-in microphone has been seen before,
    // unless its absence is being simulated.
    if (mAllAudioDevices.empty() && !mNoMicErrorShown && (simulateNoMic || !mAtSomePointHadABuiltinMic)) {
        mNoMicErrorShown = true;
        generalErrorHappened("No Microphone Found",
                             "No microphone was detected on this computer. Connect a microphone to go live.");
    }
    // With pickOne false these choices are applied but not saved, so a device that is unplugged
    // for a while remains the remembered one and is picked again when it returns.
    pickMic(false, false);
    pickMic(true, false);
    std::string names;
    for (const auto& d : mAudioDevices) names += (names.empty() ? "" : ", ") + d.localizedName;
    HalvoLog("audio devices: (%s)", names.c_str());
    setupMic2Playthrough();
    setupMicMenu();
    setupButtonUI_();
}

// Chooses the source for one slot in this order: the remembered device, then the remembered video
// input. After that the first slot takes the built-in microphone or the first candidate, while the
// second slot stays empty unless pickOne asks for a source. The result, even an empty one, goes to
// setSelectedAudioDevice.
void ViewController::pickMic(bool second, bool pickOne) {
    const std::string remembered = mDefaults->stringForKey(second ? kLastMic2Key : kLastMicKey);
    const std::string lastSecond = mDefaults->stringForKey(kLastLastMic2Key);
    const bool simulateNoMic = mDefaults->boolForKey(kSimulateNoMicKey);
    const std::optional<AudioCaptureDeviceInfo> builtin = builtinMic();

    std::vector<AudioCaptureDeviceInfo> candidates;
    std::optional<AudioCaptureDeviceInfo> rememberedDevice, lastSecondDevice;
    if (mAudioWiring.hardware) {
        // Reads the hardware afresh instead of using mAudioDevices, and keeps the system's order,
        // so "first candidate" means the first one the system lists. Muxed devices are left out.
        for (const auto& d : mAudioWiring.hardware->audioCaptureDevices()) {
            if (d.muxed) continue;
            if (blackMagicToIgnore(d.localizedName)) {
                HalvoLog("ignoring mic: %s man: %s", d.localizedName.c_str(), d.manufacturer.c_str());
                continue;
            }
            if (startsWith(d.localizedName, "VPAU")) continue;
            if (simulateNoMic && builtin && d.uniqueID == builtin->uniqueID) continue;
            if (!mAudioWiring.engine || mAudioWiring.engine->isNotValidInputDevice(d.uniqueID)) continue;
            candidates.push_back(d);
            if (!rememberedDevice && !remembered.empty() && d.uniqueID == remembered) rememberedDevice = d;
            if (!lastSecond.empty() && d.uniqueID == lastSecond) lastSecondDevice = d;
        }
    }
    std::shared_ptr<HVVideoInput> rememberedInput, fallbackInput;
    // A remembered device that is present settles the choice, so video inputs are looked at only
    // without one. Both input variables stay null otherwise.
    if (!rememberedDevice && mAudioWiring.devicesProvidingAudio) {
        std::shared_ptr<HVVideoInput> first, lastSecondInput;
        for (const auto& input : mAudioWiring.devicesProvidingAudio()) {
            if (!input) continue;
            if (!first) first = input;
            // For the second slot a phone that is just being connected counts as remembered
            // whatever its save name. If several inputs match, the last one wins.
            if ((!remembered.empty() && input->saveName() == remembered) ||
                (second && input->iOSDevice() && mPhoneConnecting))
                rememberedInput = input;
            if (!lastSecond.empty() && input->saveName() == lastSecond) lastSecondInput = input;
        }
        fallbackInput = lastSecondInput ? lastSecondInput : first;
    }
    // When a second source is asked for, a video input takes precedence over plain microphones,
    // unless the device last used in this slot is still present.
    if (second && pickOne && !rememberedInput && !lastSecondDevice) rememberedInput = fallbackInput;

    std::optional<AudioCaptureDeviceInfo> device;
    std::shared_ptr<HVVideoInput> input;
    if (rememberedDevice) {
        device = rememberedDevice;
    } else if (rememberedInput) {
        input = rememberedInput;
    } else if (!second) {
        // Tested again here because builtinMic itself knows nothing of the simulation setting.
        if (builtin && !simulateNoMic)
            device = builtin;
        else if (!candidates.empty())
            device = candidates.front();
    } else if (pickOne && candidates.size() >= 2) {
        // Avoids feeding both slots from one device. With candidates {A, B}, A in the first slot
        // and no earlier second device, front() gives A and the next line moves on to B. The size
        // test above makes index 1 valid.
        device = lastSecondDevice ? lastSecondDevice : candidates.front();
        if (mSelectedAudioDeviceID && device->uniqueID == *mSelectedAudioDeviceID) device = candidates[1];
    } else if (pickOne && fallbackInput) {
        // Reached when the last second device is the sole candidate. It may already be the first
        // slot's microphone, so a video input is used instead.
        input = fallbackInput;
    }
    // pickOne doubles as persist: a choice that was asked for is saved, an automatic one is not.
    setSelectedAudioDevice(device, input, second, pickOne);
}

void ViewController::setSelectedAudioDevice(const std::optional<AudioCaptureDeviceInfo>& device,
                                            const std::shared_ptr<HVVideoInput>& muxedMic, bool second) {
    // Emptying the second slot also ends the wait for a phone; otherwise the next pickMic would
    // put the phone straight back into the slot.
    if (!device && !muxedMic && second) mPhoneConnecting = false;
    setSelectedAudioDevice(device, muxedMic, second, true);
}

// Applies a choice to the engine first, then to the selection, the settings, the menus and echo
// cancellation. At most one of device and muxedMic is expected; with both empty the slot is
// cleared.
void ViewController::setSelectedAudioDevice(const std::optional<AudioCaptureDeviceInfo>& device,
                                            const std::shared_ptr<HVVideoInput>& muxedMic, bool second, bool persist) {
    // Permissions are checked just for a saved choice in the first slot, so automatic re-picks on
    // a device change don't raise the warning.
    if (!second && persist) {
        services().checkAVCapturePermissions();
        if (!hasAudioPermission()) services().warnAboutAVCapturePermissions();
    }
    HalvoLog("setSelectedAudioDevice (%s): %s muxedMic: %s", second ? "secondary" : "primary",
             device ? device->localizedName.c_str() : "(null)", muxedMic ? muxedMic->saveName().c_str() : "(null)");
    const std::optional<std::string> uid = device ? std::optional<std::string>(device->uniqueID) : std::nullopt;
    // If the engine refuses, or there is none, return before anything is recorded: the selection,
    // the saved setting and the menus go on describing the source in use. The engine knows the
    // first slot as 0 and the second as 5.
    if (!mAudioWiring.engine || !mAudioWiring.engine->setMicID(uid, muxedMic, second ? 5 : 0)) return;
    const SettingKey& key = second ? kLastMic2Key : kLastMicKey;
    // A note is for a change the user didn't make. The slot's first assignment in a run is silent,
    // and so is a slot with no saved choice. This has to be tested before the flag is set on the
    // next statement.
    if (!persist && mSlotSetThisRun[second ? 1 : 0] && !mDefaults->objectForKey(key).is_null())
        showAudioChangeNote(device     ? std::optional<std::string>(device->localizedName)
                            : muxedMic ? std::optional<std::string>(muxedMic->name())
                                       : std::nullopt,
                            second);
    mSlotSetThisRun[second ? 1 : 0] = true;
    (second ? mSelectedAudioDevice2ID : mSelectedAudioDeviceID) = uid;
    if (persist) {
        // Video inputs are remembered by save name and devices by UID, both under the same key;
        // pickMic compares the stored string with both kinds.
        std::optional<std::string> value = muxedMic ? std::optional<std::string>(muxedMic->saveName()) : uid;
        if (value) {
            mDefaults->setString(key, *value);
            // Not removed when the slot is emptied, so that pickMic can offer the last second
            // microphone again when one is asked for.
            if (second) mDefaults->setString(kLastLastMic2Key, *value);
        } else {
            mDefaults->removeObjectForKey(key);
        }
    }
    setupMicMenu();
    if (!second) {
        // Only the first slot's source matters for echo cancellation. Inputs with this save-name
        // prefix rule it out; an empty slot or a plain device does not.
        setEchoCancelInputAvailable(!(muxedMic && startsWith(muxedMic->saveName(), "HVDeckLink:")));
        updateEchoCancelUI();
    }
}

// Turns a menu row back into a live object. The row carries only a string, a UID for devices or a
// save name for video inputs, and its action tells which of the two it is.
void ViewController::micPicked(const MenuItem& item, AudioMenuKind menu) {
    const bool inputItem = item.action == kMuxMicPickedAction;
    if (inputItem)
        HalvoLog("muxMicPicked: %s", item.represented.c_str());
    else
        HalvoLog("micPicked: %s", item.title.c_str());
    // Both microphone menus go through here; rows of the "Speakers" menu pick an output and must
    // not change a microphone slot.
    if (menu == AudioMenuKind::Speakers) return;
    std::optional<AudioCaptureDeviceInfo> device;
    std::shared_ptr<HVVideoInput> input;
    if (item.action == kMicPickedAction)
        for (const auto& d : audioDevicesList())
            if (d.uniqueID == item.represented) device = d;
    if (inputItem && mAudioWiring.devicesProvidingAudio)
        for (const auto& candidate : mAudioWiring.devicesProvidingAudio())
            if (candidate && candidate->saveName() == item.represented) input = candidate;
    // The source may have gone since the menu was built. Going on with both empty would clear the
    // slot and its saved setting, so the current choice is left alone.
    if (!device && !input) return;
    setSelectedAudioDevice(device, input, menu == AudioMenuKind::Mic2);
}

// Returns false when there is no built-in microphone or it is already selected, so the caller can
// tell that nothing was done.
bool ViewController::fallBackToBuiltinMicNow() {
    const std::optional<AudioCaptureDeviceInfo> builtin = builtinMic();
    if (!builtin || (mSelectedAudioDeviceID && *mSelectedAudioDeviceID == builtin->uniqueID)) return false;
    HalvoLog("fallBackToBuiltinMic");
    // Not persisted: the user's own choice stays in the settings and the next refreshAudioDevices
    // goes back to it if it is present.
    setSelectedAudioDevice(builtin, nullptr, false, false);
    return true;
}

bool ViewController::primaryMicIsMuxed() { return mAudioWiring.engine && mAudioWiring.engine->auxMicSet(); }

bool ViewController::secondMicInUse() {
    // Both tests are needed, since a video input in the slot leaves mSelectedAudioDevice2ID empty.
    return (mAudioWiring.engine && mAudioWiring.engine->auxMicSetFor(5)) || mSelectedAudioDevice2ID.has_value();
}

// Asked from the capture cards' frame threads too.
bool ViewController::videoInputPickedAsMic(const HVVideoInput& input) {
    std::lock_guard<std::mutex> hold(gAudioWiringLock);
    // -1 means the input feeds no slot. Any other value, 0 included, counts as picked, so don't
    // shorten this to a truth test.
    return mAudioWiring.engine && mAudioWiring.engine->auxMicSet(&input) != -1;
}

bool ViewController::micConnected(const std::string& uid) {
    // Searches the raw list, muxed devices and those the engine rejects included: this asks
    // whether a device is present, not whether it can be used.
    for (const auto& d : audioDevicesList())
        if (d.uniqueID == uid) return true;
    return false;
}

void ViewController::showAudioChangeNote(const std::optional<std::string>& name, bool second) {
    // A slot that became empty has no name to show, so no note appears.
    if (!name) return;
    live().showNotification("Audio Input Changed",
                            std::string(second ? "Secondary" : "Primary") + " input device changed to " + *name);
}

// ---- Menus ----

std::string ViewController::uniqueMicName(const std::string& name, const AudioMenu& items) {
    // items must hold the rows added so far. With "USB Mic" already there, the next device of that
    // name becomes "USB Mic 2" and a third "USB Mic 3". Duplicates are told apart by title only;
    // selection goes by the UID or save name in the row.
    auto taken = [&](const std::string& title) {
        return std::any_of(items.begin(), items.end(), [&](const MenuItem& i) { return i.title == title; });
    };
    if (!taken(name)) return name;
    for (int n = 2;; ++n) {
        std::string title = name + " " + std::to_string(n);
        if (!taken(title)) return title;
    }
}

void ViewController::setupMicMenu() {
    // Order matters: the flag is cleared, building the second menu may set it again, and
    // setupPlaythroughMenu then reads it to decide whether there is a "Speakers" menu at all.
    mShowPlaythroughForiOSDevice = false;
    setupMicMenu(AudioMenuKind::Mic, mSelectedAudioDeviceID);
    setupMicMenu(AudioMenuKind::Mic2, mSelectedAudioDevice2ID);
    setupPlaythroughMenu();
    if (mAudioWiring.mixer) mAudioWiring.mixer->show2ndMicControls(secondMicInUse());
}

// Rebuilds one microphone menu and returns the index of its ticked row: empty if no row is ticked,
// 0 for the placeholder row of an empty menu.
AudioMenuIndex ViewController::setupMicMenu(AudioMenuKind kind, const std::optional<std::string>& selectedDevice) {
    AudioMenu& menu = kind == AudioMenuKind::Mic ? mMicMenu : mMicMenu2;
    menu.clear();
    AudioMenu items;
    for (const auto& d : mAudioDevices) {
        // Blank names are skipped because their rows could not be read; the check trims, but the
        // title keeps the name as it is.
        if (d.muxed || trimmedName(d.localizedName).empty()) continue;
        MenuItem item = MenuItem::choice(uniqueMicName(d.localizedName, items), d.uniqueID);
        item.action = kMicPickedAction;
        item.setTicked(selectedDevice && *selectedDevice == d.uniqueID);
        items.push_back(item);
    }
    if (mAudioWiring.devicesProvidingAudio) {
        for (const auto& input : mAudioWiring.devicesProvidingAudio()) {
            // Only running inputs are offered, so an input that stops disappears from the menu at
            // the next rebuild.
            if (!input || input->name().empty() || !input->running()) continue;
            // Phones can feed the second slot only.
            if (input->iOSDevice() && kind == AudioMenuKind::Mic) continue;
            MenuItem item = MenuItem::choice(uniqueMicName(input->name(), items), input->saveName());
            item.action = kMuxMicPickedAction;
            // The engine is asked about bus 2 for the first slot here, not about the 0 that
            // setMicID takes; the second slot is 5 in both calls.
            const int bus = kind == AudioMenuKind::Mic ? 2 : 5;
            item.setTicked(mAudioWiring.engine && mAudioWiring.engine->auxMicSet(input.get(), bus));
            // Playthrough is offered only while a phone is the second microphone; this is where
            // that becomes known.
            if (item.ticked() && kind == AudioMenuKind::Mic2 && input->iOSDevice()) mShowPlaythroughForiOSDevice = true;
            items.push_back(item);
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return localizedCompare(a.title, b.title) < 0; });
    menu = items;
    AudioMenuIndex marked;
    // Looked up after the sort, which moves rows. The rows added below go to the end, so the index
    // stays right.
    for (std::size_t i = 0; i < menu.size(); ++i)
        if (menu[i].ticked()) marked = i;
    // Added after the sort so that the mute row stays at the bottom, and only if there are
    // sources, so that an empty menu still reaches the placeholder below.
    if (!menu.empty() && kind == AudioMenuKind::Mic) {
        menu.push_back(MenuItem::separatorItem());
        MenuItem mute;
        mute.title = "Mute Microphone";
        mute.action = kMuteMicAction;
        mute.keyEquivalent = "M";
        mute.modifiers = kMenuCommand;
        mute.setTicked(muteMic());
        menu.push_back(mute);
    }
    if (menu.empty()) {
        menu.push_back(MenuItem::greyed("No Microphone Found"));
        return std::size_t(0);
    }
    return marked;
}

// ---- Second-microphone playthrough ----

bool ViewController::playthroughEnabledForTrack(int track) const {
    (void)track;
    // A setting that was never written counts as on, which boolForKey alone could not tell from a
    // stored false. The answer is still false unless a phone is ticked as second microphone.
    const bool enabled =
        mDefaults->objectForKey(kMic2PlaythroughEnabledKey).is_null() || mDefaults->boolForKey(kMic2PlaythroughEnabledKey);
    return enabled && mShowPlaythroughForiOSDevice;
}

void ViewController::setPlaythroughEnabled(bool enabled) {
    mDefaults->setBool(kMic2PlaythroughEnabledKey, enabled);
    setupMic2Playthrough();
}

void ViewController::toggleMic2Playthrough() { setPlaythroughEnabled(!playthroughEnabledForTrack(5)); }

void ViewController::setupMic2Playthrough() {
    if (const auto queue = playthroughController()) {
        if (playthroughEnabledForTrack(5))
            queue->enablePlaythroughFor(5);
        else
            queue->disablePlaythrough();
    }
    // Rebuilding the menus can lead back into this method. The nested call finds the depth above 0
    // and skips the rebuild, which stops the recursion; the queue is still updated on each call.
    if (mSetupMic2PlaythroughDepth++ == 0) setupMicMenu();
    --mSetupMic2PlaythroughDepth;
}

// Rebuilds the "Speakers" menu for playthrough, ticking the queue's own device or, failing that,
// the real default output. Without a phone as second microphone the menu is emptied and the mixer
// hides it.
void ViewController::setupPlaythroughMenu() {
    // Calls from other threads are handed over here, before mSpeakersMenu is touched; the rest
    // runs on the main thread only.
    if (!DispatchQueue::main().isCurrent()) return setupPlaythroughMenuFromEngine();
    mSpeakersMenu.clear();
    if (!mShowPlaythroughForiOSDevice) {
        if (mAudioWiring.mixer) mAudioWiring.mixer->hideOutputMenu1();
        return;
    }
    const auto queue = playthroughController();
    if (!queue || !mAudioWiring.hardware) return;
    const std::optional<std::string> inUse = queue->audioUUID();
    AudioMenuIndex marked;
    for (const auto& d : mAudioWiring.hardware->outputDevices()) {
        if (d.uid == kVirtualDeviceUID) continue;
        MenuItem item = MenuItem::choice(d.name, d.uid);
        item.setTicked(inUse && *inUse == d.uid);
        if (item.ticked()) marked = mSpeakersMenu.size();
        mSpeakersMenu.push_back(item);
    }
    // The queue has no device yet, or it is not in the list. real is the hardware behind the
    // virtual device when that is the default, so its UID can match a row although the virtual
    // device has none.
    if (!marked) {
        std::uint32_t real = 0;
        halvoDeviceAndPlayingToBuiltin(&real, nullptr);
        if (auto device = mAudioWiring.hardware->outputDeviceWithID(real))
            for (std::size_t i = 0; i < mSpeakersMenu.size(); ++i)
                if (mSpeakersMenu[i].represented == device->uid) {
                    mSpeakersMenu[i].state = MenuItem::State::On;
                    marked = i;
                    break;
                }
    }
    if (mAudioWiring.mixer) mAudioWiring.mixer->outputMenu1Changed();
}

void ViewController::mic2AudioOutputPicked(const std::string& uid) {
    // The device is set before playthrough is enabled, so enabling starts from the new choice.
    // Picking an output also switches playthrough on if it was off.
    if (const auto queue = playthroughController()) queue->setPlaythroughDevice(uid, 5);
    setPlaythroughEnabled(true);
    setupPlaythroughMenu();
    if (mAudioWiring.mixer) mAudioWiring.mixer->setupPlaythoughButton();
}

// ---- Output side ----

std::uint32_t ViewController::builtInDeviceID() {
    // 0 stands for "no built-in speakers"; audioDeviceVolumeMuted treats that ID as not muted. The
    // first device with a speaker port wins.
    if (!mAudioWiring.hardware) return 0;
    for (const auto& d : mAudioWiring.hardware->outputDevices())
        if (d.speakerPort) return d.id;
    return 0;
}

// Finds the hardware that sound really reaches. If the default is the virtual device with ID 70
// and it replaced speakers with ID 41, outDevice gets 41, virtualDevice gets 70 and the result is
// true. With the speakers themselves as default it gives 41, 0 and false. Either pointer may be
// null.
bool ViewController::halvoDeviceAndPlayingToBuiltin(std::uint32_t* outDevice, std::uint32_t* virtualDevice) {
    std::uint32_t device = 0, virtualID = 0;
    bool speaker = false;
    if (mAudioWiring.hardware) {
        const std::optional<std::string> uid = mAudioWiring.hardware->defaultOutputUID();
        std::optional<AudioOutputDeviceInfo> info = uid ? mAudioWiring.hardware->outputDevice(*uid) : std::nullopt;
        if (info) device = info->id;
        if (info && info->uid == kVirtualDeviceUID) {
            virtualID = info->id;
            // Both are cleared before the lookup, so an original device that can't be found is
            // reported as 0 and not as the virtual device.
            device = 0;
            info.reset();
            if (HVAppAudioController* app = mAudioWiring.appAudio) {
                info = mAudioWiring.hardware->outputDevice(app->originalDeviceUID());
                if (info) device = info->id;
            }
        }
        speaker = info && info->speakerPort;
    }
    if (outDevice) *outDevice = device;
    if (virtualDevice) *virtualDevice = virtualID;
    return virtualID != 0 && speaker;
}

namespace {
// The default output, or the one before the virtual device while it is the default.
std::optional<AudioOutputDeviceInfo> effectiveOutput(AudioHardware& hardware, HVAppAudioController* app,
                                                     bool keepVirtualWhenUnknown) {
    const std::optional<std::string> uid = hardware.defaultOutputUID();
    std::optional<AudioOutputDeviceInfo> info = uid ? hardware.outputDevice(*uid) : std::nullopt;
    if (info && info->uid == kVirtualDeviceUID) {
        std::optional<AudioOutputDeviceInfo> original =
            app && !app->originalDeviceUID().empty() ? hardware.outputDevice(app->originalDeviceUID()) : std::nullopt;
        // With no known original, the caller chooses: false gives an empty result, true falls
        // through to the virtual device's own entry.
        if (original || !keepVirtualWhenUnknown) return original;
    }
    return info;
}
}  // namespace

bool ViewController::isUsingBuiltinSpeakers() {
    if (!mAudioWiring.hardware) return false;
    // An unknown original must not be judged by the virtual device's port, so it counts as not
    // built-in.
    auto out = effectiveOutput(*mAudioWiring.hardware, mAudioWiring.appAudio, false);
    return out && out->speakerPort;
}

bool ViewController::isUsingSomeSortOfSpeakers() {
    if (!mAudioWiring.hardware) return false;
    auto out = effectiveOutput(*mAudioWiring.hardware, mAudioWiring.appAudio, true);
    if (!out) return false;
    // Goes by the device's name, ignoring case: "Desk Speakers" counts and "Headphones" doesn't.
    // This catches external speakers, which isUsingBuiltinSpeakers leaves out.
    return QString::fromStdString(out->name).toLower().contains("speaker");
}

// A stored choice is returned without checking that the device is still connected, so callers look
// the UID up themselves. Without one, the real default output is used.
std::optional<std::string> ViewController::playThroughDevice(int track) {
    const std::string stored = mDefaults->stringForKey("playthrough_" + std::to_string(track));
    if (!stored.empty()) return stored;
    std::uint32_t real = 0;
    halvoDeviceAndPlayingToBuiltin(&real, nullptr);
    if (!mAudioWiring.hardware) return std::nullopt;
    if (auto d = mAudioWiring.hardware->outputDeviceWithID(real)) return d->uid;
    return std::nullopt;
}

bool ViewController::audioDeviceVolumeMuted(std::uint32_t device) {
    if (device == 0 || !mAudioWiring.hardware) return false;
    const std::optional<AudioOutputDeviceInfo> info = mAudioWiring.hardware->outputDeviceWithID(device);
    // A volume of 0 counts as muted even if the mute switch is off. A device that reports no
    // volume is judged by the switch alone, and one with no switch either counts as audible.
    if (info && info->volume && *info->volume <= 0) return true;
    if (!info || !info->muted) {
        HalvoLog("AudioObjectGetPropertyData returned error %x for kAudioDevicePropertyMute", unsigned(-2));
        return false;
    }
    return *info->muted;
}

bool ViewController::builtInVolumeMuted() { return audioDeviceVolumeMuted(builtInDeviceID()); }

bool ViewController::playthroughVolumeMuted() {
    const std::optional<std::string> uid = playThroughDevice(5);
    if (!uid || !mAudioWiring.hardware) return false;
    auto d = mAudioWiring.hardware->outputDevice(*uid);
    // The volume check takes an ID, so the UID is resolved first; a stored device that is no
    // longer connected gives false.
    return d && audioDeviceVolumeMuted(d->id);
}

bool ViewController::playthroughIsUsingBuiltinSpeakers() {
    const std::optional<std::string> uid = playThroughDevice(5);
    if (!uid || !mAudioWiring.hardware) return false;
    auto d = mAudioWiring.hardware->outputDevice(*uid);
    return d && d->speakerPort;
}

// Brings everything that depends on the output up to date: the speaker flags, echo cancellation
// and its controls, the mixer's warnings, and last the device used by the player and the sound
// effects.
void ViewController::outputDeviceChanged() {
    mUsingBuiltinSpeakers = isUsingBuiltinSpeakers();
    mUsingSomeSortOfSpeakers = isUsingSomeSortOfSpeakers();
    if (mUsingBuiltinSpeakers)
        HalvoLog("outputDeviceChanged: using builtin speakers");
    else if (mUsingSomeSortOfSpeakers)
        HalvoLog("outputDeviceChanged: Using some sort of speakers");
    else
        HalvoLog("outputDeviceChanged: Not using speakers");
    setEchoCancelOutputAvailable(usingSpeakers());
    updateEchoCancelUI();
    if (mAudioWiring.mixer) mAudioWiring.mixer->updateAudioWarnings();
    // Asked after the availability above is updated, so the engine is told to switch only when the
    // new output really changes its echo cancellation.
    if (mAudioWiring.engine && mAudioWiring.engine->vpioStateChanging()) {
        HalvoLog("outputDeviceChanged: echo cancelation changing from output device change");
        mAudioWiring.engine->echoCancelationChanged();
    }
    std::optional<std::string> uid;
    std::uint32_t real = 0;
    // The player and effects are given the hardware behind the virtual device. If that is unknown,
    // real is 0 and the built-in output is tried. uid can still be empty after that and is passed
    // on as such.
    halvoDeviceAndPlayingToBuiltin(&real, nullptr);
    if (mAudioWiring.hardware) {
        if (auto d = mAudioWiring.hardware->outputDeviceWithID(real)) uid = d->uid;
        if (!uid) {
            HalvoLog("outputDeviceChanged: falling back to built-in audio output");
            if (auto d = mAudioWiring.hardware->outputDeviceWithID(builtInDeviceID())) uid = d->uid;
        }
    }
    HalvoLog("outputDeviceChanged: setting output device of player and sound effects to: %s", text(uid));
    if (mAudioWiring.stage) mAudioWiring.stage->setOutputDevice(uid);
    if (mAudioWiring.setEffectsOutputDevice) mAudioWiring.setEffectsOutputDevice(uid);
}

void ViewController::listenForSpeakerChanges() {
    // Registers once. Without hardware the flag stays unset, so a later call, made when the wiring
    // is there, can still register.
    if (mListeningForSpeakerChanges || !mAudioWiring.hardware) return;
    mListeningForSpeakerChanges = true;
    // The sound server's thread calls this while the controller may be going:
    // it reads nothing of the controller (the run loop outlives it), and the
    // block on the main thread runs only while the controller lives.
    std::weak_ptr<int> alive = mLifetime;
    MainRunLoop* loop = mRunLoop;
    mAudioWiring.hardware->listenForOutputChanges([this, alive, loop] {
        if (alive.expired()) return;
        loop->performOnMain([this, alive] {
            // Checked a second time because the controller may have gone between posting the block
            // and running it.
            if (alive.lock()) outputDeviceChanged();
        });
    });
}

// ---- Echo cancellation ----

bool ViewController::echoCancelOutputAvailable() const {
    // While a mixer is wired its value is the one that counts; the controller's own copy answers
    // without one. The setters write both.
    return mAudioWiring.mixer ? mAudioWiring.mixer->echoCancelOutputAvailable() : mEchoCancelOutputAvailable.load();
}

bool ViewController::echoCancelInputAvailable() const {
    return mAudioWiring.mixer ? mAudioWiring.mixer->echoCancelInputAvailable() : mEchoCancelInputAvailable.load();
}

void ViewController::setEchoCancelOutputAvailable(bool available) {
    mEchoCancelOutputAvailable = available;
    if (mAudioWiring.mixer) mAudioWiring.mixer->setEchoCancelOutputAvailable(available);
}

void ViewController::setEchoCancelInputAvailable(bool available) {
    mEchoCancelInputAvailable = available;
    if (mAudioWiring.mixer) mAudioWiring.mixer->setEchoCancelInputAvailable(available);
}

// Works out the state of the echo controls, stores it in mEchoCancelUI and passes it to the mixer
// and the preferences. The user's setting is read but never changed here, so the tick comes back
// once input and output both allow it again.
void ViewController::updateEchoCancelUI() {
    const bool wanted = mDefaults->boolForKey(kEchoCancelationKey);
    EchoCancelUI ui;
    if (echoCancelOutputAvailable() && echoCancelInputAvailable()) {
        ui = {true, wanted, "Use Echo Cancellation", 1.0, wanted, true};
    } else {
        ui.checkboxEnabled = false;
        ui.checkboxOn = false;
        // The output is named first: if neither side is available, the title blames the output.
        ui.title = echoCancelOutputAvailable() ? "Use Echo Cancellation (Unavailable For Current Input)"
                                               : "Use Echo Cancellation (Disabled For Current Output)";
        ui.alpha = 0.5;
        ui.menuItemOn = false;
        ui.menuEnabled = false;
    }
    mEchoCancelUI = ui;
    if (mAudioWiring.mixer) {
        mAudioWiring.mixer->setEchoCancelChecked(ui.checkboxOn);
        mAudioWiring.mixer->updateAudioWarnings();
    }
    if (mAudioWiring.prefs) mAudioWiring.prefs->updateAudioPrefs();
}

void ViewController::echoMenuPicked() {
    // Flips what updateEchoCancelUI last showed, then rebuilds it from the new setting.
    mDefaults->setBool(kEchoCancelationKey, !mEchoCancelUI.checkboxOn);
    updateEchoCancelUI();
}

// ---- The call application: no tool reads its devices on this system, so
// both stay empty, which counts as the system's default devices. ----

std::optional<std::string> ViewController::skypeMic() { return std::nullopt; }

std::optional<std::string> ViewController::skypeAudioOutput() { return std::string(); }

bool ViewController::skypeUsingBuiltInMic() {
    std::optional<std::string> input = mAudioWiring.engine ? mAudioWiring.engine->defaultAudioInput() : std::nullopt;
    const std::optional<std::string> mic = skypeMic();
    // A specific microphone overrides the system's default input only while it is connected. With
    // skypeMic empty, the default input decides.
    if (mic && *mic != "S4L-DEVICE-STORE-DEFAULT" && micConnected(*mic)) input = mic;
    const std::optional<AudioCaptureDeviceInfo> builtin = builtinMic();
    return input && builtin && *input == builtin->uniqueID;
}

bool ViewController::skypeUsingSystemAudio() {
    const std::string out = skypeAudioOutput().value_or("");
    return out == "S4L-DEVICE-STORE-DEFAULT" || out.empty() || out == kVirtualDeviceUID;
}

// True in three cases: sound goes through the virtual device to the built-in speakers, the chosen
// output is the built-in one by its UID, or the system default is in use and is the built-in
// speakers.
bool ViewController::skypeUsingBuiltinSpeakers() {
    const std::string out = skypeAudioOutput().value_or("");
    const bool system = out == "S4L-DEVICE-STORE-DEFAULT" || out.empty();
    if (halvoDeviceAndPlayingToBuiltin(nullptr, nullptr) && (system || out == kVirtualDeviceUID)) return true;
    if (QString::fromStdString(out).toLower() == "builtinspeakerdevice") return true;
    return system && isUsingBuiltinSpeakers();
}

// The mixer's warnings, marked on the main window's audio button.
void ViewController::setAudioButtonWarning(bool warning) {
    // Repeated reports of the same state stop here, so the window is updated only on a change. The
    // member changes at once, while the button is drawn through onMain with the value captured
    // now.
    if (mAudioButtonWarning == warning) return;
    mAudioButtonWarning = warning;
    onMain([this, warning] { services().showAudioButtonWarning(warning); });
}

}  // namespace hv
