// The overlay layer tree as the compositor receives it: node order, groups and
// their fades, ticker motion, the countdown's end, animation periods, GIF
// loops, and the two timers, with the overlays' clock and the timers driven by
// the test.
#include <gtest/gtest.h>

#include <cmath>

#include "scenes/overlays/OverlayController.h"
#include "scenes/overlays/OverlayLayersViewController.h"
#include "scenes/overlays/OverlayRebuilds.h"
#include "scenes/scenes/HVSceneController.h"
#include "tests/support/TwoColourGif.h"
#include "tests/support/CompositorMovies.h"
#include "tests/support/LogLines.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"
#include "tests/support/ScenesFakeViewController.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

constexpr double kStart = 700000000;  // seconds since 2001

// Timers that tick when the test says so; main-queue blocks wait for `pumpMain`.
class ManualTimers : public OverlayTimerScheduler {
public:
    // Cancelling only clears a flag, and `animations` and `webs` keep the record, so a test can
    // still look at the interval and state of a timer the controller has dropped.
    struct Timer : OverlayTimer {
        double period = 0;
        std::function<void()> tick;
        bool valid = true;
        void invalidate() override { valid = false; }
        double interval() const override { return period; }
    };
    OverlayTimerRef animationTimer(std::chrono::nanoseconds period, std::chrono::nanoseconds leeway,
                                   std::function<void()> tick) override {
        auto timer = std::make_shared<Timer>();
        // The requested nanoseconds become seconds as a double, so `interval()` is comparable with
        // the layer tree's periods: 33333333 ns reads as 0.033333333, within the 1e-6 the tests
        // allow around 1/30.
        timer->period = std::chrono::duration<double>(period).count();
        timer->tick = std::move(tick);
        // Pushed together with the timer below, so an index in `leeways` belongs to the same index
        // in `animations`.
        leeways.push_back(leeway);
        animations.push_back(timer);
        return timer;
    }
    OverlayTimerRef webTimer(double interval, std::function<void()> tick) override {
        auto timer = std::make_shared<Timer>();
        timer->period = interval;
        timer->tick = std::move(tick);
        webs.push_back(timer);
        return timer;
    }
    // The block is only stored. This leaves a gap between asking for main-queue work and doing it,
    // in which a second request can arrive before the first has run.
    void onMain(std::function<void()> block) override { mainBlocks.push_back(std::move(block)); }

    // Runs the waiting blocks in the order they came, including those added by a block while it
    // runs. Each one is moved out and erased before it is called, because a block that calls
    // `onMain` again may reallocate the vector under a reference to its front.
    void pumpMain() {
        while (!mainBlocks.empty()) {
            auto block = std::move(mainBlocks.front());
            mainBlocks.erase(mainBlocks.begin());
            block();
        }
    }
    // Looks only at the newest animation timer and gives null when there is none or it was
    // cancelled. An older timer left valid would not be noticed here, so tests about restarting
    // check `animations[0]` themselves.
    std::shared_ptr<Timer> liveAnimation() const {
        return !animations.empty() && animations.back()->valid ? animations.back() : nullptr;
    }
    // Counts over every web timer ever made rather than the newest one, so a duplicate that was
    // not cancelled shows up as 2.
    int liveWebTimers() const {
        int n = 0;
        for (const auto& t : webs) n += t->valid ? 1 : 0;
        return n;
    }
    // One tick of the live animation timer.
    bool tick() {
        // The tick may cancel this timer or have a new one added to `animations`, so a reference
        // of its own is held during the call. True means that a tick ran, not that the timer is
        // still valid afterwards.
        std::shared_ptr<Timer> timer = liveAnimation();
        if (!timer) return false;
        timer->tick();
        return true;
    }

    std::vector<std::shared_ptr<Timer>> animations, webs;
    std::vector<std::chrono::nanoseconds> leeways;
    std::vector<std::function<void()>> mainBlocks;
};

// Registers itself as the shared controller for as long as it lives, so the fixture only has to
// own one. The flags are plain fields: changing one triggers no rebuild, and it counts the next
// time it is asked for.
class FakeLayersMain : public OverlayLayersViewController {
public:
    FakeLayersMain() { setSharedController(this); }
    ~FakeLayersMain() override { setSharedController(nullptr); }
    bool powerSaveMode() override { return powerSave; }
    bool dontUpdateOverlays() override { return holdBack; }
    bool nextSceneWithinFolder() override {
        // Counted before answering, so a request is seen even when the answer is that there is no
        // next scene.
        ++nextScenes;
        return hasNextScene;
    }
    bool powerSave = false, holdBack = false, hasNextScene = false;
    int nextScenes = 0;
};

// A picture of one flat colour under a title: node order can be checked by title and the drawn
// contents by any single pixel.
HVOverlayRef picture(const std::string& title, QColor colour, int w = 40, int h = 20) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    HVOverlayRef overlay = HVOverlay::initWithImage(image);
    overlay->setTitle(title);
    return overlay;
}

TextAttributes font(double size) {
    TextAttributes a;
    a.fontName = "DejaVu Sans";
    a.fontSize = size;
    return a;
}

// Joins a program overlay controller and a renderer, with the clock, timers, defaults and main
// window replaced by doubles. A test changes `now`, rebuilds or ticks, then reads the root layer.
// The controller holds plain pointers to `defaults` and `timers`, so TearDown drops it while both
// still exist.
class OverlayLayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is shared by all overlays and reads `now` at each call, so assigning to `now`
        // is enough to move time. It captures the fixture and therefore has to be taken out again
        // in TearDown.
        HVOverlay::setClock([this] { return now; });
        HVOverlay::setFavIconFetcher([](const std::string&, double) { return std::optional<QByteArray>(); });
        scenesMain.stage = &stage;
        OverlayController::Options options;
        options.defaults = &defaults;
        options.timers = &timers;
        program = std::make_shared<OverlayController>(options);
        renderer = std::make_shared<HVRenderer>();
        renderer->setOverlayController(program.get());
        program->setRenderer(renderer);
    }
    void TearDown() override {
        program.reset();
        HVOverlay::setClock(nullptr);
        HVOverlay::setFavIconFetcher(nullptr);
    }

    // Replaces the overlay list and rebuilds at once through `newOverlay`, so neither
    // `dontUpdateOverlays` nor a timer tick is needed. Nodes come back in drawing order, bottom
    // first, the reverse of the item list. Tests that need the timers call `checkAboutAnimations`
    // afterwards.
    std::vector<OverlayLayerRef> rebuild(const HVOutlineItemList& items, bool validate = false) {
        program->setOverlays(items);
        OverlayRebuilds::newOverlay(validate, *renderer);
        HVBufferCALayerRef root = renderer->overlayLayerTree();
        EXPECT_EQ(root, program->currentLayer());
        // A missing root gives an empty list, so the caller's checks on size fail instead of a
        // null pointer being followed.
        return root ? root->sublayers() : std::vector<OverlayLayerRef>{};
    }
    static std::vector<std::string> titles(const std::vector<OverlayLayerRef>& nodes) {
        std::vector<std::string> out;
        for (const OverlayLayerRef& node : nodes) out.push_back(node->overlay() ? node->overlay()->title() : "?");
        return out;
    }
    HVBufferCALayerRef root() const { return program->currentLayer(); }

    double now = kStart;
    // Must stay declared before `defaults`, whose file path is made from it when the fixture is
    // constructed.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    // The canvas is 1920 wide; the ticker test's `W` and its expected positions depend on this
    // size.
    test::OverlaysFakeViewController main{{1920, 1080}, 1.5f};
    test::ScenesFakePlayerLayer stage;
    test::ScenesFakeViewController scenesMain;
    FakeLayersMain layersMain;
    ManualTimers timers;
    std::shared_ptr<OverlayController> program;
    std::shared_ptr<HVRenderer> renderer;
};

TEST_F(OverlayLayersTest, TheFirstItemIsDrawnOnTop) {
    HVOverlayRef a = picture("A", Qt::red), b = picture("B", Qt::green);
    HVOverlayRef heading = HVOverlay::initWithHeadingNamed("SHOW IN ALL SCENES");
    HVOverlayRef hidden = picture("C", Qt::blue);
    hidden->setVisible(false);
    const std::vector<OverlayLayerRef> nodes = rebuild({heading, a, hidden, b});
    // The heading and the hidden picture make no node. The other two come out reversed: A is first
    // in the list, so it is the last node and is drawn over B.
    EXPECT_EQ(titles(nodes), (std::vector<std::string>{"B", "A"}));
    // Each node: the overlay's picture at its point, its size times its scale.
    const image::Rect r = nodes[1]->bounds();
    EXPECT_DOUBLE_EQ(r.x, a->point().x);
    EXPECT_DOUBLE_EQ(r.y, a->point().y);
    EXPECT_DOUBLE_EQ(r.width, 40 * double(a->scale()));
    EXPECT_DOUBLE_EQ(r.height, 20 * double(a->scale()));
    EXPECT_EQ(nodes[1]->contents().pixelColor(1, 1), QColor(Qt::red));
    EXPECT_FALSE(root()->hasAnimations());
    // With nothing animated both times stay at 100, far above the periods that animated overlays
    // set in the tests below, such as 1/30 or 0.25.
    EXPECT_FLOAT_EQ(root()->minTime(), 100);
    EXPECT_FLOAT_EQ(root()->webTime(), 100);
    // Without a program overlay controller nothing is built.
    OverlayController* saved = OverlayController::programOverlayController();
    OverlayController::setProgramOverlayController(nullptr);
    program->setOverlays({a});
    OverlayRebuilds::newOverlay(false, *renderer);
    // The list now holds one item, yet the two nodes of the earlier rebuild are still there: the
    // call left the old tree in place.
    EXPECT_EQ(renderer->overlayLayerTree()->sublayers().size(), 2u);
    // The program controller is static state, so the pointer is put back before the test ends.
    OverlayController::setProgramOverlayController(saved);
}

TEST_F(OverlayLayersTest, GroupsHideAndFadeTheirMembers) {
    HVOverlayRef inner = picture("inner", Qt::red), own = picture("own", Qt::green), outside = picture("out", Qt::blue);
    own->setTheFadeLevel(0.7f);
    auto group = std::make_shared<HVOverlay>();
    group->_init();
    group->initWithFolderName("Group");
    group->setChildren({inner, own});
    group->setTheFadeLevel(0.5f);
    std::vector<OverlayLayerRef> nodes = rebuild({group, outside});
    EXPECT_EQ(titles(nodes), (std::vector<std::string>{"out", "own", "inner"})) << "groups make no node";
    EXPECT_FLOAT_EQ(inner->propogatedFadeLevel(), 0.5f);
    // The group's 0.5 is passed down as it is; the member's own 0.7 neither replaces it nor is
    // multiplied into it.
    EXPECT_FLOAT_EQ(own->propogatedFadeLevel(), 0.5f);
    EXPECT_FLOAT_EQ(outside->propogatedFadeLevel(), 0);
    EXPECT_TRUE(root()->hasAnimations()) << "a fade animates";
    EXPECT_FLOAT_EQ(root()->minTime(), 1.0f / 60);
    // The members are still visible themselves; hiding the group alone removes their nodes, and
    // its fade no longer counts as an animation.
    group->setVisible(false);
    nodes = rebuild({group, outside});
    EXPECT_EQ(titles(nodes), (std::vector<std::string>{"out"}));
    EXPECT_FALSE(root()->hasAnimations());
}

TEST_F(OverlayLayersTest, TickersMoveAcrossTheCanvasAndWrap) {
    for (bool rtl : {false, true}) {
        now = kStart;
        HVOverlayRef ticker = HVOverlay::initWithText(
            AttributedText::fromUtf8(rtl ? "שלום עולם" : "Breaking news", font(30)), image::Color{0, 0, 0, 1}, 0);
        ticker->setIsTicker(true);
        ticker->setTickerSpeed(0.5f);
        // The paused time is the origin of the motion: the text's position follows from `now`
        // minus this value, so t = 0 finds it at its starting edge.
        ticker->setPausedTime(kStart);
        ticker->clearCache();
        std::vector<OverlayLayerRef> nodes = rebuild({ticker});
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_TRUE(nodes[0]->bkgnd()) << "the band is drawn first";
        EXPECT_FALSE(nodes[1]->bkgnd());
        EXPECT_DOUBLE_EQ(nodes[0]->bounds().x, ticker->point().x) << "the band stays put";
        EXPECT_EQ(ticker->rtl(), rtl);
        const double TW = ticker->tickerWidth(), W = 1920;
        ASSERT_GT(TW, 0);
        EXPECT_FLOAT_EQ(root()->minTime(), 1.0f / 30);
        struct Step {
            double t, x;
        };
        // One round takes the text across the canvas and fully out of it, at 230 pixels a second.
        // A text 380 wide would need (380 + 1920) / 230 = 10 s, so at 11 s it would be back where
        // it was at 1 s.
        const double period = (TW + W) / 230;
        // Left-to-right text enters at the right edge and moves left: 1920, 1690, 1460.
        // Right-to-left text starts just outside the left edge and moves right: for a width of 380
        // that is -380, -150, 80. The last step checks the wrap.
        const std::vector<Step> steps =
            rtl ? std::vector<Step>{{0, -TW}, {1, 230 - TW}, {2, 460 - TW}, {period + 1, 230 - TW}}
                : std::vector<Step>{{0, W}, {1, W - 230}, {2, W - 460}, {period + 1, W - 230}};
        for (const Step& step : steps) {
            now = kStart + step.t;
            nodes = rebuild({ticker});
            ASSERT_EQ(nodes.size(), 2u);
            // Near 700000000 a double resolves about 1e-7 s, which is roughly 3e-5 pixels at this
            // speed, so the positions cannot be compared exactly.
            EXPECT_NEAR(nodes[1]->bounds().x, step.x, 1e-3) << "rtl " << rtl << " t " << step.t;
            EXPECT_DOUBLE_EQ(nodes[0]->bounds().x, ticker->point().x);
        }
    }
}

TEST_F(OverlayLayersTest, ACountdownAtItsEndAsksForTheNextSceneOnce) {
    HVOverlayRef countdown = HVOverlay::initWithText(AttributedText::fromUtf8("0:10", font(30)), std::nullopt, 0);
    countdown->setIsCountdown(true);
    countdown->setCountdownType("fixed");
    countdown->setEndTime(10);
    countdown->setStartTime(kStart);
    // A countdown shares the movie's playing flag: set means it is running, and the rebuild that
    // finds it finished clears it.
    countdown->setMovieIsPlaying(true);
    countdown->setMovieLoops(true);
    test::LogLines log;
    rebuild({countdown});
    EXPECT_TRUE(root()->hasAnimations());
    EXPECT_FLOAT_EQ(root()->minTime(), 0.25f);
    // One second past the end, which lies 10 s after the start. The paused time becomes the moment
    // of this rebuild, `kStart` + 11, not the exact end at `kStart` + 10.
    now = kStart + 11;
    rebuild({countdown});
    EXPECT_FALSE(countdown->movieIsPlaying());
    EXPECT_DOUBLE_EQ(countdown->pausedTime(), now);
    EXPECT_FALSE(root()->hasAnimations());
    timers.pumpMain();
    EXPECT_EQ(layersMain.nextScenes, 1);
    EXPECT_TRUE(log.contains("countdown nextScene!"));
    EXPECT_FALSE(program->startedTransitionToNextScene()) << "no next scene: the mark is cleared";
    ASSERT_EQ(stage.countdownButtons.size(), 1u);
    EXPECT_EQ(stage.countdownButtons[0], countdown);
    rebuild({countdown});
    timers.pumpMain();
    EXPECT_EQ(layersMain.nextScenes, 1) << "stopped: later rebuilds do not ask again";

    // While a scene change is under way the request does nothing.
    HVSceneController::Options options;
    options.defaults = &defaults;
    HVSceneController scenes(options);
    scenes.setTransitionScene(HVScene::newSceneNamed("Next", scenes));
    layersMain.hasNextScene = true;
    // The flag was cleared at the first end and has to be set again. `now` still lies past the
    // end, so the next rebuild finds the countdown finished at once.
    countdown->setMovieIsPlaying(true);
    rebuild({countdown});
    timers.pumpMain();
    EXPECT_EQ(layersMain.nextScenes, 1);
    // The mark stays set this time: the view controller was not asked, so there was no negative
    // answer to clear it.
    EXPECT_TRUE(program->startedTransitionToNextScene());
}

TEST_F(OverlayLayersTest, AMovieAfterATickerSetsThePeriod) {
    const auto file = dir / "25.mp4";
    ASSERT_EQ(test::makeCompositorMovie(file, "blue", 64, 48, 25, 1.0), "");
    HVOverlayRef movie = HVOverlay::initWithMovieFile(file.string());
    ASSERT_NE(movie, nullptr);
    HVOverlayRef ticker = HVOverlay::initWithText(AttributedText::fromUtf8("News", font(30)), std::nullopt, 0);
    ticker->setIsTicker(true);
    ticker->clearCache();
    std::vector<OverlayLayerRef> nodes = rebuild({movie, ticker});
    // The movie's 1/25 s wins although the ticker alone asks for the shorter 1/30 s. Nodes are
    // made from the last item to the first, so the movie comes after the ticker and its period
    // replaces the earlier one; the result is not a minimum.
    EXPECT_FLOAT_EQ(root()->minTime(), 0.04f);
    ASSERT_EQ(nodes.size(), 3u) << "the ticker's band, its text, the movie";
    ASSERT_TRUE(nodes[2]->imageBuffer()) << "the movie's frame";
    const media::PixelBufferRef first = nodes[2]->imageBuffer();
    // Not yet due: the same frame; one interval later: the next one.
    now += 0.01;
    nodes = rebuild({movie, ticker});
    EXPECT_EQ(nodes[2]->imageBuffer(), first);
    // Now 0.05 s have passed since the first frame, more than the movie's interval of 0.04 s.
    now += 0.04;
    nodes = rebuild({movie, ticker});
    EXPECT_NE(nodes[2]->imageBuffer(), first);
    EXPECT_GT(stage.scrubBarUpdates.load(), 0);
    // Paused: the last frame, without catching up.
    movie->setMovieIsPlaying(false);
    const media::PixelBufferRef shown = nodes[2]->imageBuffer();
    // Long enough for a dozen frames at 25 a second if the movie were still playing.
    now += 0.5;
    nodes = rebuild({movie});
    EXPECT_EQ(nodes[0]->imageBuffer(), shown);
    // A paused rebuild leaves -1 here instead of a clock time, so the pause is not recorded as
    // time since the last frame.
    EXPECT_FLOAT_EQ(movie->movieLastTime(), -1);
}

TEST_F(OverlayLayersTest, AGIFThatLoopsTwiceStopsOnItsLastFrame) {
    HVOverlayRef gif = HVOverlay::initWithFile(
        test::writeTwoColourGIF(dir / "two.gif", {.side = 8, .delayHundredths = 10, .loops = 2}));
    ASSERT_NE(gif, nullptr);
    ASSERT_TRUE(gif->isGIF());
    program->setOverlays({gif});
    OverlayRebuilds::newOverlay(false, *renderer);
    program->checkAboutAnimations();
    ASSERT_TRUE(timers.liveAnimation());
    // The GIF's delay of 10 hundredths of a second becomes the timer's period.
    EXPECT_NEAR(timers.liveAnimation()->interval(), 0.1, 1e-6);
    EXPECT_EQ(timers.leeways.back(), std::chrono::nanoseconds(333333));
    std::vector<QColor> shown;
    // Goes through `root()` at each call, since a tick may have put a new tree in place.
    auto colour = [&] { return root()->sublayers().at(0)->contents().pixelColor(2, 2); };
    shown.push_back(colour());
    // Two loops of two frames are used up after the first picture and three ticks. The further
    // ticks check that the last frame stays, and the loop ends early once no timer is left.
    for (int i = 0; i < 6; ++i) {
        // The clock has to move before the tick: the rebuild inside it picks the frame from `now`.
        now += 0.1;
        if (!timers.tick()) break;
        if (!root()->sublayers().empty()) shown.push_back(colour());
    }
    const QColor red(255, 0, 0), blue(0, 0, 255);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], red);
    EXPECT_EQ(shown[1], blue);
    EXPECT_EQ(shown[2], red);
    EXPECT_EQ(shown[3], blue);
    EXPECT_EQ(gif->animation()->loopN(), 2);
    EXPECT_EQ(shown.back(), blue) << "the last frame stays";
    EXPECT_FALSE(root()->hasAnimations());
    EXPECT_FALSE(program->animating());
    // The tick after the last rebuild drops the timer.
    timers.tick();
    EXPECT_FALSE(program->hasAnimationTimer());
}

TEST_F(OverlayLayersTest, TimersStopWhenNothingAnimates) {
    HVOverlayRef ticker = HVOverlay::initWithText(AttributedText::fromUtf8("News", font(30)), std::nullopt, 0);
    ticker->setIsTicker(true);
    ticker->clearCache();
    program->setOverlays({ticker});
    OverlayRebuilds::newOverlay(false, *renderer);
    // Two quick calls: one web timer (it is looked for and made on the main queue only).
    program->checkAboutAnimations();
    program->checkAboutAnimations();
    timers.pumpMain();
    // The ticker alone is enough to get a web timer; no web widget is in the list.
    EXPECT_EQ(timers.liveWebTimers(), 1);
    EXPECT_TRUE(program->animating());
    ASSERT_TRUE(timers.liveAnimation());
    EXPECT_NEAR(timers.liveAnimation()->interval(), 1.0 / 30, 1e-6);
    // Unlike the web timer, the animation timer is made anew by each of the two calls.
    EXPECT_EQ(timers.animations.size(), 2u);
    EXPECT_FALSE(timers.animations[0]->valid) << "restarted, the old one cancelled";
    ticker->setVisible(false);
    // This tick rebuilds without the ticker and finds nothing left to animate. The web timer goes
    // at once, without waiting for the main queue, while the animation timer survives until its
    // next tick.
    ASSERT_TRUE(timers.tick());
    EXPECT_FALSE(program->animating());
    EXPECT_EQ(timers.liveWebTimers(), 0);
    EXPECT_FALSE(program->hasWebTimer());
    // The animation timer is still live here, so the tick runs; finding the animation already
    // stopped, it drops the timer.
    ASSERT_TRUE(timers.tick());
    EXPECT_FALSE(program->hasAnimationTimer());
    EXPECT_FALSE(timers.liveAnimation());
    // The power saver keeps the timers off.
    ticker->setVisible(true);
    layersMain.powerSave = true;
    OverlayRebuilds::newOverlay(false, *renderer);
    program->checkAboutAnimations();
    timers.pumpMain();
    EXPECT_FALSE(program->animating());
    EXPECT_EQ(timers.liveWebTimers(), 0);
}

TEST_F(OverlayLayersTest, WebWidgetsRefreshAtMostSixtyTimesASecond) {
    // 15 frames a second give a period of 1/15 s, about 0.067. 1000 would give 0.001 s and is held
    // at 1/60 s, about 0.017.
    for (const auto& [fps, period] : {std::pair{15, 1.0f / 15}, std::pair{1000, 1.0f / 60}}) {
        // The `.invalid` domain is reserved and never resolves, so no real page can be reached.
        HVOverlayRef widget = HVOverlay::initWithWebURL("example.invalid/page");
        ASSERT_NE(widget, nullptr);
        widget->setWebFPS(fps);
        rebuild({widget});
        EXPECT_TRUE(root()->hasAnimations());
        EXPECT_FLOAT_EQ(root()->webTime(), period) << fps;
        EXPECT_FLOAT_EQ(root()->minTime(), period) << fps;
        program->checkAboutAnimations();
        timers.pumpMain();
        // Still one in the second round: the new period replaces the first round's timer instead
        // of adding another beside it.
        ASSERT_EQ(timers.liveWebTimers(), 1);
        EXPECT_NEAR(timers.webs.back()->interval(), period, 1e-6);
    }
}

TEST_F(OverlayLayersTest, OverlaysChangedRebuildsUnlessHeldBack) {
    HVOverlayRef a = picture("A", Qt::red);
    program->setOverlays({a});
    OverlayRebuilds::overlaysChanged();
    ASSERT_EQ(renderer->overlayLayerTree()->sublayers().size(), 1u);
    HVOverlayRef b = picture("B", Qt::green);
    program->setOverlays({a, b});
    layersMain.holdBack = true;
    OverlayRebuilds::overlaysUpdateAndValidate();
    EXPECT_EQ(renderer->overlayLayerTree()->sublayers().size(), 2u) << "validation is never held back";
    program->setOverlays({a});
    OverlayRebuilds::overlaysChanged();
    // The list is already down to one item, but the tree still shows the two nodes of the
    // validated rebuild.
    EXPECT_EQ(renderer->overlayLayerTree()->sublayers().size(), 2u) << "held back";
    layersMain.holdBack = false;
    // Lifting the hold does not bring back the skipped rebuild by itself; the tree catches up with
    // the list through this call.
    OverlayRebuilds::overlaysUpdate();
    EXPECT_EQ(renderer->overlayLayerTree()->sublayers().size(), 1u);
}

}  // namespace
}  // namespace hv
