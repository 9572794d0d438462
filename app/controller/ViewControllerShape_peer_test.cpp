// The square output end to end: the Aspect menu's square item with a 720-pixel
// output height reaches the real engine, and a record-only run leaves a movie
// whose picture ffprobe reads as 720 x 720.
#include <gtest/gtest.h>

#include "app/controller/EngineCapture.h"
#include "tests/support/WindowlessEngineCapture.h"
#include "app/controller/ViewController.h"
#include "tests/support/AppFakeServices.h"
#include "tests/support/E2ERecordingStudio.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/Wait.h"
#include "tests/support/LiveFakes.h"

namespace hv {
namespace {

TEST(ViewControllerShapeEndToEnd, TheSquareAspectAt720RecordsA720By720Movie) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    test::E2ERecordingStudio studio;
    ASSERT_EQ(studio.startWithRecorder(*test::peerVariable("HV_TEST_PULSE_SERVER"),
                                       *test::peerVariable("HV_TEST_PULSE_SINK"), false),
              "");

    EngineCapture::Objects objects;
    objects.engine = studio.engine.get();
    objects.defaults = studio.defaults.get();
    test::WindowlessEngineCapture capture(objects);
    test::AppFakeServices services(*studio.defaults);
    test::AppFakeView view;
    test::ManualRunLoop loop;
    NotificationCenter center;
    ViewController::Environment env;
    env.defaults = studio.defaults.get();
    env.services = &services;
    env.view = &view;
    env.runLoop = &loop;
    env.center = &center;
    env.capture = &capture;
    test::RecordingLiveServices liveDouble;
    test::RecordingSessionServices sessionDouble;
    env.live = &liveDouble;
    env.session = &sessionDouble;
    ViewController vc(env);

    vc.sizePicked(720);
    vc.aspectPicked(3);  // square
    EXPECT_FLOAT_EQ(studio.engine->aspectValue(), 1.0f);
    EXPECT_EQ(studio.defaults->integerForKey("STREAM_HEIGHT"), 720);
    EXPECT_EQ(vc.shapeMenus().aspect, std::vector<int>{3});

    // Live for 3 s of sound, and on a slow machine until a second of picture
    // was encoded: the first frames may come seconds late while the software
    // renderer compiles its shaders, and a recording without a picture holds
    // nothing to measure.
    const auto aSecondOfPicture = [] {
        EXPECT_TRUE(test::waitUntil([] { return RTMPEngine::lastVideoTime() >= 1'000'000; }))
            << "the engine encoded less than a second of picture";
    };
    ASSERT_EQ(studio.goLiveFor("nowhere", "nowhere", std::nullopt, 3.0, aSecondOfPicture), "");
    std::filesystem::path movie;
    for (const auto& name : studio.recordingsFolderEntries())
        if (name.ends_with(".mov")) movie = studio.recordings / name;
    ASSERT_FALSE(movie.empty()) << "a finished movie";
    const Value probe = test::probeMedia(movie);
    const Value* video = test::probeStreamOfType(probe, "video");
    ASSERT_TRUE(video) << probe.dump();
    EXPECT_EQ(test::probeNumber((*video)["width"]), 720);
    EXPECT_EQ(test::probeNumber((*video)["height"]), 720);
}

}  // namespace
}  // namespace hv
