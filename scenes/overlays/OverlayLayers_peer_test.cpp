// End to end in pixels: the program overlay controller on the engine's program
// renderer shows an image, a text on a band, a two-colour GIF, a ticker and a
// movie while the engine streams to nginx and records. The tree is rebuilt only
// through `overlaysChanged` and the animation timer. Two frames 1 s apart,
// decoded with ffmpeg from nginx's recording and from ours, show each overlay's
// colour inside its rectangle; the GIF's and the movie's colours change and the
// ticker has moved by its speed.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "tests/support/TwoColourGif.h"
#include "tests/support/E2ERecordingStudio.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"
#include "tests/support/ScenesFakeViewController.h"
#include "tests/support/StreamingRecording.h"
#include "tests/support/Wait.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

constexpr int kW = 1280, kH = 720;

// A movie whose red rises by 60 every second (wrapping), 20 s long.
std::string writeMovie(const std::filesystem::path& path) {
    const ProcessResult result =
        test::runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "color=c=black:s=160x90:r=25:d=20", "-vf", "geq=r='mod(T*60,256)':g=0:b=128", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
    return result.exitStatus == 0 ? path.string() : std::string();
}

// The frame at `seconds` of the file, decoded by ffmpeg.
QImage frameAt(const std::filesystem::path& file, double seconds, const std::filesystem::path& png) {
    test::runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", std::to_string(seconds), "-i", file.string(),
                   "-frames:v", "1", png.string()});
    return QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
}

// The rectangle (origin lower left) in picture rows and columns.
QRect pictureRect(const image::Rect& r) {
    return QRect(int(r.x), int(kH - r.y - r.height), int(r.width), int(r.height));
}

QColor colourAt(const QImage& frame, QPoint p) { return frame.pixelColor(p); }

bool near(const QColor& a, const QColor& b, int tolerance = 60) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The leftmost column in the rows where the ticker's white text is.
int tickerTextLeft(const QImage& frame, const QRect& band) {
    for (int x = 0; x < frame.width(); ++x)
        for (int y = band.top() + band.height() / 4; y < band.bottom() - band.height() / 4; ++y) {
            const QColor c = frame.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) return x;
        }
    return -1;
}

class OverlaysOnTheProgram : public ::testing::Test {
protected:
    void TearDown() override {
        if (program) program->stopAnimations();
        if (studio.engine) studio.engine->renderer()->setOverlayController(nullptr);
    }

    test::E2ERecordingStudio studio;
    test::OverlaysFakeViewController main{{double(kW), double(kH)}, 1.0f};
    test::ScenesFakeViewController scenesMain;
    std::shared_ptr<OverlayController> program;
};

TEST_F(OverlaysOnTheProgram, StreamAndRecordingShowEveryOverlay) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    ASSERT_EQ(studio.startWithRecorder(*test::peerVariable("HV_TEST_PULSE_SERVER"),
                                       *test::peerVariable("HV_TEST_PULSE_SINK"), true),
              "");
    std::shared_ptr<HVRenderer> renderer = studio.engine->renderer();
    program = std::make_shared<OverlayController>();
    ASSERT_EQ(OverlayController::programOverlayController(), program.get());
    ASSERT_EQ(program->mContextWidth(), kW);
    program->setRenderer(renderer);
    renderer->setOverlayController(program.get());
    studio.engine->setOverlayController(renderer.get(), program);

    QImage red(100, 60, QImage::Format_ARGB32);
    red.fill(Qt::red);
    HVOverlayRef image = HVOverlay::initWithImage(red);
    TextAttributes white;
    white.fontName = "DejaVu Sans";
    white.fontSize = 40;
    white.color = {1, 1, 1, 1};
    HVOverlayRef text = HVOverlay::initWithText(AttributedText::fromUtf8("Text", white), image::Color{0, 0, 1, 1}, 0);
    HVOverlayRef gif = HVOverlay::initWithFile(test::writeTwoColourGIF(
        studio.dir.path() / "two.gif",
        {.side = 64, .delayHundredths = 100, .loops = 0, .colours = {{{0, 255, 0}, {255, 0, 255}}}}));
    const std::string movieFile = writeMovie(studio.dir.path() / "ramp.mp4");
    ASSERT_FALSE(movieFile.empty());
    HVOverlayRef movie = HVOverlay::initWithMovieFile(movieFile);
    HVOverlayRef ticker =
        HVOverlay::initWithText(AttributedText::fromUtf8("IIII TICKER", white), image::Color{1, 1, 0, 1}, 0);
    ASSERT_TRUE(image && text && gif && movie && ticker);
    ticker->setIsTicker(true);
    movie->setMovieLoops(true);
    movie->setStoredScale(1);
    const std::pair<HVOverlayRef, image::Point> places[] = {
        {image, {40, 560}}, {text, {40, 360}}, {gif, {400, 560}}, {movie, {700, 560}}, {ticker, {0, 80}}};
    for (const auto& [overlay, at] : places) {
        overlay->clearCache();
        overlay->setStoredPoint(at);
    }
    program->setOverlays({image, text, gif, movie, ticker});

    ticker->setPausedTime(HVOverlay::timeIntervalSinceReferenceDate());
    OverlayRebuilds::overlaysChanged();
    ASSERT_TRUE(program->animating()) << "the GIF, the movie and the ticker animate";
    // Where each overlay lies: its node (a ticker's band stays put).
    std::map<HVOverlay*, image::Rect> rects;
    for (const OverlayLayerRef& node : renderer->overlayLayerTree()->sublayers()) {
        if (node->overlay() == ticker && !node->bkgnd()) continue;
        rects[node->overlay().get()] = node->bounds();
    }
    ASSERT_EQ(rects.size(), 5u);

    const std::string key = test::uniqueKey("overlays");
    const std::filesystem::path flv =
        std::filesystem::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv");
    // The checks below look into 3.5 s of steady video (no frame more than a
    // quarter second after the one before; a sanitizer's slowdown longer).
    // The first frames of a stream may lie seconds apart on a slow machine
    // while the software renderer compiles the shaders of the overlays and of
    // the encoder's picture for the first time: live for 4 s, and until the
    // server holds such a stretch.
    constexpr double kSteadySeconds = 3.5, kLongestStep = 0.25 * test::kSanitizerSlowdown;
    const auto serverHoldsEnough = [&] {
        EXPECT_TRUE(test::waitUntil([&] {
            if (test::steadyVideoStart(flv, kSteadySeconds, kLongestStep)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            return false;
        })) << "the server's recording never held 3.5 s of steady video";
    };
    ASSERT_EQ(studio.goLiveFor(*test::peerVariable("HV_TEST_RTMP_URL"), key, std::nullopt, 4.0, serverHoldsEnough), "");
    program->stopAnimations();
    EXPECT_TRUE(studio.failuresPosted().empty()) << studio.failuresPosted().front();
    ASSERT_TRUE(test::waitForStreamingFile(flv, test::kGenerousSeconds));
    const std::filesystem::path recording = studio.recorder->lastFinishedFile();
    ASSERT_FALSE(recording.empty());

    const char* artifacts = std::getenv("HV_TEST_ARTIFACTS");
    for (const auto& [name, file] : {std::pair{"nginx", flv}, std::pair{"recording", recording}}) {
        SCOPED_TRACE(name);
        const std::optional<double> steady = test::steadyVideoStart(file, kSteadySeconds, kLongestStep);
        ASSERT_TRUE(steady) << "3.5 s of steady video";
        const auto png1 = studio.dir.path() / (std::string(name) + "-1.png");
        const QImage first = frameAt(file, *steady + 1.5, png1);
        const QImage second = frameAt(file, *steady + 2.5, studio.dir.path() / (std::string(name) + "-2.png"));
        ASSERT_EQ(first.size(), QSize(kW, kH));
        ASSERT_EQ(second.size(), QSize(kW, kH));
        if (artifacts) {
            std::error_code ec;
            std::filesystem::copy_file(png1,
                                       std::filesystem::path(artifacts) / ("overlays-" + std::string(name) + ".png"),
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
        for (const QImage* frame : {&first, &second}) {
            EXPECT_TRUE(near(colourAt(*frame, pictureRect(rects[image.get()]).center()), QColor(255, 0, 0)));
            // The text's band: blue at its left edge, half way up.
            const QRect band = pictureRect(rects[text.get()]);
            EXPECT_TRUE(near(colourAt(*frame, QPoint(band.left() + 6, band.center().y())), QColor(0, 0, 255)));
            const QRect tickerBand = pictureRect(rects[ticker.get()]);
            EXPECT_TRUE(near(colourAt(*frame, QPoint(4, tickerBand.top() + 3)), QColor(255, 255, 0)));
            const QColor g = colourAt(*frame, pictureRect(rects[gif.get()]).center());
            EXPECT_TRUE(near(g, QColor(0, 255, 0)) || near(g, QColor(255, 0, 255))) << g.name().toStdString();
        }
        // The GIF turns every second: frames a quarter second apart over a
        // second and a half show each colour clearly at least once, however
        // late a turn falls on a busy machine.
        const QRect gifRect = pictureRect(rects[gif.get()]);
        bool green = false, magenta = false;
        for (int i = 0; i <= 6; ++i) {
            const double t = *steady + 1.25 + 0.25 * i;
            const QImage frame = frameAt(file, t, studio.dir.path() / (std::string(name) + "-gif.png"));
            const QColor c = colourAt(frame, gifRect.center());
            green = green || near(c, QColor(0, 255, 0));
            magenta = magenta || near(c, QColor(255, 0, 255));
        }
        EXPECT_TRUE(green && magenta) << "the GIF shows both its frames";
        const QRect movieRect = pictureRect(rects[movie.get()]);
        const int red1 = colourAt(first, movieRect.center()).red(), red2 = colourAt(second, movieRect.center()).red();
        EXPECT_GT(std::abs(red1 - red2), 25) << red1 << " then " << red2;
        EXPECT_GT(colourAt(first, movieRect.center()).blue(), 80) << "the movie's own blue";
        // The ticker moves 230 pixels a second at 1920 wide (153 at 1280),
        // measured between two frames about a second apart in which its
        // text's left edge stays in the picture: the text leaves at the left
        // and comes back at the right, and a late start on a busy machine may
        // put the steady stretch anywhere in that round. The speed is taken
        // over the frames' own times, which a busy machine may space out.
        const QRect tickerRect = pictureRect(rects[ticker.get()]);
        const auto tickerFrame = studio.dir.path() / (std::string(name) + "-ticker.png");
        const std::vector<double> frameTimes = test::videoFrameTimes(file);
        ASSERT_FALSE(frameTimes.empty());
        // ffmpeg seeks from the file's start, which may be its sound's.
        const Value probe = test::probeMedia(file);
        const double fileStart = probe.is_object() ? test::probeNumber(probe["format"]["start_time"]) : NAN;
        const double seekOrigin = std::isnan(fileStart) ? 0.0 : fileStart;
        // The stream's opening frame carries the sound's start time, though it
        // is drawn when the first frame after going live is (on a busy
        // machine, most of a second later): every other frame carries the
        // time it was drawn for, so the measure never starts at the opening
        // frame. The time of the first frame after the opening one at or
        // after `seconds` from the opening one.
        ASSERT_GE(frameTimes.size(), 2u);
        const auto frameFrom = [&](double seconds) -> std::optional<double> {
            const auto at = std::lower_bound(frameTimes.begin() + 1, frameTimes.end(), frameTimes.front() + seconds);
            return at == frameTimes.end() ? std::nullopt : std::optional<double>(*at);
        };
        // A millisecond before the frame's own time: ffmpeg keeps the first
        // frame at or after the time it is asked for, and the printed time
        // may lie a rounding above the frame's.
        const auto tickerLeftAt = [&](double frameTime) {
            return tickerTextLeft(frameAt(file, frameTime - seekOrigin - 0.001, tickerFrame), tickerRect);
        };
        std::optional<double> speed;
        std::string seen;
        for (int i = 0; i <= 10 && !speed; ++i) {
            const std::optional<double> t1 = frameFrom(*steady + 0.25 * i);
            const std::optional<double> t2 = t1 ? frameFrom(*t1 - frameTimes.front() + 1.0) : std::nullopt;
            if (!t2) break;
            const int x1 = tickerLeftAt(*t1), x2 = tickerLeftAt(*t2);
            seen += " " + std::to_string(x1) + "->" + std::to_string(x2) + " in " + std::to_string(*t2 - *t1) + " s";
            if (x1 > 0 && x2 > 0 && x2 < x1) speed = (x1 - x2) / (*t2 - *t1);
        }
        ASSERT_TRUE(speed) << "no second in which the ticker's text stayed in the picture:" << seen;
        EXPECT_NEAR(*speed, 230.0 * kW / 1920, 30) << seen;
    }
}

}  // namespace
}  // namespace hv
