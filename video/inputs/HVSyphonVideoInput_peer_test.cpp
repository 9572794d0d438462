// Shared-video inputs on the peers' PipeWire: an input arrives through the
// directory, takes the stream's size from its frames, and switched off and
// on again at once it waits for the old client's loop before the new one
// starts and receives frames again (as it does when switched on a moment
// later); when the program ends it leaves. A presentation program's stream
// arrives as a title source.
#include "video/inputs/HVSyphonVideoInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/SharedVideoPublisher.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {
namespace {

class HVSyphonVideoInputOnPipeWire : public test::InputsControllerTest {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_PIPEWIRE_RUNTIME_DIR");
        ::setenv("PIPEWIRE_RUNTIME_DIR", test::peerVariable("HV_TEST_PIPEWIRE_RUNTIME_DIR")->c_str(), 1);
        InputsControllerTest::SetUp();
        HVVideoInputController::Options options = isolatedOptions();
        directory = std::make_unique<avio::SharedVideoDirectory>();  // connects to the PipeWire named above
        options.sharedVideo = directory.get();
        startController(options);
    }
    // The input named `name` once the directory has made it.
    HVVideoInputRef arrived(const std::string& name) {
        HVVideoInputRef input;
        test::waitUntil([&] {
            DispatchQueue::drainMainQueue();
            for (const HVVideoInputRef& in : controller->videoInputs())
                if (in->name() == name) input = in;
            return input != nullptr;
        });
        return input;
    }

    std::unique_ptr<avio::SharedVideoDirectory> directory;
};

TEST_F(HVSyphonVideoInputOnPipeWire, OffAndOnAtOnceWaitsForTheOldLoopAndFramesComeAgain) {
    auto program = test::publishSharedVideo({.applicationName = "Loop Test", .width = 640, .height = 360});
    HVVideoInputRef input = arrived("Loop Test");
    ASSERT_TRUE(input) << "the stream did not become an input";
    auto* shared = dynamic_cast<HVSyphonVideoInput*>(input.get());
    ASSERT_TRUE(shared);
    ASSERT_TRUE(input->running());
    ASSERT_TRUE(test::waitUntil([&] { return input->currentResolutionHeight() == 360; })) << "no frame";

    // Off and on at once, then off for a moment: the program's stream runs on
    // without a consumer in between.
    const int pausesMs[] = {0, 0, 0, 500, 500};
    for (int round = 0; round < int(std::size(pausesMs)); ++round) {
        input->setRunning(false);
        EXPECT_FALSE(shared->runLoopRunning()) << "the old loop still runs";
        input->setCurrentResolutionHeight(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[round]));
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
}

// A presentation program's stream is a title source; another program's is not.
TEST_F(HVSyphonVideoInputOnPipeWire, APresentationProgramsStreamIsATitleSource) {
    test::SharedVideoPublishing presenting, colouring;
    presenting.applicationName = "ProPresenter 7";
    colouring.applicationName = "Colours";
    auto presenter = test::publishSharedVideo(presenting);
    auto other = test::publishSharedVideo(colouring);
    const HVVideoInputRef titles = arrived("ProPresenter 7"), colours = arrived("Colours");
    ASSERT_TRUE(titles && colours) << "the streams did not become inputs";
    EXPECT_EQ(titles->saveName(), "Syphon:ProPresenter 7 (ProPresenter 7)");
    EXPECT_TRUE(titles->isActuallyTitle());
    EXPECT_FALSE(colours->isActuallyTitle());
}

}  // namespace
}  // namespace hv
