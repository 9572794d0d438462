/*
 * Checks how the controller lists microphones, fills its primary and second slots, falls back when
 * a device goes, and follows the output device, all against in-memory fakes. A test fills the fake
 * hardware, video inputs and defaults, builds the controller with makeWired, then calls a refresh
 * or change method that makes the controller read them. Results come back through the controller's
 * menus and getters and through what the fake engine, stage, view and notifications recorded.
 * State set after a refresh shows up in the menus and slots once the controller is asked again.
 * The last two tests add a real thread that keeps calling while the controller or its wiring goes
 * away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support/AppAudioFakes.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

class Microphones : public AppAudioFixture {};

TEST_F(Microphones, DevicesAreClassifiedNamedAndMarkedInTheMenus) {
    hardware.addInput("usb-a", "Mic");
    hardware.addInput("usb-b", "Mic");
    hardware.addInput("vp", "VPAUAggregateAudioDevice-0x1");
    hardware.addInput("bm", "Blackmagic UltraStudio");
    hardware.addInput("bmd", "Blackmagic Design");
    hardware.addInput("wp", "Blackmagic Web Presenter");
    hardware.addInput("tap", "Studio Tap");
    engine.invalid.insert("tap");
    auto cam = std::make_shared<FakeSoundInput>("Mic", "HVAVC:cam");
    auto phone = std::make_shared<FakeSoundInput>("Phone", "HVAVC:phone", true);
    videoInputs = {cam, phone};
    defaults->setString("last_mic", "usb-b");
    makeWired().refreshAudioDevices();

    // The Blackmagic capture card counts as a microphone but is offered in no menu;
    // "Blackmagic Design" and a Web Presenter are ordinary; VPAU and tap devices never count.
    std::vector<std::string> all;
    for (const auto& d : controller->allAudioDevices()) all.push_back(d.uniqueID);
    // Sorted because the order of the list is not what is tested here.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"bm", "bmd", "usb-a", "usb-b", "wp"}));
    EXPECT_TRUE(controller->hasAMic());
    EXPECT_EQ(controller->bmToUse(), std::optional<std::string>("bm"));  // no built-in microphone
    // The asterisk stands for the ticked item. Three entries share the title Mic, so they are
    // numbered in turn: usb-a stays Mic, usb-b becomes Mic 2 and is ticked through last_mic, and
    // the camera becomes Mic 3.
    EXPECT_EQ(menuTitles(controller->micMenu()),
              (std::vector<std::string>{"Blackmagic Design", "Blackmagic Web Presenter", "Mic", "*Mic 2", "Mic 3", "",
                                        "Mute Microphone"}));
    // The phone is only offered as the second microphone, and a phone being
    // connected becomes it; its playthrough is then offered.
    EXPECT_EQ(
        menuTitles(controller->micMenu2()),
        (std::vector<std::string>{"Blackmagic Design", "Blackmagic Web Presenter", "Mic", "Mic 2", "Mic 3", "*Phone"}));
    EXPECT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>("usb-b"));
    // The phone is a video input, so the second slot holds no device UID although the menu ticks
    // an item.
    EXPECT_EQ(controller->selectedAudioDevice2ID(), std::nullopt);
    EXPECT_TRUE(controller->showPlaythroughForiOSDevice());
    // Track 5 belongs to the second microphone, the same index at which other tests find its input
    // in the engine.
    EXPECT_TRUE(controller->playthroughEnabledForTrack(5));
    // Mic and Mic 2 are taken, so the next free number is 3.
    EXPECT_EQ(ViewController::uniqueMicName("Mic", {{"Mic"}, {"Mic 2"}}), "Mic 3");
}

TEST_F(Microphones, AnUnpluggedMicrophoneFallsBackForTheRunAndComesBack) {
    hardware.addInput("builtin", "Built-in Microphone", true);
    hardware.addInput("usb", "USB Microphone");
    defaults->setString("last_mic", "usb");
    makeWired().refreshAudioDevices();
    EXPECT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>("usb"));
    EXPECT_TRUE(live.notifications.empty());  // the first assignment is silent

    hardware.removeInput("usb");
    controller->refreshAudioDevices();
    EXPECT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>("builtin"));
    // Falling back changes the selection but not the saved choice; otherwise the USB microphone
    // would not be picked again when it returns.
    EXPECT_EQ(defaults->stringForKey("last_mic"), "usb");
    hardware.addInput("usb", "USB Microphone");
    controller->refreshAudioDevices();
    EXPECT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>("usb"));
    EXPECT_EQ(live.notifications,
              (std::vector<std::string>{"Audio Input Changed: Primary input device changed to Built-in Microphone",
                                        "Audio Input Changed: Primary input device changed to USB Microphone"}));
    // A refresh that changes nothing posts nothing.
    controller->refreshAudioDevices();
    EXPECT_EQ(live.notifications.size(), 2u);
}

TEST_F(Microphones, SecondSlotFallbacksTable) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        std::vector<std::string> inputs;  // save names
        std::string lastSecond;
        // The expected content of the second slot: a device UID or an input's save name, at most
        // one of them set, and neither when nothing can fill it.
        std::optional<std::string> device, input;
    };
    // Device a is the primary in every row, so it is not a candidate for the second slot.
    const std::vector<Case> cases = {
        {"one device, no inputs: nothing", {"a"}, {}, "", std::nullopt, std::nullopt},
        {"two devices: the one that is not primary", {"a", "b"}, {}, "", "b", std::nullopt},
        {"the last second device is preferred", {"a", "b", "c"}, {}, "c", "c", std::nullopt},
        {"one device and an input: the input", {"a"}, {"HVAVC:cam"}, "", std::nullopt, "HVAVC:cam"},
        {"the last second input over the first", {"a"}, {"HVAVC:x", "HVAVC:y"}, "HVAVC:y", std::nullopt, "HVAVC:y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller goes first, before the fakes it was built on are emptied. Slots and saved
        // keys are cleared too, or the pick of one row would steer the next.
        controller.reset();
        hardware.inputs.clear();
        videoInputs.clear();
        for (auto& s : engine.uids) s.reset();
        for (auto& i : engine.inputs) i.reset();
        defaults->removeObjectForKey("last_mic_2");
        defaults->removeObjectForKey("last_last_mic_2");
        for (const auto& d : c.devices) hardware.addInput(d, "Device " + d);
        for (const auto& i : c.inputs) videoInputs.push_back(std::make_shared<FakeSoundInput>(i, i));
        // Set just for rows that name a last choice, so the others run with the key absent.
        if (!c.lastSecond.empty()) defaults->setString("last_last_mic_2", c.lastSecond);
        defaults->setString("last_mic", "a");
        makeWired().refreshAudioDevices();
        controller->pickMic(true, true);
        EXPECT_EQ(controller->selectedAudioDevice2ID(), c.device);
        const auto& fed = engine.inputs[5];
        // An empty slot becomes nullopt, so one comparison covers both the rows with an input and
        // those without.
        EXPECT_EQ(fed ? std::optional<std::string>(fed->saveName()) : std::nullopt, c.input);
        const bool picked = c.device || c.input;
        // The saved value is the device if there is one, else the input: row two saves b, row four
        // saves HVAVC:cam, and row one saves nothing, which reads back as an empty string.
        EXPECT_EQ(defaults->stringForKey("last_mic_2"), picked ? c.device.value_or(c.input.value_or("")) : "");
    }
    // Removing the second microphone keeps the last one ever set.
    controller->setSelectedAudioDevice(std::nullopt, nullptr, true);
    EXPECT_TRUE(defaults->objectForKey("last_mic_2").is_null());
    // The value comes from the last row of the table, so adding or reordering rows changes what is
    // expected here.
    EXPECT_EQ(defaults->stringForKey("last_last_mic_2"), "HVAVC:y");
}

// A pick from a drawn menu feeds what its item represents: a device by its
// UID, a video input by its saved name; an input gone since the menu was
// drawn changes nothing.
TEST_F(Microphones, APickedItemFeedsTheDeviceOrInputItRepresents) {
    hardware.addInput("usb-a", "USB Mic");
    hardware.addInput("usb-b", "Desk Mic");
    auto cam = std::make_shared<FakeSoundInput>("Camera", "HVAVC:cam");
    videoInputs = {cam};
    defaults->setString("last_mic", "usb-a");
    makeWired().refreshAudioDevices();
    // Returns a copy, so the item outlives the temporary menu it was found in. A title that is not
    // there gives a default item, which the checks after it would catch.
    auto titled = [](const AudioMenu& menu, const std::string& title) {
        const auto found =
            std::find_if(menu.begin(), menu.end(), [&](const MenuItem& item) { return item.title == title; });
        return found == menu.end() ? MenuItem() : *found;
    };

    controller->micPicked(titled(controller->micMenu(), "Desk Mic"), AudioMenuKind::Mic);
    EXPECT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>("usb-b"));

    // Kept beyond the pick so that it can be used again below, as an item from a menu drawn
    // earlier.
    const MenuItem camera = titled(controller->micMenu2(), "Camera");
    ASSERT_EQ(camera.represented, "HVAVC:cam");
    controller->micPicked(camera, AudioMenuKind::Mic2);
    EXPECT_EQ(engine.inputs[5], cam);
    EXPECT_EQ(defaults->stringForKey("last_mic_2"), "HVAVC:cam");

    // The slot is emptied by hand first; otherwise the camera left from the earlier pick would
    // hide whether the second pick fed anything.
    engine.inputs[5].reset();
    videoInputs.clear();
    controller->micPicked(camera, AudioMenuKind::Mic2);
    EXPECT_EQ(engine.inputs[5], nullptr) << "the input left after the menu was drawn";
}

TEST_F(Microphones, SimulatedMissingMicrophoneErrsOncePerRun) {
    hardware.addInput("builtin", "Built-in Microphone", true);
    // The setting wins over the built-in microphone that the hardware does list.
    defaults->setBool("SIMULATE_NO_MIC", true);
    makeWired().refreshAudioDevices();
    // The second refresh finds the same state and must not raise the alert again.
    controller->refreshAudioDevices();
    // Runs what is queued on the loop before the shown alerts are counted.
    loop.drain();
    int errors = 0;
    for (const auto& shown : view.shown)
        if (shown.alert.title == "No Microphone Found") {
            ++errors;
            EXPECT_EQ(shown.alert.details, "No microphone was detected on this computer. Connect a microphone to go live.");
        }
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(controller->hasAMic());
    ASSERT_EQ(controller->micMenu().size(), 1u);
    EXPECT_EQ(controller->micMenu()[0].title, "No Microphone Found");
    EXPECT_FALSE(controller->micMenu()[0].enabled);
}

TEST_F(Microphones, EchoCancellationTitlesFollowOutputAndInput) {
    struct Case {
        bool speakers;
        std::string primarySaveName;  // a video input as primary, or a device when empty
        bool enabled;
        std::string title;
    };
    const std::vector<Case> cases = {
        {true, "", true, "Use Echo Cancellation"},
        {false, "", false, "Use Echo Cancellation (Disabled For Current Output)"},
        {true, "HVDeckLink:card", false, "Use Echo Cancellation (Unavailable For Current Input)"},
        {true, "HVAVC:cam", true, "Use Echo Cancellation"},
    };
    for (const Case& c : cases) {
        // Two rows expect the same title, so the save name is added to tell them apart in a
        // failure.
        SCOPED_TRACE(c.title + (c.primarySaveName.empty() ? "" : " / " + c.primarySaveName));
        controller.reset();
        hardware = FakeAudioHardware();
        for (auto& i : engine.inputs) i.reset();
        hardware.addInput("usb", "USB Microphone");
        // The two outputs differ in name alone, so the name has to decide whether echo
        // cancellation applies.
        hardware.outputs = {{1, "out", c.speakers ? "Desk Speakers" : "Headphones", false, 1.0f, false}};
        hardware.defaultOutput = "out";
        // The preference is on in every row, so an unticked menu item below comes from the output
        // or input and not from the setting.
        defaults->setBool("ECHO_CANCELATION", true);
        makeWired();
        videoInputs.clear();
        if (!c.primarySaveName.empty()) {
            // Both video inputs carry the title Card, which leaves the save name to make the
            // difference.
            videoInputs.push_back(std::make_shared<FakeSoundInput>("Card", c.primarySaveName));
            defaults->setString("last_mic", c.primarySaveName);
        } else {
            defaults->setString("last_mic", "usb");
        }
        controller->outputDeviceChanged();
        controller->refreshAudioDevices();
        EXPECT_EQ(controller->echoCancelUI().title, c.title);
        EXPECT_EQ(controller->echoCancelUI().checkboxEnabled, c.enabled);
        EXPECT_EQ(controller->echoCancelUI().menuItemOn, c.enabled);
    }
}

TEST_F(Microphones, PlayersFollowTheRealOutputWhileTheVirtualDeviceIsDefault) {
    hardware.outputs = {{1, "alsa_output.speaker", "Built-in Audio", true, 1.0f, false},
                        {2, "HALVOLIVE_VIRTUAL_DEVICE", "Halvo Vida System Audio", false, 1.0f, false}};
    hardware.defaultOutput = "HALVOLIVE_VIRTUAL_DEVICE";
    makeWired().outputDeviceChanged();
    // The virtual device with no known previous output: the built-in speakers' device.
    EXPECT_EQ(stage.outputDevice, "alsa_output.speaker");
    EXPECT_EQ(effectsOutput, "alsa_output.speaker");
    EXPECT_FALSE(controller->halvoDeviceAndPlayingToBuiltin(nullptr, nullptr));
    hardware.defaultOutput = "alsa_output.speaker";
    controller->outputDeviceChanged();
    EXPECT_TRUE(controller->usingBuiltinSpeakers());
    EXPECT_EQ(controller->builtInDeviceID(), 1u);
    // No change is reported after this, so the mute state has to be read from the hardware when
    // asked.
    hardware.outputs[0].muted = true;
    EXPECT_TRUE(controller->builtInVolumeMuted());
}

// The sound server's thread reports output changes while the controller goes:
// a report reads nothing of the controller, and what reports posted before it
// went does not run after.
TEST_F(Microphones, OutputChangesReportedWhileTheControllerGoesAreDropped) {
    hardware.outputs = {{1, "alsa_output.speaker", "Built-in Audio", true, 1.0f, false}};
    hardware.defaultOutput = "alsa_output.speaker";
    makeWired().listenForSpeakerChanges();
    ASSERT_TRUE(hardware.listener);
    hardware.listener();
    // The report posts its work to the loop, so the stage changes once the loop has run.
    loop.advance(0.1);
    EXPECT_EQ(stage.outputDevice, "alsa_output.speaker") << "a report while the controller lives";
    // Cleared so that a report running late would leave a visible trace.
    stage.outputDevice.clear();

    std::atomic<bool> reporting{true};
    std::atomic<int> reports{0};
    std::thread server([&] {
        while (reporting) {
            hardware.listener();
            ++reports;
        }
    });
    // Waits until the thread is well under way, so the reset below happens among reports and not
    // before the first.
    ASSERT_TRUE(waitUntil([&] { return reports > 100; }));
    controller.reset();
    const int atTheEnd = reports;
    ASSERT_TRUE(waitUntil([&] { return reports > atTheEnd + 100; })) << "reports go on after the controller";
    reporting = false;
    // Joined before the loop runs, so that no more work is posted and the stage is read with no
    // other thread reporting.
    server.join();
    loop.advance(0.1);
    EXPECT_EQ(stage.outputDevice, "") << "a report ran after the controller had gone";
}

// A capture card's frame thread asks whether its sound is picked while the
// studio shuts down and lets the engine go: a question asked after the wiring
// was replaced reaches no engine, and none is under way in the old one.
TEST_F(Microphones, ACardAsksWhetherItsSoundIsPickedWhileTheWiringGoes) {
    makeWired();
    auto card = std::make_shared<FakeSoundInput>("Card", "card");
    // The card is put into an engine slot directly, without a pick through the menu.
    engine.inputs[2] = card;
    ASSERT_TRUE(controller->videoInputPickedAsMic(*card));

    std::atomic<bool> asking{true};
    std::atomic<int> questions{0}, picked{0};
    std::thread frames([&] {
        while (asking) {
            // The answer counts as 0 or 1, so the sum is the number of times the card was found
            // picked.
            picked += controller->videoInputPickedAsMic(*card);
            ++questions;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return questions > 100; }));
    // Empty wiring takes the engine away while the thread is still asking.
    controller->setAudioWiring({});
    const int pickedAtTheEnd = picked, atTheEnd = questions;
    ASSERT_TRUE(waitUntil([&] { return questions > atTheEnd + 100; })) << "questions go on after the wiring";
    asking = false;
    frames.join();
    // Proves that the engine did answer before the change; without it the next check could pass
    // with no answers at all.
    EXPECT_GT(pickedAtTheEnd, 0);
    // One more is allowed: the thread may have had its yes before the change and added it just
    // after the count was read.
    EXPECT_LE(picked - pickedAtTheEnd, 1) << "the engine answered after the wiring let it go";
}

}  // namespace
}  // namespace hv::test
