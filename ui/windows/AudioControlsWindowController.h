#pragma once
// AudioControlsWindowController: the audio mixer window. One strip per audio
// source of the broadcast (main microphone, movie, call guests, system audio,
// second microphone, sound effects), each a volume slider with a live
// two-channel meter and a mute button; the microphone pop-ups, the second
// microphone's monitor output, echo cancellation and the feedback warnings.
// It owns no audio: every change goes to the main window controller, which
// stores the level, applies it to the audio engine's bus and keeps the mutes
// per scene. Main thread, except updateAudioWarnings (any thread).
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "neighbours/AudioMenus.h"
#include "ui/windows/MixerController.h"
#include "neighbours/AppToolWindows.h"
#include "ui/keys/HVKeyHandlingWindowController.h"
#include "ui/windows/AudioMixerWarnings.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QWidget;

namespace hv {

class HVPopupButtonWidget;
class HVSlider;
class HVSoundController;
class HVSoundEffectPlayer;

class AudioControlsWindowController : public HVKeyHandlingWindowController, public AppAudioControlsWindow {
public:
    static constexpr double kMeteringInterval = 0.2;
    static constexpr const char* kMutedImage = "muteon";
    static constexpr const char* kUnmutedImage = "muterect";

    // What the window reaches besides the main window controller; unset
    // functions use the controller's own answers.
    struct Wiring {
        // The audio engine's meter of a bus channel in decibels.
        std::function<float(int bus, int channel)> meterLevel;
        // The audio engine's gain of a bus.
        std::function<void(float gain, int bus)> setEngineVolume;
        // System audio is being captured.
        std::function<bool()> systemAudioRunning;
        // The sound library (its effect player on bus 6) and the program
        // overlays' effect player (web-widget sounds on bus 7).
        HVSoundController* sounds = nullptr;
        std::function<std::shared_ptr<HVSoundEffectPlayer>()> programEffectPlayer;
        // Shows a warning's explanation; answers the button pressed (the
        // default button is 0). Unset: a message box on the mixer window.
        std::function<int(const AudioWarningSheet& sheet)> showSheet;
        // The audio engine leaves out the call guests' bus (their audio
        // already comes through system audio).
        std::function<void(bool ignore)> setIgnoreSkypeAudio;
    };

    AudioControlsWindowController(MixerController& controller, Wiring wiring,
                                  UserDefaults& defaults = UserDefaults::standard());
    ~AudioControlsWindowController() override;

    void windowDidLoad() override;

    // ---- The main window controller's calls ----
    void isStreaming(bool streaming);
    void setToDefaultPosition() override;
    void startMetering();
    void stopMetering();
    void setSliderLevel(float level, int bus) override;
    void mute(bool muted, int bus) override;
    HVSlider* effectsSlider() const { return slider(6); }
    void updateAudioWarnings() override;
    void updateSkypeControls() override;
    void updateAppAudioControls() override;
    void showSkypeControls(bool show) override;
    void show2ndMicControls(bool show) override;
    void showAppAudioControls(bool show) override;
    void showPlaythrough(bool show) override;
    void hideOutputMenu1() override { showPlaythrough(false); }
    void setMicMenu(QMenu* menu, QAction* selected) override;
    void setMicMenu2(QMenu* menu, QAction* selected) override;
    void setOutputMenu1(QMenu* menu, QAction* selected) override;
    void setupPlaythoughButton() override;
    // The controller rebuilt its "Speakers" menu (the second microphone's monitor outputs).
    void outputMenu1Changed() override;
    // Reads the controller's three menus into the pop-ups.
    void setupMenus();
    std::optional<std::string> selectedMicName() override;
    std::optional<std::string> selectedMic2Name() override;
    bool hasMic2() override;
    bool hasSkypeControls() override;
    bool hasAppAudioControls() override;
    bool echoCancelOutputAvailable() override { return mEchoCancelOutputAvailable; }
    void setEchoCancelOutputAvailable(bool available) override { mEchoCancelOutputAvailable = available; }
    bool echoCancelInputAvailable() override { return mEchoCancelInputAvailable; }
    void setEchoCancelInputAvailable(bool available) override { mEchoCancelInputAvailable = available; }
    bool echoCancelAvailable() const { return mEchoCancelInputAvailable && mEchoCancelOutputAvailable; }
    void setEchoCancelChecked(bool checked) override;
    bool skypeUsingSystemAudio() override;
    bool windowIsOpen() const;

    // ---- User actions ----
    void sliderSlid(HVSlider* slider);
    void muteButtonClicked(int tag);
    void echoClicked();
    void add2ndMicClicked();
    void remove2ndMicClicked();
    void playthroughButtonClicked();
    void installButtonClicked();
    // A warning button: shows its explanation and carries out its default button.
    void warningClicked(AudioWarningKind kind);

    // ---- Metering ----
    void toggleTimer();
    // One tick: every strip's meter.
    void myTimerFireMethod();
    void displayBus(int bus, HVSlider* slider);
    void powerSaveModeChanged();

    // ---- Parts, for the shell and tests ----
    // The slider and mute button of bus 0, 1, 3, 4, 5 or 6; null for others.
    HVSlider* slider(int bus) const;
    QToolButton* muteButton(int bus) const;
    // The mute button's image name ("muteon" or "muterect").
    std::string muteImage(int bus) const;
    HVPopupButtonWidget* micPopUp() const { return mMicPopUp; }
    HVPopupButtonWidget* micPopUp2() const { return mMicPopUp2; }
    HVPopupButtonWidget* speakerPopUp1() const { return mSpeakerPopUp1; }
    QCheckBox* echoCancelCheckbox() const { return mEchoCancelCheckbox; }
    QPushButton* add2ndMic() const { return mAdd2ndMic; }
    QPushButton* appAudioInstallButton() const { return mAppAudioInstallButton; }
    QToolButton* warningButton(AudioWarningKind kind) const;
    bool meterLevels() const { return mMeterLevels; }
    bool timerRunning() const;
    bool disableSkype() const { return mDisableSkype; }
    const AudioWarnings& warnings() const { return mWarnings; }
    // What the warnings are computed from, as the controller answers now.
    AudioWarningState warningState();

private:
    struct Strip;
    void buildWindow();
    QWidget* makeStrip(int bus, const char* title, QWidget* parent);
    void fillPopup(HVPopupButtonWidget* popup, const AudioMenu& menu, AudioMenuKind kind);
    void menuPicked(const MenuItem& entry, AudioMenuKind kind);
    void adoptMenu(HVPopupButtonWidget* popup, QMenu* menu, QAction* selected);
    void applyEffectsVolume(float level);
    void doUpdateAudioWarnings();
    void setMuteImage(int bus, bool muted);
    void showSecondMicStrip(bool show);
    bool appAudioUpToDate();

    MixerController& mController;
    Wiring mWiring;
    UserDefaults& mDefaults;
    std::array<HVSlider*, 7> mSliders{};
    std::array<QToolButton*, 7> mMuteButtons{};
    std::array<std::string, 7> mMuteImages{};
    HVPopupButtonWidget* mMicPopUp = nullptr;
    HVPopupButtonWidget* mMicPopUp2 = nullptr;
    HVPopupButtonWidget* mSpeakerPopUp1 = nullptr;
    QWidget* mSkypeControls = nullptr;
    QWidget* mAppAudioControls = nullptr;
    QWidget* mSecondMicControls = nullptr;
    QWidget* mPlaythroughRow = nullptr;
    QToolButton* mPlaythroughButtonMic2 = nullptr;
    QPushButton* mAdd2ndMic = nullptr;
    QPushButton* mRemove2ndMic = nullptr;
    QPushButton* mAppAudioInstallButton = nullptr;
    QCheckBox* mEchoCancelCheckbox = nullptr;
    std::array<QToolButton*, 7> mWarningButtons{};
    std::unique_ptr<QTimer> mTimer;
    bool mMeterLevels = false;
    bool mEchoCancelInputAvailable = true;
    bool mEchoCancelOutputAvailable = true;
    bool mDisableSkype = false;
    bool mPlaythroughShown = false;
    AudioWarnings mWarnings;
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);
};

}  // namespace hv
