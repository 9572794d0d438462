// Photo cameras end to end inside the process: a private browser lists the
// scripted cameras of HV_TEST_DSLR_CAMERA, the real halvovida-dslr runs their
// live view, and the inputs get its pictures. Also the reply and status
// decisions as tables.
#include "video/inputs/HVDSLRController.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "platform/imagecapture/ScriptedPhotoCameras.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/inputs/HVGPhotoInput.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {
namespace {

using Step = HVDSLRController::StartStep;
using Action = HVDSLRController::StatusAction;

// Both decisions are static functions of their arguments, so the tables need no browser, service
// or delegate. The streamed values name the failing row, since every row shares the same
// expectations.
TEST(HVDSLRControllerRules, AStartReplyEndsRetriesOrGivesUpAtTheSecondFailure) {
    struct Case {
        int32_t result, failuresBefore;
        Step step;
        int32_t failuresAfter;
    };
    // Replies of 0 and −111 leave the failure count as it was, so 0 after one failure still gives
    // 1. Anything else adds one, even a positive result: 1 after one failure gives 2 and GiveUp,
    // just as −7 does.
    const Case cases[] = {
        {0, 0, Step::Running, 0},   {0, 1, Step::Running, 1},  {-7, 0, Step::TryAgain, 1},
        {-7, 1, Step::GiveUp, 2},   {-111, 0, Step::End, 0},   {-111, 1, Step::End, 1},
        {-52, 0, Step::TryAgain, 1}, {1, 1, Step::GiveUp, 2},
    };
    for (const Case& c : cases) {
        const auto decision = HVDSLRController::afterStartReply(c.result, c.failuresBefore);
        EXPECT_EQ(decision.step, c.step) << c.result << " after " << c.failuresBefore;
        EXPECT_EQ(decision.failures, c.failuresAfter) << c.result << " after " << c.failuresBefore;
    }
    // The sign alone does not decide: −2 restarts a camera while −1 is ignored. −111 is ignored
    // here too, although as a start reply it ends the attempts.
    const std::pair<int32_t, Action> states[] = {{-999, Action::RestartAllAfterOneSecond},
                                                 {-7, Action::RestartCameraAfterTwoSeconds},
                                                 {-2, Action::RestartCameraAfterTwoSeconds},
                                                 {-1, Action::Ignore},
                                                 {0, Action::Ignore},
                                                 {-111, Action::Ignore}};
    for (const auto& [state, action] : states) EXPECT_EQ(HVDSLRController::actionForState(state), action) << state;
}

// Runs a real inputs controller against a private browser and a script file. A test writes the
// script, calls start(), then pumps the main queue until the log or an input shows the expected
// result. The controller belongs to the base class and holds the address of this class's browser,
// which fixes the order of teardown.
class HVDSLRControllerTest : public test::InputsControllerTest {
protected:
    void SetUp() override {
        InputsControllerTest::SetUp();
        ::setenv(imagecapture::kScriptedCamerasVariable, scriptFile().c_str(), 1);
    }
    void TearDown() override {
        // The controller must go before the fixture's members do: derived members are destroyed
        // before the base's, so a controller left to the base would outlive the browser it points
        // to.
        controller.reset();
        // The inputs' watchdog timers go on the main queue, as in the studio.
        DispatchQueue::runMainQueueFor(0.5);
        ::unsetenv(imagecapture::kScriptedCamerasVariable);
        ::unsetenv(imagecapture::kSimulatedPtpTransportVariable);
    }
    std::string scriptFile() { return (folder.path() / "cameras.json").string(); }
    // Replaces the script at once (the browser and the service never read half of it).
    void script(const Value& cameras) {
        const std::string next = scriptFile() + ".next";
        // The temporary stream is closed at the end of this statement, so the text is complete on
        // disk before the rename. Both names lie in the same folder, which lets the rename replace
        // the old script in one step.
        std::ofstream(next) << Value{{"cameras", cameras}}.dump();
        std::filesystem::rename(next, scriptFile());
    }
    // The defaults are tied to the checks below: showsColour() wants a width of 160,
    // showsScriptedColour() the colour 200, 30, 40, and startedLine() the text 160x120. `extra` is
    // merged last, so it can add keys such as startResults or replace a default.
    static Value camera(const std::string& name, uint16_t vendor, const Value& extra = Value::object()) {
        Value entry = {{"name", name},   {"vendor", vendor}, {"product", 0x3294}, {"serial", name},
                       {"bus", 2},       {"ports", {1}},     {"colour", {200, 30, 40}},
                       {"width", 160},   {"height", 120}};
        entry.update(extra);
        return entry;
    }
    // The other input sources are switched off so that the list holds just the scripted cameras; a
    // test that counts inputs depends on it. Write the script and any environment variable before
    // calling this.
    void start() {
        HVVideoInputController::Options options = isolatedOptions();
        options.watchSharedVideo = false;
        options.watchDeckLink = false;
        options.ndiSources = false;
        options.photoCameraBrowser = &browser;
        options.dslrServiceProgram = HV_DSLR_SERVICE_PROGRAM;
        startController(options);
    }
    // Gives null while no input has the name, and also if the one found is not a photo input, so
    // wait for a result before using it. The returned pointer shares ownership: a test can still
    // question an input that has left the list.
    std::shared_ptr<HVGPhotoInput> input(const std::string& name) {
        for (const HVVideoInputRef& in : controller->videoInputs())
            if (in->name() == name) return std::dynamic_pointer_cast<HVGPhotoInput>(in);
        return nullptr;
    }
    // Pumps the main queue (restarts run there) until `done` or the deadline.
    static bool pumpUntil(const std::function<bool()>& done, double seconds = test::kGenerousSeconds) {
        DispatchQueue::runMainQueueFor(seconds, done);
        // `done` is asked once more after pumping, so it must bear repeated calls. With a
        // condition that is always false the function is a plain wait of `seconds`, used to show
        // that nothing further happens.
        return done();
    }
    // Seconds from the first line beginning with `from` to the first after it beginning with `to`, or -1.
    double secondsBetween(const std::string& from, const std::string& to) {
        // −1 means that `from` has not been seen. The search covers the whole log and ignores
        // `mark`; a `to` line that comes before the first `from` line is passed over.
        double start = -1;
        for (const auto& [at, line] : log.timedMessages()) {
            if (start < 0 && line.rfind(from, 0) == 0) {
                start = at;
            } else if (start >= 0 && line.rfind(to, 0) == 0) {
                // Times start again at midnight: from 86399.5 to 1.5 gives 1.5 + 86400 − 86399.5 =
                // 2 seconds.
                return at >= start ? at - start : at + 86400 - start;  // past midnight
            }
        }
        return -1;
    }
    // Lines beginning with `prefix` since `mark`.
    long count(const std::string& prefix) {
        const std::vector<std::string> lines = log.messages();
        // The clamp keeps the start within the list if it is shorter than `mark`.
        return std::count_if(lines.begin() + long(std::min(mark, lines.size())), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // The input's latest picture shows the scripted colour (JPEG: near it).
    static bool showsScriptedColour(HVGPhotoInput& in) { return showsColour(in, {200, 30, 40}); }
    static bool showsColour(HVGPhotoInput& in, std::array<int, 3> rgb) {
        media::PixelBufferRef frame = in.imageBuffer_b() ? in.imageBuffer_b() : in.imageBuffer();
        // The lock comes last, so the early return never leaves a locked buffer behind; past this
        // line the unlock below must be reached.
        if (!frame || frame->width() != 160 || frame->lockBaseAddress() != 0) return false;
        // Row 60, column 80 is the middle of a 160x120 picture, at 60 rows plus 320 bytes. Rows
        // are stepped by bytesPerRow because they may be padded. Blue comes first in a pixel,
        // hence p[2] for red; a scripted red of 200 passes from 189 to 211.
        const uint8_t* p = frame->baseAddress() + size_t(60) * frame->bytesPerRow() + 80 * 4;
        const bool near = std::abs(p[2] - rgb[0]) < 12 && std::abs(p[1] - rgb[1]) < 12 && std::abs(p[0] - rgb[2]) < 12;
        frame->unlockBaseAddress();
        return near;
    }
    // A JPEG of one colour, as a camera's live view sends it.
    void writeJpeg(const std::string& file, int width, int height, std::array<uint8_t, 3> rgb) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgb.begin(), rgb.end());
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // With a null buffer and size 0 TurboJPEG allocates the output itself, which is why tjFree
        // releases it. No chroma subsampling and quality 95 keep the flat colour within the
        // tolerance of showsColour().
        ASSERT_EQ(tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), long(size));
        tjFree(jpeg);
        tjDestroy(encoder);
    }
    // Looks the camera up on each call, so it may only be used while "Red" is listed.
    std::string startedLine() { return "HVDSLRController " + input("Red")->combinedUUID() + " 160x120"; }

    test::TempDir folder;
    test::LogLines log;
    size_t mark = 0;
    imagecapture::PhotoCameraBrowser browser;
};

TEST_F(HVDSLRControllerTest, ACameraIsListedShowsItsLiveViewAndIsStartedOnce) {
    script(Value::array({camera("Red", 0x04a9), camera("Phone", imagecapture::kPlatformVendorID)}));
    start();
    ASSERT_TRUE(pumpUntil([&] { return input("Red") != nullptr; })) << "the camera was not listed";
    auto red = input("Red");
    EXPECT_EQ(red->saveName(), "DSLR:" + red->combinedUUID());
    EXPECT_EQ(red->camInfoString(), "Direct USB Connection");
    ASSERT_TRUE(red->running()) << "the only input is not on the program";
    ASSERT_TRUE(pumpUntil([&] { return showsScriptedColour(*red); })) << "no live view";
    EXPECT_TRUE(pumpUntil([&] { return count("HVDSLRController Started on try number 1") == 1; }));
    // A start answered 0 is not sent again (it used to be, every 2 s).
    pumpUntil([] { return false; }, 10);
    // The ten seconds pumped above have room for about five retries at 2 s, so a count of 1 shows
    // that none was sent.
    EXPECT_EQ(count("HVDSLRController doStartCamID: "), 1);
    EXPECT_EQ(count(startedLine()), 1) << "the first picture's size is logged once per start";
    EXPECT_EQ(count("HVVideoInputController addCamera: Phone"), 0) << "a platform-vendor device became an input";
    EXPECT_EQ(controller->videoInputs().size(), 1u);
}

// The service finds the camera among the camera port module's ports and runs
// its live view as PTP transactions on that port; the simulated PTP camera
// behind the module sends green pictures where the script's own would be red.
TEST_F(HVDSLRControllerTest, TheLiveViewComesThroughTheCameraPortModule) {
    const std::string live = (folder.path() / "live.jpg").string();
    const std::string transport = (folder.path() / "transport.json").string();
    writeJpeg(live, 160, 120, {30, 190, 60});
    std::ofstream(transport) << Value{{"liveView", {{"jpeg", live}}}}.dump();
    ::setenv(imagecapture::kSimulatedPtpTransportVariable, transport.c_str(), 1);
    script(Value::array({camera("Red", 0x04a9)}));
    start();
    ASSERT_TRUE(pumpUntil([&] { return input("Red") != nullptr && input("Red")->running(); }));
    auto red = input("Red");
    ASSERT_TRUE(pumpUntil([&] { return showsColour(*red, {30, 190, 60}); })) << "no live view through the module";
    EXPECT_TRUE(pumpUntil([&] { return count("HVDSLRController Started on try number 1") == 1; }));
    // Proves where the pictures came from: the module's red value of 30 is 170 away from the
    // script's 200.
    EXPECT_FALSE(showsScriptedColour(*red));

    // The camera stops answering: the service reports an I/O failure and the
    // studio starts the camera again.
    std::ofstream(transport) << Value{{"liveView", {{"jpeg", live}}}, {"silent", {0x9203}}}.dump();
    EXPECT_TRUE(pumpUntil([&] { return count("DSLR statusChanged camID: " + red->combinedUUID()) >= 1; }, 60))
        << "no status after the camera went silent";
}

TEST_F(HVDSLRControllerTest, AnUnpluggedCameraLeavesAndIsStoppedAtTheService) {
    script(Value::array({camera("Red", 0x04a9)}));
    start();
    ASSERT_TRUE(pumpUntil([&] { return input("Red") != nullptr && input("Red")->running(); }));
    // Held here because the list drops the input once the camera is gone, and running() is asked
    // after that.
    auto red = input("Red");
    script(Value::array());
    ASSERT_TRUE(pumpUntil([&] { return input("Red") == nullptr; })) << "the unplugged camera stayed";
    EXPECT_TRUE(pumpUntil([&] { return !red->running(); }));
    EXPECT_TRUE(pumpUntil([&] { return count("HVDSLRController stop: stopped 0") == 1; }));
}

TEST_F(HVDSLRControllerTest, StartRepliesDecideWhetherTheStartIsSentAgain) {
    struct Case {
        Value startResults;  // null: a camera the service does not know (it answers −111)
        long starts;         // starts sent
        bool stopped;        // stopped at the service after giving up
        const char* last;    // the log line that ends the attempts
    };
    const Case cases[] = {
        {{-7, 0}, 2, false, "HVDSLRController Started on try number 2"},
        {{-7, -7}, 2, true, "HVDSLRController doStartCamID giving up after 3 failures"},
        {nullptr, 1, false, "HVDSLRController start: no camera with identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startResults.dump());
        // The log runs on through all cases, so counting starts afresh here, before start() can
        // write a line.
        mark = log.messages().size();
        imagecapture::PhotoCameraDevice unknown;
        unknown.name = "Red";
        unknown.serialNumber = "known to the browser only";
        // The script is empty, so the service finds no camera, while the browser is handed one
        // directly. The reply is −111, which ends the attempts after a single start.
        if (c.startResults.is_null()) {
            script(Value::array());
            browser.registerTestCamera(unknown);
        } else {
            script(Value::array({camera("Red", 0x04a9, {{"startResults", c.startResults}})}));
        }
        start();
        ASSERT_TRUE(pumpUntil([&] { return input("Red") != nullptr; }));
        ASSERT_TRUE(pumpUntil([&] { return count(c.last) == 1; })) << c.last;
        pumpUntil([] { return false; }, 5);  // no further start comes
        EXPECT_EQ(count("HVDSLRController doStartCamID: "), c.starts);
        EXPECT_EQ(count("HVDSLRController stop: stopped 0"), c.stopped ? 1 : 0);
        // Each case gets a new controller, and with it empty failure counts. It goes before the
        // camera is unregistered, so no live controller sees that removal.
        controller.reset();
        browser.unregisterTestCamera(unknown);
    }
}

TEST_F(HVDSLRControllerTest, AFailedLiveViewRestartsTheCameraAndAKilledServiceIsStartedAgain) {
    script(Value::array({camera("Red", 0x04a9, {{"failAfterFrames", 10}, {"failCode", -7}})}));
    start();
    ASSERT_TRUE(pumpUntil([&] { return input("Red") != nullptr; }));
    auto red = input("Red");
    ASSERT_TRUE(pumpUntil([&] { return count("DSLR statusChanged camID: " + red->combinedUUID()) == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return count("restartCam") == 1 && count(startedLine()) == 2; }))
        << "−7 did not restart the camera";
    EXPECT_GE(secondsBetween("DSLR statusChanged camID: " + red->combinedUUID(), "restartCam"), 1.95)
        << "the camera was started again before its two seconds";

    const pid_t service = controller->dslrController()->servicePid();
    // servicePid() gives −1 without a service, and kill() with −1 would signal every process the
    // user may signal, so the test must stop here in that case.
    ASSERT_GT(service, 0);
    ::kill(service, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return count("DSLR statusChanged camID: N/A XPC Process Error -999") == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return count(startedLine()) == 3; })) << "the running camera was not restarted";
    EXPECT_EQ(count("restartDSLRCameras"), 1);
    // The earlier restartCam line, caused by −7, precedes the −999 line and is therefore skipped.
    // The bound leaves 0.05 s of slack under the one second.
    EXPECT_GE(secondsBetween("DSLR statusChanged camID: N/A XPC Process Error -999", "restartCam"), 0.95)
        << "the cameras were started again before their second";
    EXPECT_NE(controller->dslrController()->servicePid(), service);
    // Both buffers are emptied because showsColour() takes either one, and a picture from the
    // killed service would pass the check.
    red->setImageBuffer(nullptr);
    red->setImageBuffer_b(nullptr);
    EXPECT_TRUE(pumpUntil([&] { return showsScriptedColour(*red); })) << "no pictures from the new service";
}

}  // namespace
}  // namespace hv
