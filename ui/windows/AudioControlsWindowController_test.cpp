// The mixer window on a controller of fakes: mutes, the system-audio strip
// without its component, the second microphone's add button, the metering
// timer and the warning buttons, with real clicks.
#include "tests/support/AppAudioFakes.h"

#include "ui/windows/AudioControlsWindowController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tests/support/OffscreenQtApp.h"
#include "tests/support/WidgetPump.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HVSlider.h"

namespace hv::test {
namespace {

// Puts the mixer between a controller of fakes and three recorders: `levels` feeds its meters,
// `engine.gains` takes its bus gains and `sheets` collects the warnings it shows.
class MixerWindow : public AppAudioFixture {
protected:
    void SetUp() override {
        offscreenQtApp();
        makeWired();
        AudioControlsWindowController::Wiring wiring;
        // Levels are read at each call, so a test can change them after the mixer is built.
        wiring.meterLevel = [this](int bus, int channel) { return levels[bus][channel]; };
        wiring.setEngineVolume = [this](float gain, int bus) { engine.gains[bus] = gain; };
        // Answering the default button makes a click on a warning also carry out its remedy.
        wiring.showSheet = [this](const AudioWarningSheet& sheet) {
            sheets.push_back(sheet);
            return 0;  // the default button
        };
        mixer = std::make_unique<AudioControlsWindowController>(*controller, wiring, *defaults);
        auto audio = controller->audioWiring();
        audio.mixer = mixer.get();
        controller->setAudioWiring(audio);
        mixer->window()->show();
    }
    void TearDown() override {
        auto audio = controller->audioWiring();
        // Cleared before the mixer is destroyed, since the controller holds a plain pointer.
        audio.mixer = nullptr;
        controller->setAudioWiring(audio);
        mixer.reset();
    }

    // Decibels by bus and channel. The zeros mean full level, not silence, for entries a test
    // leaves alone.
    float levels[8][2] = {};
    std::vector<AudioWarningSheet> sheets;
    std::unique_ptr<AudioControlsWindowController> mixer;
};

TEST_F(MixerWindow, MuteButtonsGreyTheirSliderAndShowTheMutedImage) {
    for (int bus : {0, 1, 5, 6}) {
        SCOPED_TRACE(bus);
        QTest::mouseClick(mixer->muteButton(bus), Qt::LeftButton);
        EXPECT_EQ(mixer->muteImage(bus), "muteon");
        EXPECT_FALSE(mixer->slider(bus)->isEnabled());
        QTest::mouseClick(mixer->muteButton(bus), Qt::LeftButton);
        EXPECT_EQ(mixer->muteImage(bus), "muterect");
        EXPECT_TRUE(mixer->slider(bus)->isEnabled());
    }
    // The loop left bus 0 unmuted, so this click mutes it again.
    QTest::mouseClick(mixer->muteButton(0), Qt::LeftButton);
    EXPECT_TRUE(controller->muteMic());
    EXPECT_EQ(stage.notes.back(), "hidden");  // the stage's mute note goes
}

TEST_F(MixerWindow, WithoutTheSystemAudioComponentItsStripOffersTheInstallAndItsMuteDoesNothing) {
    mixer->showAppAudioControls(true);
    EXPECT_FALSE(mixer->appAudioInstallButton()->isHidden());
    EXPECT_EQ(mixer->appAudioInstallButton()->text(), "Click to Install...");
    EXPECT_TRUE(mixer->slider(4)->isHidden());
    // Asking for the strip is not enough: without the component it does not count as present.
    EXPECT_FALSE(mixer->hasAppAudioControls());
    // Both ways in are tried: the user's action here, which must not reach the controller, and the
    // controller's own call below, which must not change the image.
    mixer->muteButtonClicked(4);
    EXPECT_FALSE(controller->muteSystemAudio());
    mixer->mute(true, 4);
    EXPECT_EQ(mixer->muteImage(4), "muterect");
}

// One device gives one item and a dimmed, disabled button; the second device makes a real choice
// possible. The opacity is kept as a property on the button, where the test can read it.
TEST_F(MixerWindow, TheSecondMicrophoneCanBeAddedOnlyWithMoreThanOneChoice) {
    hardware.addInput("desk", "Desk");
    controller->refreshAudioDevices();
    EXPECT_EQ(mixer->micPopUp2()->themenu().numberOfItems(), 1u);
    EXPECT_FALSE(mixer->add2ndMic()->isEnabled());
    EXPECT_DOUBLE_EQ(mixer->add2ndMic()->property("alpha").toDouble(), 0.4);
    hardware.addInput("headset", "Headset");
    controller->refreshAudioDevices();
    EXPECT_TRUE(mixer->add2ndMic()->isEnabled());
    EXPECT_DOUBLE_EQ(mixer->add2ndMic()->property("alpha").toDouble(), 1.0);
}

TEST_F(MixerWindow, MetersShowEachStripsBusAndNonFiniteLevelsAsSilence) {
    // The -12.4 is rounded to -12 before it becomes segments, and -1000 on the second channel
    // marks it as absent.
    levels[0][0] = -12.4f, levels[0][1] = -1000.0f;  // a mono microphone
    // The invalid reading silences its own channel only; the other still shows -3.
    levels[1][0] = std::numeric_limits<float>::quiet_NaN(), levels[1][1] = -3.0f;
    // Each channel's louder value comes from a different bus, so picking one bus for both channels
    // would fail.
    levels[6][0] = -50.0f, levels[7][0] = -20.0f, levels[6][1] = -10.0f, levels[7][1] = -90.0f;
    // One tick is run by hand, without the timer.
    mixer->myTimerFireMethod();
    EXPECT_EQ(mixer->slider(0)->vuMeterLevel(), hvMeterSegments(-12));
    EXPECT_FALSE(mixer->slider(0)->vuMeterHasChannel2());
    EXPECT_EQ(mixer->slider(1)->vuMeterLevel(), hvMeterSegments(-120));
    EXPECT_EQ(mixer->slider(1)->vuMeterLevel2(), hvMeterSegments(-3));
    EXPECT_EQ(mixer->slider(6)->vuMeterLevel(), hvMeterSegments(-20));  // the louder of buses 6 and 7, per channel
    EXPECT_EQ(mixer->slider(6)->vuMeterLevel2(), hvMeterSegments(-10));

    mixer->startMetering();
    EXPECT_TRUE(mixer->timerRunning());
    mixer->window()->close();
    EXPECT_FALSE(mixer->timerRunning());
    EXPECT_FALSE(defaults->boolForKey("SHOW_LEVELS"));
    // Closing also empties the meters, which would otherwise stay at their last reading.
    EXPECT_EQ(mixer->slider(0)->vuMeterLevel(), hvMeterSegments(-120));
}

// The movie warning needs source 2, an audible movie, an audible microphone, speakers as output
// and echo cancellation off; the steps below supply these in turn.
TEST_F(MixerWindow, TheMovieWarningShowsOnSpeakersAndItsSheetTurnsOnEchoCancellation) {
    hardware.outputs.push_back({1, "speakers", "Speakers", true, 1.0f, false});
    hardware.defaultOutput = "speakers";
    controller->outputDeviceChanged();
    controller->setCurrentSource(2);
    for (int bus : {0, 1}) controller->doSetVolume(1.0f, bus);  // the saved levels, as start-up applies them
    mixer->updateAudioWarnings();
    // The update may be asked for from any thread and is carried out later on the main one, so the
    // button is polled.
    ASSERT_TRUE(pumpUntil([&] { return !mixer->warningButton(AudioWarningKind::Movie)->isHidden(); }));
    EXPECT_TRUE(controller->audioButtonWarning());
    keepScreenshot(mixer->window(), "audio_mixer_warning.png");

    QTest::mouseClick(mixer->warningButton(AudioWarningKind::Movie), Qt::LeftButton);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].message, "Possible Audio Feedback");
    EXPECT_TRUE(defaults->boolForKey("ECHO_CANCELATION"));
    EXPECT_TRUE(mixer->echoCancelCheckbox()->isChecked());
    // With echo cancellation on, the same movie and speakers no longer meet the condition.
    mixer->updateAudioWarnings();
    EXPECT_TRUE(pumpUntil([&] { return mixer->warningButton(AudioWarningKind::Movie)->isHidden(); }));
}

}  // namespace
}  // namespace hv::test
