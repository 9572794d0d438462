// A shared-video input on the peers' PipeWire: it arrives through the
// directory, takes the stream's size from its frames, and switched off and
// on again at once it waits for the old client's loop before the new one
// starts and receives frames again; when the program ends it leaves.
#include "video/inputs/HVSyphonVideoInput.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/CompositorFakeSceneController.h"
#include "tests/support/InputsFakeViewController.h"
#include "tests/support/SharedVideoPublisher.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {
namespace {

TEST(HVSyphonVideoInputOnPipeWire, OffAndOnAtOnceWaitsForTheOldLoopAndFramesComeAgain) {
    HV_REQUIRE_PEER("HV_TEST_PIPEWIRE_RUNTIME_DIR");
    ::setenv("PIPEWIRE_RUNTIME_DIR", test::peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR")->c_str(), 1);
    test::inputsIsolateDefaults();
    test::TempDir devDir, sysDir;
    avio::CaptureDeviceDiscovery discovery(devDir.path().string(), sysDir.path().string());
    test::InputsFakeViewController vc;
    test::CompositorFakeSceneController scenes;
    avio::SharedVideoDirectory directory;
    HVVideoInputController::Options options;
    options.discovery = &discovery;
    options.monitorDevices = false;
    options.pickAfterDelay = false;
    options.sharedVideo = &directory;
    auto controller = std::make_unique<HVVideoInputController>(options);

    auto program = test::publishSharedVideo({.applicationName = "Loop Test", .width = 640, .height = 360});
    HVVideoInputRef input;
    ASSERT_TRUE(test::waitUntil([&] {
        DispatchQueue::drainMainQueue();
        for (const HVVideoInputRef& in : controller->videoInputs())
            if (in->name() == "Loop Test") input = in;
        return input != nullptr;
    })) << "the stream did not become an input";
    auto* shared = dynamic_cast<HVSyphonVideoInput*>(input.get());
    ASSERT_TRUE(shared);
    ASSERT_TRUE(input->running());
    ASSERT_TRUE(test::waitUntil([&] { return input->currentResolutionHeight() == 360; })) << "no frame";

    for (int round = 0; round < 3; ++round) {
        input->setRunning(false);
        EXPECT_FALSE(shared->runLoopRunning()) << "the old loop still runs";
        input->setCurrentResolutionHeight(0);
        input->setRunning(true);
        EXPECT_TRUE(shared->runLoopRunning());
        EXPECT_TRUE(test::waitUntil([&] { return input->currentResolutionHeight() == 360; }))
            << "no frame after switching on again, round " << round;
    }

    program->kill(SIGTERM);
    EXPECT_TRUE(test::waitUntil([&] {
        DispatchQueue::drainMainQueue();
        return controller->videoInputs().empty();
    })) << "the input stayed after its program ended";
    input.reset();
    controller.reset();
    DispatchQueue::drainMainQueue();
}

}  // namespace
}  // namespace hv
