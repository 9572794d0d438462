/*
 * Checks backdrops shown behind a chroma-keyed picture: how stills are scaled, cropped and
 * blurred, how movies loop, which paths a record may open, and how thumbnails are cached. A
 * typical test writes a picture or movie into a temporary folder, opens it through an init
 * function, asks for a size and samples pixels of the resulting buffer. Worker renders and the
 * movie loop run beside the test, so those tests wait for a condition before reading. The data
 * folder, resource folder and allowed folders are set process-wide, so one test's settings can
 * reach the next.
 */
#include "video/compositor/HVChromaKeyOverlay.h"

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/foundation/Paths.h"
#include "tests/support/CompositorMovies.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

// Every test of this program keeps its Application Support folder in a temporary folder.
class DataHome : public ::testing::Environment {
public:
    // The last argument of setenv replaces a value inherited from the shell. Without it the tests
    // would write into the developer's own data folder.
    void SetUp() override {
        dir = std::make_unique<test::TempDir>();
        setenv("XDG_DATA_HOME", dir->path().c_str(), 1);
    }
    void TearDown() override { dir.reset(); }
    std::unique_ptr<test::TempDir> dir;
};
::testing::Environment* const kDataHome = ::testing::AddGlobalTestEnvironment(new DataHome);

// Channels are held as int, in memory order, because gtest prints 8-bit values as characters and
// not as numbers.
struct Bgra {
    int b, g, r, a;
};

// Reads one pixel of a 4-byte-per-pixel buffer. Rows are stepped by bytesPerRow because they may
// be padded beyond width * 4. There is no range check, so x and y must lie inside the buffer. The
// bytes are copied out before the unlock.
Bgra pixel(const media::PixelBufferRef& buffer, int x, int y) {
    buffer->lockBaseAddress(true);
    const uint8_t* p = buffer->baseAddress() + y * buffer->bytesPerRow() + x * 4;
    Bgra c{p[0], p[1], p[2], p[3]};
    buffer->unlockBaseAddress(true);
    return c;
}

std::filesystem::path overlaysFolder() {
    auto folder = paths::applicationSupportDir("HalvoVida") / "Overlays";
    // Does nothing when the folder already exists, so tests can call this repeatedly.
    std::filesystem::create_directories(folder);
    return folder;
}

// Writes a picture painted by `paint(x, y)` (top-left origin) as PNG.
std::filesystem::path writePicture(const std::filesystem::path& path, int w, int h,
                                   const std::function<QColor(int, int)>& paint) {
    QImage picture(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture.setPixelColor(x, y, paint(x, y));
    // EXPECT and not ASSERT: a fatal assertion returns without a value and would not compile in a
    // function that returns a path.
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

TEST(HVChromaKeyOverlayGeometry, PictureFillsTheTargetCentredAndBlursByItsFittedSide) {
    // A 4:3 picture for a 16:9 output fills the width and is cut at top and bottom.
    const image::Rect r = backdropFillRect(800, 600, 1280, 720);
    // The larger of 1280 / 800 = 1.6 and 720 / 600 = 1.2 wins, so the height is 600 * 1.6 = 960
    // and y is (720 - 960) / 2 = -120.
    EXPECT_DOUBLE_EQ(r.x, 0);
    EXPECT_DOUBLE_EQ(r.width, 1280);
    EXPECT_NEAR(r.height, 960, 1e-3);
    EXPECT_NEAR(r.y, -120, 1e-3);
    // A wide picture fills the height.
    const image::Rect wide = backdropFillRect(2400, 1080, 1280, 720);
    // Here 720 / 1080 is the larger scale: the picture becomes 1600 wide and x is (1280 - 1600) /
    // 2 = -160.
    EXPECT_DOUBLE_EQ(wide.height, 720);
    EXPECT_NEAR(wide.x, (1280 - 2400.0 / 1080 * 720) / 2, 1e-3);
    // Fitted by height (1080 points high): radius 1080 / (160 / 10).
    EXPECT_DOUBLE_EQ(backdropBlurRadius(2400, 1080, 1280, 720, 10), 67.5);
    // Fitted by width: the width counts.
    EXPECT_DOUBLE_EQ(backdropBlurRadius(800, 600, 1280, 720, 10), 50);
}

TEST(HVChromaKeyOverlay, StillBackdropIsRenderedAtTheAskedSizeOnAWorkerOnce) {
    test::TempDir dir;
    // Red band at the top tenth, green below: the band is cut off when filling 16:9.
    auto file = writePicture(dir / "bands.png", 400, 300, [](int, int y) { return y < 30 ? Qt::red : Qt::green; });
    auto backdrop = HVChromaKeyOverlay::initWithFile(file.string());
    ASSERT_NE(backdrop, nullptr);
    EXPECT_FALSE(backdrop->transparent());

    // Atomics, because the completion can run on the worker while the test thread polls.
    std::atomic<int> calls{0};
    std::atomic<bool> lastLater{false};
    auto completion = [&](bool later) {
        // The flag is stored before the count rises, so a test that sees the new count also sees
        // the flag that belongs to it.
        lastLater = later;
        ++calls;
    };
    backdrop->renderPixelBufferForSize(320, 180, true, completion);
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0; }));
    ASSERT_EQ(calls, 1);
    EXPECT_TRUE(lastLater);
    media::PixelBufferRef buffer = backdrop->chromaKeyPixelBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width(), 320);
    EXPECT_EQ(buffer->height(), 180);
    // Filling 320 x 180 from 400 x 300 scales by 0.8 to 320 x 240. That cuts 30 rows at the top,
    // or 37.5 source rows, more than the 30 red ones.
    Bgra top = pixel(buffer, 160, 0), left = pixel(buffer, 0, 90);
    EXPECT_LT(top.r, 10);  // the red band is cropped away
    EXPECT_GT(top.g, 245);
    EXPECT_GT(left.g, 245);  // the width is filled
    EXPECT_EQ(left.a, 255);

    // Asking again for the same size reports NO at once and renders nothing.
    backdrop->renderPixelBufferForSize(320, 180, true, completion);
    // Read without waiting: for an unchanged size the completion has to run before the call
    // returns.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(lastLater);
    EXPECT_EQ(backdrop->chromaKeyPixelBuffer(), buffer);

    // Not on a worker: rendered at once, no completion.
    backdrop->renderPixelBufferForSize(64, 36, false, completion);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(backdrop->chromaKeyPixelBuffer()->width(), 64);
}

TEST(HVChromaKeyOverlay, RequestsDuringARenderEndAtTheLastSize) {
    test::TempDir dir;
    auto file = writePicture(dir / "plain.png", 1600, 1200, [](int, int) { return Qt::blue; });
    auto backdrop = HVChromaKeyOverlay::initWithFile(file.string());
    ASSERT_NE(backdrop, nullptr);
    backdrop->setBlur(true);  // a slower render
    backdrop->setBlurLevel(4);
    std::atomic<int> calls{0};
    backdrop->renderPixelBufferForSize(1920, 1080, true, [&](bool) { ++calls; });
    // The second request may arrive while the first, larger and blurred, is still being rendered.
    // It must not get lost, nor be overwritten by the older size.
    backdrop->renderPixelBufferForSize(640, 360, true, [&](bool) { ++calls; });
    // A completion alone is not enough, as it could belong to the first size. Only when the render
    // thread has also ended is the buffer final. The number of completions is deliberately left
    // unchecked.
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0 && !backdrop->renderThreadRunning(); }));
    ASSERT_NE(backdrop->chromaKeyPixelBuffer(), nullptr);
    EXPECT_EQ(backdrop->chromaKeyPixelBuffer()->width(), 640);
    EXPECT_EQ(backdrop->chromaKeyPixelBuffer()->height(), 360);
}

TEST(HVChromaKeyOverlay, BlurSoftensEdgesButKeepsTheBorderFilled) {
    test::TempDir dir;
    auto file = writePicture(dir / "split.png", 320, 180, [](int x, int) { return x < 160 ? Qt::black : Qt::white; });
    auto sharp = HVChromaKeyOverlay::initWithFile(file.string());
    auto soft = HVChromaKeyOverlay::initWithFile(file.string());
    ASSERT_TRUE(sharp && soft);
    soft->setBlur(true);
    soft->setBlurLevel(10);  // radius 180 / 16 = 11.25
    // This call hands back the buffer directly, so no wait or completion is needed.
    auto a = sharp->renderOverlayPixelBufferForSize(320, 180);
    auto b = soft->renderOverlayPixelBufferForSize(320, 180);
    ASSERT_TRUE(a && b);
    // Column 156 lies 4 pixels left of the edge at 160: pure black when sharp, but well within the
    // blur radius of 11.25.
    EXPECT_LT(pixel(a, 156, 90).r, 5);
    EXPECT_GT(pixel(b, 156, 90).r, 40);  // light spread over the edge
    EXPECT_LT(pixel(b, 2, 2).r, 5);      // the clamped border stays black, not see-through
    EXPECT_EQ(pixel(b, 2, 2).a, 255);
    EXPECT_GT(pixel(b, 317, 177).r, 250);
}

TEST(HVChromaKeyOverlay, MovieBackdropLoopsOnItsQueueAndStops) {
    test::TempDir dir;
    const auto file = dir / "loop.mp4";
    ASSERT_EQ(test::makeCompositorMovie(file, "red", 96, 64, 30, 0.3), "");
    auto backdrop = HVChromaKeyOverlay::initWithMovieFile(file.string(), true);
    ASSERT_NE(backdrop, nullptr);
    EXPECT_NEAR(backdrop->movieFrameInterval(), 1 / 30.0, 1e-6);

    // Starts as true, so finding false right after the call proves that the completion ran, and
    // ran before the call returned.
    bool later = true;
    backdrop->renderPixelBufferForSize(1280, 720, true, [&](bool l) { later = l; });
    EXPECT_FALSE(later);  // movie frames come from the loop at the movie's size

    // A transition waits for the first frame: the wait ends with it, and gives
    // up at its deadline when none comes.
    EXPECT_FALSE(backdrop->waitForChromaKeyPixelBuffer(std::chrono::milliseconds(20))) << "not playing: no frame";
    backdrop->startPlayingVideoBackdrop();
    EXPECT_TRUE(backdrop->isPlaying());
    ASSERT_TRUE(backdrop->waitForChromaKeyPixelBuffer(std::chrono::seconds(10)));
    // The frame is 96 wide although 1280 was asked for: movie frames are not scaled to the
    // request.
    EXPECT_EQ(backdrop->chromaKeyPixelBuffer()->width(), 96);
    EXPECT_GT(pixel(backdrop->chromaKeyPixelBuffer(), 48, 32).r, 230);
    // The 9-frame movie loops: after a second the loop still delivers frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The pause is twice the movie's 0.3 s, so a loop that ended with the file would have no new
    // buffer to show from here on.
    auto seen = backdrop->chromaKeyPixelBuffer();
    EXPECT_TRUE(test::waitUntil([&] { return backdrop->chromaKeyPixelBuffer() != seen; }));

    backdrop->stopPlaying();
    EXPECT_FALSE(backdrop->isPlaying());
    // Taken after the stop, so a frame delivered just before it does not count. The following 150
    // ms span more than four frame intervals at 30 frames a second.
    seen = backdrop->chromaKeyPixelBuffer();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(backdrop->chromaKeyPixelBuffer(), seen);
    backdrop->stopPlaying();  // twice is harmless
}

TEST(HVChromaKeyOverlay, ALateLoopSkipsFramesUntilLessThanOneIntervalBehind) {
    test::TempDir dir;
    const auto file = dir / "count.mp4";
    ASSERT_EQ(test::makeCompositorMovie(file, "black", 64, 48, 10, 1.0, 0, true), "");
    auto backdrop = HVChromaKeyOverlay::initWithMovieFile(file.string(), false);
    ASSERT_NE(backdrop, nullptr);
    // A hand-driven clock, captured by reference below, makes lateness exact and independent of
    // the machine's speed. It must be installed before the first playVideoBackdrop() call, which
    // fixes the start time.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    backdrop->setClock([&] { return now; });
    backdrop->playVideoBackdrop();  // starts the clock, shows frame 0, due again at 0.1 s
    ASSERT_NE(backdrop->chromaKeyPixelBuffer(), nullptr);
    EXPECT_LT(pixel(backdrop->chromaKeyPixelBuffer(), 32, 24).r, 10);
    // movieLastTime() holds the time at which the next frame is due, counted from the start, and
    // not the time of the frame on screen.
    EXPECT_NEAR(backdrop->movieLastTime(), 0.1, 0.01);

    now += std::chrono::milliseconds(50);
    backdrop->playVideoBackdrop();  // not due yet: nothing happens
    EXPECT_LT(pixel(backdrop->chromaKeyPixelBuffer(), 32, 24).r, 10);
    EXPECT_NEAR(backdrop->movieLastTime(), 0.1, 0.01);

    // 0.25 s late: frames 1 and 2 (red 20, 40) are skipped and frame 3 (red 60) shown.
    now += std::chrono::milliseconds(300);
    backdrop->playVideoBackdrop();
    // Frames differ by 20 in red, so a tolerance of 8 allows for lossy video coding without
    // mistaking a neighbouring frame for the right one.
    EXPECT_NEAR(pixel(backdrop->chromaKeyPixelBuffer(), 32, 24).r, 60, 8);
    // The next due time counts from this call, 0.35 + 0.1 = 0.45, and not from the missed due time
    // of 0.1.
    EXPECT_NEAR(backdrop->movieLastTime(), 0.45, 0.01);

    // On time again: the next frame follows.
    now += std::chrono::milliseconds(100);
    backdrop->playVideoBackdrop();
    // The clock now stands at 0.45, exactly the due time, so frame 4 (red 80) follows with nothing
    // skipped.
    EXPECT_NEAR(pixel(backdrop->chromaKeyPixelBuffer(), 32, 24).r, 80, 8);
}

TEST(HVChromaKeyOverlay, RecordPathsAreOpenedOnlyInsideTheBackdropFolders) {
    test::TempDir resources;
    HVChromaKeyOverlay::setResourceDirectory(resources.path());
    writePicture(resources / "Bricks.png", 8, 8, [](int, int) { return Qt::red; });
    const auto inside = writePicture(overlaysFolder() / "mine.png", 8, 8, [](int, int) { return Qt::blue; });
    test::TempDir elsewhere;
    const auto outside = writePicture(elsewhere / "secret.png", 8, 8, [](int, int) { return Qt::white; });
    // create_symlink throws when the name is already taken, so a leftover link has to go first.
    std::filesystem::remove(overlaysFolder() / "link.png");
    std::filesystem::create_symlink(outside, overlaysFolder() / "link.png");

    struct Case {
        const char* what;
        std::string path;
        std::string resolved;  // empty: refused
    } cases[] = {
        {"file in the overlay folder", inside.string(), inside.string()},
        {"bare name: the resource folder", "Bricks.png", (resources / "Bricks.png").string()},
        {"file outside every folder", outside.string(), ""},
        {"parent steps", (overlaysFolder() / ".." / ".." / "x.png").string(), ""},
        {"bare name with parent steps", "../secret.png", ""},
        {"link out of the overlay folder", (overlaysFolder() / "link.png").string(), ""},
        {"system file", "/etc/hostname", ""},
    };
    for (const Case& c : cases) {
        auto backdrop = HVChromaKeyOverlay::initWithDictionary(
            Value{{kOverlayOrigPathKey, c.path}, {kOverlayCachePathKey, c.path}, {kOverlayIsMovieKey, false}});
        // A refused path still yields an object. The refusal shows in its empty paths and null
        // image, which the next checks read.
        ASSERT_NE(backdrop, nullptr) << c.what;
        EXPECT_EQ(backdrop->origPath(), c.resolved) << c.what;
        // The qualified name picks the base class's cachePath() without arguments, not the one
        // that takes a file and names its thumbnail.
        EXPECT_EQ(backdrop->HVOverlay::cachePath(), c.resolved) << c.what;
        EXPECT_EQ(backdrop->image().isNull(), c.resolved.empty()) << c.what;
    }
    // The same file that was refused above is accepted once its folder is allowed, so the refusal
    // depended on the folder and not on the file.
    HVChromaKeyOverlay::allowBackdropFolder(elsewhere.path());
    auto allowed = HVChromaKeyOverlay::initWithDictionary(Value{{kOverlayOrigPathKey, outside.string()}});
    EXPECT_EQ(allowed->origPath(), outside.string());
    // The setting is static and would otherwise still point at this test's temporary folder in
    // later tests.
    HVChromaKeyOverlay::setResourceDirectory({});
}

TEST(HVChromaKeyOverlay, ThumbnailIsAnEighteenPixelSquareKeptAsPng) {
    // The middle third is green, so the centred 100 x 100 square contains no red. A thumbnail
    // squeezed from the full width would show red at its sides.
    auto file = writePicture(overlaysFolder() / "wide.png", 300, 100,
                             [](int x, int) { return x < 100 || x >= 200 ? Qt::red : Qt::green; });
    const auto expectedPath = HVChromaKeyOverlay::cachePath(file.string());
    EXPECT_EQ(expectedPath.parent_path(), HVOverlay::cacheDirectoryPath().parent_path() / "Overlays");
    EXPECT_EQ(expectedPath.extension(), ".hvthumb");
    EXPECT_EQ(expectedPath.filename().string().find('/'), std::string::npos);

    auto backdrop = HVChromaKeyOverlay::initWithFile(file.string());
    ASSERT_NE(backdrop, nullptr);
    QImage tiny = backdrop->tinyImage();
    EXPECT_EQ(tiny.size(), QSize(18, 18));
    EXPECT_EQ(QColor(tiny.pixel(9, 9)), QColor(Qt::green));  // the centred square
    // The format is named because the .hvthumb extension does not tell Qt that the file is a PNG.
    QImage stored(QString::fromStdString(expectedPath.string()), "PNG");
    EXPECT_EQ(stored.size(), QSize(18, 18));

    // A new backdrop of the same file takes the stored thumbnail.
    std::filesystem::remove(file);
    // The picture has just been deleted, so an 18 x 18 result can only come from the stored
    // thumbnail.
    auto again = HVChromaKeyOverlay::initWithDictionary(Value{{kOverlayOrigPathKey, file.string()}});
    EXPECT_EQ(again->tinyImage().size(), QSize(18, 18));
}

TEST(HVChromaKeyOverlay, ABackdropThatCannotBeUsedSpeaksOfAVideo) {
    // Never passed to the overlays, yet it collects their errors, so it must be alive before
    // failToAddOverlay() is called.
    test::OverlaysFakeViewController main;
    auto backdrop = std::make_shared<HVChromaKeyOverlay>();
    backdrop->failToAddOverlay();
    auto overlay = HVOverlay::create();
    overlay->failToAddOverlay();
    ASSERT_EQ(main.errors.size(), 2u);
    EXPECT_EQ(main.errors[0].first, "Video Not Added");
    EXPECT_EQ(main.errors[0].second,
              "Sorry, but the video couldn't be used. Try converting it to a different movie format.");
    EXPECT_EQ(main.errors[1].first, "Overlay Not Added");
}

}  // namespace
}  // namespace hv
