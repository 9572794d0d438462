// NDI sources as inputs: the studio's helper client against the real NDI
// helper program on the stand-in runtime.
#include "video/inputs/HVNDIVideoInput.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ndi/NdiRuntime.h"
#include "tests/support/FakeNdiNetwork.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/NDIController.h"
#include "video/SettingsKeys.h"

namespace hv {
namespace {

using test::FakeNdiNetwork;

// The tests find inputs by these addresses, since the controller takes a source's address as its
// identifier.
constexpr const char* kCamera = "10.0.0.9:5961";
constexpr const char* kTitles = "10.0.0.9:5962";
constexpr const char* kGuest = "10.0.0.2:1";

// Takes the source by value, so the caller's stays silent. At 48000 samples a second, 480 samples
// make blocks of 10 ms, and the tests expect that block size on arrival.
Value withAudio(Value source, int channels) {
    source["audio"] = {{"rate", 48000}, {"channels", channels}, {"samples", 480}};
    return source;
}

// Five sources from which the tests expect four inputs: the last one, on this host, must not
// become one. The order matters, because tests remove sources by index: 0 is the camera and 1 the
// titles. Each call builds a fresh value, so a test may edit its copy freely.
Value studioNetwork() {
    return {{"sources",
             {withAudio(FakeNdiNetwork::source("STUDIO-PC (Camera One)", kCamera, "UYVY", 64, 36), 2),
              FakeNdiNetwork::source("STUDIO-PC (Titles)", kTitles, "BGRA", 64, 36, {255, 255, 255, 128}),
              withAudio(FakeNdiNetwork::source("MACBOOK (Skype - live Guest One)", kGuest), 1),
              FakeNdiNetwork::source("MACBOOK (Skype - Active Speaker)", "10.0.0.2:9"),
              FakeNdiNetwork::source("THIS-HOST (Halvo Vida)", "127.0.0.1:5961")}}};
}

// Starts the controller with the network already scripted, so the first sources the helper can
// report are those of studioNetwork().
class NDIInputs : public test::InputsControllerTest {
protected:
    void SetUp() override {
        network.install();
        InputsControllerTest::SetUp();
        network.setScript(studioNetwork());
        HVVideoInputController::Options options = isolatedOptions();
        options.ndiHelperProgram = HV_NDI_HELPER_PROGRAM;
        startController(options);
    }
    // Null when no input has this address or when it is of another class; the tests read null as
    // "the source has left".
    std::shared_ptr<HVNDIVideoInput> input(const std::string& url) {
        return std::dynamic_pointer_cast<HVNDIVideoInput>(controller->findInputWithIdentifier(url));
    }
    // Runs the main queue while waiting. The condition is evaluated once more at the end, so the
    // result is its state then and not whether time ran out.
    bool waitFor(const std::function<bool()>& done) {
        DispatchQueue::runMainQueueFor(test::kGenerousSeconds, done);
        return done();
    }
    // A frame of the helper reached the input (a surface of the source's size).
    bool hasFrame(const std::shared_ptr<HVNDIVideoInput>& in, std::uint32_t format) {
        // One hold covers both buffers, so they are read as a pair; a matching frame in either is
        // enough.
        std::lock_guard<std::recursive_mutex> hold(in->imageLock());
        for (const media::PixelBufferRef& b : {in->imageBuffer(), in->imageBuffer_b()})
            if (b && b->width() == 64 && b->pixelFormat() == format) return true;
        return false;
    }
    std::vector<std::string> menuNames() {
        std::vector<std::string> names;
        for (const HVVideoInputRef& in : controller->sortedVideoInputs()) names.push_back(in->name());
        return names;
    }

    // The lists the studio took that name `url`.
    int listsNaming(const std::string& url) {
        // Each message adds at most one, and only when it holds both the list marker and the
        // address.
        int n = 0;
        for (const std::string& line : log.messages())
            n += line.find("ndiList:") != std::string::npos && line.find(url) != std::string::npos;
        return n;
    }

    test::LogLines log;
    FakeNdiNetwork network;
};

TEST_F(NDIInputs, SourcesBecomeInputsWithTheirFramesAndSoundAndLeaveWithTheirSource) {
    ASSERT_TRUE(waitFor([&] { return controller->allNDIinputs().size() == 4; }));
    // Three names for four inputs: the active speaker is hidden and so missing from the menu,
    // though the guest count below still includes it. The guest appears under the bare name taken
    // from the brackets of its source name.
    EXPECT_EQ(menuNames(), (std::vector<std::string>{"Guest One", "STUDIO-PC (Camera One)", "STUDIO-PC (Titles)"}));
    EXPECT_EQ(controller->numSkypeNDIInputs(), 2);
    EXPECT_TRUE(controller->anNDISoureIsSkype());
    EXPECT_TRUE(input("10.0.0.2:9")->hidden());
    EXPECT_EQ(input(kGuest)->saveName(), "ITS_SKYPE_0");
    // False although the source carries sound: a guest's audio goes to the call-guest bus, not
    // through the input as a microphone.
    EXPECT_FALSE(input(kGuest)->providesAudio());
    EXPECT_TRUE(input(kCamera)->providesAudio());

    // Started at creation (in the switcher): frames arrive as surfaces, titles in BGRA.
    ASSERT_TRUE(waitFor([&] { return hasFrame(input(kCamera), media::fourCC("420v")); }));
    ASSERT_TRUE(waitFor([&] { return hasFrame(input(kTitles), media::fourCC("BGRA")); }));
    EXPECT_TRUE(input(kTitles)->isActuallyTitle());
    // The height comes with the helper's next list, which may follow the first frame.
    EXPECT_TRUE(waitFor([&] { return input(kCamera)->currentResolutionHeight() == 36; }));

    // The guest's sound reaches the call-guest bus unpicked; the camera's only once picked.
    auto blocks = [&](std::vector<test::InputsFakeViewController::AudioBlock>& list) {
        std::lock_guard<std::mutex> hold(vc.mutex);
        return list.size();
    };
    ASSERT_TRUE(waitFor([&] { return blocks(vc.guestAudio) > 3; }));
    // Checked only after four or more guest blocks have arrived, so the zero covers a stretch in
    // which sound was really flowing.
    EXPECT_EQ(blocks(vc.micAudio), 0u);
    // A raw pointer that does not keep the camera alive, hence the reset to null before the camera
    // leaves the network.
    vc.micInput = input(kCamera).get();
    ASSERT_TRUE(waitFor([&] { return blocks(vc.micAudio) > 3; }));
    {
        // Blocks may still be arriving, so the lists are read under the mutex that blocks() also
        // takes. The expected 480 frames and the 2 and 1 channels are those given to withAudio().
        std::lock_guard<std::mutex> hold(vc.mutex);
        EXPECT_EQ(vc.micAudio.front().input, input(kCamera).get());
        EXPECT_EQ(vc.micAudio.front().frames, 480u);
        EXPECT_EQ(vc.micAudio.front().channels, 2u);
        EXPECT_EQ(vc.guestAudio.front().channels, 1u);
    }
    vc.micInput = nullptr;

    // The camera leaves the network, then the registry.
    Value fewer = studioNetwork();
    fewer["sources"].erase(0);
    network.setScript(fewer);
    ASSERT_TRUE(waitFor([&] { return input(kCamera) == nullptr; }));
    EXPECT_EQ(menuNames(), (std::vector<std::string>{"Guest One", "STUDIO-PC (Titles)"}));
}

TEST_F(NDIInputs, AKilledHelperIsReplacedAfterASecondAndTheInputsStay) {
    // The null check comes first because hasFrame() dereferences the input, which does not exist
    // until the first list has been taken.
    ASSERT_TRUE(waitFor([&] { return input(kCamera) && hasFrame(input(kCamera), media::fourCC("420v")); }));
    // Holding the object also keeps its address from being reused, so the pointer comparisons
    // below prove that it is the same input.
    std::shared_ptr<HVNDIVideoInput> camera = input(kCamera);
    const pid_t first = controller->ndiController()->helperPid();
    ASSERT_GT(first, 0);
    // Counted before the kill, so a higher count later means that the camera was listed again.
    const int lists = listsNaming(kCamera);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] {
        const pid_t now = controller->ndiController()->helperPid();
        return now > 0 && now != first;
    }));
    EXPECT_TRUE(log.contains("HalvoVidaNDIHelper: XPC connection interupted."));
    // The new helper lists the camera again; the same input object stays,
    // and its frames resume without its being started again.
    ASSERT_TRUE(waitFor([&] { return listsNaming(kCamera) > lists; }));
    EXPECT_EQ(controller->allNDIinputs().size(), 4u);
    EXPECT_EQ(input(kCamera), camera);
    EXPECT_TRUE(camera->running());
    {
        // Frames from the first helper are dropped, so the wait below can only be met by a new
        // one. The hold ends with this block, leaving the lock free while waiting.
        std::lock_guard<std::recursive_mutex> hold(camera->imageLock());
        camera->clearImageBuffers();
    }
    EXPECT_TRUE(waitFor([&] { return hasFrame(camera, media::fourCC("420v")); }));

    // A source that went while no helper ran leaves once the new helper's grace has passed.
    const pid_t second = controller->ndiController()->helperPid();
    Value fewer = studioNetwork();
    fewer["sources"].erase(1);  // the titles
    // The script changes before the kill, so the next helper starts on a network that no longer
    // has the titles.
    network.setScript(fewer);
    ::kill(second, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return input(kTitles) == nullptr; }));
    EXPECT_EQ(input(kCamera), camera);
}

// Showing the active speaker takes both the setting and a count of three, and the count includes
// the active speaker itself: one guest gives 2, a second guest gives 3. The hidden state is
// checked right after each change of the setting, without running the queue.
TEST_F(NDIInputs, TheActiveSpeakerShowsOnlyOnRequestWithThreeGuests) {
    ASSERT_TRUE(waitFor([&] { return controller->allNDIinputs().size() == 4; }));
    UserDefaults::standard().setBool(kShowActiveSpeakerDefault, true);
    EXPECT_TRUE(input("10.0.0.2:9")->hidden());  // two guest feeds
    Value more = studioNetwork();
    more["sources"].push_back(FakeNdiNetwork::source("MACBOOK (Skype - live Guest Two)", "10.0.0.2:2"));
    network.setScript(more);
    ASSERT_TRUE(waitFor([&] { return controller->numSkypeNDIInputs() == 3; }));
    EXPECT_FALSE(input("10.0.0.2:9")->hidden());
    UserDefaults::standard().setBool(kShowActiveSpeakerDefault, false);
    EXPECT_TRUE(input("10.0.0.2:9")->hidden());
}

// A save name is either kept unchanged or replaced by one beginning with "NDI:". The reserved
// guest forms are kept only when the source is a guest, and only with a single digit: 9 passes, 10
// does not.
TEST(NDIInputSaveNames, OnlyTheHelpersOwnFormsAndCleanNamesAreTaken) {
    struct Case {
        const char* saveName;
        bool guest;
        bool kept;
    };
    const Case cases[] = {
        {"ITS_SKYPE_0", true, true},
        {"ITS_SKYPE_9", true, true},
        {"ACTIVE_SPEAKER", true, true},
        {"ITS_SKYPE_10", true, false},
        {"ITS_SKYPE_0", false, false},
        {"ACTIVE_SPEAKER", false, false},
        {"STUDIO-PC (Camera One)", false, true},
        {"Café (Caméra)", false, true},
        {"HVDeckLink:card", false, false},
        {"Syphon:App (Main)", false, false},
        {"DSLR:1234", false, false},
        {"Camera-SampleVideo", false, false},
        {"line\nbreak", false, false},
        {"bad \xff", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        const std::string result = HVNDIVideoInput::acceptedSaveName(c.saveName, c.guest, "HOST (Source)");
        if (c.kept) {
            EXPECT_EQ(result, c.saveName);
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(result.rfind("NDI:", 0), 0u) << c.saveName;
            // The empty name is replaced too, so equality shows that the replacement depends on
            // the source name and not on the rejected text or the guest flag.
            EXPECT_EQ(result, HVNDIVideoInput::acceptedSaveName("", false, "HOST (Source)"));  // stable
        }
    }
    // The longest name kept has 256 characters; one more and it is replaced.
    EXPECT_EQ(HVNDIVideoInput::acceptedSaveName(std::string(257, 'a'), false, "x").rfind("NDI:", 0), 0u);
    EXPECT_EQ(HVNDIVideoInput::acceptedSaveName(std::string(256, 'a'), false, "x"), std::string(256, 'a'));
    // Different source names must give different replacements, or two sources would share saved
    // settings.
    EXPECT_NE(HVNDIVideoInput::acceptedSaveName("", false, "A"), HVNDIVideoInput::acceptedSaveName("", false, "B"));
}

}  // namespace
}  // namespace hv
