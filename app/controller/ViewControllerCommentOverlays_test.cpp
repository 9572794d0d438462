// Promoted comments on the real program overlay list and scene model: the
// comment overlay at the top of the scene's overlays, the second taking the
// first one's place without a fade, transient comments hidden on the
// controller's clock, the bubble, the comment button and the views button.
#include "tests/support/AppSceneSwitching.h"

#include <gtest/gtest.h>

#include "scenes/overlays/OverlayController.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

class CommentOverlays : public AppSceneSwitchFixture {
protected:
    void SetUp() override {
        offscreenQtApp();
        build({"A"});
        controller->registerSlices();
        OverlayController::Options options;
        options.defaults = defaults.get();
        program = std::make_shared<OverlayController>(options);
        OverlayController::setProgramOverlayController(program.get());
        program->setupOverlays(false);
        controller->defaultCommentPoint = [] { return image::Point{50, 180}; };
    }
    void TearDown() override {
        OverlayController::setProgramOverlayController(nullptr);
        controller->unregisterSlices();
        DispatchQueue::drainMainQueue();
    }
    // The comment overlays of the program list, top first.
    std::vector<HVOverlayRef> comments() {
        std::vector<HVOverlayRef> found;
        for (const HVOutlineItemRef& item : OverlayController::getAllOverlays(program->sortedOverlays()))
            if (auto overlay = std::dynamic_pointer_cast<HVOverlay>(item); overlay && overlay->isComment())
                found.push_back(overlay);
        return found;
    }
    // Runs the main queue until `done` (fades end there).
    bool until(const std::function<bool()>& done) {
        return waitUntil([&] {
            DispatchQueue::drainMainQueue();
            loop.drain();
            return done();
        });
    }

    std::shared_ptr<OverlayController> program;
};

TEST_F(CommentOverlays, ASecondPromotionTakesThePlaceOfTheFirstWithoutAFade) {
    ViewController& c = *controller;
    c.promoteComment("Ana\nHello from Lisbon", std::nullopt);
    std::vector<HVOverlayRef> shown = comments();
    ASSERT_EQ(shown.size(), 1u);
    const HVOverlayRef first = shown[0];
    EXPECT_EQ(c.lastPromotedComment(), first->uuid());
    EXPECT_EQ(scenes->settingForCurrentScene("lastPromotedComment"), Value(first->uuid()));
    EXPECT_TRUE(first->visible());
    EXPECT_GT(first->fadeLevel(), 0.0f) << "the first one fades in";
    EXPECT_TRUE(until([&] { return first->fadeLevel() == 0.0f; }));
    EXPECT_NEAR(first->anchorPoint().x, 50, 0.5);
    // The top of the scene's section: right after its heading.
    const HVOutlineItemList list = program->sortedOverlays();
    auto heading = std::find_if(list.begin(), list.end(), [](auto& i) { return i->isHeading() && i->hasTopPadding(); });
    ASSERT_NE(heading, list.end());
    EXPECT_EQ(*(heading + 1), first);

    // The user moved it: the next one goes where it was left.
    c.setLastPromotedCommentPosition({300, 400});
    c.promoteComment("Ben\nGreetings", std::nullopt);
    shown = comments();
    ASSERT_EQ(shown.size(), 1u) << "replaced, not added";
    const HVOverlayRef second = shown[0];
    EXPECT_NE(second->uuid(), first->uuid());
    EXPECT_EQ(second->fadeLevel(), 0.0f) << "no fade in place of a visible one";
    EXPECT_NEAR(second->anchorPoint().x, 300, 0.5);
    EXPECT_NEAR(second->anchorPoint().y, 400, 0.5);
    EXPECT_EQ(c.lastPromotedComment(), second->uuid());
    EXPECT_GT(switchServices.count("rebuildOverlays"), 0);

    // Hidden from the remote: it fades out and stays in the list, hidden.
    c.hideLastComment();
    EXPECT_TRUE(until([&] { return !second->visible(); }));
    EXPECT_EQ(comments().size(), 1u);
    // A hidden last comment is removed too, but the next one fades in.
    c.promoteComment("Cleo\nHi", std::nullopt);
    ASSERT_EQ(comments().size(), 1u);
    EXPECT_NE(comments()[0], second);
    EXPECT_GT(comments()[0]->fadeLevel(), 0.0f);
}

TEST_F(CommentOverlays, TransientCommentsHideAfterTheirSecondsOnTheControllersClock) {
    ViewController& c = *controller;
    defaults->setBool("TRANSIENT_COMMENTS", true);
    struct Row {
        Value seconds;
        double hidesAfter;
    } rows[] = {{nullptr, 10}, {0, 10}, {4, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds.dump());
        if (row.seconds.is_null())
            defaults->removeObjectForKey("TRANSIENT_COMMENTS_SECONDS");
        else
            defaults->setInteger("TRANSIENT_COMMENTS_SECONDS", row.seconds.get<int>());
        const std::string uuid = c.promoteComment("Dee\nShort-lived", std::nullopt, {60, 60}, 0, 0, true, false);
        const HVOverlayRef overlay = std::dynamic_pointer_cast<HVOverlay>(program->itemWithUUID(uuid));
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(overlay->transient());
        loop.advance(row.hidesAfter - 0.1);
        DispatchQueue::drainMainQueue();
        EXPECT_TRUE(overlay->visible());
        loop.advance(0.2);
        EXPECT_TRUE(until([&] { return !overlay->visible(); }));
    }
    // Turned off before the time is up: the comment stays.
    const std::string kept = c.promoteComment("Eve\nStays", std::nullopt, {60, 60}, 0, 0, true, false);
    defaults->setBool("TRANSIENT_COMMENTS", false);
    loop.advance(11);
    DispatchQueue::drainMainQueue();
    EXPECT_TRUE(std::dynamic_pointer_cast<HVOverlay>(program->itemWithUUID(kept))->visible());
}

TEST_F(CommentOverlays, TheBubbleTheCommentButtonAndTheViewsTitle) {
    ViewController& c = *controller;
    defaults->setBool("COMMENT_NOTES", true);
    defaults->setBool("SOUND_EFFECTS", true);
    c.setComment("Ana");
    c.setCommentTheText("Hello from Lisbon");
    c.commitComment();
    EXPECT_EQ(view.commentText, "Hello from Lisbon");
    EXPECT_TRUE(view.commentBoxShown);
    EXPECT_EQ(view.soundsPlayed, (std::vector<std::string>{"Pop"}));
    EXPECT_EQ(switchServices.count("commentAdded"), 1);
    EXPECT_EQ(view.commentButtonHidden, true) << "no destination with comments";
    c.maybeHideComment();
    EXPECT_FALSE(view.commentBoxShown);
    c.turnOffCommentNotes();
    EXPECT_FALSE(defaults->boolForKey("COMMENT_NOTES"));
    c.commitComment();
    EXPECT_FALSE(view.commentBoxShown) << "notes off";

    EXPECT_EQ(ViewController::viewsButtonTitle(true, 12, ""), "      12");
    EXPECT_EQ(ViewController::viewsButtonTitle(true, 3, "👍 2"), "      3    👍 2");
    EXPECT_EQ(ViewController::viewsButtonTitle(false, 12, "👍 2"), "    ");
    c._setupViewsButton();
    EXPECT_EQ(view.viewsTitle, "    ") << "no destination counts views";
}

}  // namespace
}  // namespace hv::test
