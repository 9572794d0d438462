// Promoted comments in the running studio: the comment shows on the live
// program preview (the real engine's picture), a second takes its place at
// once, and hiding it clears the picture again.
#include "tests/support/RunningStudio.h"

#include <QImage>

#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

constexpr const char* kScene = "11111111-1111-4111-8111-111111111111";

class StudioComments : public RunningStudio {};

// Bright pixels (white text) in the lower left of the preview, where a
// promoted comment goes when the user has not placed one.
int brightPixelsWhereCommentsGo(const QImage& frame) {
    int bright = 0;
    for (int y = frame.height() / 2; y < frame.height() * 7 / 8; ++y)
        for (int x = 0; x < frame.width() / 2; ++x) bright += qGray(frame.pixel(x, y)) > 200;
    return bright;
}

TEST_F(StudioComments, APromotedCommentShowsOnTheProgramAndASecondTakesItsPlace) {
    startWith({
        {"EULA_AGREED", true},
        {"SCENES", Value::array({{{"UUID", kScene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
        {"CURRENT_SCENE", kScene},
    });
    withStudio([&](MainWindow& window, ViewController& controller) {
        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        auto bright = [&] { return brightPixelsWhereCommentsGo(preview->grab().toImage()); };
        ASSERT_TRUE(pumpUntil([&] { return bright() == 0; })) << "a black program before";

        controller.promoteComment("Ana\nMMMM WWWW MMMM", std::nullopt);
        QImage frame;
        const bool shown = pumpUntil([&] {
            frame = preview->grab().toImage();
            return brightPixelsWhereCommentsGo(frame) > 200;
        });
        const std::filesystem::path shot = home / "promoted-comment.png";
        frame.save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        ASSERT_TRUE(shown) << brightPixelsWhereCommentsGo(frame) << " bright pixels";
        const std::string first = controller.lastPromotedComment();

        controller.promoteComment("Ben\nWWWW MMMM WWWW", std::nullopt);
        EXPECT_NE(controller.lastPromotedComment(), first);
        EXPECT_TRUE(pumpUntil([&] { return bright() > 200; })) << "the second shows where the first was";

        controller.hideLastComment();
        EXPECT_TRUE(pumpUntil([&] { return bright() == 0; })) << "hidden: the program is black again";
    });
}

// The last promoted comment is kept with the scene: after a restart, a new
// promotion still takes the place of the comment promoted before, instead of
// showing a second one beside it.
TEST_F(StudioComments, AfterARestartANewPromotedCommentStillTakesThePlaceOfTheLast) {
    startWith({
        {"EULA_AGREED", true},
        {"SCENES", Value::array({{{"UUID", kScene}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
        {"CURRENT_SCENE", kScene},
    });
    std::string first;
    withStudioRuns({{nullptr,
                     [&](MainWindow&, ViewController& controller, StudioApp&) {
                         controller.promoteComment("Ana\nMMMM WWWW MMMM", std::nullopt);
                         first = controller.lastPromotedComment();
                         ASSERT_FALSE(first.empty());
                         ASSERT_TRUE(pumpUntil([&] { return sceneOverlays().size() == 1; })) << sceneOverlays().dump();
                     }},
                    {nullptr, [&](MainWindow&, ViewController& controller, StudioApp&) {
                         EXPECT_EQ(controller.lastPromotedComment(), first) << "the last promoted comment at start";
                         controller.promoteComment("Ben\nWWWW MMMM WWWW", std::nullopt);
                         EXPECT_NE(controller.lastPromotedComment(), first);
                         EXPECT_TRUE(pumpUntil([&] { return sceneOverlays().size() == 1; }))
                             << "the comment before is still there beside the new one: " << sceneOverlays().dump();
                     }}});
}

}  // namespace
}  // namespace hv::test
