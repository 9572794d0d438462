// Overlay geometry on the program canvas, opacity steps and timed fades.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/HVOverlay.h"
#include "tests/support/LogLines.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"

namespace hv {
namespace {

using test::OverlaysFakeCanvas;
using test::OverlaysFakeViewController;

// An overlay whose picture is `w` × `h` points (a still picture, or a text's rendering).
HVOverlayRef overlayOfSize(double w, double h, bool text = false) {
    HVOverlayRef overlay = HVOverlay::create();
    overlay->setIsText(text);
    QImage picture(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    // For anything but a countdown, imageScaled(true, false) hands this picture straight back, so
    // sizes can be checked without laying out text or reading a file.
    overlay->setCachedImage(picture);
    return overlay;
}

// Waits until only the test holds the overlay: every fade task has ended.
void waitForFadesToEnd(const HVOverlayRef& overlay) {
    // Blocks waiting on the main queue can hold the overlay too, so each turn drains it. The loop
    // gives up after 1000 turns of at least 5 ms, about 5 seconds.
    for (int i = 0; i < 1000 && overlay.use_count() > 1; ++i) {
        DispatchQueue::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DispatchQueue::drainMainQueue();
    ASSERT_EQ(overlay.use_count(), 1);
}

// A 1920 × 1080 program at backing scale 1.5: canvas factors 1.
class OverlayGeometryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a canvas resized in one test does not
    // reach the next.
    OverlaysFakeViewController main{{1920, 1080}, 1.5f};
    OverlaysFakeCanvas canvas{1920, 1080, 1.5f};
};

TEST_F(OverlayGeometryTest, StoredUnitsFollowTheCanvas) {
    HVOverlayRef overlay = overlayOfSize(1280, 720);
    EXPECT_DOUBLE_EQ(overlay->scaleForScale().fx, 1);
    EXPECT_DOUBLE_EQ(overlay->scaleForScale().fy, 1);
    EXPECT_FLOAT_EQ(overlay->scale(), 1.5f) << "a new overlay's stored scale is the backing scale";
    // The dictionary holds the scale without the backing scale: 1.5 / 1.5 = 1. The rectangle has
    // it multiplied in: 1280 × 1.5 = 1920.
    EXPECT_EQ(overlay->dictionary()["Scale"], 1.0);
    const image::Rect r = overlay->rect();
    EXPECT_DOUBLE_EQ(r.width, 1920);
    EXPECT_DOUBLE_EQ(r.height, 1080);

    // Half the output size: everything stored is shown at half.
    canvas.width = 960;
    canvas.height = 540;
    // The canvas factor is now 960 / 1920 = 0.5. Reading multiplies by it, 300 to 150 and 1.5 to
    // 0.75; writing divides, so a shown scale of 0.5 is stored as 0.5 / 0.5 = 1.
    overlay->setStoredPoint({300, 150});
    EXPECT_FLOAT_EQ(overlay->scale(), 0.75f);
    EXPECT_DOUBLE_EQ(overlay->point().x, 150);
    EXPECT_DOUBLE_EQ(overlay->point().y, 75);
    overlay->setScale(0.5f);
    EXPECT_FLOAT_EQ(overlay->storedScale(), 1.0f);
}

TEST_F(OverlayGeometryTest, PositionsAreKeptOnTheCanvas) {
    HVOverlayRef boxed = overlayOfSize(200, 50, true);
    boxed->setBkgndColor(image::Color{0, 0, 0, 0.5});
    HVOverlayRef clear = overlayOfSize(200, 50, true);
    clear->setBkgndColor(image::Color{0, 0, 0, 0});
    HVOverlayRef big = overlayOfSize(1000, 800);
    big->setScale(1);
    // The text cases use the bare picture size, 200 × 50, since a text's picture is already
    // rendered at its scale. The box may end at 1920 + 10, so x is 1930 - 200 = 1730. The image at
    // scale 1 stops at 1920 - 1000 = 920 and 1080 - 800 = 280.
    struct Case {
        const char* what;
        HVOverlayRef overlay;
        image::Point asked, kept;
    } cases[] = {
        {"an image stops at the corner", overlayOfSize(100, 100), {-50, -50}, {0, 0}},
        {"a text with a visible box may overflow by 10", boxed, {-50, -50}, {-10, -10}},
        {"a transparent box counts as none", clear, {-50, -50}, {0, 0}},
        {"a text with a visible box, right and top", boxed, {5000, 5000}, {1930 - 200, 1080 - (50 - 10)}},
        {"an image 1000 wide at scale 1 stops at the right edge", big, {1500, 0}, {920, 0}},
        {"an image as tall as the canvas stops at the top", big, {0, 600}, {0, 280}},
    };
    for (const Case& c : cases) {
        c.overlay->setPoint(c.asked);
        EXPECT_DOUBLE_EQ(c.overlay->point().x, c.kept.x) << c.what;
        EXPECT_DOUBLE_EQ(c.overlay->point().y, c.kept.y) << c.what;
    }
}

TEST_F(OverlayGeometryTest, NonFiniteValuesAreReplacedAndLogged) {
    test::LogLines log;
    HVOverlayRef overlay = overlayOfSize(100, 100);
    overlay->setScale(std::nanf(""));
    EXPECT_FLOAT_EQ(overlay->scale(), 1.5f);
    // An infinite width becomes -1, which renderText takes as no width set. In a point each
    // coordinate is judged alone: x becomes 0 while the finite 40 is kept.
    overlay->setWidth(INFINITY);
    EXPECT_FLOAT_EQ(overlay->width(), -1);
    overlay->setPoint({NAN, 40});
    EXPECT_DOUBLE_EQ(overlay->point().x, 0);
    EXPECT_DOUBLE_EQ(overlay->point().y, 40);
    for (const char* line : {"setScale not finite", "width not finite", "setPoint not finite"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(OverlayGeometryTest, TheLastPromotedCommentRemembersItsSizeAndPlace) {
    HVOverlayRef comment = overlayOfSize(300, 60, true);
    HVOverlayRef other = overlayOfSize(300, 60, true);
    // The uuid marks the last promoted comment. `other` is changed while the remembered scale is
    // still 0, so a setter that ignored the uuid would show up at once.
    main.lastComment = comment->uuid();
    other->setScale(2);
    EXPECT_EQ(main.lastCommentScale, 0) << "only the last promoted comment";
    comment->setPoint({100, 200});
    comment->setScale(1.25f);
    comment->setWidth(420);
    EXPECT_FLOAT_EQ(main.lastCommentScale, 1.25f);
    EXPECT_FLOAT_EQ(main.lastCommentWidth, 420);
    EXPECT_DOUBLE_EQ(main.lastCommentPosition.x, 100);
    // The remembered place is not the lower left origin given to setPoint: 200 + 60 / 2 = 230.
    EXPECT_DOUBLE_EQ(main.lastCommentPosition.y, 230) << "the middle of the left edge";
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("lastPromotedCommentScale"), 1.25);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("lastPromotedCommentWidth"), 420);
    EXPECT_EQ(defaults.stringForKey("lastPromotedCommentPos"), "{100, 230}");
}

TEST_F(OverlayGeometryTest, PinchesStayWithinTheShortSideAndTheCanvas) {
    // Each case starts at scale 1.5 and `change` is added: 1.5 + 0.5 = 2. Going down, the side of
    // 40 may not fall under 50 points, so 50 / 40 = 1.25. Going up, the width is the tighter
    // limit: 1920 / 100 = 19.2 against 1080 / 40 = 27.
    struct Case {
        const char* what;
        float change;
        float scale;
    } cases[] = {
        {"down: the short side stays 50 points", -10, 1.25f},
        {"up: the picture stays inside the canvas", 100, 19.2f},
        {"a small step", 0.5f, 2.0f},
    };
    for (const Case& c : cases) {
        HVOverlayRef overlay = overlayOfSize(100, 40);
        overlay->magnify(c.change, overlay->centerPoint());
        EXPECT_NEAR(overlay->scale(), c.scale, 1e-5) << c.what;
    }
    // The pinched point stays where it is.
    HVOverlayRef overlay = overlayOfSize(100, 40);
    overlay->setPoint({400, 300});
    const image::Point around{450, 320};  // 50, 20 from the origin at scale 1.5
    // The scale doubles, so the pinched point would lie 100, 40 from the origin instead of 50, 20.
    // Moving the origin back by 50, 20 makes up for it.
    overlay->magnify(1.5f, around);
    EXPECT_FLOAT_EQ(overlay->scale(), 3);
    EXPECT_DOUBLE_EQ(overlay->point().x, 400 - 50);
    EXPECT_DOUBLE_EQ(overlay->point().y, 300 - 20);
    // Nothing happens without a picture; tickers take any scale.
    HVOverlayRef empty = HVOverlay::create();
    empty->magnify(5, {0, 0});
    EXPECT_FLOAT_EQ(empty->scale(), 1.5f);
    HVOverlayRef ticker = overlayOfSize(3000, 40, true);
    ticker->setIsTicker(true);
    ticker->magnify(10, {0, 0});
    EXPECT_FLOAT_EQ(ticker->scale(), 11.5f);
}

TEST_F(OverlayGeometryTest, NewOverlaysAreFittedToTheCanvas) {
    HVOverlayRef huge = overlayOfSize(4000, 3000);
    // The tighter side decides: 1080 / 3000 = 0.36 is less than 1920 / 4000 = 0.48. The second
    // picture fills the canvas exactly at 1.5 and keeps that scale.
    huge->setupForSize({4000, 3000});
    EXPECT_NEAR(huge->scale(), 0.36, 1e-6);
    HVOverlayRef fitting = overlayOfSize(1280, 720);
    fitting->setupForSize({1280, 720});
    EXPECT_FLOAT_EQ(fitting->scale(), 1.5f);
}

TEST_F(OverlayGeometryTest, ResizingKeepsTheTopEdgeAndNeedsRoomBesideAnAvatar) {
    HVOverlayRef overlay = overlayOfSize(200, 100);
    overlay->setPoint({100, 100});  // top edge at 100 + 1.5 × 100
    // A width of 600 asks for scale 600 / 200 = 3, but with the top edge held at 250 and the
    // bottom no lower than 0, a height of 100 allows 250 / 100 = 2.5.
    overlay->resize(600);
    EXPECT_FLOAT_EQ(overlay->scale(), 2.5f) << "no higher than the top edge allows";
    EXPECT_DOUBLE_EQ(overlay->point().y + 2.5 * 100, 250);
    overlay->resize(300);
    EXPECT_FLOAT_EQ(overlay->scale(), 1.5f);
    EXPECT_DOUBLE_EQ(overlay->point().x, 100);

    // A comment no wider than the margin of its picture: nothing to scale.
    HVOverlayRef narrow = overlayOfSize(12, 40, true);
    // At backing scale 1.5 the margin in renderText is trunc(1.5 × 10) = 15, more than the whole
    // 12 of this picture.
    narrow->setAvatarImage(QImage(8, 8, QImage::Format_ARGB32));
    narrow->setCachedImage(QImage(12, 40, QImage::Format_ARGB32));
    narrow->setPoint({300, 300});
    narrow->resize(400);
    EXPECT_FLOAT_EQ(narrow->scale(), 1.5f);
    EXPECT_DOUBLE_EQ(narrow->point().x, 300);
    EXPECT_DOUBLE_EQ(narrow->point().y, 300);
}

TEST_F(OverlayGeometryTest, TextsShrinkNoFurtherThanTenPointsOfTheirSmallestFont) {
    HVOverlayRef text = HVOverlay::create();
    TextAttributes small, large;
    small.fontSize = 20;
    large.fontSize = 60;
    AttributedText words(u"Big ", large);
    words.append(u"small", small);
    words.append(u"   ", TextAttributes{});  // blanks in a smaller font do not count
    text->setText(words);
    // A font of 20 points drawn at 0.75 comes to 15 pixels, which is 10 points at backing scale
    // 1.5. The run of 60 points would permit a smaller scale and so does not decide.
    EXPECT_NEAR(text->minYScale(), 10.0 / 20 * 1.5, 0.08);
    EXPECT_EQ(HVOverlay::create()->minYScale(), 0) << "no text, no font";
}

TEST_F(OverlayGeometryTest, CentredAndRightAlignedCountdownsStayAnchored) {
    // The picture grew from 60 to 80. Alignment 2 moves the left edge back by half the difference,
    // to 490, alignment 1 by all of it, to 480, and 0 leaves it at 500.
    struct Case {
        std::uint64_t alignment;
        double x;
    } cases[] = {{2, 490}, {1, 480}, {0, 500}};
    for (const Case& c : cases) {
        HVOverlayRef countdown = overlayOfSize(80, 30, true);
        countdown->setIsCountdown(true);
        countdown->setTextAlignment(c.alignment);
        countdown->setStoredPoint({500, 100});
        countdown->repositionFromOldWidth(60);
        EXPECT_DOUBLE_EQ(countdown->point().x, c.x) << "alignment " << c.alignment;
        countdown->repositionFromOldWidth(80);
        EXPECT_DOUBLE_EQ(countdown->point().x, c.x) << "same width";
    }
}

TEST_F(OverlayGeometryTest, OpacityStepsStopAtAQuarter) {
    HVOverlayRef overlay = HVOverlay::create();
    overlay->setCiImageCache(image::Image::imageWithBitmap(1, 1, std::array<uint8_t, 4>{1, 2, 3, 255}.data(), 4));
    EXPECT_TRUE(overlay->changeAlpha(-1));
    EXPECT_FLOAT_EQ(overlay->alpha(), 0.25f);
    EXPECT_TRUE(overlay->ciImageCache().isEmpty());
    // The result tells whether the opacity changed, so a further step down at the floor returns
    // false. Likewise the step of 2 is cut at the upper limit, and the 0.1 after it changes
    // nothing.
    EXPECT_FALSE(overlay->changeAlpha(-1));
    EXPECT_TRUE(overlay->changeAlpha(0.5f));
    EXPECT_FLOAT_EQ(overlay->alpha(), 0.75f);
    EXPECT_TRUE(overlay->changeAlpha(2));
    EXPECT_FALSE(overlay->changeAlpha(0.1f));
}

TEST_F(OverlayGeometryTest, FadesStepSixtyTimesASecondThenRunTheirBlock) {
    // The level is 0 when shown and 1 when hidden. A fade of 0.15 s has 0.15 × 60 = 9 steps;
    // fading in also samples the final 0, so it lists ten levels.
    struct Case {
        const char* what;
        bool out, ticker;
        std::vector<float> levels;
        float end;
    } cases[] = {
        {"fade-out of 0.15 s: 9 steps",
         true,
         false,
         {0.01f / 9, 1.01f / 9, 2.01f / 9, 3.01f / 9, 4.01f / 9, 5.01f / 9, 6.01f / 9, 7.01f / 9, 8.01f / 9},
         1},
        {"fade-in of 0.15 s",
         false,
         false,
         {9 / 9.f, 8 / 9.f, 7 / 9.f, 6 / 9.f, 5 / 9.f, 4 / 9.f, 3 / 9.f, 2 / 9.f, 1 / 9.f, 0},
         0},
        {"a ticker's fade has no steps", true, true, {}, 1},
    };
    for (const Case& c : cases) {
        HVOverlayRef overlay = overlayOfSize(100, 100);
        overlay->setIsTicker(c.ticker);
        std::vector<float> levels;
        // The hook replaces the real sleep and samples the level once a step; 16666 microseconds
        // is 1/60 s with the fraction cut off.
        overlay->setFadeSleep([&](std::chrono::microseconds step) {
            EXPECT_EQ(step.count(), 16666);
            levels.push_back(overlay->fadeLevel());
        });
        bool ran = false;
        overlay->fadeOut(c.out, 0.15f, [&] { ran = true; });
        // The fade under way is expected to go on with the hook it started with; otherwise levels
        // would be missing below.
        overlay->setFadeSleep(nullptr);
        DispatchQueue::runMainQueueFor(10, [&] { return ran; });
        ASSERT_TRUE(ran) << c.what;
        ASSERT_EQ(levels.size() >= c.levels.size() && levels.size() <= c.levels.size() + 1, true)
            << c.what << ": " << levels.size() << " steps";
        for (std::size_t i = 0; i < c.levels.size() && i < levels.size(); ++i)
            EXPECT_NEAR(levels[i], c.levels[i], 1e-5) << c.what << " step " << i;
        EXPECT_FLOAT_EQ(overlay->fadeLevel(), c.end) << c.what;
        waitForFadesToEnd(overlay);
    }
}

TEST_F(OverlayGeometryTest, AnOverlayShownAgainDuringItsHidingFadeStaysShown) {
    HVOverlayRef overlay = overlayOfSize(100, 100);
    std::mutex lock;
    std::condition_variable changed;
    bool hidingStepped = false, release = false;
    // Parks the hiding fade inside a step. The wait gives up the mutex so that the test can take
    // it, and ends after 30 seconds so that a failure does not hang.
    overlay->setFadeSleep([&](std::chrono::microseconds) {
        std::unique_lock<std::mutex> guard(lock);
        hidingStepped = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
    });
    bool hidden = false;
    overlay->fadeOut(true, 0.15f, [&] {
        hidden = true;
        overlay->setVisible(false);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return hidingStepped; }));
    }
    // Shown again while the hiding fade is between two steps.
    overlay->setFadeSleep([](std::chrono::microseconds) {});
    bool shown = false;
    overlay->fadeOut(false, 0.15f, [&] { shown = true; });
    {
        // Set under the mutex, so the change cannot slip in between the parked fade's look at the
        // flag and its going to sleep.
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();
    DispatchQueue::runMainQueueFor(10, [&] { return shown; });
    // Both fades must be over before `hidden` is checked, since a late block could still set it,
    // and before the mutex and condition variable go out of scope.
    waitForFadesToEnd(overlay);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(hidden) << "the older fade's block does not run";
    EXPECT_TRUE(overlay->visible());
    EXPECT_FLOAT_EQ(overlay->fadeLevel(), 0);
}

}  // namespace
}  // namespace hv
