#include "app/controller/CaptionFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

const CaptionFile::TimePoint kStart = *CaptionFile::parseCreatedTime("2026-03-01T20:00:00+0000");

Value comment(const std::string& name, const std::string& message, const std::string& created = {}) {
    Value record = {{"id", "1"}, {"message", message}, {"from", {{"id", "7"}, {"name", name}}}};
    if (!created.empty()) record["created_time"] = created;
    return record;
}

TEST(CaptionFile, CueTimesCountFromTheBroadcastStartTenSecondsEarly) {
    struct Case {
        const char* created;  // "" = a record without "created_time"
        bool knownStart;
        const char* times;
    };
    const Case cases[] = {
        {"2026-03-01T20:01:05+0000", true, "00:00:55,000 --> 00:01:00,000"},
        {"2026-03-01T20:00:03+0000", true, "00:00:00,000 --> 00:00:05,000"},
        {"", true, "00:00:00,000 --> 00:00:05,000"},
        {"2026-03-01T20:01:05+0000", false, "00:00:00,000 --> 00:00:05,000"},  // start not reported yet
        {"2026-03-01T20:01:05Z", true, "00:00:55,000 --> 00:01:00,000"},
        {"2026-03-01T21:01:05+01:00", true, "00:00:55,000 --> 00:01:00,000"},
        {"2026-03-01T15:01:05-0500", true, "00:00:55,000 --> 00:01:00,000"},
        {"2026-03-02T21:00:10+0000", true, "25:00:00,000 --> 25:00:05,000"},  // hours do not wrap
        {"2026-03-01 20:01:05", true, "00:00:00,000 --> 00:00:05,000"},        // unreadable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.created);
        CaptionFile captions;
        captions.addComment(comment("Ann", "hi", c.created), c.knownStart ? std::optional(kStart) : std::nullopt);
        EXPECT_EQ(captions.text(), std::string("1\n") + c.times + "\nAnn: hi\n\n");
    }
}

TEST(CaptionFile, NamesAndMessagesAreEscapedAndNumbered) {
    CaptionFile captions;
    captions.addComment(comment("<b>Bo</b>", "a < b > c"), kStart);
    captions.addComment(Value{{"message", "no sender"}}, kStart);
    EXPECT_EQ(captions.text(),
              "1\n00:00:00,000 --> 00:00:05,000\n&lt;b&gt;Bo&lt;/b&gt;: a &lt; b &gt; c\n\n"
              "2\n00:00:00,000 --> 00:00:05,000\nUnknown: no sender\n\n");
}

TEST(CaptionFile, EachRecordingGetsItsOwnFileNumberedFromOne) {
    TempDir dir;
    CaptionFile captions;
    captions.addComment(comment("Ann", "first"), kStart);
    const auto first = captions.save(dir / "Live on 1.mov");
    ASSERT_EQ(first.kind, CaptionFile::SaveResult::Kind::Written) << first.error;
    EXPECT_EQ(first.path, dir / "Live on 1.srt");
    captions.addComment(comment("Bo", "second"), kStart);
    ASSERT_EQ(captions.save(dir / "Live on 2.mov").kind, CaptionFile::SaveResult::Kind::Written);
    EXPECT_EQ(readFileText(dir / "Live on 1.srt"), "1\n00:00:00,000 --> 00:00:05,000\nAnn: first\n\n");
    EXPECT_EQ(readFileText(dir / "Live on 2.srt"), "1\n00:00:00,000 --> 00:00:05,000\nBo: second\n\n");
}

TEST(CaptionFile, CuesOfARunWithoutARecordingNeverReachTheNextFile) {
    TempDir dir;
    CaptionFile captions;
    captions.addComment(comment("Ann", "while not recording"), kStart);
    EXPECT_EQ(captions.save({}).kind, CaptionFile::SaveResult::Kind::NoRecording);
    EXPECT_EQ(captions.save(dir / "empty.mov").kind, CaptionFile::SaveResult::Kind::Nothing);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.srt"));
    captions.addComment(comment("Bo", "recorded"), kStart);
    ASSERT_EQ(captions.save(dir / "next.mov").kind, CaptionFile::SaveResult::Kind::Written);
    EXPECT_EQ(readFileText(dir / "next.srt"), "1\n00:00:00,000 --> 00:00:05,000\nBo: recorded\n\n");
}

TEST(CaptionFile, AnUnwritablePlaceIsReportedAndLeavesNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "taken.srt");  // a folder where the file should go
    CaptionFile captions;
    captions.addComment(comment("Ann", "hi"), kStart);
    const auto saved = captions.save(dir / "taken.mov");
    EXPECT_EQ(saved.kind, CaptionFile::SaveResult::Kind::Failed);
    EXPECT_FALSE(saved.error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.srt"));
}

TEST(CaptionFile, CuesFromTwoThreadsStayWholeAndNumberedInOrder) {
    CaptionFile captions;
    auto deliver = [&](const std::string& name) {
        for (int i = 0; i < 200; ++i) captions.addComment(comment(name, std::to_string(i)), kStart);
    };
    std::thread a(deliver, "A"), b(deliver, "B");
    a.join();
    b.join();
    std::istringstream lines(*captions.text());
    std::string number, times, text, blank;
    for (int expected = 1; expected <= 400; ++expected) {
        ASSERT_TRUE(std::getline(lines, number) && std::getline(lines, times) && std::getline(lines, text) &&
                    std::getline(lines, blank));
        ASSERT_EQ(number, std::to_string(expected));
        ASSERT_EQ(times, "00:00:00,000 --> 00:00:05,000");
        ASSERT_TRUE(text.rfind("A: ", 0) == 0 || text.rfind("B: ", 0) == 0) << text;
        ASSERT_EQ(blank, "");
    }
}

}  // namespace
}  // namespace hv::test
