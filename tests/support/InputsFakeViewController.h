/*
 * Stands in for the two app-wide objects the video inputs call, so their code runs without a
 * window or an output engine. A program hand-off is counted, stored under the mutex, then passed
 * to the observer and, if one is set, to a real renderer. Other calls end in counters or in lists
 * guarded by the same mutex, and questions are answered from public fields that a test sets
 * beforehand. The fake has to exist before the code under test looks up the shared instances, and
 * its destructor takes it out of them again.
 */
#pragma once
// The main window controller, the output engine and the scene identities as
// the video inputs call them: every call is recorded, the answers are plain
// fields, and the selected inputs can be handed on to a real HVRenderer.
// Registers itself as the app-wide instances while it lives.
//
// Also: inputsIsolateDefaults() points the user defaults at a fresh folder
// (call it before anything reads them) and clears what earlier tests stored.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/HVRenderer.h"
#include "video/inputs/HVVideoInput.h"
#include "platform/audio/AudioTypes.h"
#include "video/inputs/InputsViewController.h"

namespace hv::test {

// The environment is set once per process, on the first call, while the stored keys are cleared on
// every call. A fixture can therefore call this in each SetUp() and start without defaults left by
// the test before.
inline void inputsIsolateDefaults() {
    // The static of an inline function is one object for the whole program, so all test sources
    // linked together share this folder and the lambda runs a single time.
    static const std::filesystem::path folder = [] {
        // The process id keeps test programs that run side by side apart: process 4242 uses
        // "hv-inputs-defaults-4242".
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("hv-inputs-defaults-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        return dir;
    }();
    (void)folder;
    // The first use of the standard defaults here has to follow the setenv() above, or they could
    // be read from the user's own configuration folder.
    UserDefaults& defaults = UserDefaults::standard();
    for (const std::string& key : defaults.storedKeys()) defaults.removeObjectForKey(key);
}

class InputsFakeViewController : public InputsViewController, public InputsOutputEngine {
public:
    InputsFakeViewController() {
        InputsViewController::setSharedController(this);
        InputsOutputEngine::setSharedEngine(this);
        // One buffer is made here and handed out by each emptyBlackBuffer() call, so a test can
        // recognise it by its pointer.
        black = media::PixelBuffer::create(178, 100, media::kPixelFormat_32BGRA);
    }
    ~InputsFakeViewController() override {
        // Each slot is emptied only if it still holds this object. When a second fake has
        // registered itself in the meantime, destroying the first leaves the second in place.
        if (InputsViewController::sharedController().get() == this) InputsViewController::setSharedController(nullptr);
        if (InputsOutputEngine::sharedEngine().get() == this) InputsOutputEngine::setSharedEngine(nullptr);
    }

    // InputsViewController.
    void cameraPixelBuffer(const HVVideoInputList& inputs, bool fitToFill) override {
        ++programHandOffs;
        std::shared_ptr<HVRenderer> target;
        std::function<void(const HVVideoInputList&)> observer;
        {
            // The lock covers only the copying. The observer and the renderer run after it is
            // released, so an observer may call program(), which takes this same non-recursive
            // mutex, without a deadlock. The copied shared pointer also keeps the renderer alive
            // if the test replaces it during the call.
            std::lock_guard<std::mutex> lock(mutex);
            lastProgram = inputs;
            target = renderer;
            observer = onProgram;
        }
        // The observer comes first, so it sees the inputs before the renderer has been given them.
        if (observer) observer(inputs);
        if (target) target->videoPixelBuffer(compositorInputs(inputs), fitToFill, false);
    }
    // Transition inputs are only counted and stored; they reach neither the renderer nor
    // onProgram.
    void cameraPixelBufferForTransition(const HVVideoInputList& inputs, bool) override {
        ++transitionHandOffs;
        std::lock_guard<std::mutex> lock(mutex);
        lastTransition = inputs;
    }
    void updateCamUI() override { ++camUIUpdates; }
    void updatePIPVisibleForTransition(bool) override { ++pipVisibilityUpdates; }
    bool pipSettingForCurrentSource() override { return pipOn; }
    std::shared_ptr<HVPIPSettings> pipSettings() override { return programPIPSettings; }
    // Compares addresses, so it must be the very same input object; another input with an equal
    // saveName does not match. While micInput is null, no input counts as the microphone.
    bool videoInputPickedAsMic(const HVVideoInput& input) override { return micInput == &input; }
    // Stores the shape of the block and drops the samples and the time stamp. A null format still
    // adds an entry, with channels, bits and rate all 0, so the length of micAudio equals the
    // number of calls.
    void inputAudioData(void*, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format,
                        std::uint64_t, const std::shared_ptr<HVVideoInput>& input) override {
        std::lock_guard<std::mutex> lock(mutex);
        micAudio.push_back({input.get(), numFrames, format ? format->mChannelsPerFrame : 0,
                            format ? format->mBitsPerChannel : 0, format ? format->mSampleRate : 0});
    }
    // Guest sound has no input, so its entries carry a null pointer, and bits and rate keep their
    // default of 0.
    void inputSkypeAudioData(const void*, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format,
                             std::uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        guestAudio.push_back({nullptr, numFrames, format ? format->mChannelsPerFrame : 0});
    }
    // Sound handed to the audio engine: whose, how many frames, how many
    // channels (and, for the microphone's, the sample size and rate).
    struct AudioBlock {
        // A plain pointer for comparing identity. It does not keep the input alive, so it must not
        // be followed once the input may have gone.
        const HVVideoInput* input;
        std::uint32_t frames, channels;
        std::uint32_t bits = 0;
        double rate = 0;
    };
    std::vector<AudioBlock> micAudio, guestAudio;
    void selectPreviewWithInput(const HVVideoInputRef& input, bool shift) override {
        std::lock_guard<std::mutex> lock(mutex);
        previews.emplace_back(input, shift);
    }
    bool shiftKeyDown() override { return shift; }
    bool needCameraOn() override { return cameraNeeded; }
    bool needCameraVideo() override { return cameraVideoNeeded; }
    bool hasCompatibleVX() override { return compatibleVX; }
    bool recordOnly() override { return recordingOnly; }
    void presentError(const std::string& title, const std::string& details) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Title and details become one string: "Camera" with "in use" is stored as "Camera: in
        // use".
        errors.push_back(title + ": " + details);
    }
    void presentResolutionSheet(const ResolutionSheet& sheet) override {
        std::lock_guard<std::mutex> lock(mutex);
        sheets.push_back(sheet);
    }
    void updateCamInfo() override { ++camInfoUpdates; }
    bool programOverlaysExist() override { return overlaysExist; }
    // Looks the missing path up exactly as given and answers nullopt when the test has not entered
    // it. The map is read without the mutex, so it should be filled before inputs on other threads
    // can ask.
    std::optional<std::string> locatedBackground(const std::string& missing) override {
        auto it = located.find(missing);
        return it == located.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<std::string> pathToCheckForBackgrounds() override { return backgroundsFolder; }
    void showChromaLocateMessage(const std::string& missing) override {
        std::lock_guard<std::mutex> lock(mutex);
        askedAbout.push_back(missing);
    }

    // InputsOutputEngine.
    bool transition() override { return inTransition; }
    media::PixelBufferRef emptyBlackBuffer() override { return black; }
    void setPIPSettings(const std::shared_ptr<HVPIPSettings>&) override { ++engineSettingsUpdates; }

    // Copies the list in the same order, turning each input reference into the compositor's
    // reference type; an empty list stays empty.
    static std::vector<CompositorInputRef> compositorInputs(const HVVideoInputList& inputs) {
        return std::vector<CompositorInputRef>(inputs.begin(), inputs.end());
    }
    // Returns a copy made under the lock, so it can be called while other threads hand over
    // inputs.
    HVVideoInputList program() {
        std::lock_guard<std::mutex> lock(mutex);
        return lastProgram;
    }

    // Guards the recorded lists as well as renderer and onProgram. A test that touches these
    // directly while inputs are still running has to hold it, but must not call program() while it
    // does.
    std::mutex mutex;
    std::shared_ptr<HVRenderer> renderer;                    // receives the program inputs when set
    std::function<void(const HVVideoInputList&)> onProgram;  // sees every program hand-off
    HVVideoInputList lastProgram, lastTransition;
    std::vector<std::pair<HVVideoInputRef, bool>> previews;
    std::vector<std::string> errors;
    std::vector<std::string> askedAbout;  // missing backdrops the user would be asked about
    std::vector<ResolutionSheet> sheets;
    std::map<std::string, std::string> located;
    std::optional<std::string> backgroundsFolder;
    std::shared_ptr<HVPIPSettings> programPIPSettings = std::make_shared<HVPIPSettings>();
    media::PixelBufferRef black;
    std::atomic<const HVVideoInput*> micInput{nullptr};
    // Out of the box the camera and its video are wanted and the picture-in-picture is off, so a
    // test sets only what differs.
    std::atomic<bool> pipOn{false}, shift{false}, cameraNeeded{true}, cameraVideoNeeded{true}, compatibleVX{true};
    std::atomic<bool> overlaysExist{true}, inTransition{false}, recordingOnly{false};
    std::atomic<int> programHandOffs{0}, transitionHandOffs{0}, camUIUpdates{0}, pipVisibilityUpdates{0};
    std::atomic<int> camInfoUpdates{0}, engineSettingsUpdates{0};
};

// An input of no device: its identifier is its saveName.
class InputsFakeInput : public HVVideoInput {
public:
    InputsFakeInput(const std::string& name, const std::string& saveName, const std::string& maker = "") {
        setName(name);
        setSaveName(saveName);
        setManufacturer(maker);
    }
    bool matchesIdentifier(const std::string& identifier) override { return identifier == saveName(); }
    bool providesAudio() override { return audio; }
    bool hidden() override { return isHidden; }
    bool audio = false;
    bool isHidden = false;
};

}  // namespace hv::test
