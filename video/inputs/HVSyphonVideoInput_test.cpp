// Inputs of other programs' shared video, as the registry makes them from the
// sharing directory's records: names, saveNames, refusals and title sources.
#include "video/inputs/HVSyphonVideoInput.h"

#include <gtest/gtest.h>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/TestEnv.h"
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

}  // namespace
}  // namespace hv
