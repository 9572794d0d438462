/*
 * Lets a test drive the sound concern of the main window controller without real devices. The test
 * fills in the fakes' public fields, makeWired() hands the controller pointers to those same
 * objects, and what the controller does to them lands in fields the test reads back. The engine
 * looks devices up in the hardware fake's list at each call, so a device added or removed there
 * counts at once. Level calls travel from the services fake to the controller, so that pointer
 * must be set for them to arrive.
 */
#pragma once
// Doubles for the main window controller's microphone, level and system-audio
// concerns: a sound server whose devices a test lists, an audio engine that
// keeps its slot table and gains as the real one answers them, live services
// that keep the desktop notifications, a stage that keeps its notes, and a
// fixture wiring them to a controller on fakes.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/controller/AudioHardware.h"
#include "app/controller/LiveServices.h"
#include "tests/support/AppControllerFixture.h"
#include "tests/support/AppFakeNeighbours.h"
#include "tests/support/LiveFakes.h"
#include "video/inputs/HVVideoInput.h"

namespace hv::test {

class FakeAudioHardware : public AudioHardware {
public:
    std::vector<AudioCaptureDeviceInfo> audioCaptureDevices() override { return inputs; }
    std::vector<AudioOutputDeviceInfo> outputDevices() override { return outputs; }
    std::optional<std::string> defaultOutputUID() override { return defaultOutput; }
    // Keeps just the latest callback. Changing `outputs` doesn't call it; a test has to call
    // `listener` itself.
    void listenForOutputChanges(std::function<void()> changed) override { listener = std::move(changed); }

    // The reference points into the vector, so a later addInput() or removeInput() can leave it
    // dangling.
    AudioCaptureDeviceInfo& addInput(const std::string& uid, const std::string& name, bool builtIn = false) {
        inputs.push_back({uid, name, "", builtIn, false});
        return inputs.back();
    }
    void removeInput(const std::string& uid) {
        std::erase_if(inputs, [&](const AudioCaptureDeviceInfo& d) { return d.uniqueID == uid; });
    }

    std::vector<AudioCaptureDeviceInfo> inputs;
    std::vector<AudioOutputDeviceInfo> outputs;
    std::optional<std::string> defaultOutput;
    std::function<void()> listener;
};

// The slot table as AudioController keeps it: a change answers YES, an unknown
// primary device NO.
class FakeAudioEngine : public AudioEngineCalls {
public:
    explicit FakeAudioEngine(FakeAudioHardware& hardware) : hardware(hardware) {}

    // Answers whether anything changed: with "a" listed and no aux, the first setMicID("a",
    // nullptr, 0) gives true and the same call again gives false. `index` isn't checked and must
    // be 0 to 9.
    bool setMicID(const std::optional<std::string>& uid, const std::shared_ptr<HVVideoInput>& aux, int index) override {
        ++setMicCalls;
        // An unknown device on index 0 returns here with the aux input left in place. On another
        // index the call goes on, and the uid is stored below after all.
        if (uid && !known(*uid)) {
            uids[index].reset();
            if (index == 0) return false;
        }
        // The aux input of index 0 lives in slot 2, while its uid stays in uids[0].
        const int slot = index == 0 ? 2 : index;
        bool changed = false;
        if (inputs[slot] != aux) inputs[slot] = aux, changed = true;
        // While an aux input is given, a different uid alone doesn't count as a change, though it
        // is still stored.
        if (!aux && uids[index] != uid) changed = true;
        uids[index] = uid;
        return changed;
    }
    bool auxMicSet() override { return inputs[2] != nullptr; }
    // Searches slots 0 to 7, lowest first; an input set through index 0 is therefore found as 2.
    // Null gives -1.
    int auxMicSet(const HVVideoInput* input) override {
        for (int b = 0; b < 8; ++b)
            if (input && inputs[b].get() == input) return b;
        return -1;
    }
    // Takes the bus as the slot itself, without the step from 0 to 2 that auxMicSetFor() makes.
    bool auxMicSet(const HVVideoInput* input, int bus) override { return input && inputs[bus].get() == input; }
    bool auxMicSetFor(int bus) override { return inputs[bus == 0 ? 2 : bus] != nullptr; }
    // Goes by the `invalid` set alone, not by the hardware's list; no uid at all counts as
    // invalid.
    bool isNotValidInputDevice(const std::optional<std::string>& uid) override {
        return !uid || invalid.count(*uid) > 0;
    }
    std::optional<std::string> defaultAudioInput() override { return defaultInput; }
    void setVolume(float gain, int bus) override { gains[bus] = gain; }
    void setMicVolume(float gain) override { gains[0] = gains[2] = gain; }
    // `gains` holds the last value, `movieGains` each one in order; setVolume() on bus 1 doesn't
    // add to the latter.
    void setMovieVolume(float gain) override { gains[1] = gain, movieGains.push_back(gain); }
    void setSkypeVolume(float gain) override { gains[3] = gain; }
    void setAppVolume(float gain) override { gains[4] = gain; }
    void setMic2Volume(float gain) override { gains[5] = gain; }
    bool running() override { return isRunning; }
    bool vpioStateChanging() override { return false; }
    void echoCancelationChanged() override {}
    // Copies numFrames floats whatever the format says, so `data` must hold at least that many.
    // Each call replaces the last.
    void inputAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription*,
                        std::uint64_t, const std::shared_ptr<HVVideoInput>&) override {
        lastInput.assign(static_cast<const float*>(data), static_cast<const float*>(data) + numFrames);
    }
    void inputSkypeAudioData(const void*, std::uint32_t numFrames, const audio::AudioStreamBasicDescription*,
                             std::uint64_t) override {
        skypeFrames += numFrames;
    }
    void inputAppAudioData(const void*, std::uint32_t numFrames, const audio::AudioStreamBasicDescription*) override {
        appFrames += numFrames;
    }

    bool known(const std::string& uid) {
        for (const auto& d : hardware.inputs)
            if (d.uniqueID == uid) return true;
        return false;
    }

    // Not owned: the hardware fake must outlive the engine.
    FakeAudioHardware& hardware;
    std::optional<std::string> uids[10];
    std::shared_ptr<HVVideoInput> inputs[10];
    std::map<int, float> gains;
    std::vector<float> movieGains;
    std::set<std::string> invalid;
    std::optional<std::string> defaultInput;
    bool isRunning = true;
    int setMicCalls = 0;
    std::vector<float> lastInput;
    std::uint64_t skypeFrames = 0, appFrames = 0;
};

// A video input with sound (a camera's microphone, or a phone).
class FakeSoundInput : public HVVideoInput {
public:
    FakeSoundInput(const std::string& name, const std::string& saveName, bool phone = false) : phone(phone) {
        setName(name);
        setSaveName(saveName);
        HVVideoInput::setRunning(true);
    }
    bool providesAudio() override { return true; }
    bool iOSDevice() override { return phone; }
    bool phone;
};

class NotedLiveServices : public RecordingLiveServices {
public:
    // The base class isn't called, so the notification is kept only here.
    void showNotification(const std::string& title, const std::string& text) override {
        notifications.push_back(title + ": " + text);
    }
    std::vector<std::string> notifications;
};

// Mute, unmute and hide notes share one list, which lets a test check their order.
class NotedStage : public AppFakePlayerLayer {
public:
    void showMuteMessage(const std::string& text) override { notes.push_back("Muted " + text); }
    void showUnmuteMessage(const std::string& text) override { notes.push_back("Unmuted " + text); }
    void hideMuteNote() override { notes.push_back("hidden"); }
    // "(none)" tells a call without a device from no call at all, which leaves the string empty.
    void setOutputDevice(const std::optional<std::string>& uid) override { outputDevice = uid.value_or("(none)"); }
    std::vector<std::string> notes;
    std::string outputDevice;
};

// The services as the studio's own pass the settings observer's level calls
// back to the controller.
class AudioFakeServices : public AppFakeServices {
public:
    using AppFakeServices::AppFakeServices;
    void doSetVolume(float volume, int bus) override {
        AppFakeServices::doSetVolume(volume, bus);
        // Null while makeWired() builds the controller, so level calls made during construction
        // stop at the base class.
        if (controller) controller->doSetVolume(volume, bus);
    }
    ViewController* controller = nullptr;
};

class AppAudioFixture : public AppControllerFixture {
protected:
    // The controller is an inherited member and would otherwise be destroyed after this class's
    // own fakes.
    ~AppAudioFixture() override { controller.reset(); }  // before the services it calls
    // A controller on fakes with the sound concern wired (not started up).
    ViewController& makeWired() {
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = &services;
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.live = &live;
        env.session = &sessionDouble;
        // On a second makeWired() the old controller lives until the new one is built; clearing
        // the pointer keeps level calls from reaching it meanwhile.
        services.controller = nullptr;
        controller = std::make_unique<ViewController>(env);
        services.controller = controller.get();
        ViewController::AudioWiring wiring;
        wiring.hardware = &hardware;
        wiring.engine = &engine;
        wiring.stage = &stage;
        // The lambdas read the fixture's fields when called, so a test can change them after
        // wiring.
        wiring.devicesProvidingAudio = [this] { return videoInputs; };
        wiring.setEffectsOutputDevice = [this](const std::optional<std::string>& uid) {
            effectsOutput = uid.value_or("(none)");
        };
        // A key the chosen scene lacks gives Value(nullptr).
        wiring.sceneSetting = [this](const std::string& key, bool transition) -> Value {
            auto& from = transition ? targetScene : services.scene;
            auto found = from.find(key);
            return found == from.end() ? Value(nullptr) : found->second;
        };
        wiring.sceneTransitionRunning = [this] { return transitionRunning; };
        controller->setAudioWiring(wiring);
        return *controller;
    }
    // A ticked item gets a star in front: "Mic" becomes "*Mic".
    std::vector<std::string> menuTitles(const AudioMenu& menu) {
        std::vector<std::string> titles;
        for (const auto& item : menu) titles.push_back((item.ticked() ? "*" : "") + item.title);
        return titles;
    }

    // Hides the inherited member of the same name. `defaults` must already be set when the members
    // are constructed, since it is dereferenced here.
    AudioFakeServices services{*defaults};  // in place of the fixture's
    FakeAudioHardware hardware;
    FakeAudioEngine engine{hardware};
    NotedLiveServices live;
    NotedStage stage;
    std::vector<std::shared_ptr<HVVideoInput>> videoInputs;
    std::map<std::string, Value> targetScene;
    bool transitionRunning = false;
    std::string effectsOutput;
};

}  // namespace hv::test
