// The comments window's rules without the window (rows, scale, heights,
// texts) and the window itself offscreen: rows from records, hostile text
// shown as it stands, promotion states, the entry field's keys.
#include "destinations/comments/CommentRows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "destinations/comments/CommentRecords.h"
#include "destinations/comments/PlaceholderImages.h"
#include "ui/windows/CommentWindowController.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::comments {
using test::TempDir;
using test::offscreenQtApp;
namespace {

TEST(CommentRows, ShownTextIsCutAtACharacterBoundaryAndLosesControls) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"<b>x</b><img src=file:///etc/passwd>", "<b>x</b><img src=file:///etc/passwd>"},
        {"a\u202Eevil\u2066b\x07\x1b", "aevilb"},
        {"line\nbreak", "line\nbreak"},
        {std::string(2000, 'x'), std::string(2000, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(shownText(c.in), c.out) << c.in.substr(0, 40);
    std::string emoji;
    for (int i = 0; i < 2001; ++i) emoji += "😀";
    std::string expected;
    for (int i = 0; i < 2000; ++i) expected += "😀";
    EXPECT_EQ(shownText(emoji), expected + "…");
    EXPECT_EQ(shownText(std::string(200000, 'm')).size(), 2000 + std::string("…").size());
}

TEST(CommentRows, ScaleFontsAndHeights) {
    const std::pair<double, double> scales[] = {{400, 1}, {401, 1.5}, {700, 1.5}, {701, 2}, {1000, 2}, {1001, 3}};
    for (auto [width, scale] : scales) EXPECT_EQ(scaleForWidth(width), scale) << width;
    EXPECT_EQ(scaleKey(1), "2");
    EXPECT_EQ(scaleKey(1.5), "3");
    EXPECT_EQ(scaleKey(3), "6");
    EXPECT_EQ(commentFontSize(1), 12);
    EXPECT_EQ(commentFontSize(1.5), 18);
    EXPECT_EQ(buttonFontSize(1), 9);
    EXPECT_EQ(buttonFontSize(1.5), 14);

    HVCommentItem empty = HVCommentItem::commentItemWithDict(Value{{"id", "1"}}, true, {});
    EXPECT_EQ(empty.heightOfRowForWidth(300, 1.5, {}), 56 * 1.5);
    int measured = 0;
    auto measure = [&](const HVCommentItem&, double width, double scale) {
        ++measured;
        EXPECT_EQ(width, 300 - 66 * scale);
        return 100.5;
    };
    HVCommentItem row = HVCommentItem::commentItemWithDict(Value{{"id", "1"}, {"message", "hi"}}, true, {});
    EXPECT_EQ(row.heightOfRowForWidth(300, 1, measure), 120);
    EXPECT_EQ(row.heightOfRowForWidth(300, 1, measure), 120);
    EXPECT_EQ(measured, 1) << "cached for the width";
    auto small = [](const HVCommentItem&, double, double) { return 10.0; };
    EXPECT_EQ(row.heightOfRowForWidth(301, 2, small), 112);
}

TEST(CommentRows, RowsFromRecords) {
    const Value red = Value::array({1, 0, 0, 1});
    struct Case {
        Value record;
        bool canLike;
        std::string author, message;
        bool likeShown, liked, round, highlight;
    } cases[] = {
        {Value{{"id", "a"}, {"from", {{"id", "p"}, {"name", "Ana"}}}, {"message", "hi"}, {"can_like", 1}}, true,
         "Ana", "hi", true, false, true, false},
        {Value{{"id", "b"}, {"from", {{"id", "p"}, {"name", ""}}}, {"message", "no name"}}, true, "", "no name", false,
         false, true, false},
        {Value{{"id", "c"}, {"message", "no from"}, {"can_like", 1}, {"user_likes", 1}}, false, "", "no from", false,
         true, true, false},
        {Value{{"id", "d"}, {"message", "x"}, {"color", red}, {"not_round", true}}, true, "", "x", false, false, false,
         false},
        {Value{{"id", "e"}, {"message", "x"}, {"color", red}, {"superheart", true}}, true, "", "x", false, false, true,
         true},
        {Value{{"id", "f"}, {"from", {{"id", "p"}, {"name", std::string(5000, 'n')}}}, {"message", "x"}}, true,
         std::string(2000, 'n') + "…", "x", false, false, true, false},
        // The Graph's flags are booleans.
        {Value{{"id", "g"}, {"message", "x"}, {"can_like", true}, {"user_likes", true}}, true, "", "x", true, true,
         true, false},
        {Value{{"id", "h"}, {"message", "x"}, {"can_like", false}, {"user_likes", false}}, true, "", "x", false, false,
         true, false},
    };
    for (const Case& c : cases) {
        const HVCommentItem row = HVCommentItem::commentItemWithDict(c.record, c.canLike, {});
        const std::string id = c.record["id"];
        EXPECT_EQ(row.author, c.author) << id;
        EXPECT_EQ(row.message, c.message) << id;
        EXPECT_EQ(row.canLike, c.likeShown) << id;
        EXPECT_EQ(row.liked, c.liked) << id;
        EXPECT_EQ(row.makeRound, c.round) << id;
        EXPECT_EQ(row.bkgndColor.has_value(), c.highlight) << id;
        EXPECT_TRUE(row.placeholderImage) << id;
        EXPECT_EQ(row.commentImage, placeholderAvatar(kRowPlaceholderImage)) << id << ": the row shows the placeholder";
    }
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const HVCommentItem withPicture = HVCommentItem::commentItemWithDict(cases[0].record, true, picture);
    EXPECT_FALSE(withPicture.placeholderImage);
    EXPECT_EQ(withPicture.commentImage, picture);
    EXPECT_EQ(HVCommentItem::commentItemWithDict(cases[0].record, true, {}).promotedText(), "Ana\nhi");
    EXPECT_EQ(HVCommentItem::commentItemWithDict(cases[2].record, true, {}).promotedText(), "no from");
}

TEST(CommentRows, ThePlaceholderAvatarsAreBuiltInAndDrawn) {
    const QImage row = placeholderAvatar(kRowPlaceholderImage), bubble = placeholderAvatar(kBubblePlaceholderImage);
    ASSERT_FALSE(row.isNull());
    ASSERT_FALSE(bubble.isNull());
    EXPECT_TRUE(placeholderAvatar("some-other-picture").isNull());
    EXPECT_EQ(row.size(), bubble.size());
    // The row's is clear around a pale figure; the bubble's is an opaque square with a white figure.
    const QPoint corner(1, 1), head(row.width() / 2, row.height() * 38 / 100);
    EXPECT_EQ(row.pixelColor(corner).alpha(), 0);
    EXPECT_GT(row.pixelColor(head).alpha(), 0);
    EXPECT_LT(row.pixelColor(head).alpha(), 255);
    EXPECT_EQ(bubble.pixelColor(corner).alpha(), 255);
    EXPECT_GT(qGray(bubble.pixel(head)), qGray(bubble.pixel(corner)) + 60);
}

TEST(CommentRows, ButtonsEmptyListBubbleAndReactions) {
    EXPECT_EQ(likeTitle(false), "Like");
    EXPECT_EQ(likeTitle(true), "Liked");
    EXPECT_EQ(promoteState("c1", "c1", true), PromoteState::Remove);
    EXPECT_EQ(promoteState("c1", "c1", false), PromoteState::AddAndForget) << "overlay deleted: promote again";
    EXPECT_EQ(promoteState("c1", "c2", true), PromoteState::Add);
    EXPECT_EQ(promoteTitle(PromoteState::Remove), "Remove from Broadcast");
    EXPECT_EQ(promoteTitle(PromoteState::AddAndForget), "Add to Broadcast");

    const struct {
        EmptyListState state;
        std::string text;
    } empties[] = {
        {{.recordOnly = true, .usingStreamKey = true}, "Record-Only Mode"},
        {{.usingStreamKey = true}, "Comments and Reactions Not Available When Using a Stream Key"},
        {{.hasComments = false, .destinationName = "Custom"},
         "Comments and Reactions Not Available When Using Custom Destination"},
        {{.friendsStream = true}, "Comments Not Available For Just-Friends Mode"},
        {{.commentsError = true}, "There Was An Error Loading Comments"},
        {{.reactionString = "👍 1"}, "No Comments"},
        {{}, "No Comments or Reactions"},
        {{.recordOnly = true, .linkPage = true}, ""},
    };
    for (const auto& e : empties) EXPECT_EQ(noCommentString(e.state), e.text);

    EXPECT_EQ(bubbleLabel(0), "Click to view comments");
    EXPECT_EQ(bubbleLabel(1), "Click to view comments");
    EXPECT_EQ(bubbleLabel(2), "Click to view 2 comments");

    EXPECT_EQ(reactionSummary({{"LIKE", 3}, {"LOVE", 2}}), "👍 3    ❤️ 2");
    EXPECT_EQ(reactionSummary({}), "");
    EXPECT_EQ(facebookEmoji("WOW"), "😯");
    EXPECT_EQ(facebookEmoji("PARTY"), "PARTY") << "an unknown type shows itself";
    EXPECT_EQ(floatingCount(0, 12), 5);
    EXPECT_EQ(floatingCount(12, 14), 2);
    EXPECT_EQ(floatingCount(12, 5), 0) << "a total that drops floats nothing";

    const image::Rect frame = defaultCommentsFrame({0, 0, 1920, 1080}, {0, 0, 320, 500});
    EXPECT_EQ(frame.x, 1920 - 320 - 25);
    EXPECT_EQ(frame.y, 484 + 50);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 400);
    EXPECT_EQ(defaultCommentsFrame({0, 0, 800, 600}, {0, 0, 300, 400}).y, 125 + 50);
}

class CommentsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    void SetUp() override {
        services.canLikeComments = [this] { return canLike; };
        services.likeComment = [this](const Value& record, bool like) {
            likes.push_back(record["id"].get<std::string>() + (like ? "+" : "-"));
        };
        services.postComment = [this](const std::string& text) { posts.push_back(text); };
        services.promoteComment = [this](const std::string& text, const QImage&) {
            promoted.push_back(text);
            overlay = true;
        };
        services.lastPromotedCommentId = [this] { return lastId; };
        services.setLastPromotedCommentId = [this](const std::string& id) { lastId = id; };
        services.promotedOverlayExists = [this] { return overlay; };
        services.promotedOverlayVisible = [this] { return overlayVisible; };
        services.hidePromotedOverlay = [this] { overlayVisible = false; };
        services.groupState = [this] { return group; };
        services.openURL = [this](const std::string& url) { opened.push_back(url); };
        window = std::make_unique<CommentWindowController>(services, defaults);
        window->loadWindow();
    }
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    CommentWindowServices services;
    std::unique_ptr<CommentWindowController> window;
    std::vector<std::string> likes, posts, promoted;
    std::string lastId;
    bool overlay = false, overlayVisible = true, canLike = true;
    CommentWindowServices::GroupState group;
    std::vector<std::string> opened;
};

TEST(CommentRows, GroupNoticesAndLinks) {
    EXPECT_EQ(groupNotice(true, false).text,
              "Halvo Vida will only receive the names of Group members who have granted their permission.");
    EXPECT_EQ(groupNotice(true, true).button, "Invite Group Members");
    const std::string notAdmin =
        "Halvo Vida will not receive the names of commenters, because you are not a Group administrator.";
    EXPECT_EQ(groupNotice(false, true).text, notAdmin);
    EXPECT_EQ(groupNotice(false, true).button, "View Member List");
    EXPECT_EQ(groupNotice(false, false).button, "") << "no button when not posting as a Page";
    EXPECT_EQ(groupLink("", "AB12", true), std::nullopt) << "no link host: no link";
    EXPECT_EQ(groupLink("join.localhost", "", false), "join.localhost/connect");
    EXPECT_EQ(groupLink("join.localhost/g/", "AB12", true), "https://join.localhost/g/AB12");
    EXPECT_EQ(groupLink("join.localhost", "a/b?c", false), "join.localhost/a%2Fb%3Fc");
}

TEST_F(CommentsWindow, RowsFollowTheOrderAndPromotionTogglesTheButton) {
    EXPECT_EQ(window->noCommentText(), "No Comments or Reactions");
    const Value records{{"c1", {{"id", "c1"}, {"message", "one"}, {"can_like", 1}}},
                        {"c2", {{"id", "c2"}, {"message", "two"}, {"from", {{"id", "p"}, {"name", "Bo"}}}}}};
    window->setComments(records, {"c2", "missing", "c1"});
    ASSERT_EQ(window->numComments(), 2) << "an id without a record gives no row";
    EXPECT_EQ(window->noCommentText(), "");
    EXPECT_EQ(window->commentStringForID("c2"), "Bo\ntwo");
    EXPECT_TRUE(window->commentImageForID("c2").isNull()) << "the placeholder counts as none";
    EXPECT_EQ(window->promoteTitleFor(*window->model().item(1)), "Add to Broadcast");

    window->promoteClicked(1);
    EXPECT_EQ(promoted, std::vector<std::string>{"one"});
    EXPECT_EQ(window->promoteTitleFor(*window->model().item(1)), "Remove from Broadcast");
    window->promoteClicked(1);
    EXPECT_FALSE(overlayVisible);
    window->promoteClicked(1);  // already hidden: nothing
    EXPECT_EQ(promoted.size(), 1u);
    overlay = false;  // deleted meanwhile: promotes again
    window->promoteClicked(1);
    EXPECT_EQ(promoted.size(), 2u);

    window->likeClicked(1);
    window->likeClicked(1);
    window->likeClicked(0);  // c2 has no can_like
    EXPECT_EQ(likes, (std::vector<std::string>{"c1+", "c1-"}));

    window->setComments(Value::object(), {});
    EXPECT_EQ(window->numComments(), 0);
    EXPECT_EQ(window->noCommentText(), "No Comments or Reactions");
}

TEST_F(CommentsWindow, RowsGainAndLoseLikeWithTheDestinationAtTheNextPush) {
    const Value records{{"c1", {{"id", "c1"}, {"message", "one"}, {"can_like", true}}}};
    for (const bool can : {false, true, false}) {
        canLike = can;
        window->setComments(records, {"c1"});
        EXPECT_EQ(window->model().item(0)->canLike, can) << "the same record pushed again";
        EXPECT_EQ(window->likeButtonRect(0).isEmpty(), !can);
    }
}

TEST_F(CommentsWindow, TheEntryFieldPostsOnReturnAndStopsAtItsLength) {
    window->showHideCommentBox(true, true);
    QPlainTextEdit* field = window->entryField();
    field->setFocus();
    QTest::keyClicks(field, "a&b=c");
    field->insertPlainText(QString::fromUtf8(" 😀"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(posts.empty()) << "Shift+Return adds a line";
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(posts, std::vector<std::string>{"a&b=c 😀"});
    EXPECT_TRUE(field->toPlainText().isEmpty());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(posts.size(), 1u) << "empty text posts nothing";
    field->setPlainText(QString(1200, 'x'));
    EXPECT_EQ(field->toPlainText().size(), 1000);
    // A destination's own limit cuts what is there and what comes, by characters.
    window->setFieldMaxLength(100);
    EXPECT_EQ(field->toPlainText().size(), 100);
    field->setPlainText(QString::fromUtf8("😀").repeated(120));
    EXPECT_EQ(field->toPlainText().toUcs4().size(), 100);
    window->showHideCommentBox(true, false);
    EXPECT_TRUE(field->toPlainText().isEmpty()) << "disabling empties it";
}

TEST_F(CommentsWindow, TheGroupNoticeLeadsToTheLinkPageOrTheMemberList) {
    window->window()->show();
    window->showHideCommentBox(true, true);
    // A group of one's own, no link host set (the default): the notice without a button.
    group.ownedGroupStream = true;
    group.groupCode = "AB12";
    window->showHidePermissionsBox(true);
    ASSERT_TRUE(window->permissionsBox()->isVisible());
    EXPECT_FALSE(window->entryField()->isVisible()) << "the notice takes the entry field's place";
    auto* button = window->permissionsBox()->findChild<QPushButton*>("permissionsButton");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isVisible()) << "no link to invite with";

    // With a link host: Invite shows the link page; Copy puts the full link on the clipboard for 1.5 s.
    defaults.setString(HOST_GROUP_LINK, "join.localhost");
    window->showHidePermissionsBox(true);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), "Invite Group Members");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(window->showingCode());
    EXPECT_TRUE(window->linkPage()->isVisible());
    EXPECT_FALSE(window->table()->isVisible());
    EXPECT_EQ(window->linkPage()->findChild<QLabel*>("groupCode")->text(), "join.localhost/AB12");
    EXPECT_EQ(window->noCommentText(), "") << "no empty-list text over the link page";
    auto* copy = window->linkPage()->findChild<QPushButton*>("copyButton");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://join.localhost/AB12");
    EXPECT_EQ(copy->text(), "Copied!");
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy->text() == "Copy Link to Clipboard"; }, 10000));
    QTest::mouseClick(window->linkPage()->findChild<QPushButton*>("doneButton"), Qt::LeftButton);
    EXPECT_FALSE(window->showingCode());
    EXPECT_TRUE(window->table()->isVisible());
    EXPECT_FALSE(window->linkPage()->isVisible());

    // Not an administrator, posting as a Page: "View Member List" opens the group's member page.
    group = {};
    group.isPage = true;
    group.memberPage = "https://www.localhost/groups/77/members/";
    window->showHidePermissionsBox(true);
    ASSERT_EQ(button->text(), "View Member List");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.localhost/groups/77/members/"});
    EXPECT_FALSE(window->showingCode());
    window->showHidePermissionsBox(false);
    EXPECT_FALSE(window->permissionsBox()->isVisible());
}

// New rows scroll into view while the list shows its end; scrolled up, the
// note tells of them instead, and a click on it scrolls to the end.
TEST_F(CommentsWindow, NewRowsBelowShowTheNoteUnlessTheListShowsItsEnd) {
    window->window()->resize(320, 300);
    window->window()->show();
    Value records = Value::object();
    std::vector<std::string> order;
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const std::string id = "c" + std::to_string(order.size());
            records[id] = {{"id", id}, {"message", "comment " + id}};
            order.push_back(id);
        }
        window->setComments(records, order);
        window->commentAdded();
        QApplication::processEvents();
    };
    QScrollBar* bar = window->table()->verticalScrollBar();
    add(40);
    ASSERT_GT(bar->maximum(), 0) << "the rows overflow the window";
    EXPECT_EQ(bar->value(), bar->maximum()) << "the first rows scroll into view";
    EXPECT_FALSE(window->newCommentNoteShown());

    bar->setValue(0);
    add(1);
    EXPECT_TRUE(window->newCommentNoteShown());
    EXPECT_EQ(bar->value(), 0) << "scrolled up: the list stays";
    auto* note = window->window()->findChild<QPushButton*>("commentNote");
    ASSERT_TRUE(note);
    QTest::mouseClick(note, Qt::LeftButton);
    EXPECT_FALSE(window->newCommentNoteShown());
    EXPECT_EQ(bar->value(), bar->maximum());

    add(1);
    EXPECT_FALSE(window->newCommentNoteShown()) << "at the end: the new row scrolls into view";
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Rows scrolled above the visible ones melt into the top edge: its first
// points show nothing of them, lower down they show whole.
TEST_F(CommentsWindow, TheListFadesAtItsTopWhileRowsAreAboveTheVisibleOnes) {
    window->window()->resize(320, 300);
    window->window()->show();
    Value records = Value::object();
    std::vector<std::string> order;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "c" + std::to_string(i);
        records[id] = {{"id", id}, {"message", "WWWWWWWWWWWWWWWWWWWW " + id}};
        order.push_back(id);
    }
    window->setComments(records, order);
    QApplication::processEvents();
    QListView* table = window->table();
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the rows overflow the window";
    // Bright (text) pixels of the list between two heights, as the window draws it.
    const auto brightIn = [&](const QImage& shot, QPoint origin, int top, int bottom) {
        int n = 0;
        for (int y = origin.y() + top; y < origin.y() + bottom; ++y)
            for (int x = origin.x(); x < std::min(origin.x() + table->width(), shot.width()); ++x)
                n += qGray(shot.pixel(x, y)) > 150;
        return n;
    };
    const QPoint listAt = table->mapTo(window->window(), QPoint(0, 0));

    bar->setValue(0);
    QApplication::processEvents();
    EXPECT_FALSE(window->topFadeShown()) << "nothing above the first row";

    // A scroll that puts a row's text right under the top edge.
    const QPoint viewportAt = table->viewport()->mapTo(table, QPoint(0, 0));
    int value = 1;
    for (; value <= bar->maximum(); ++value) {
        bar->setValue(value);
        QApplication::processEvents();
        if (brightIn(table->viewport()->grab().toImage(), {}, 0, 8 - viewportAt.y()) > 10) break;
    }
    ASSERT_LE(value, bar->maximum()) << "no text came under the top edge";
    EXPECT_TRUE(window->topFadeShown());
    const QImage shot = window->window()->grab().toImage();
    EXPECT_EQ(brightIn(shot, listAt, viewportAt.y(), 8), 0) << "the top edge shows no row";
    EXPECT_GT(brightIn(shot, listAt, 40, 120), 0) << "lower down the rows show";

    bar->setValue(0);
    QApplication::processEvents();
    EXPECT_FALSE(window->topFadeShown());
}

TEST_F(CommentsWindow, EmojiFloatOnlyWhenShownAndAnimating) {
    window->makeReactionAnimation("👍", {});
    EXPECT_EQ(window->floatedEmoji(), 0) << "hidden";
    window->window()->show();
    window->makeReactionAnimation("👍", {});
    EXPECT_EQ(window->floatedEmoji(), 0) << "ANIMATE_REACTIONS off";
    defaults.setBool("ANIMATE_REACTIONS", true);
    for (const auto& [emoji, down] : std::vector<std::pair<std::string, bool>>{{"👎", true}, {"👍", false}, {"PARTY", false}}) {
        const int before = window->floatedEmoji();
        window->makeReactionAnimation(emoji, {});
        EXPECT_EQ(window->floatedEmoji(), before + 1) << emoji;
        const auto [from, to] = window->lastEmojiPath();
        EXPECT_EQ(to.y() > from.y(), down) << emoji;
    }
}

}  // namespace
}  // namespace hv::comments

namespace hv::comments {
namespace {

TEST_F(CommentsWindow, APictureInAMessageIsDrawnInPlaceOfItsCharacter) {
    QImage red(28, 28, QImage::Format_ARGB32);
    red.fill(Qt::red);
    services.avatar = [red](const std::string& key) { return key == "emote:25" ? red : QImage(); };
    window = std::make_unique<CommentWindowController>(services, defaults);
    window->loadWindow();
    AttributedText message;
    message.append(u"\uFFFC hello", TextAttributes{});
    auto attachment = std::make_shared<TextAttachment>();
    attachment->image = red;
    message.setAttachment(0, attachment);
    const Value attributed = attributedTextJSON(message, [](const TextAttachmentRef&) { return std::string("emote:25"); });
    window->setComments(Value{{"c1", {{"id", "c1"}, {"from", {{"id", "p1"}, {"name", "Ann"}}}, {"message", "Kappa hello"},
                                      {"attrmessage", attributed}}},
                              {"c2", {{"id", "c2"}, {"from", {{"id", "p2"}, {"name", "Bo"}}}, {"message", "Kappa hello"}}}},
                        {"c1", "c2"});
    window->window()->resize(360, 300);
    window->window()->show();
    ASSERT_EQ(window->numComments(), 2);
    const QImage shot = window->table()->viewport()->grab().toImage();
    const auto redIn = [&](int row) {
        const QRect avatar = window->avatarRect(row);
        int n = 0;
        for (int y = avatar.top(); y <= avatar.bottom() + 20; ++y)
            for (int x = avatar.right() + 4; x < shot.width(); ++x) n += shot.pixelColor(x, y) == QColor(Qt::red);
        return n;
    };
    EXPECT_GT(redIn(0), 100) << "the picture is drawn in the first row";
    EXPECT_EQ(redIn(1), 0) << "the plain row has no picture";
}

}  // namespace
}  // namespace hv::comments
