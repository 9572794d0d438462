/*
 * Drives the preview layer against a fake input and a fake registry. Most cases call queueFrame()
 * directly, which makes each tick deterministic; the last one runs the real timer through the
 * event loop. Results are read from the layer's current sample and format description, and from
 * counters in the fakes.
 */
#include "video/preview/HVPreviewCAOpenGLLayer.h"

#include <QImage>
#include <gtest/gtest.h>

#include "tests/support/PreviewFakes.h"

namespace hv {
namespace {

using test::previewPumpUntil;

// An input tile of the input picker: holds the preview layer, shows an icon
// until told otherwise.
class FakeTile : public QWidget, public PreviewTile {
public:
    int hideIconCalls = 0;
    void hideIcon() override { ++hideIconCalls; }
};

// Each test gets a fresh tile, layer and input. The registry is installed before any tick, because
// the layer looks it up again on each poll that finds a frame.
class PreviewLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::previewQtApp();
        PreviewInputRegistry::setSharedRegistry(&registry);
        registry.black = test::previewSolidFrame(64, 36, 0x000000);
        input = std::make_shared<test::PreviewFakeInput>();
        tilePtr = std::make_unique<FakeTile>();
        layer = new HVPreviewCAOpenGLLayer(tilePtr.get());
        layer->setInput(input);
    }
    // The shared pointer refers to a member of this fixture, so it is cleared before the members
    // are destroyed.
    void TearDown() override { PreviewInputRegistry::setSharedRegistry(nullptr); }

    test::PreviewFakeRegistry registry;
    std::unique_ptr<FakeTile> tilePtr;  // owns the layer
    HVPreviewCAOpenGLLayer* layer = nullptr;
    std::shared_ptr<test::PreviewFakeInput> input;
};

TEST_F(PreviewLayerTest, ShowsTheInputsFrameOverTheSameSurface) {
    input->frame = test::previewSolidFrame(160, 90, 0x3366CC);
    layer->queueFrame();
    EXPECT_EQ(tilePtr->hideIconCalls, 1);
    auto sample = layer->currentSample();
    ASSERT_TRUE(sample);
    // A buffer object of the layer's own over the input's pixels.
    EXPECT_NE(sample->imageBuffer(), input->frame);
    // Equal surfaces with unequal buffer objects show that the frame was wrapped rather than
    // copied.
    EXPECT_EQ(sample->imageBuffer()->surface(), input->frame->surface());
    EXPECT_EQ(sample->sampleAttachments()[0][media::kSampleAttachmentDisplayImmediately], true);
    EXPECT_EQ(sample->presentationTimeStamp(), media::MediaTime::make(0, 30));

    tilePtr->resize(320, 180);
    layer->resize(320, 180);
    tilePtr->show();
    ASSERT_TRUE(previewPumpUntil([&] { return layer->paintCount() > 0; }, 2));
    // Both the tile and the layer are 320 by 180, so (160, 90) is the middle of the picture, away
    // from scaled edges.
    const QImage shown = layer->grab().toImage();
    EXPECT_TRUE(test::previewColourNear(shown.pixel(160, 90) & 0xFFFFFF, 0x3366CC));
}

TEST_F(PreviewLayerTest, BlackPlaceholderKeepsTheIconAndShowsNothing) {
    input->frame = registry.black;
    // The icon stays only because no new frame is reported; the black comparison comes later in
    // the tick and governs just the enqueue.
    input->hasNewFrame = false;
    layer->queueFrame();
    EXPECT_EQ(tilePtr->hideIconCalls, 0);
    EXPECT_FALSE(layer->currentSample());
}

TEST_F(PreviewLayerTest, FrameWithoutSurfaceIsNotShown) {
    input->frame = test::previewSolidFrame(32, 32, 0xFFFFFF, /*surfaceBacked=*/false);
    layer->queueFrame();
    EXPECT_FALSE(layer->currentSample());
    EXPECT_FALSE(layer->videoInfo());
}

TEST_F(PreviewLayerTest, FormatDescriptionIsKeptUntilTheSizeChanges) {
    input->frame = test::previewSolidFrame(64, 36, 0x101010);
    layer->queueFrame();
    auto first = layer->videoInfo();
    ASSERT_TRUE(first);
    input->frame = test::previewSolidFrame(64, 36, 0x202020);
    layer->queueFrame();
    // Compares the description objects: a second 64 by 36 frame must reuse the first one even
    // though its pixels differ.
    EXPECT_EQ(layer->videoInfo(), first);
    input->frame = test::previewSolidFrame(128, 72, 0x303030);
    layer->queueFrame();
    ASSERT_TRUE(layer->videoInfo());
    EXPECT_NE(layer->videoInfo(), first);
    EXPECT_EQ(layer->videoInfo()->width(), 128);
    EXPECT_EQ(layer->videoInfo()->height(), 72);
}

TEST_F(PreviewLayerTest, EveryOtherPollsOnEveryThirdTick) {
    input->frame = test::previewSolidFrame(16, 16, 0x808080);
    layer->setEveryOther(true);
    for (int i = 0; i < 9; ++i) layer->queueFrame();
    // Of ticks 1 to 9, only 3, 6 and 9 reach the input. With the flag off, ticks 10 to 12 all do,
    // which makes six.
    EXPECT_EQ(input->imageBufferCalls, 3);
    layer->setEveryOther(false);
    for (int i = 0; i < 3; ++i) layer->queueFrame();
    EXPECT_EQ(input->imageBufferCalls, 6);
}

TEST_F(PreviewLayerTest, TimerPollsUntilStopped) {
    input->frame = test::previewSolidFrame(16, 16, 0x808080);
    layer->startUpdating();
    EXPECT_TRUE(previewPumpUntil([&] { return layer->count() >= 3; }, 2));
    layer->stopUpdating();
    EXPECT_FALSE(layer->isUpdating());
    const int polls = input->imageBufferCalls;
    // The condition never holds, so events are pumped for the whole wait and a timer still running
    // would get its chance to poll.
    previewPumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(input->imageBufferCalls, polls);
    layer->setInput(nullptr);
    layer->queueFrame();  // no input: nothing to read
    EXPECT_EQ(input->imageBufferCalls, polls);
}

}  // namespace
}  // namespace hv
