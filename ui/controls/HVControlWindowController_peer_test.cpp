// The floating control window on the X server of tools/peers (Xvfb): it shows
// without taking the keyboard from the window in front, asks to stay above
// other windows on every desktop, remembers its width when resized, and shows
// the program frames handed to its preview. A screenshot of it is kept.
#include "ui/controls/HVControlWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <thread>
#include <xcb/xcb.h>

#include "tests/support/PreviewFakes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/controls/ControlWindowViewController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

class Controls : public ControlWindowViewController {
public:
    void camPicked() override {}
    void screenPicked() override {}
    void videoButtonPicked() override {}
    void loginLogout() override {}
    void activateMainWindow() override {}
    bool isPreviewing() override { return false; }
    bool recordOnly() override { return false; }
};

xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

// The 32-bit values of a window property.
std::vector<uint32_t> property(QWidget& window, const char* name) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection(),
        xcb_get_property(connection(), 0, xcb_window_t(window.winId()), atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->format == 32) {
        auto* data = static_cast<uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

xcb_window_t inputFocus() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    return focus;
}

bool pump(const std::function<bool()>& done) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        },
        kGenerousSeconds);
}

TEST(ControlWindowUnderXvfb, FloatsWithoutTheKeyboardKeepsItsWidthAndShowsTheProgram) {
    const auto display = peerVariable("HV_TEST_DISPLAY");
    if (!display) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    setenv("DISPLAY", display->c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "control_window_peer_test";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_TRUE(connection());

    // The window the user works in has the keyboard.
    QLineEdit other;
    other.setWindowTitle("Working");
    other.resize(400, 60);
    other.show();
    other.activateWindow();
    other.setFocus();
    ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == &other; }));
    const xcb_window_t focusBefore = inputFocus();

    TempDir home;
    UserDefaults defaults((home / "defaults.json").string());
    Controls main;
    HVControlWindowController controller(main, defaults);
    controller.setAspect(16.0f / 9);
    controller.showTheWindow();
    QWidget& window = *controller.window();
    ASSERT_TRUE(pump([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    // Shown without taking the keyboard.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &other);
    EXPECT_EQ(inputFocus(), focusBefore);
    EXPECT_NE(inputFocus(), xcb_window_t(window.winId()));
    // Above other windows, on every desktop, out of the task list.
    const std::vector<uint32_t> state = property(window, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), atom("_NET_WM_STATE_ABOVE")), state.end());
    EXPECT_EQ(property(window, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFF});
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);

    // Resized: the width is remembered and the aspect kept.
    window.resize(320, 320);
    EXPECT_TRUE(pump([&] { return window.size() == QSize(320, 180); })) << window.width() << " x " << window.height();
    EXPECT_TRUE(pump([&] { return defaults.doubleForKey("CONTROLS_WIDTH") == 320; }));

    // A program frame handed to the preview from the render thread shows on the display.
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    auto frame = previewQuadrantFrame(160, 90, colours);
    PreviewFrameSinkRef sink = controller.controlGLView()->frameSink();
    std::thread render([sink, frame] {
        media::SampleTiming timing;
        timing.duration = media::MediaTime::make(0, 30);
        timing.presentationTimeStamp = media::MediaTime::make(0, 30);
        auto sample = media::SampleBuffer::createForPixelBuffer(
            frame, media::FormatDescription::createForPixelBuffer(*frame), timing);
        sample->setSampleAttachment(0, media::kSampleAttachmentDisplayImmediately, true);
        sink->enqueueSampleBuffer(sample);
    });
    render.join();
    QImage shot;
    auto at = [&](int x, int y) { return shot.pixel(x, y) & 0xFFFFFF; };
    // The controls lie over the lower corners; the upper quadrants show the picture.
    const bool shown = pump([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
        return shot.width() >= 320 && previewColourNear(at(120, 60), 0xFF0000, 30) &&
               previewColourNear(at(240, 60), 0x00FF00, 30);
    });
    const auto file = home / "control-window.png";
    shot.save(QString::fromStdString(file.string()));
    keepArtifact(file);
    EXPECT_TRUE(shown) << std::hex << at(120, 60) << " " << at(240, 60);

    controller.closeTheWindow();
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace hv::test
