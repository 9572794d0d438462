// The microphone concern on the peers' PulseAudio: the server's sources in the
// menu, a remembered source that goes away and comes back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/audio/AudioController.h"
#include "platform/audio/AudioDevices.h"
#include "tests/support/AppAudioFakes.h"
#include "tests/support/AudioRecordingDelegate.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// A null source of the test's own, named and described, unloaded when it goes.
class TestSource {
public:
    // The name is kept because the other tests and menus know the source by it: unload looks the
    // source up under it, and the test compares it with the UIDs in the menu.
    TestSource(const std::string& name, const std::string& description) : name(name) {
        module = audio::AudioSystem::shared().loadModule(
            "module-null-source", "source_name=" + name + " rate=48000 channels=2 description='" + description + "'");
    }
    ~TestSource() { unload(); }
    // Drops the module, then polls every 10 ms, for up to 300 rounds or about 3 seconds, until the
    // server no longer lists the source. Without the wait, a refresh straight after could still
    // see it. Resetting the module index keeps the destructor from unloading the same module
    // twice.
    void unload() {
        if (module) audio::AudioSystem::shared().unloadModule(*module);
        module.reset();
        for (int i = 0; i < 300 && audio::AudioSystem::shared().inputDeviceForUID(name); ++i)
            std::this_thread::sleep_for(10ms);
    }
    std::string name;
    std::optional<std::uint32_t> module;
};

class MicrophonesOnTheServer : public AppAudioFixture {
protected:
    // Call this after the peer check, since the peer variable is dereferenced unchecked.
    // PULSE_SERVER is set first so that the PulseAudio client connects to the test's server. The
    // controller has to exist before the AudioController that takes a pointer to it, and the
    // wiring is copied so that hardware and engine change while the other entries stay.
    void wireRealDevices() {
        setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        makeWired();
        engineAudio = std::make_unique<AudioController>(controller.get(), defaults.get());
        calls = std::make_unique<AudioControllerCalls>(*engineAudio);
        auto wiring = controller->audioWiring();
        wiring.hardware = &serverHardware;
        wiring.engine = calls.get();
        controller->setAudioWiring(wiring);
    }
    // Runs before the base fixture's members go, so the audio stops while the controller it points
    // to still exists. A test that ended before wiring leaves the pointer null.
    ~MicrophonesOnTheServer() override {
        if (engineAudio) engineAudio->stopAudio();
        engineAudio.reset();
    }
    std::vector<std::string> deviceItems(const AudioMenu& menu) {
        std::vector<std::string> uids;
        for (const auto& item : menu)
            if (item.action == kMicPickedAction) uids.push_back(item.represented);
        return uids;
    }
    static bool contains(const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    }

    ServerAudioHardware serverHardware;
    std::unique_ptr<AudioController> engineAudio;
    std::unique_ptr<AudioControllerCalls> calls;
};

TEST_F(MicrophonesOnTheServer, SourcesAreOfferedAndARemovedOneFallsBackAndReturns) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SOURCE");
    wireRealDevices();
    // The process id keeps the source names apart when several runs share one server.
    const std::string tag = std::to_string(getpid());
    TestSource desk("hv_desk_" + tag, "Desk Mic " + tag);
    auto headset = std::make_unique<TestSource>("hv_headset_" + tag, "Headset Mic " + tag);
    ASSERT_TRUE(desk.module && headset->module);
    // Remembered before the first refresh, which is the one that picks it.
    defaults->setString("last_mic", headset->name);

    controller->refreshAudioDevices();
    const auto offered = deviceItems(controller->micMenu());
    for (const std::string& uid : {*peerVariable("HV_TEST_PULSE_SOURCE"), desk.name, headset->name})
        EXPECT_TRUE(contains(offered, uid)) << uid;
    EXPECT_FALSE(contains(offered, *peerVariable("HV_TEST_PULSE_SINK") + ".monitor"));  // a tap, not a microphone
    EXPECT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>(headset->name));
    // Stays false when no item is ticked, so a missing tick fails as a wrong one does.
    bool marked = false;
    for (const auto& item : controller->micMenu())
        if (item.ticked()) marked = item.represented == headset->name && item.title == "Headset Mic " + tag;
    EXPECT_TRUE(marked);
    EXPECT_TRUE(live.notifications.empty());

    headset->unload();
    controller->refreshAudioDevices();
    ASSERT_TRUE(controller->selectedAudioDeviceID());
    // Which source takes over depends on what else the server has, so the test checks just that it
    // is another one.
    const std::string fallback = *controller->selectedAudioDeviceID();
    EXPECT_NE(fallback, headset->name);
    EXPECT_FALSE(contains(deviceItems(controller->micMenu()), headset->name));
    // The fallback leaves the remembered choice alone, and that lets the headset win again later.
    EXPECT_EQ(defaults->stringForKey("last_mic"), headset->name);
    ASSERT_EQ(live.notifications.size(), 1u);
    // rfind from position 0 tests for a prefix; the device name after it varies with the server.
    EXPECT_EQ(live.notifications[0].rfind("Audio Input Changed: Primary input device changed to ", 0), 0u)
        << live.notifications[0];

    // The same name gives the same UID, which is what the remembered choice matches.
    headset = std::make_unique<TestSource>("hv_headset_" + tag, "Headset Mic " + tag);
    controller->refreshAudioDevices();
    EXPECT_EQ(controller->selectedAudioDeviceID(), std::optional<std::string>(headset->name));
    ASSERT_EQ(live.notifications.size(), 2u);
    EXPECT_EQ(live.notifications[1], "Audio Input Changed: Primary input device changed to Headset Mic " + tag);
}

}  // namespace
}  // namespace hv::test
