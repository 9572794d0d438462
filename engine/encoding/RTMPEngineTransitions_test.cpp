// Transitions between the program and the transition target, fades, and the
// loader of the stored kernel sources.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/image/KernelStore.h"
#include "tests/support/EngineTestFixture.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::kCompositorBlue;
using test::kCompositorRed;
using test::RTMPEngineTest;
using Date = RTMPEngine::Date;

// Runs transitions on a clock that moves only when a test calls advance, so blend positions are
// exact and no test has to sleep. The program starts out red and the target is blue.
class RTMPEngineTransitionTest : public RTMPEngineTest {
protected:
    void SetUp() override {
        RTMPEngineTest::SetUp();
        makeEngine();
        // The lambda reads the member on each call, so a later change to clock is what the engine
        // sees as the current time.
        engine->setDateSource([this] { return clock; });
        show(test::compositorSolid(64, 36, kCompositorRed));
        // Registered for the renderer objects rather than their roles. After a completed
        // transition programOverlays therefore belongs to the new preview renderer.
        engine->setOverlayController(engine->renderer().get(), programOverlays);
        engine->setOverlayController(engine->previewRenderer().get(), previewOverlays);
    }

    // Primes a transition of `length` seconds to a blue target and starts it at `clock`.
    void startBlueTransition(float length) {
        // Primed first, because priming sets the preview renderer's source; the blue frame
        // follows, and the clock starts last, with the target's picture already in place.
        engine->primeTransitionForSource(0, length, false);
        show(test::compositorSolid(64, 36, kCompositorBlue), true);
        engine->startTransition();
    }

    void advance(double seconds) {
        clock +=
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Starts an hour away from a default Date, so a start time that was never set cannot be
    // mistaken for the current one.
    Date clock = Date{} + std::chrono::hours(1);
    std::shared_ptr<test::EngineFakeOverlayController> programOverlays =
        std::make_shared<test::EngineFakeOverlayController>();
    std::shared_ptr<test::EngineFakeOverlayController> previewOverlays =
        std::make_shared<test::EngineFakeOverlayController>();
};

TEST_F(RTMPEngineTransitionTest, DissolveHalfwayBlendsEvenlyAndALateTickCompletes) {
    auto program = engine->renderer();
    auto preview = engine->previewRenderer();
    startBlueTransition(1.0f);
    // Half of the 1 s length gives position 0.5, and an even mix of red and blue is about 128, 0,
    // 128. The tolerance of 2 leaves room for rounding.
    advance(0.5);
    engine->render();

    // Kept in a local because the engine lets go of its own pointer on completion, while the time
    // value is read from the filter once more after that.
    auto filter = engine->transitionFilter();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->name(), "CIDissolveTransition");
    EXPECT_EQ(std::get<double>(filter->valueForKey(image::kCIInputTimeKey).value), 0.5);
    EXPECT_TRUE(lastShown().near(640, 360, {128, 0, 128, 255}, 2)) << lastShown().describe(640, 360);
    EXPECT_TRUE(engine->transitionPrimed());
    EXPECT_EQ(engine->renderer(), program);

    // The position would be 1.2, but composite_ caps it at 1.0. Since 1.2 s is also past the
    // length, the same tick completes the transition and swaps the renderers.
    advance(0.7);  // a late tick at 1.2 s
    engine->render();
    EXPECT_EQ(std::get<double>(filter->valueForKey(image::kCIInputTimeKey).value), 1.0);
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorBlue)) << lastShown().describe(640, 360);
    EXPECT_EQ(engine->renderer(), preview) << "the renderers exchanged roles";
    EXPECT_EQ(engine->previewRenderer(), program);
    EXPECT_FALSE(engine->transition());
    EXPECT_FALSE(engine->transitionPrimed());
    EXPECT_FALSE(engine->transitionFilter());
    // Each of the three controllers must hear of the completion exactly once.
    EXPECT_EQ(controller.completedTransitions, 1);
    EXPECT_EQ(inputs.completedTransitions, 1);
    EXPECT_EQ(scenes.completedTransitions, 1);
    EXPECT_EQ(programOverlays->stops, 1) << "the overlays of the new preview renderer stop";
    EXPECT_EQ(previewOverlays->stops, 0);
    EXPECT_EQ(program->takenCount(), 0) << "the new preview renderer lets go of its frames";

    // Draws a tick with no transition running, so the blue now comes from the new program renderer
    // alone and not from a final blend.
    engine->render();
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorBlue)) << "the target stays on air";
}

TEST_F(RTMPEngineTransitionTest, AnAbandonedTransitionStopsWhereItIsAndNeverSwaps) {
    auto program = engine->renderer();
    startBlueTransition(1.0f);
    advance(0.5);
    engine->render();
    ASSERT_TRUE(lastShown().near(640, 360, {128, 0, 128, 255}, 2)) << lastShown().describe(640, 360);

    // Given up in the middle of the blend. The mixed picture is not held: the next tick has to
    // show plain red again.
    engine->setTransition(false);  // the scene change gave up
    EXPECT_FALSE(engine->transitionPrimed());
    EXPECT_FALSE(engine->transitionFilter());
    // Takes the clock to 2.5 s after the start, well past the 1 s length. Had the transition still
    // been running, this tick would have completed it.
    advance(2);
    engine->render();
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorRed)) << lastShown().describe(640, 360);
    EXPECT_EQ(engine->renderer(), program);
    EXPECT_EQ(controller.completedTransitions, 0);
    EXPECT_EQ(scenes.completedTransitions, 0);

    // The next transition starts afresh and completes.
    startBlueTransition(1.0f);
    // A single tick after the end is enough: it makes the filter, blends at the capped position
    // and completes. The count of 1 below is this transition alone, as the abandoned one added
    // nothing.
    advance(1.1);
    engine->render();
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorBlue)) << lastShown().describe(640, 360);
    EXPECT_EQ(controller.completedTransitions, 1);
}

TEST_F(RTMPEngineTransitionTest, PrimedTransitionWaitsForItsStartAndStartsOnce) {
    engine->primeTransitionForSource(1, 1.0f, true);
    EXPECT_EQ(engine->previewRenderer()->source(), 1);
    EXPECT_TRUE(engine->sourceTransition());
    show(test::compositorSolid(64, 36, kCompositorBlue), true);
    // Five times the length passes between priming and the start. If time counted from priming,
    // this tick would already have swapped in the blue target.
    advance(5);
    engine->render();
    EXPECT_TRUE(lastShown().near(640, 360, kCompositorRed)) << "the program is unchanged until the start";
    EXPECT_FALSE(engine->transitionPrimed());

    const Date first = clock;
    engine->startTransition();
    advance(0.3);
    // The second start comes 0.3 s later and must change nothing. The end stays at 1 s after the
    // first start instead of moving to 1.3 s.
    engine->startTransition();
    EXPECT_EQ(engine->fadeStartTime(), first);
    EXPECT_EQ(engine->fadeEndTime(), first + std::chrono::seconds(1));
}

TEST_F(RTMPEngineTransitionTest, EveryStyleGetsItsFilterAndGoesFromOutgoingToIncoming) {
    struct Case {
        int style;
        const char* filter;
    };
    // Styles 9 and -1 lie just outside what the engine knows, one on either side, and both must
    // end up with the dissolve of style 0.
    const Case cases[] = {{0, "CIDissolveTransition"}, {1, "CIFlashTransition"},       {2, "CIFlashTransition"},
                          {3, "CISwipeTransition"},    {4, "HVCrossZoomTransition"},   {5, "CIFlashTransition"},
                          {6, "CIRippleTransition"},   {7, "CICopyMachineTransition"}, {8, "CIPageCurlTransition"},
                          {9, "CIDissolveTransition"}, {-1, "CIDissolveTransition"}};
    const image::Rect rect{0, 0, 1280, 720};
    // Made at the full size of the rectangle, since these pictures go straight to the filter
    // without a renderer in between.
    const image::Image outgoing = image::Image::imageWithPixelBuffer(test::compositorSolid(1280, 720, kCompositorRed));
    const image::Image incoming = image::Image::imageWithPixelBuffer(test::compositorSolid(1280, 720, kCompositorBlue));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        auto filter = engine->createTransitionFilterForRect(rect, outgoing, incoming, c.style);
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->name(), c.filter);
        // Compares pointers: a second call with the same style must return the same object and not
        // an equal new one.
        EXPECT_EQ(engine->createTransitionFilterForRect(rect, outgoing, incoming, c.style), filter)
            << "each style keeps its filter";
        // Only the two ends are checked, because all styles agree there: the outgoing picture at 0
        // and the incoming one at 1. What lies between differs from style to style.
        for (double time : {0.0, 1.0}) {
            filter->setValue(image::kCIInputTimeKey, time);
            const auto pixels = test::compositorRender(*engine->ciContext(), filter->outputImage(), 1280, 720);
            const auto expected = time == 0 ? kCompositorRed : kCompositorBlue;
            EXPECT_TRUE(pixels.near(300, 200, expected, 8)) << "time " << time << ": " << pixels.describe(300, 200);
        }
    }
    // The filter stores its values in a variant, and std::get throws if the type is another, so
    // these helpers check the kind of value as well as reading it.
    auto number = [](const std::shared_ptr<image::Filter>& f, const char* key) {
        return std::get<double>(f->valueForKey(key).value);
    };
    auto vector = [](const std::shared_ptr<image::Filter>& f, const char* key) {
        return std::get<image::Vector>(f->valueForKey(key).value);
    };
    auto flash1 = engine->createTransitionFilterForRect(rect, outgoing, incoming, 1);
    EXPECT_EQ(number(flash1, "inputFadeThreshold"), 0.0);
    EXPECT_EQ(number(flash1, "inputStriationContrast"), 0.0);
    // Half of 1280 and half of 720, derived by the engine from the rectangle.
    EXPECT_EQ(vector(flash1, image::kCIInputCenterKey).point().x, 640);
    EXPECT_EQ(vector(flash1, image::kCIInputCenterKey).point().y, 360);
    EXPECT_EQ(vector(flash1, image::kCIInputExtentKey).rect(), rect);
    auto flash2 = engine->createTransitionFilterForRect(rect, outgoing, incoming, 2);
    // The engine never sets this value for style 2, so it comes from the filter's defaults. Style
    // 1 above has it forced to 0, though both use the same filter name.
    EXPECT_EQ(number(flash2, "inputStriationContrast"), 1.375) << "style 2 keeps the striations";
    auto blue = engine->createTransitionFilterForRect(rect, outgoing, incoming, 5);
    const auto colour = std::get<image::Color>(blue->valueForKey(image::kCIInputColorKey).value);
    // The three components are whole multiples of 1/256 (73, 124 and 251), which binary floating
    // point holds exactly, so they can be compared without a tolerance.
    EXPECT_EQ(colour.red, 0.28515625);
    EXPECT_EQ(colour.green, 0.484375);
    EXPECT_EQ(colour.blue, 0.98046875);
    auto curl = engine->createTransitionFilterForRect(rect, outgoing, incoming, 8);
    EXPECT_EQ(number(curl, image::kCIInputAngleKey), -0.85);
    EXPECT_EQ(vector(curl, image::kCIInputExtentKey).rect(), rect);
}

TEST_F(RTMPEngineTransitionTest, StyleIsAskedAtTheFirstBlend) {
    // Set before the first tick, which is when composite_ asks for it.
    controller.style = 3;
    startBlueTransition(1.0f);
    advance(0.25);
    engine->render();
    ASSERT_TRUE(engine->transitionFilter());
    EXPECT_EQ(engine->transitionFilter()->name(), "CISwipeTransition");
    // Changed between two ticks of one transition. At 0.5 s in all it is still running, so the
    // engine finds its filter in place and does not ask again.
    controller.style = 8;
    advance(0.25);
    engine->render();
    EXPECT_EQ(engine->transitionFilter()->name(), "CISwipeTransition") << "the style is fixed for the transition";
}

TEST_F(RTMPEngineTest, FadeWithFadeOutOffCutsAtOnceWithoutAudioFade) {
    makeEngine();
    defaults->setBool("FADE_OUT", false);
    // The 2 s asked for are dropped because the preference is off, so the engine neither marks
    // itself as faded nor starts the sound thread.
    engine->fadeOut(true, 2.0f, 0, nullptr);
    EXPECT_FALSE(engine->fadedOut());
    EXPECT_EQ(engine->renderer()->fadeLevel(), 0.0f);
    // A sound fade sets its first volume as soon as its thread runs, so a short wait is enough for
    // an unwanted one to show up in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(audio.volumeLog().empty()) << "no audio fade";

    engine->fadeBackUp();
    EXPECT_TRUE(audio.volumeLog().empty()) << "after a stream that never faded, fadeBackUp does nothing";
    engine->fadeOut(false, 2.0f, 0, nullptr);
    EXPECT_EQ(audio.volumeLog(), std::vector<float>{1.0f}) << "fading in restores the volume at once";
}

TEST_F(RTMPEngineTest, FadeOutTakesPictureAndSoundDownAndFadeBackUpRestoresThem) {
    makeEngine();
    defaults->setBool("FADE_OUT", true);
    bool completed = false;
    engine->fadeOut(true, 0.1f, 0, [&] { completed = true; });
    EXPECT_TRUE(engine->fadedOut());
    // Keeps the main queue running until the completion is called, for 3 s at most. The lambda
    // refers to the local flag, so the test must not go on before that.
    DispatchQueue::runMainQueueFor(3.0, [&] { return completed; });
    ASSERT_TRUE(completed);
    EXPECT_EQ(engine->renderer()->fadeLevel(), 1.0f);
    // The audio fade takes about 0.4 s on a thread of its own.
    ASSERT_TRUE(test::waitUntil([&] {
        // One copy serves both checks, since the fade thread may add to the log between two reads.
        const auto log = audio.volumeLog();
        return !log.empty() && log.back() == 0.0f;
    }));
    const auto volumes = audio.volumeLog();
    // One entry for each n from 100 down to 0. Entry 50 belongs to n = 50, whose gain is 0.5 to
    // the power of 1.5, about 0.354.
    ASSERT_EQ(volumes.size(), 101u);
    EXPECT_EQ(volumes.front(), 1.0f);
    EXPECT_NEAR(volumes[50], std::pow(0.5, 1.5), 1e-6);
    EXPECT_EQ(volumes.back(), 0.0f);
    // Read backwards the volumes must not fall, which means that the sound never gets louder on
    // its way down.
    EXPECT_TRUE(std::is_sorted(volumes.rbegin(), volumes.rend()));

    engine->fadeBackUp();
    // The volume is back before fadeBackUp returns and needs no wait, whereas the picture takes
    // 0.3 s to come up and is polled for.
    EXPECT_EQ(audio.volumeLog().back(), 1.0f);
    EXPECT_TRUE(test::waitUntil([&] { return engine->renderer()->fadeLevel() == 0.0f; }));
}

TEST(RTMPEngineKernelLoader, StoredSourcesInflateIntoKernelsAndDamageIsRefused) {
    const image::StoredKernel* round = image::KernelStore::storedKernel("myRoundKernel");
    const image::StoredKernel* deinterlace = image::KernelStore::storedKernel("coreImageKernel");
    ASSERT_TRUE(round && deinterlace);
    const auto text = RTMPEngine::initGLTypeData(round->bytes, round->length);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("myRoundKernel"), std::string::npos);
    // The two loaders differ in the kind of kernel they return: a colour kernel here, and a
    // general one from reinitCLK below.
    auto colour = RTMPEngine::reinitCL(round->bytes, round->length);
    ASSERT_TRUE(colour);
    EXPECT_TRUE(colour->isColorKernel());
    auto general = RTMPEngine::reinitCLK(deinterlace->bytes, deinterlace->length);
    ASSERT_TRUE(general);
    EXPECT_FALSE(general->isColorKernel());

    std::vector<unsigned char> damaged(round->bytes, round->bytes + round->length);
    // Flips some bits of one byte in the middle of a copy. The length stays right, so a refusal
    // has to come from the contents, and both the text loader and the kernel loader must return
    // nothing.
    damaged[damaged.size() / 2] ^= 0x5a;
    EXPECT_FALSE(RTMPEngine::initGLTypeData(damaged.data(), damaged.size()));
    EXPECT_FALSE(RTMPEngine::reinitCL(damaged.data(), damaged.size()));
}

}  // namespace
}  // namespace hv
