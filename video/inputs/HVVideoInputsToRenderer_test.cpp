// Two cameras deliver from their own capture threads into the input
// controller while the render loop composes the program with HVRenderer: the
// program shows both side by side, and every frame the promotion after a
// render made current is drawn by the next render (or a newer one is).
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/Dispatch.h"
#include "video/compositor/HVRenderer.h"
#include "video/inputs/HVAVCVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/InputsControllerTest.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

using avio::CaptureTestDevice;

constexpr int kW = 640;
constexpr int kH = 360;
constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 360;

// The frame number a camera's picture shows in tile `k` of two side by side:
// each tile is 320 × 180 at y = 90, the picture drawn at half size, its top
// 16 rows carrying the number in 16-pixel blocks (8 pixels here), most
// significant bit first.
std::optional<uint32_t> tileFrameNumber(const test::CompositorPixels& px, int k) {
    const int bits = CaptureTestDevice::counterBits(kCameraWidth);
    uint32_t number = 0;
    for (int i = 0; i < bits; ++i) {
        const test::CompositorColour c = px.at(320 * k + 8 * i + 4, 90 + 4);
        if (c.g > 200) {
            number = (number << 1) | 1u;
        } else if (c.g < 60) {
            number <<= 1;
        } else {
            return std::nullopt;  // not the counter
        }
    }
    return number;
}

// Mid grey (the pattern's background) over most of a row of the tile.
bool tileShowsPattern(const test::CompositorPixels& px, int k) {
    int grey = 0, samples = 0;
    for (int x = 320 * k + 10; x < 320 * k + 310; x += 10, ++samples) {
        const test::CompositorColour c = px.at(x, 200);
        if (std::abs(c.g - 128) < 16 && std::abs(c.r - c.g) < 16) ++grey;
    }
    return grey * 2 > samples;
}

std::optional<uint32_t> currentFrameNumber(HVVideoInput& input) {
    media::PixelBufferRef frame;
    {
        std::lock_guard<std::recursive_mutex> lock(input.imageLock());
        frame = input.imageBuffer();
    }
    if (!frame) return std::nullopt;
    return CaptureTestDevice::readFrameNumber(*frame);
}

class HVVideoInputsToRendererTest : public test::InputsControllerTest {
protected:
    void SetUp() override {
        InputsControllerTest::SetUp();
        std::string error;
        context = image::RenderContext::create(&error);
        ASSERT_TRUE(context) << "no OpenGL ES context: " << error;
    }
    void TearDown() override {
        InputsControllerTest::TearDown();
        vc.renderer.reset();  // while the context it drew in still lives
    }

    std::unique_ptr<image::RenderContext> context;
    test::CompositorFakeViewController compositorMain{{double(kW), double(kH)}};
};

TEST_F(HVVideoInputsToRendererTest, TwoCamerasAt30fpsShowSideBySideWithoutLosingPromotedFrames) {
    std::vector<std::shared_ptr<CaptureTestDevice>> cameras;
    for (const char* id : {"test:left", "test:right"}) {
        avio::CaptureTestDeviceConfiguration config;
        config.identity.uniqueID = id;
        config.identity.localizedName = "Cam";
        config.modes = {{media::fourCC("yuvs"), kCameraWidth, kCameraHeight, 30}};
        cameras.push_back(CaptureTestDevice::create(config));
        discovery->registerTestDevice(cameras.back());
    }
    vc.cameraNeeded = false;  // nothing flows until the program is set up
    startController();
    HVVideoInputList inputs = controller->videoInputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->name(), "Cam");
    EXPECT_EQ(inputs[1]->name(), "Cam 2");
    controller->toggleInput(inputs[0], false, true, false);
    ASSERT_TRUE(controller->toggleInput(inputs[1], true, true, false));

    auto renderer = std::make_shared<HVRenderer>();
    renderer->setRenderWidth(kW, kH);
    renderer->setPipSettings(std::make_shared<HVPIPSettings>());
    renderer->setSource(0);
    vc.renderer = renderer;
    vc.cameraNeeded = true;

    // The render loop: 30 renders a second on this thread, two seconds' worth
    // of renders and of camera frames (however long a busy machine takes).
    std::map<int, std::vector<uint32_t>> drawn;       // per tile, per render
    std::map<int, std::optional<uint32_t>> promoted;  // current after the last promotion
    int patternRenders = 0, renders = 0;
    const auto period = std::chrono::microseconds(33333);
    auto next = std::chrono::steady_clock::now() + period;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (renders < 60 || cameras[0]->framesGenerated() < 60 || cameras[1]->framesGenerated() < 60) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cameras stopped making frames";
        std::this_thread::sleep_until(next);
        next += period;
        renderer->render();
        test::CompositorPixels px = test::compositorRender(*context, renderer->outputImage(), kW, kH);
        ++renders;
        if (tileShowsPattern(px, 0) && tileShowsPattern(px, 1)) ++patternRenders;
        for (int k = 0; k < 2; ++k) {
            std::optional<uint32_t> number = tileFrameNumber(px, k);
            if (!number) continue;
            // A frame made current by the promotion after the previous render is drawn now, or a newer one.
            if (promoted[k]) {
                EXPECT_GE(*number, *promoted[k]) << "tile " << k << " render " << renders;
            }
            if (!drawn[k].empty()) {
                EXPECT_GE(*number, drawn[k].back()) << "tile " << k << " went backwards";
            }
            drawn[k].push_back(*number);
        }
        controller->rendereredFrame();
        for (int k = 0; k < 2; ++k) promoted[k] = currentFrameNumber(*inputs[size_t(k)]);
        DispatchQueue::drainMainQueue();
    }

    // Stop the cameras: the last frame each delivered is drawn by the next render.
    for (const auto& input : inputs) std::static_pointer_cast<HVAVCVideoInput>(input)->cameraSession().stopRunning();
    std::map<int, std::optional<uint32_t>> last;
    for (int k = 0; k < 2; ++k) {
        std::lock_guard<std::recursive_mutex> lock(inputs[size_t(k)]->imageLock());
        media::PixelBufferRef newest =
            inputs[size_t(k)]->imageBuffer_b() ? inputs[size_t(k)]->imageBuffer_b() : inputs[size_t(k)]->imageBuffer();
        ASSERT_TRUE(newest);
        last[k] = CaptureTestDevice::readFrameNumber(*newest);
    }
    controller->rendereredFrame();
    renderer->render();
    test::CompositorPixels px = test::compositorRender(*context, renderer->outputImage(), kW, kH);

    // Both cameras side by side, with black above and below each 16:9 tile.
    EXPECT_TRUE(tileShowsPattern(px, 0));
    EXPECT_TRUE(tileShowsPattern(px, 1));
    EXPECT_TRUE(px.near(160, 40, test::kCompositorBlack, 8)) << px.describe(160, 40);
    EXPECT_TRUE(px.near(480, 320, test::kCompositorBlack, 8)) << px.describe(480, 320);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tileFrameNumber(px, k), last[k]);
        // Frames kept coming through the whole run, from both cameras.
        ASSERT_GE(drawn[k].size(), size_t(renders / 2));
        EXPECT_GT(drawn[k].back(), drawn[k].front() + 20);
    }
    EXPECT_GT(patternRenders, renders / 2);
}

}  // namespace
}  // namespace hv
