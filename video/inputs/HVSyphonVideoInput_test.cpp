// Inputs of other programs' shared video, as the registry makes them from the
// sharing directory's records: names, saveNames, refusals and title sources;
// the first pick waits for a scene's remembered stream while the directory
// lists none yet.
#include "video/inputs/HVSyphonVideoInput.h"

#include <gtest/gtest.h>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/avio/SharedVideo.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {
namespace {

Value server(const std::string& app, const std::string& serial) {
    return {{avio::kSharedVideoAppNameKey, app}, {avio::kSharedVideoNameKey, app}, {avio::kSharedVideoUUIDKey, serial}};
}

class HVSyphonVideoInputTest : public test::InputsControllerTest {
protected:
    void SetUp() override {
        InputsControllerTest::SetUp();
        HVVideoInputController::Options options = isolatedOptions();
        options.watchSharedVideo = false;
        startController(options);
    }
};

TEST_F(HVSyphonVideoInputTest, StreamsBecomeInputsNamedByTheirProgramExceptTheRefusedOne) {
    struct Case {
        Value server;
        const char* name;      // "" when refused
        const char* saveName;
        bool titles;
    };
    const Case cases[] = {
        {server("Colours", "40"), "Colours", "Syphon:Colours (Colours)", false},
        {server("Colours", "41"), "Colours 2", "Syphon:Colours (Colours 2)", false},
        {server("Spexia", "42"), "", "", false},
        {server("ProPresenter 7", "43"), "ProPresenter 7", "Syphon:ProPresenter 7 (ProPresenter 7)", true},
        {server("ProPresenter", "44"), "ProPresenter", "Syphon:ProPresenter (ProPresenter)", true},
        {server("Presenter ProPresenter", "45"), "Presenter ProPresenter",
         "Syphon:Presenter ProPresenter (Presenter ProPresenter)", false},
    };
    for (const Case& c : cases) {
        const std::string serial = c.server[avio::kSharedVideoUUIDKey];
        controller->syphonServerConnected(c.server);
        HVVideoInputRef input = controller->findInputWithIdentifier(serial);
        if (!*c.name) {
            EXPECT_FALSE(input) << serial;
            continue;
        }
        ASSERT_TRUE(input) << serial;
        EXPECT_NE(dynamic_cast<HVSyphonVideoInput*>(input.get()), nullptr);
        EXPECT_EQ(input->name(), c.name);
        EXPECT_EQ(input->saveName(), c.saveName);
        EXPECT_EQ(input->isActuallyTitle(), c.titles) << c.name;
        EXPECT_FALSE(input->providesAudio());
    }
    // The same stream again adds nothing; its departure removes only it.
    controller->syphonServerConnected(server("Colours", "40"));
    EXPECT_EQ(controller->videoInputs().size(), 5u);
    controller->syphonServerDisconnected(server("Colours", "41"));
    EXPECT_FALSE(controller->findInputWithIdentifier("41"));
    EXPECT_TRUE(controller->findInputWithIdentifier("40"));
    EXPECT_EQ(controller->videoInputs().size(), 4u);
}

// A scene remembers another program's stream. At start the directory lists
// nothing yet (it fills a moment later): the first pick puts no other camera
// on air meanwhile. The stream arriving within the second goes on air; when
// it has not come, the studio is told to pick again and the camera is taken.
class SharedVideoAtStart : public test::InputsControllerTest {
protected:
    void SetUp() override {
        InputsControllerTest::SetUp();
        // A directory on a PipeWire that does not answer: it lists no stream.
        ::setenv("PIPEWIRE_RUNTIME_DIR", noPipeWire.path().c_str(), 1);
        directory = std::make_unique<avio::SharedVideoDirectory>();
        avio::CaptureTestDeviceConfiguration config;
        config.identity.uniqueID = "test:fallback";
        config.identity.localizedName = "Fallback Camera";
        config.modes = {{media::fourCC("yuvs"), 320, 180, 30}};
        discovery->registerTestDevice(avio::CaptureTestDevice::create(config));
        scenes.currentScene[kLastCamerasSetting] = Value::array({"Syphon:Slides (Slides)"});
        HVVideoInputController::Options options = isolatedOptions();
        options.sharedVideo = directory.get();
        startController(options);
    }
    std::vector<std::string> onAir() { return controller->currentInputList(false); }

    test::TempDir noPipeWire;
    std::unique_ptr<avio::SharedVideoDirectory> directory;
};

TEST_F(SharedVideoAtStart, TheRememberedStreamIsAwaitedASecondInsteadOfTheOtherCamera) {
    for (const bool arrives : {true, false}) {
        SCOPED_TRACE(arrives ? "the stream arrives" : "the stream never comes");
        controller->removeAllCams();
        int told = 0;
        NotificationObservation observation(
            NotificationCenter::defaultCenter(),
            NotificationCenter::defaultCenter().addObserver(kHVInputDevicesChangedNotification, nullptr,
                                                            [&](const Notification& n) { told += !n.object; }));
        controller->pickCamAfterDelay();
        EXPECT_EQ(onAir(), std::vector<std::string>{}) << "the other camera went on air first";
        EXPECT_EQ(controller->syphonDeviceWeWereHopingFor(), "Syphon:Slides (Slides)");
        // A pick while it is awaited (the studio's, on the change) takes no other camera either.
        controller->pickCam();
        EXPECT_EQ(onAir(), std::vector<std::string>{});
        if (arrives) {
            controller->syphonServerConnected(server("Slides", "77"));
            EXPECT_EQ(onAir(), std::vector<std::string>{"Syphon:Slides (Slides)"});
            EXPECT_EQ(controller->syphonDeviceWeWereHopingFor(), "");
            controller->syphonServerDisconnected(server("Slides", "77"));
            continue;
        }
        told = 0;
        DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return told > 0; });
        EXPECT_EQ(told, 1) << "the studio is told to pick again once the wait is over";
        EXPECT_EQ(controller->syphonDeviceWeWereHopingFor(), "");
        controller->pickCam();
        EXPECT_EQ(onAir(), std::vector<std::string>{"test:fallback"});
    }
}

}  // namespace
}  // namespace hv
