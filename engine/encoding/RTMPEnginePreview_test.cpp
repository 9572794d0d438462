// The program as a person sees it: the engine renders a frame and the preview
// window, grabbed offscreen, shows it.
#include <gtest/gtest.h>

#include "engine/encoding/PreviewSinkFrameView.h"
#include "tests/support/EngineTestFixture.h"
#include "tests/support/PreviewFakes.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {
namespace {

using test::kCompositorRed;
using test::RTMPEngineTest;

TEST_F(RTMPEngineTest, ThePreviewWindowShowsTheRenderedProgram) {
    test::previewQtApp();
    HalvoOpenGLView window;
    window.resize(320, 180);
    window.show();
    view = nullptr;
    auto preview = std::make_shared<PreviewSinkFrameView>(window.frameSink());
    engine = std::make_unique<RTMPEngine>(defaults.get());
    engine->setupScreenView(preview);
    engine->setAspect(16.0f / 9.0f);

    // A red camera fills the program; the window shows it.
    auto frame = test::compositorSolid(64, 36, kCompositorRed);
    show(frame);
    const int paintsBefore = window.displayLayer()->paintCount();
    engine->render();
    ASSERT_TRUE(test::previewPumpUntil([&] { return window.displayLayer()->paintCount() > paintsBefore; }, 3));
    const QImage shown = window.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(320, 180));
    EXPECT_TRUE(test::previewColourNear(shown.pixel(160, 90) & 0xFFFFFF, 0xFF0000u))
        << std::hex << shown.pixel(160, 90);
    EXPECT_TRUE(test::previewColourNear(shown.pixel(5, 5) & 0xFFFFFF, 0xFF0000u));
}

}  // namespace
}  // namespace hv
