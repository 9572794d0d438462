// Comments on the main window of the running studio under Xvfb: a comment a
// destination hands in shows in the bubble over the preview with a "Pop" on
// the desktop's output (a null sink of the test's own), the views button
// counts the viewers, and a click on the bubble asks for the comments window
// and takes the bubble away.
#include "tests/support/RunningStudio.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/shell/AppServices.h"
#include "app/shell/StudioCommentBubble.h"
#include "engine/destination/HVDestination.h"
#include "platform/audio/AudioDevices.h"
#include "tests/support/PrivateNullSink.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

// A destination that brings in comments and counts its viewers.
class CommentingDestination : public HVDestination {
public:
    using HVDestination::HVDestination;
    bool hasComments() override { return true; }
    bool hasViewCount() override { return true; }
    int commentCount() override { return 1; }
    std::string destinationName() override { return "Facebook"; }
};

class StudioCommentBubbleTest : public RunningStudio {
protected:
    void TearDown() override {
        AppServices::otherDestinations() = nullptr;
        unsetenv("PULSE_SINK");
    }
};

TEST_F(StudioCommentBubbleTest, ACommentShowsInTheBubbleWithAPopAndTheViewsButtonCountsViewers) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    // The desktop's output of this process (its sound-server client setting)
    // is the test's own sink.
    PrivateNullSink sink("pop");
    ASSERT_TRUE(sink.ready());
    setenv("PULSE_SINK", sink.name().c_str(), 1);
    PeakListener heard(sink.monitor());
    ASSERT_TRUE(heard.open());

    AppServices::otherDestinations() = [](DestinationKind kind, DestinationViewController* controller) {
        return kind == DestinationKind::Facebook ? std::make_unique<CommentingDestination>(controller) : nullptr;
    };
    if (!prepareHome({{"SOUND_EFFECTS", true}, {"COMMENT_NOTES", true}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        auto* bubble = window.findChild<StudioCommentBubble*>("commentBox");
        auto* views = window.findChild<QPushButton*>("viewsButton");
        ASSERT_TRUE(bubble && views);
        EXPECT_FALSE(bubble->isVisible());
        // A moment of the studio alone: nothing plays on the desktop's output.
        const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        pumpUntil([&] { return std::chrono::steady_clock::now() > quiet; });
        EXPECT_LT(heard.peak(), 0.01f);

        // As the destination hands a comment over.
        controller.setComment("Ana Costa");
        controller.setCommentTheText("Hello from Lisbon");
        controller.commitComment();
        ASSERT_TRUE(pumpUntil([&] { return bubble->isVisible(); }));
        EXPECT_EQ(bubble->text(), "Hello from Lisbon");
        EXPECT_EQ(window.findChild<QLabel*>("commentLabel")->text(), "Ana Costa");
        // Over the preview's top right corner, drawn with its white text once faded in.
        QWidget* preview = window.previewView();
        EXPECT_TRUE(preview->geometry().contains(bubble->geometry())) << "inside the preview";
        EXPECT_GT(bubble->geometry().center().x(), preview->geometry().center().x());
        QImage drawn;
        EXPECT_TRUE(pumpUntil([&] {
            drawn = bubble->grab().toImage();
            return countPixels(drawn, drawn.rect(), [](QColor c) { return qGray(c.rgb()) > 200; }) > 30;
        })) << "white text on the bubble";
        EXPECT_TRUE(pumpUntil([&] { return heard.peak() > 0.1f; })) << "the Pop reached the output: " << heard.peak();

        // The views button counts the viewers of a destination that has them.
        controller.setCurrentDestination(DestinationKind::Facebook);
        controller.setViewsButtonValue(42);
        EXPECT_TRUE(pumpUntil([&] { return views->text() == "      42"; })) << views->text().toStdString();
        controller.setViewsButtonValue("57");
        controller.setReactionString(std::string("\u2764 3"));
        EXPECT_TRUE(pumpUntil([&] { return views->text() == QString::fromUtf8("      57    \u2764 3"); }))
            << views->text().toStdString();

        // A click on the bubble asks for the comments window and takes the note away.
        UserDefaults::standard().setBool("SHOW_COMMENTS", false);
        QTest::mouseClick(bubble, Qt::LeftButton, {}, bubble->rect().center());
        EXPECT_TRUE(pumpUntil([&] { return !bubble->isVisible(); }));
        EXPECT_TRUE(UserDefaults::standard().boolForKey("SHOW_COMMENTS"));

        // Notes turned off: a new comment leaves the bubble away but still pops.
        controller.turnOffCommentNotes();
        heard.reset();
        controller.setCommentTheText("Second");
        controller.commitComment();
        EXPECT_TRUE(pumpUntil([&] { return heard.peak() > 0.1f; }));
        EXPECT_FALSE(bubble->isVisible());
    });
}

}  // namespace
}  // namespace hv::test
