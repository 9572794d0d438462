// Vida Demo Mode in the running studio on a screen of a desktop's size:
// Halvo Vida ▸ Vida Demo Mode by the pointer, the question answered by the
// pointer, then Go Vida with a stream key to the peers' nginx. The program is
// an empty scene (black); the screen's empty places are magenta. nginx's
// recording shows the screen, magenta and all, from its first second on.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <random>

#include "tests/support/RunningStudio.h"
#include "tests/support/SizedDisplay.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

bool isDesktopMagenta(QRgb c) { return qRed(c) > 180 && qBlue(c) > 180 && qGreen(c) < 90; }

double desktopMagentaShare(const QImage& picture) {
    if (picture.isNull()) return 0;
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) n += isDesktopMagenta(picture.pixel(x, y)) ? 1 : 0;
    return double(n) / (picture.width() * picture.height());
}

// The frame of `movie` at `seconds`, decoded to a picture.
QImage recordedFrameAt(const fs::path& movie, double seconds, const fs::path& into) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    runProcess({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(seconds), "-i", movie.string(), "-frames:v", "1",
                into.string()},
               options);
    return QImage(QString::fromStdString(into.string())).convertToFormat(QImage::Format_RGB32);
}

// Seconds of video in `movie` (0 when it cannot be read yet).
double recordedVideoSeconds(const fs::path& movie) {
    ProcessOptions options;
    options.timeoutSeconds = 60;
    const ProcessResult r = runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time", "-of", "csv=p=0", movie.string()},
                                       options);
    double last = 0;
    std::istringstream lines(r.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = std::max(last, std::atof(line.c_str()));
    return last;
}

// The root window's background: what the screen shows where no window is.
void paintTheDesktop(std::uint32_t pixel) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    ASSERT_TRUE(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_flush(c);
}

class StudioDemoMode : public RunningStudio, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override {
        rtmp = peerVariable("HV_TEST_RTMP_URL");
        recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
        const auto pulse = peerVariable("HV_TEST_PULSE_SERVER");
        const auto bus = peerVariable("HV_TEST_DBUS");
        if (!rtmp || !recorded || !pulse || !bus)
            GTEST_SKIP() << "needs the nginx, sound server and keyring of tools/peers";
        if (!prepareHome({{"SHOW_LEVELS", false}, {"SHOW_EFFECTS", false}, {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        setenv("PULSE_SERVER", pulse->c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
        display = std::make_unique<SizedDisplay>(GetParam().width(), GetParam().height());
        ASSERT_FALSE(display->name().empty()) << display->error();
        setenv("DISPLAY", display->name().c_str(), 1);
    }
    void TearDown() override { display.reset(); }

    // Destination pop-up ▸ Custom Stream Key, its sheet filled by the keyboard and
    // its OK clicked, until the main button reads Go Vida.
    void enterStreamKey(MainWindow& window, const std::string& key) {
        ASSERT_NO_FATAL_FAILURE(pickFromThePopUp(window, "Custom Stream Key"));
        QWidget* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "HVStreamKeyWindowController" && w->isVisible()) sheet = w;
            return sheet != nullptr;
        })) << "no stream-key sheet";
        const QList<QLineEdit*> fields = sheet->findChildren<QLineEdit*>();
        ASSERT_GE(fields.size(), 2);
        ASSERT_NO_FATAL_FAILURE(typeInto(fields[0], "the server field", QString::fromStdString(*rtmp)));
        ASSERT_NO_FATAL_FAILURE(typeInto(fields[1], "the key field", QString::fromStdString(key)));
        QPushButton* ok = nullptr;
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            if (b->isDefault()) ok = b;
        ASSERT_TRUE(ok);
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(ok, "the stream-key sheet's OK"));
        ASSERT_TRUE(pumpUntil([&] { return !sheet->isVisible(); }));
    }

    std::optional<std::string> rtmp, recorded;
    std::unique_ptr<SizedDisplay> display;
};

TEST_P(StudioDemoMode, TheStreamShowsTheScreenFromItsFirstSecond) {
    std::mt19937 random(std::random_device{}());
    const std::string key = "demo" + std::to_string(random() % 1000000000);
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_NO_FATAL_FAILURE(paintTheDesktop(0xff00ff));
        ASSERT_NO_FATAL_FAILURE(enterStreamKey(window, key));

        // Halvo Vida ▸ Vida Demo Mode, and the question's first button.
        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Halvo Vida", "Vida &Demo Mode"));
        QMessageBox* ask = shownSheet(window);
        ASSERT_TRUE(ask) << "no question";
        EXPECT_EQ(ask->text().toStdString(), "Vida Demo Mode");
        QAbstractButton* turnOn = nullptr;
        for (QAbstractButton* b : ask->buttons())
            if (b->text() == "Turn On Vida Demo Mode") turnOn = b;
        ASSERT_TRUE(turnOn);
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(turnOn, "Turn On Vida Demo Mode"));
        ASSERT_TRUE(pumpUntil([&] { return controller.demonstrateHalvoVidaConfirmed(); })) << studioLog();

        // The screen as the studio leaves it: the desktop's magenta shows around the main window.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const double onScreen = desktopMagentaShare(screen.convertToFormat(QImage::Format_RGB32));
        ASSERT_GT(onScreen, 0.02) << "the desktop does not show";

        ASSERT_NO_FATAL_FAILURE(pressMainButton(window));  // Go Vida
        const fs::path flv = fs::path(*recorded) / (key + ".flv");
        ASSERT_TRUE(pumpUntil([&] { return fs::exists(flv) && recordedVideoSeconds(flv) > 4.5; }, 120)) << studioLog();

        // Every second of the stream shows the screen, none the black program.
        for (double at : {0.2, 1.0, 2.0, 3.0, 4.0}) {
            const fs::path png = home / ("demo-" + std::to_string(int(at * 10)) + ".png");
            const QImage frame = recordedFrameAt(flv, at, png);
            ASSERT_FALSE(frame.isNull()) << "no frame at " << at << " s";
            const double share = desktopMagentaShare(frame);
            if (share < onScreen / 2) keepArtifact(png);
            EXPECT_GT(share, onScreen / 2)
                << "the frame at " << at << " s is not the screen (magenta on the screen " << onScreen << ")";
        }
        EXPECT_NE(studioLog().find("Vida Demo Mode confirmed"), std::string::npos);
    });
}

INSTANTIATE_TEST_SUITE_P(Screens, StudioDemoMode, ::testing::Values(QSize(1920, 1080), QSize(1366, 768)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace hv::test
