/*
 * Exercises the program view through its public surface: frames arrive from a second thread
 * through the sink, and pointer events are sent synchronously to the widget. Picture tests wait
 * for a paint and then sample pixels of a grab, with a colour tolerance where scaling or
 * conversion may shift values. Pointer tests use a recording controller and compare its counters
 * for the program, thumbnail and controls variants. The remaining cases cover the sink's lifetime,
 * the placement arithmetic and the backing bounds.
 */
#include "video/preview/HalvoOpenGLView.h"

#include <thread>

#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "tests/support/PreviewFakes.h"

namespace hv {
namespace {

using test::previewColourNear;
using test::previewPumpUntil;

// The engine's hand-off: a ready sample of the frame, marked for immediate display.
media::SampleBufferRef programSample(const media::PixelBufferRef& frame) {
    media::SampleTiming timing;
    // Zero duration and zero time stamp: display rests on the attachment set below, not on a
    // clock.
    timing.duration = media::MediaTime::make(0, 30);
    timing.presentationTimeStamp = media::MediaTime::make(0, 30);
    auto sample = media::SampleBuffer::createForPixelBuffer(
        frame, media::FormatDescription::createForPixelBuffer(*frame), timing);
    sample->setSampleAttachment(0, media::kSampleAttachmentDisplayImmediately, true);
    return sample;
}

// Masks off the alpha byte, so results compare directly with 0xRRGGBB constants.
uint32_t rgbAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

class HalvoOpenGLViewTest : public ::testing::Test {
protected:
    void SetUp() override { test::previewQtApp(); }

    // Shows the view, hands it `frame` from another thread and waits for the paint.
    QImage showFromRenderThread(HalvoOpenGLView& view, const media::PixelBufferRef& frame) {
        view.resize(320, 180);
        view.show();
        // Waits for the paint caused by showing the view. Counted later, it could be mistaken for
        // the paint of the new frame.
        previewPumpUntil([&] { return view.displayLayer()->paintCount() > 0; }, 2);
        const int paintsBefore = view.displayLayer()->paintCount();
        PreviewFrameSinkRef sink = view.frameSink();
        std::thread render([sink, frame] { sink->enqueueSampleBuffer(programSample(frame)); });
        // Joining blocks the GUI thread, so the enqueue must complete without it; the repaint is
        // processed by the pump that follows.
        render.join();
        EXPECT_TRUE(previewPumpUntil([&] { return view.displayLayer()->paintCount() > paintsBefore; }, 2));
        return view.grab().toImage();
    }
};

TEST_F(HalvoOpenGLViewTest, FrameFromTheRenderThreadIsShownWithoutCopy) {
    HalvoOpenGLView view;
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    auto frame = test::previewQuadrantFrame(160, 90, colours);
    const QImage shown = showFromRenderThread(view, frame);
    ASSERT_EQ(shown.size(), QSize(320, 180));
    // The four samples are the centres of the quadrants of a 320 by 180 view, far from the colour
    // borders.
    EXPECT_TRUE(previewColourNear(rgbAt(shown, 80, 45), 0xFF0000));
    EXPECT_TRUE(previewColourNear(rgbAt(shown, 240, 45), 0x00FF00));
    EXPECT_TRUE(previewColourNear(rgbAt(shown, 80, 135), 0x0000FF));
    EXPECT_TRUE(previewColourNear(rgbAt(shown, 240, 135), 0xFFFF00));
    // The layer holds the producer's buffer itself.
    ASSERT_TRUE(view.displayLayer()->currentSample());
    EXPECT_EQ(view.displayLayer()->currentSample()->imageBuffer(), frame);
}

TEST_F(HalvoOpenGLViewTest, NarrowerFrameIsLetterboxedOnBlack) {
    HalvoOpenGLView view;
    // The scale is the smaller of 320/120 and 180/90, which is 2, giving a picture of 240 by 180.
    const QImage shown = showFromRenderThread(view, test::previewSolidFrame(120, 90, 0xFF0000));  // 4:3 in 16:9
    // 4:3 at height 180 is 240 wide: bars of 40 on either side.
    EXPECT_EQ(rgbAt(shown, 10, 90), 0x000000u);
    EXPECT_EQ(rgbAt(shown, 310, 90), 0x000000u);
    // The picture spans x from 40 to 280, so 45 and 275 lie 5 pixels inside its edges, while 10
    // and 310 fall in the bars.
    EXPECT_TRUE(previewColourNear(rgbAt(shown, 45, 90), 0xFF0000));
    EXPECT_TRUE(previewColourNear(rgbAt(shown, 275, 90), 0xFF0000));
}

TEST_F(HalvoOpenGLViewTest, NewestFrameWinsAndBiPlanarFramesAreShown) {
    HalvoOpenGLView view;
    // Green goes first, so a grey result proves that the later frame replaced it.
    showFromRenderThread(view, test::previewSolidFrame(64, 36, 0x00FF00));
    // A 4:2:0 video-range frame of mid grey (Y' 126, Cb = Cr = 128).
    auto nv12 = media::PixelBuffer::create(64, 36, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(nv12);
    nv12->lockBaseAddress();
    // Rows are filled one at a time because a plane's stride may exceed its 64 visible bytes.
    for (int y = 0; y < 36; ++y) std::memset(nv12->baseAddressOfPlane(0) + y * nv12->bytesPerRowOfPlane(0), 126, 64);
    // The chroma plane has half the rows, 18, but still 64 bytes in each: 32 pairs of Cb and Cr.
    for (int y = 0; y < 18; ++y) std::memset(nv12->baseAddressOfPlane(1) + y * nv12->bytesPerRowOfPlane(1), 128, 64);
    nv12->unlockBaseAddress();
    const QImage shown = showFromRenderThread(view, nv12);
    // In video range, (126 - 16) * 255 / 219 is about 128, one step from the expected 0x7F and
    // within the tolerance of 4.
    EXPECT_TRUE(previewColourNear(rgbAt(shown, 160, 90), 0x7F7F7F, 4)) << std::hex << rgbAt(shown, 160, 90);
}

// The render thread may hold the view's sink after the window closed: frames
// it hands over then are taken without harm (the repaint they ask for finds no
// view), and the sink lets go of them when flushed, so a closed preview keeps
// no frame of the engine's pool.
TEST_F(HalvoOpenGLViewTest, SinkOutlivesTheView) {
    PreviewFrameSinkRef sink;
    {
        HalvoOpenGLView view;
        showFromRenderThread(view, test::previewSolidFrame(16, 16, 0x00FF00));
        // Taken while the view is alive; leaving the scope then destroys the view and its layer,
        // and only this reference remains.
        sink = view.frameSink();
    }
    // A weak reference watches the newest frame without keeping it alive, so its expiry shows when
    // the sink has let go.
    std::weak_ptr<media::PixelBuffer> last;
    std::thread render([sink, &last] {
        for (int i = 0; i < 3; ++i) {
            auto frame = test::previewSolidFrame(16, 16, 0xFFFFFF);
            last = frame;
            sink->enqueueSampleBuffer(programSample(frame));
        }
    });
    render.join();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // the queued repaints find no view
    EXPECT_FALSE(last.expired()) << "the sink keeps the newest frame until flushed";
    sink->flush();
    QCoreApplication::processEvents();
    EXPECT_TRUE(last.expired()) << "a sink without a view still holds the frame";
}

TEST_F(HalvoOpenGLViewTest, TargetRectangles) {
    using G = SampleBufferDisplayLayer::VideoGravity;
    // Aspect fit takes the smaller scale and centres the rest: 1080 by 1920 scales by 180/1920 to
    // a width of 101.25, leaving (320 - 101.25) / 2 = 109.375 on the left. Fill takes the larger
    // scale: 1440 by 1080 becomes 320 by 240 and starts at (180 - 240) / 2 = -30.
    struct Case {
        QSize frame;
        G gravity;
        QRectF expected;
    } cases[] = {
        {{1920, 1080}, G::ResizeAspect, {0, 0, 320, 180}},
        {{1440, 1080}, G::ResizeAspect, {40, 0, 240, 180}},
        {{1080, 1920}, G::ResizeAspect, {109.375, 0, 101.25, 180}},
        {{1920, 800}, G::ResizeAspect, {0, 23.333333, 320, 133.333333}},
        {{1440, 1080}, G::ResizeAspectFill, {0, -30, 320, 240}},
        {{1440, 1080}, G::Resize, {0, 0, 320, 180}},
    };
    for (const Case& c : cases) {
        const QRectF r = SampleBufferDisplayLayer::targetRect(c.frame, QRectF(0, 0, 320, 180), c.gravity);
        // The tolerance admits the rounded thirds in the table, such as 23.333333.
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-3) << c.frame.width() << "x" << c.frame.height();
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-3);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-3);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-3);
    }
}

TEST_F(HalvoOpenGLViewTest, MouseReportsByVariant) {
    // The expected counts follow from one enter, one leave and one release sent to each variant.
    struct Case {
        const char* name;
        bool thumb, controls;
        int expectedInOut, expectedCancel;
        bool movesWindow;
    } cases[] = {
        {"program", false, false, 1, 0, false},
        {"thumbnail", true, false, 0, 0, false},
        {"controls", false, true, 1, 1, true},
    };
    for (const Case& c : cases) {
        test::PreviewRecordingController controller;
        HalvoOpenGLView view(nullptr, &controller);
        view.setIsThumb(c.thumb);
        view.setIsControls(c.controls);
        view.resize(100, 100);
        const QPointF inside(50, 50);
        QEnterEvent enter(inside, inside, view.mapToGlobal(inside));
        QCoreApplication::sendEvent(&view, &enter);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &leave);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, view.mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &release);
        EXPECT_EQ(controller.mouseIns, c.expectedInOut) << c.name;
        EXPECT_EQ(controller.mouseOuts, c.expectedInOut) << c.name;
        EXPECT_EQ(controller.cancelEnds, c.expectedCancel) << c.name;
        // The release follows no double click, so even the controls variant must not raise the
        // main window.
        EXPECT_EQ(controller.fronts, 0) << c.name;
        EXPECT_EQ(view.mouseDownCanMoveWindow(), c.movesWindow) << c.name;
        // A thumbnail never asks where the pointer is either.
        view.updateMouse();
        // The real pointer may be anywhere, but updateMouse() reports exactly one of in or out.
        // The total is therefore 1 + 1 + 1 = 3, or 0 for a thumbnail.
        EXPECT_EQ(controller.mouseIns + controller.mouseOuts, c.thumb ? 0 : 2 * c.expectedInOut + 1) << c.name;
    }
}

TEST_F(HalvoOpenGLViewTest, DoubleClickInControlsBringsTheMainWindowForward) {
    test::PreviewRecordingController controller;
    HalvoOpenGLView view(nullptr, &controller);
    view.setIsControls(true);
    view.resize(100, 100);
    const QPointF p(10, 10);
    const QPointF g = view.mapToGlobal(p);
    // Follows Qt's convention that a release no longer lists the released button among those held
    // down.
    auto send = [&](QEvent::Type type) {
        QMouseEvent e(type, p, g, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &e);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    EXPECT_EQ(controller.fronts, 0);
    // Qt's order for a double click is press, release, double click, release, so no second press
    // is sent.
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
    // Both releases cancel, but only the one after the double click brings the window forward.
    EXPECT_EQ(controller.cancelEnds, 2);
    EXPECT_EQ(controller.fronts, 1);
}

TEST_F(HalvoOpenGLViewTest, BackingBoundsFollowSizeOnceAwake) {
    HalvoOpenGLView view;
    view.resize(200, 100);
    EXPECT_TRUE(view.backingBounds().isEmpty());  // not yet observing
    view.awakeFromNib();
    EXPECT_TRUE(view.needUpdate());
    const double scale = view.devicePixelRatioF();
    // Scaled by the view's own ratio, so the test holds on high-density screens as well.
    EXPECT_EQ(view.backingBounds(), QRectF(0, 0, 200 * scale, 100 * scale));
    view.viewWillStartVidaResize();
    EXPECT_TRUE(view.isInVidaResize());
    view.resize(300, 150);
    // The view is hidden, and Qt defers resize events until a widget is shown, so it is this call
    // that brings the bounds up to 300 by 150.
    view.viewDidEndVidaResize();
    EXPECT_FALSE(view.isInVidaResize());
    EXPECT_EQ(view.backingBounds(), QRectF(0, 0, 300 * scale, 150 * scale));
}

}  // namespace
}  // namespace hv
