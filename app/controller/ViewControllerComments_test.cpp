// The caption file as the main window controller keeps it: comments handed
// over while recording land beside the finished movie when the stop completes.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

// The tests steer the outcome through the fake engine: `last` names the movie and so the caption
// file beside it, and `recordItOn` decides whether a stop saves at all.
class CaptionsTest : public LiveControllerFixture {
protected:
    Value comment(const std::string& message) { return {{"message", message}, {"from", {{"name", "Ann"}}}}; }
    TempDir dir;
};

TEST_F(CaptionsTest, AStopWithRecordingOnWritesTheCuesBesideTheMovie) {
    startUp();
    engine.recordItOn = true;
    engine.last = (dir / "Live on today.mov").string();
    controller->setMovieStartTime(CaptionFile::parseCreatedTime("2026-03-01T20:00:00Z"));
    controller->addCommentToSRT(comment("hello"));
    // Created 65 seconds after the movie's start, yet its cue is expected at 55: ten seconds
    // earlier, for five seconds. The first comment has no created_time and gets the cue at zero.
    Value late = comment("later");
    late["created_time"] = "2026-03-01T20:01:05+0000";
    controller->addCommentToSRT(late);
    controller->stopCompleted();
    EXPECT_EQ(readFileText(dir / "Live on today.srt"),
              "1\n00:00:00,000 --> 00:00:05,000\nAnn: hello\n\n2\n00:00:55,000 --> 00:01:00,000\nAnn: later\n\n");
    EXPECT_EQ(controller->srt(), std::nullopt) << "the next recording starts a new caption text";
    EXPECT_TRUE(titles().empty());
}

// The single check at the end covers both stops: the first with recording off, the second with
// recording on but the captions cleared.
TEST_F(CaptionsTest, WithRecordingOffOrClearedNothingIsWritten) {
    startUp();
    engine.last = (dir / "movie.mov").string();
    controller->addCommentToSRT(comment("hello"));
    controller->stopCompleted();  // recording off
    controller->addCommentToSRT(comment("forgotten"));
    controller->clearSRT();
    engine.recordItOn = true;
    controller->stopCompleted();
    EXPECT_FALSE(std::filesystem::exists(dir / "movie.srt"));
}

TEST_F(CaptionsTest, ACaptionFileThatCannotBeWrittenIsShownAsAnError) {
    startUp();
    engine.recordItOn = true;
    // A directory that already bears the caption file's name makes the write fail.
    std::filesystem::create_directory(dir / "movie.srt");
    engine.last = (dir / "movie.mov").string();
    controller->addCommentToSRT(comment("hello"));
    controller->stopCompleted();
    // Lets queued work run, so that the alert has been shown before the titles are read.
    loop.drain();
    ASSERT_EQ(titles(), std::vector<std::string>{"Unable To Save Captions"});
    EXPECT_NE(view.shown[0].alert.details.find("movie.srt"), std::string::npos);
}

}  // namespace
}  // namespace hv::test
