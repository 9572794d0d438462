// The mixer on the peers' PulseAudio with the real audio engine: the server's
// sources in its pop-ups, a sine source chosen as the microphone lighting its
// meter until its mute button silences bus 0, the server's sinks in the second
// microphone's monitor pop-up and picks made in the opened menus taking
// effect, and a dragged slider setting its bus's gain.
#include "tests/support/AppAudioFakes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "engine/audio/AUv3RecordingUnit.h"
#include "engine/audio/AudioController.h"
#include "engine/audio/HVDirectOutputAudioQueueController.h"
#include "platform/audio/AudioDevices.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/WidgetPump.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/controls/HVSlider.h"
#include "ui/windows/AudioControlsWindowController.h"

namespace hv::test {
namespace {

// A module of the test's own on the shared server, unloaded when it goes.
class OwnModule {
public:
    // The index stays empty when the server refuses the module, so a test has to check it before
    // relying on the source or sink.
    OwnModule(const std::string& module, const std::string& arguments) {
        index = audio::AudioSystem::shared().loadModule(module, arguments);
    }
    ~OwnModule() {
        // An object whose load failed has nothing to unload.
        if (index) audio::AudioSystem::shared().unloadModule(*index);
    }
    std::optional<std::uint32_t> index;
};

// Joins the controller, the real engine and the mixer in a loop: the mixer calls the controller,
// the controller drives the engine through `calls`, and the mixer reads its meters straight from
// the engine. The pointers in that loop are raw, so the order of building and taking down matters.
class MixerOnTheServer : public AppAudioFixture {
protected:
    void SetUp() override {
        // The requirement comes first because the next line dereferences the variable without a
        // check.
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        // PulseAudio's client library reads PULSE_SERVER when it connects to the default server,
        // so it is set before the engine or a test module is made.
        setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        offscreenQtApp();
        makeWired();
        engineAudio = std::make_unique<AudioController>(controller.get(), defaults.get());
        calls = std::make_unique<AudioControllerCalls>(*engineAudio);
        AudioControlsWindowController::Wiring wiring;
        // Both functions reach the engine through the fixture at each call, so the mixer must not
        // outlive the engine.
        wiring.meterLevel = [this](int bus, int channel) { return engineAudio->getMeterLevel(bus, channel); };
        wiring.setEngineVolume = [this](float gain, int bus) { engineAudio->setVolume(gain, bus); };
        mixer = std::make_unique<AudioControlsWindowController>(*controller, wiring, *defaults);
        // This is a copy: changing three fields and handing it back keeps the rest of what
        // makeWired set up. It can only happen now, since the mixer needs the controller to be
        // built and the controller needs the finished mixer.
        auto audio = controller->audioWiring();
        audio.hardware = &serverHardware;
        audio.engine = calls.get();
        audio.mixer = mixer.get();
        controller->setAudioWiring(audio);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp ended early, so the engine and the controller
        // may still be null here.
        if (engineAudio) engineAudio->stopAudio();
        if (controller) {
            auto audio = controller->audioWiring();
            // The controller holds a plain pointer to the mixer, so it is cleared before the mixer
            // is destroyed.
            audio.mixer = nullptr;
            controller->setAudioWiring(audio);
        }
        // The mixer goes before the engine because its wiring functions call into the engine.
        mixer.reset();
        engineAudio.reset();
    }
    static std::string deviceName(const std::string& uid) {
        // A newly loaded source takes a moment to appear in the device list, so this looks up to
        // 300 times with a 0.01 second pump between, about three seconds in all. An empty string
        // means it never appeared.
        for (int i = 0; i < 300; ++i) {
            if (auto d = audio::AudioSystem::shared().inputDeviceForUID(uid)) return d->name;
            pumpFor(0.01);
        }
        return {};
    }
    static bool has(const std::vector<std::string>& titles, const std::string& title) {
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    }
    // Drags the slider's knob to `fraction` of its track with real mouse events.
    static void dragKnob(HVSlider* slider, double fraction) {
        const QPointF from = slider->knobRect().center();
        const QRectF track = slider->trackRect();
        // Only x moves. On a track starting at 10 and 200 wide, a fraction of 0.4 gives x = 10 +
        // 0.4 * 200 = 90.
        const QPointF to(track.left() + fraction * track.width(), from.y());
        QMouseEvent press(QEvent::MouseButtonPress, from, slider->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // sendEvent delivers synchronously, so the event can live on the stack and the slider has
        // handled the press before the move is sent.
        QApplication::sendEvent(slider, &press);
        // A move is caused by no button, but the left one is still held; that held state is what
        // makes it a drag.
        QMouseEvent move(QEvent::MouseMove, to, slider->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        // The release names the left button as its cause and leaves none held, which ends the
        // drag.
        QMouseEvent release(QEvent::MouseButtonRelease, to, slider->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(slider, &release);
    }

    // Clicks the pop-up as a user does, and in the menu it opens the item
    // titled `title`; answers whether the menu held it.
    static bool pickInOpenedMenu(HVPopupButtonWidget* popup, const std::string& title) {
        QTest::mouseClick(popup, Qt::LeftButton);
        QMenu* menu = nullptr;
        // The menu may open after the click has returned, so the predicate stores the pointer as
        // it polls. It stays null if no menu appears in time.
        pumpUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; });
        if (!menu) return false;
        for (QAction* action : menu->actions())
            if (action->text().toStdString() == title) {
                // The action is triggered while the menu is still open, and the loop is left at
                // once because a pick may rebuild the menu and its actions.
                action->trigger();
                menu->close();
                return true;
            }
        // The menu is closed on a miss too, or the next pick would find it as the active pop-up.
        menu->close();
        return false;
    }

    // The controller's wiring keeps this object's address.
    ServerAudioHardware serverHardware;
    std::unique_ptr<AudioController> engineAudio;
    std::unique_ptr<AudioControllerCalls> calls;
    std::unique_ptr<AudioControlsWindowController> mixer;
};

TEST_F(MixerOnTheServer, TheMenusListTheSourcesAndTheChosenSineLightsItsMeterUntilMuted) {
    // The process id keeps names apart when several test runs share one server.
    const std::string tag = std::to_string(getpid());
    const std::string sine = "hv_mixer_sine_" + tag, desk = "hv_mixer_desk_" + tag;
    // The modules are locals, so a failed assertion, which returns from the body, still unloads
    // them, and does so before TearDown.
    OwnModule tone("module-sine-source", "source_name=" + sine + " rate=48000 frequency=440");
    OwnModule other("module-null-source",
                    "source_name=" + desk + " rate=48000 channels=2 description='Mixer Desk " + tag + "'");
    ASSERT_TRUE(tone.index && other.index);
    // The sine source is loaded without a description, so its title has to be read from the
    // server; the desk's title is the one given above.
    const std::string sineTitle = deviceName(sine);
    ASSERT_FALSE(sineTitle.empty());
    ASSERT_EQ(deviceName(desk), "Mixer Desk " + tag);

    // Full level on bus 0, so that a low slider does not keep the tone under the meter threshold
    // used below.
    controller->doSetVolume(1.0f, 0);
    // The saved choice must be in place before the refresh, which is what selects the microphone
    // from it.
    defaults->setString("last_mic", sine);
    controller->refreshAudioDevices();
    ASSERT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>(sine));
    // The chosen microphone is expected in the second pop-up as well as in the first.
    for (HVPopupButtonWidget* popup : {mixer->micPopUp(), mixer->micPopUp2()}) {
        const auto titles = popup->themenu().titles();
        EXPECT_TRUE(has(titles, sineTitle)) << popup->objectName().toStdString();
        EXPECT_TRUE(has(titles, "Mixer Desk " + tag)) << popup->objectName().toStdString();
    }
    EXPECT_EQ(mixer->selectedMicName(), std::optional<std::string>(sineTitle));
    EXPECT_EQ(mixer->micPopUp()->label().text, sineTitle);

    engineAudio->startAudio();
    ASSERT_TRUE(pumpUntil([&] { return engineAudio->running(); }));
    mixer->window()->show();
    // From here the mixer's own timer moves the meters, one tick every 0.2 seconds, so each meter
    // check has to wait.
    mixer->startMetering();
    HVSlider* mic = mixer->slider(0);
    // The slider stores lit segments, not decibels, so the threshold goes through the same
    // conversion.
    ASSERT_TRUE(pumpUntil([&] { return mic->vuMeterLevel() > hvMeterSegments(-40); })) << mic->vuMeterLevel();
    keepScreenshot(mixer->window(), "audio_mixer.png");

    QTest::mouseClick(mixer->muteButton(0), Qt::LeftButton);
    EXPECT_TRUE(controller->muteMic());
    EXPECT_EQ(mixer->muteImage(0), "muteon");
    EXPECT_FALSE(mic->isEnabled());
    EXPECT_TRUE(pumpUntil([&] { return mic->vuMeterLevel() <= hvMeterSegments(-100); })) << mic->vuMeterLevel();
    // Reading the engine directly shows that the bus itself is silent, not just the drawn meter.
    EXPECT_LE(engineAudio->getMeterLevel(0, 0), -100.0f);

    QTest::mouseClick(mixer->muteButton(0), Qt::LeftButton);
    EXPECT_FALSE(controller->muteMic());
    EXPECT_EQ(mixer->muteImage(0), "muterect");
    // The tone returning shows that muting kept the microphone selected and its capture usable.
    EXPECT_TRUE(pumpUntil([&] { return mic->vuMeterLevel() > hvMeterSegments(-40); })) << mic->vuMeterLevel();
}

// Follows three picks from the opened menu to their effect: the first microphone's device, the
// second microphone's video input, and the output that monitors it. The third depends on the
// second, because the monitor pop-up is filled only once that input feeds bus 5.
TEST_F(MixerOnTheServer, TheMonitorMenuListsTheServersSinksAndPicksInTheOpenedMenusTakeEffect) {
    const std::string tag = std::to_string(getpid());
    const std::string desk = "hv_mixer_in_" + tag, sink = "hv_mixer_out_" + tag;
    // The sink's title has no space because it goes unquoted into the module arguments, which are
    // split at spaces; the source's description is quoted.
    const std::string deskTitle = "Mixer Input " + tag, sinkTitle = "MixerMonitor" + tag;
    OwnModule input("module-null-source",
                    "source_name=" + desk + " rate=48000 channels=2 description='" + deskTitle + "'");
    OwnModule output("module-null-sink",
                     "sink_name=" + sink + " rate=48000 channels=2 sink_properties=device.description=" + sinkTitle);
    ASSERT_TRUE(input.index && output.index);
    ASSERT_EQ(deviceName(desk), deskTitle);
    // The sink must be known on the client side before the menus are built from the device list.
    ASSERT_TRUE(pumpUntil([&] { return audio::AudioSystem::shared().outputDeviceForUID(sink).has_value(); }));
    // A tablet feeding the second microphone offers its monitor on an output.
    const std::string tablet = "Test Tablet " + tag;
    // Added before the refresh, so that the rebuilt second microphone menu offers it.
    videoInputs.push_back(std::make_shared<FakeSoundInput>(tablet, "tablet-" + tag, true));

    controller->refreshAudioDevices();
    engineAudio->startAudio();
    ASSERT_TRUE(pumpUntil([&] { return engineAudio->running(); }));
    mixer->window()->show();

    ASSERT_TRUE(pickInOpenedMenu(mixer->micPopUp(), deskTitle));
    EXPECT_TRUE(pumpUntil([&] { return controller->selectedAudioDeviceID() == std::optional<std::string>(desk); }));
    EXPECT_TRUE(pumpUntil([&] { return mixer->selectedMicName() == std::optional<std::string>(deskTitle); }));

    ASSERT_TRUE(pickInOpenedMenu(mixer->micPopUp2(), tablet));
    // Both conditions are needed before there is anything to monitor: a second microphone in use
    // and an input that offers playthrough.
    ASSERT_TRUE(pumpUntil([&] { return mixer->hasMic2() && controller->showPlaythroughForiOSDevice(); }));
    // The engine's monitor of the second microphone comes up with bus 5; the
    // monitor pop-up then lists the server's sinks, ours among them.
    ASSERT_TRUE(pumpUntil([&] { return has(mixer->speakerPopUp1()->themenu().titles(), sinkTitle); }))
        << ::testing::PrintToString(mixer->speakerPopUp1()->themenu().titles());
    EXPECT_FALSE(mixer->speakerPopUp1()->isHidden());
    keepScreenshot(mixer->window(), "audio_mixer_monitor_menu.png");

    ASSERT_TRUE(pickInOpenedMenu(mixer->speakerPopUp1(), sinkTitle));
    // The queue is looked up afresh at each poll because a pick may replace it. The cast gives
    // null while there is no queue or one of another type, hence the check before audioUUID.
    auto monitor = [] {
        return std::dynamic_pointer_cast<HVDirectOutputAudioQueueController>(AUv3RecordingUnit::outputQueueForTrack(5));
    };
    EXPECT_TRUE(pumpUntil([&] { return monitor() && monitor()->audioUUID() == std::optional<std::string>(sink); }));
    // The pick is saved by the sink's server name, not by the title shown in the menu.
    EXPECT_EQ(defaults->stringForKey("playthrough_5"), sink);
    EXPECT_TRUE(pumpUntil([&] { return mixer->speakerPopUp1()->label().text == sinkTitle; }))
        << mixer->speakerPopUp1()->label().text;
    EXPECT_TRUE(controller->playthroughEnabledForTrack(5));
}

// The studio makes the mixer when it is first shown, often after the
// microphones were chosen: it starts with the second microphone's strip only
// when a second device or a video input feeds that slot.
TEST_F(MixerOnTheServer, AMixerMadeAfterTheChoiceShowsTheSecondMicrophoneOnlyWhenOneIsChosen) {
    const std::string tag = std::to_string(getpid());
    const std::string desk = "hv_mixer_second_" + tag;
    OwnModule input("module-null-source",
                    "source_name=" + desk + " rate=48000 channels=2 description='Second Desk " + tag + "'");
    ASSERT_TRUE(input.index);
    ASSERT_FALSE(deviceName(desk).empty());
    auto tablet = std::make_shared<FakeSoundInput>("Test Tablet " + tag, "tablet-" + tag, true);
    videoInputs.push_back(tablet);
    // The fixture's mixer is detached and destroyed first, so the choices below are made with no
    // mixer listening.
    auto audio = controller->audioWiring();
    audio.mixer = nullptr;
    controller->setAudioWiring(audio);
    mixer.reset();
    controller->refreshAudioDevices();
    std::optional<AudioCaptureDeviceInfo> second;
    for (const AudioCaptureDeviceInfo& device : controller->audioDevices())
        if (device.uniqueID == desk) second = device;
    ASSERT_TRUE(second);

    struct Choice {
        const char* what;
        std::optional<AudioCaptureDeviceInfo> device;
        std::shared_ptr<HVVideoInput> input;
    };
    // The closing "nothing again" shows that a cleared choice leaves no trace for the next mixer.
    const Choice choices[] = {{"nothing", std::nullopt, nullptr}, {"a device", second, nullptr},
                              {"a video input", std::nullopt, tablet}, {"nothing again", std::nullopt, nullptr}};
    for (const Choice& choice : choices) {
        controller->setSelectedAudioDevice(choice.device, choice.input, true);
        // With empty wiring this mixer uses the controller's own answers. It is never handed to
        // the controller, so what it shows comes from its own start-up reading.
        AudioControlsWindowController later(*controller, {}, *defaults);
        const bool chosen = choice.device || choice.input;
        EXPECT_EQ(later.hasMic2(), chosen) << choice.what;
        // This window is never shown, so isVisible would be false for all its children; isHidden
        // tells whether the button itself was hidden.
        EXPECT_EQ(later.window()->findChild<QPushButton*>("add2ndMic")->isHidden(), chosen) << choice.what;
    }
}

TEST_F(MixerOnTheServer, ADraggedSliderSetsItsBusGainToTheValueToThePowerOneAndAHalf) {
    engineAudio->startAudio();
    ASSERT_TRUE(pumpUntil([&] { return engineAudio->running(); }));
    mixer->window()->show();
    struct Strip {
        int bus;
        std::function<float()> gain;
    };
    const Strip strips[] = {
        {0, [&] { return engineAudio->busVolume(0); }},
        {3, [&] { return engineAudio->busVolume(3); }},
        {6, [&] { return engineAudio->busVolume(6); }},
    };
    for (const Strip& strip : strips) {
        HVSlider* slider = mixer->slider(strip.bus);
        // Knob geometry may shift the result a little, so the value is read back, and the range
        // below only proves that the drag took effect.
        dragKnob(slider, 0.4);
        const double v = slider->doubleValue();
        ASSERT_GT(v, 0.2) << strip.bus;
        ASSERT_LT(v, 0.6) << strip.bus;
        // The gain is curved while the saved level is not: a slider at 0.4 gives a gain of about
        // 0.253, but 0.4 is what is stored.
        EXPECT_NEAR(strip.gain(), std::pow(v, 1.5), 1e-3) << strip.bus;
        EXPECT_NEAR(defaults->doubleForKey("volumebus_" + std::to_string(strip.bus)), v, 1e-6) << strip.bus;
    }
    // The web-widget sounds' bus follows the effects slider alone.
    EXPECT_NEAR(engineAudio->busVolume(7), std::pow(mixer->slider(6)->doubleValue(), 1.5), 1e-3);
}

}  // namespace
}  // namespace hv::test
