// Comment records and the store a destination keeps them in: the readers'
// rules for missing keys, the platform date forms, styled text kept as a
// value, and what adding records shows in the comments window, the bubble and
// the caption file.
#include "destinations/comments/CommentStore.h"

#include "destinations/comments/CommentRecords.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"

namespace hv::test {
namespace {

using namespace hv::comments;

// Reads one complete record first, then records that each lack or spoil something, to pin down the
// fallback of every reader separately.
TEST(CommentRecords, ReadersFallBackAsEachMissingKeyAsks) {
    const Value full = {{"id", "c1"},
                        {"from", {{"id", "u1"}, {"name", "Ana Costa"}}},
                        {"message", "Ola"},
                        {"superheart", true},
                        {"color", {1.0, 0.5, 0.0, 1.0}}};
    EXPECT_EQ(authorName(full), "Ana Costa");
    EXPECT_EQ(authorID(full), "u1");
    EXPECT_EQ(captionAuthor(full), "Ana Costa");
    EXPECT_TRUE(roundAvatar(full));
    ASSERT_TRUE(highlightColor(full));
    // Green is the one component that is neither 0 nor 1, so a wrong order or a rounded value
    // would show.
    EXPECT_EQ(highlightColor(full)->green, 0.5);

    struct Case {
        const char* what;
        Value record;
        std::string caption, author;
        bool highlighted, round;
    };
    // "Unknown" is expected only where "from" is missing altogether; a "from" without a name gives
    // an empty caption author. No case here is highlighted, so the complete record above is the
    // one proof that a highlight can appear at all.
    const Case cases[] = {
        {"no from", {{"id", "c"}, {"message", "m"}}, "Unknown", "", false, true},
        {"from without name", {{"id", "c"}, {"from", {{"id", "u"}}}}, "", "", false, true},
        {"superheart without color", {{"id", "c"}, {"superheart", 1}}, "Unknown", "", false, true},
        {"color without superheart", {{"id", "c"}, {"color", {1, 0, 0, 1}}}, "Unknown", "", false, true},
        {"superheart false", {{"id", "c"}, {"superheart", false}, {"color", {1, 0, 0, 1}}}, "Unknown", "", false, true},
        {"unreadable color", {{"id", "c"}, {"superheart", true}, {"color", "red"}}, "Unknown", "", false, true},
        {"not_round", {{"id", "c"}, {"not_round", true}}, "Unknown", "", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(captionAuthor(c.record), c.caption) << c.what;
        EXPECT_EQ(authorName(c.record), c.author) << c.what;
        EXPECT_EQ(highlightColor(c.record).has_value(), c.highlighted) << c.what;
        EXPECT_EQ(roundAvatar(c.record), c.round) << c.what;
    }
    // The match is exact: lower-case "love" is refused, and so is "NONE", although a reaction
    // record may carry it.
    EXPECT_TRUE(knownReaction("CARE"));
    EXPECT_FALSE(knownReaction("NONE"));
    EXPECT_FALSE(knownReaction("love"));
}

// Sends styled text through its JSON form and back. The text has "Hi" at places 0 and 1, the
// attachment character at 3 and "there" from 5, which are the places checked below.
TEST(CommentRecords, StyledTextStaysAValueAndTheWindowPrefersIt) {
    AttributedText styled = AttributedText::fromUtf8("Hi \xEF\xBF\xBC there");
    TextAttributes bold;
    bold.bold = true;
    bold.color = {1, 0, 0, 1};
    styled.setAttributes(0, 2, bold);
    auto emote = std::make_shared<TextAttachment>(TextAttachment{QImage(4, 4, QImage::Format_ARGB32), {}});
    styled.setAttachment(3, emote);
    // The picture itself does not enter the JSON; the key given here stands for it.
    const Value json = attributedTextJSON(styled, [](const TextAttachmentRef&) { return std::string("emote:42"); });
    // Writing the value out and parsing it again must change nothing, which holds only if it
    // contains plain values.
    EXPECT_EQ(Value::parse(json.dump()), json) << "plain JSON";

    std::string asked;
    const Value record = {{"id", "c"}, {"message", "Hi there"}, {"attrmessage", json}};
    // Notes the key it is asked for, which shows that the attachment's name survived the way
    // through JSON.
    const AttributedText back = windowText(record, [&](const std::string& key) {
        asked = key;
        return QImage(4, 4, QImage::Format_ARGB32);
    });
    EXPECT_EQ(asked, "emote:42");
    // "message" lacks the attachment character, so the two strings can be equal only if
    // "attrmessage" was read.
    EXPECT_EQ(back.string(), styled.string());
    EXPECT_TRUE(back.attributesAt(0).bold);
    EXPECT_EQ(back.attributesAt(0).color.red, 1.0);
    // Place 5 lies outside the bold run, so the style must not spread over the rest of the text.
    EXPECT_FALSE(back.attributesAt(5).bold);
    ASSERT_TRUE(back.attributesAt(3).attachment);
    EXPECT_FALSE(back.attributesAt(3).attachment->image.isNull());
    // The bubble and the caption read the plain text.
    EXPECT_EQ(messageText(record), "Hi there");
    // Without "attrmessage" the plain "message" is used.
    EXPECT_EQ(windowText({{"message", "plain"}}).utf8(), "plain");
}

TEST(CommentRecords, PlatformDatesReadEveryZoneFormAndWriteUTC) {
    // Gives -1 for a text that was refused, so that good and bad dates fit in one table.
    const auto at = [](const char* text) {
        auto t = parseCreatedTime(text);
        return t ? std::chrono::system_clock::to_time_t(*t) : std::time_t(-1);
    };
    const std::time_t noon = 1700049600;  // 2023-11-15T12:00:00Z
    struct Case {
        const char* text;
        std::time_t want;
    };
    // The first six name the same instant: 13:30 at +01:30 and 07:00 at -05:00 are both 12:00 UTC.
    // The others must be refused: no zone, a blank in place of the "T", a cut-off offset, month
    // 13, and a word.
    const Case cases[] = {
        {"2023-11-15T12:00:00Z", noon},
        {"2023-11-15T12:00:00+0000", noon},
        {"2023-11-15T12:00:00+00:00", noon},
        {"2023-11-15T13:30:00+01:30", noon},
        {"2023-11-15T13:30:00+0130", noon},
        {"2023-11-15T07:00:00-05:00", noon},
        {"2023-11-15T12:00:00", -1},
        {"2023-11-15 12:00:00Z", -1},
        {"2023-11-15T12:00:00+1", -1},
        {"2023-11-15T12:00:00+01:3", -1},
        {"2023-13-15T12:00:00Z", -1},
        {"yesterday", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(at(c.text), c.want) << c.text;
    // Writing uses "+00:00", although "Z" is accepted when reading.
    EXPECT_EQ(createdTimeString(std::chrono::system_clock::from_time_t(noon)), "2023-11-15T12:00:00+00:00");
}

// The order of the members matters: the Qt application is obtained before the recorders and the
// store are built, and the store, declared last, is destroyed before the controller it points to.
class CommentStoreTest : public ::testing::Test {
protected:
    QApplication& app = destinationQtApp();
    DestinationViewControllerRecorder controller;
    CommentWindowRecorder window;
    // Only the author "known" has an avatar; any other id gets a null image, as if none had
    // arrived yet.
    CommentStore store{&controller, [](const std::string& id) {
                           return id == "known" ? QImage(8, 8, QImage::Format_ARGB32) : QImage();
                       }};

    // Window and bubble updates wait in the main queue, so expectations about them must come after
    // this call.
    void settle() { pumpFor(0.05); }
    // Counts the calls that begin with the prefix; rfind from position 0 can match only at the
    // start. The prefix "setComment" would also count setCommentTheText and setCommentTheImage, so
    // a longer name is the better choice.
    int count(const std::vector<std::string>& calls, const std::string& prefix) {
        return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

TEST_F(CommentStoreTest, EachIdIsStoredOnceInArrivalOrderAndTheNewestFillsTheBubble) {
    // One comment: its author over its text; the label does not count one.
    store.addComments({{{"id", "a"}, {"from", {{"id", "known"}, {"name", "Ana"}}}, {"message", "first"}}});
    settle();
    EXPECT_EQ(controller.lastCalls(4),
              (std::vector<std::string>{"setComment Click to view comments", "setCommentTheText Ana\nfirst",
                                        "setCommentTheImage", "commitComment"}));
    // A repeat, a record without an id and a new one in a single batch: only "b" may join the
    // order.
    store.addComments({{{"id", "a"}, {"from", {{"id", "known"}, {"name", "Ana"}}}, {"message", "first"}},
                       {{"message", "no id: dropped"}},
                       {{"id", "b"}, {"message", "anonymous"}}});
    settle();
    EXPECT_EQ(store.order(), (std::vector<std::string>{"a", "b"}));
    ASSERT_FALSE(window.calls.empty());
    // Only the start of the call and the count at its end are compared, not the records between
    // them.
    EXPECT_EQ(window.calls.back().substr(0, 12), "setComments ");
    EXPECT_EQ(window.calls.back().substr(window.calls.back().size() - 2), " 2");
    // The newest has no author: the bubble shows its text alone, the label counts both.
    const std::vector<std::string> bubble = controller.lastCalls(4);
    EXPECT_EQ(bubble, (std::vector<std::string>{"setComment Click to view 2 comments", "setCommentTheText anonymous",
                                                "setCommentTheImage", "commitComment"}));

    // A repeat replaces the record in its place; nothing new, nothing shown.
    controller.forgetCalls();
    // The controller's calls were forgotten just before, so a single commitComment from here on
    // would mean that the repeat reached the bubble.
    store.addComments({{{"id", "a"}, {"from", {{"id", "known"}, {"name", "Ana"}}}, {"message", "edited"}}});
    settle();
    EXPECT_EQ(store.order(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.comment("a")->value("message", ""), "edited");
    EXPECT_EQ(count(controller.recordedCalls(), "commitComment"), 0);

    store.clear();
    settle();
    EXPECT_EQ(store.count(), 0u);
    // Clearing has to reach the window too, as an empty object and a count of 0.
    EXPECT_EQ(window.calls.back(), "setComments {} 0");
}

// A cue depends on two things, that recording is on and that the id is new; the two batches
// separate them.
TEST_F(CommentStoreTest, NewRecordsBecomeCaptionCuesOnlyWhileRecording) {
    store.addComments({{{"id", "a"}, {"message", "before"}}});
    settle();
    EXPECT_EQ(count(controller.recordedCalls(), "addCommentToSRT"), 0);
    controller.recordEnabledAnswer = true;
    // "a" was stored before recording began, so its repeat is not new and gets no cue; "b" does.
    store.addComments({{{"id", "a"}, {"message", "before"}}, {{"id", "b"}, {"message", "during"}}});
    settle();
    EXPECT_EQ(count(controller.recordedCalls(), "addCommentToSRT"), 1);
    // Together with the count above this shows that the single cue is the one for "b". The prefix
    // relies on "id" coming first in the record's text.
    EXPECT_EQ(count(controller.recordedCalls(), "addCommentToSRT {\"id\":\"b\""), 1);
}

}  // namespace
}  // namespace hv::test
