// YouTube's live chat in the running studio under Xvfb: signed in through the
// stand-in browser and live on the stateful fake (nginx taking the stream),
// the chat's first page — two messages and a tier-3 Super Chat from Ann —
// comes into the comments window in order, each row with its author's
// picture and the Super Chat's row tinted with its tier's colour; a note over
// the preview and one desktop notification announce it, and the same Super
// Chat in the next page announces nothing. The video's likes show as the
// reaction summary and float up as thumbs. Text typed in the comments
// window's field reaches the chat exactly as typed and shows as a row.
#include "tests/support/Captions.h"
#include "tests/support/YouTubeStudio.h"

#include <chrono>
#include <cmath>
#include <map>

#include <QDBusConnection>
#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "app/shell/StudioCommentBubble.h"
#include "tests/support/LivePeers.h"
#include "tests/support/NotificationServer.h"
#include "tests/support/PngBytes.h"
#include "tests/support/SecretsInLogs.h"
#include "ui/stage/HVPlayerLayer.h"
#include "ui/windows/CommentWindowController.h"

namespace hv::test {
namespace {

class YouTubeChatInTheStudio : public YouTubeInTheStudio {
protected:
    static CommentWindowController* commentsWindow() {
        return dynamic_cast<CommentWindowController*>(CommentWindow::shared());
    }
    static StudioCommentBubble* commentBubbleOf(MainWindow& window) {
        for (QWidget* w : window.findChildren<QWidget*>())
            if (auto* bubble = dynamic_cast<StudioCommentBubble*>(w)) return bubble;
        return nullptr;
    }
    // What the display shows of `widget` in `area` (its coordinates).
    static QImage onScreen(QWidget* widget, QRect area) {
        const QPoint at = widget->mapToGlobal(area.topLeft());
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), area.width(), area.height()).toImage();
    }
    void keep(const QImage& picture, const std::string& name) const {
        const std::filesystem::path file = home / name;
        picture.save(QString::fromStdString(file.string()));
        keepArtifact(file);
    }
};

// Colours the window paints itself (no video conversion between): within a few levels.
bool paintedAs(QColor seen, QColor want, int within) {
    return std::abs(seen.red() - want.red()) <= within && std::abs(seen.green() - want.green()) <= within &&
           std::abs(seen.blue() - want.blue()) <= within;
}

// `tint` laid at `opacity` over `under`.
QColor laidOver(QColor under, QColor tint, double opacity) {
    auto mix = [&](int below, int above) { return int(std::lround(below * (1 - opacity) + above * opacity)); };
    return QColor(mix(under.red(), tint.red()), mix(under.green(), tint.green()), mix(under.blue(), tint.blue()));
}

TEST_F(YouTubeChatInTheStudio, TheChatShowsWithPicturesASuperChatIsAnnouncedOnceAndTypedTextIsPosted) {
    // The comments window hidden until the user opens it; the broadcast recorded too.
    const std::filesystem::path recordings = home / "Recordings";
    std::filesystem::create_directories(recordings);
    ASSERT_TRUE(prepareHome({{"SHOW_LEVELS", false},
                             {"last_dest", "YOUTUBE"},
                             {"SHOW_COMMENTS", false},
                             {"ANIMATE_REACTIONS", true},
                             {"RECORD_IT", true},
                             {"RECORD_FOLDER", recordings.string()}}));
    PrivateNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::vector<std::string> secrets;
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        NotificationServer notifications(QDBusConnection::sessionBus().baseService());
        ASSERT_TRUE(notifications.serving()) << "the notification server's name stays another's";
        FakePlatform platform;
        ASSERT_TRUE(platform.ok());
        FakeYouTube fake(platform);
        fake.ingestionAddress = nginx.url().substr(0, nginx.url().size() - 1);  // no trailing "/"
        fake.streamActive = [&](const std::string& name) { return nginx.publishes(name) > 0; };
        pointAt(platform);
        std::vector<std::chrono::steady_clock::time_point> chatReads;
        platform.onRequest([&](const FakeRequest& r) {
            if (r.method == "GET" && r.path == "/youtube/v3/liveChat/messages")
                chatReads.push_back(std::chrono::steady_clock::now());
        });

        // The authors' pictures, one colour each, served where their messages say.
        const std::map<std::string, QColor> pictures = {
            {"Bo", QColor(220, 40, 40)}, {"Cy", QColor(40, 190, 60)}, {"Ann", QColor(250, 150, 0)}};
        for (const auto& [who, colour] : pictures)
            platform.route("GET", "/avatars/" + QByteArray::fromStdString(who) + ".png",
                           FakeResponse{200, "image/png", {}, png(colour, 200)});
        // Written after the broadcast starts: they come in one by one.
        const std::string written = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 600, Qt::UTC)
                                        .toString(Qt::ISODate)
                                        .toStdString();
        const auto said = [&](const char* id, const char* type, const char* text, const std::string& who) {
            Value m = {{"id", id},
                       {"snippet",
                        {{"type", type},
                         {"displayMessage", text},
                         {"authorChannelId", "UC" + who},
                         {"publishedAt", written}}},
                       {"authorDetails",
                        {{"displayName", who},
                         {"profileImageUrl", platform.url("/avatars/" + QByteArray::fromStdString(who) + ".png")
                                                 .toStdString()}}}};
            if (std::string(type) == "superChatEvent") m["snippet"]["superChatDetails"] = {{"tier", 3}};
            return m;
        };
        const Value superChat = said("m3", "superChatEvent", "$10 keep going", "Ann");
        fake.chatPages[""] = {{"items",
                               {said("m1", "textMessageEvent", "hello", "Bo"),
                                said("m2", "textMessageEvent", "hi", "Cy"), superChat}},
                              {"pollingIntervalMillis", 10000},
                              {"nextPageToken", "page-2"}};
        // The next page holds the Super Chat again, and one new message.
        fake.chatPages["page-2"] = {{"items", {superChat, said("m4", "textMessageEvent", "still here", "Bo")}},
                                    {"pollingIntervalMillis", 10000}};

        HLYoutubeDestination* youTube = youTubeOf(controller);
        ASSERT_TRUE(youTube);
        signInThroughTheBrowser(window, *youTube);
        if (HasFatalFailure()) return;

        // The note over the preview: its tier's colour at the top of the picture.
        auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
        ASSERT_TRUE(stage);
        const QColor tier3(57, 229, 251);
        QImage noteShot;
        const auto notePixels = [&] {
            noteShot = onScreen(stage, QRect(0, 0, stage->width(), 60));
            return countPixels(noteShot, noteShot.rect(), [&](QColor c) { return paintedAs(c, tier3, 6); });
        };
        EXPECT_EQ(notePixels(), 0) << "the tier's colour over the preview before the Super Chat";

        pressMainButton(window);  // Go Vida
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "live"; }, 60)) << "auto-start";

        // The first poll announces the Super Chat: the note, in the tier's colour, while it shows.
        ASSERT_TRUE(pumpUntil([&] { return stage->joinNoteText() == "You got a Super Chat from Ann"; }, 60))
            << stage->joinNoteText();
        const bool noteDrawn = pumpUntil([&] { return notePixels() > 1000; }, 5);
        keep(noteShot, "youtube-super-chat-note.png");
        EXPECT_TRUE(noteDrawn) << "see youtube-super-chat-note.png";
        EXPECT_TRUE(pumpUntil([&] {
            return notifications.countOf("You got a Super Chat from Ann!") == 1;
        })) << notifications.received().size() << " notifications";

        // The comments window, from a click on the latest comment's bubble over the preview.
        StudioCommentBubble* bubble = commentBubbleOf(window);
        ASSERT_TRUE(bubble);
        CommentWindowController* comments = commentsWindow();
        ASSERT_TRUE(comments);
        EXPECT_FALSE(comments->window()->isVisible());
        ASSERT_TRUE(pumpUntil([&] {
            return !bubble->bubbleHidden() && bubble->isVisible() &&
                   QApplication::widgetAt(bubble->mapToGlobal(bubble->rect().center())) != nullptr &&
                   QApplication::widgetAt(bubble->mapToGlobal(bubble->rect().center()))->window() == &window;
        }, 60)) << "no comment bubble to click";
        clickWithThePointer(bubble);
        ASSERT_TRUE(pumpUntil([&] { return comments->window()->isVisible(); })) << "the comments window stays hidden";
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 3; }, 60)) << comments->numComments();
        const char* ids[] = {"m1", "m2", "m3"};
        for (int row = 0; row < 3; ++row) EXPECT_EQ(comments->model().item(row)->commentID, ids[row]);
        EXPECT_EQ(comments->commentStringForID("m1"), "Bo\nhello");
        EXPECT_EQ(comments->commentStringForID("m2"), "Cy\nhi");
        EXPECT_EQ(comments->commentStringForID("m3"), "Ann\nSUPERCHAT $10 keep going");

        // As drawn: each picture in its colour; the Super Chat's row laid with its
        // tier's colour at 30 % over the list's background, the others not.
        QListView* list = comments->table();
        const QColor authorColours[] = {pictures.at("Bo"), pictures.at("Cy"), pictures.at("Ann")};
        QImage rows;
        std::string seen;
        const auto drawnRight = [&] {
            rows = list->viewport()->grab().toImage();
            seen.clear();
            bool right = true;
            QColor background[3];
            for (int row = 0; row < 3; ++row) {
                const QColor avatar = rows.pixelColor(comments->avatarRect(row).center());
                const QRect r = list->visualRect(comments->model().index(row));
                background[row] = rows.pixelColor(r.left() + 3, r.center().y());
                seen += "row " + std::to_string(row) + ": avatar " + avatar.name().toStdString() + " background " +
                        background[row].name().toStdString() + "\n";
                right = right && paintedAs(avatar, authorColours[row], 8);
            }
            return right && background[0] == background[1] && qGray(background[0].rgb()) < 80 &&
                   paintedAs(background[2], laidOver(background[0], tier3, 0.3), 3);
        };
        const bool drawn = pumpUntil(drawnRight, 60);
        keep(rows, "youtube-chat-rows.png");
        EXPECT_TRUE(drawn) << seen << "see youtube-chat-rows.png";

        // The video's likes: their summary above the rows and on the views button; a rise
        // floats a thumb for each new like, ten a poll at most.
        EXPECT_TRUE(pumpUntil([&] { return comments->reactionText() == "👍 7"; }, 30)) << comments->reactionText();
        EXPECT_TRUE(pumpUntil([&] { return bubble->viewsButton()->text().trimmed() == "42    👍 7"; }, 30))
            << bubble->viewsButton()->text().toStdString();
        const int floatedBefore = comments->floatedEmoji();
        fake.likeCount = "30";
        EXPECT_TRUE(pumpUntil([&] { return comments->reactionText() == "👍 30"; }, 60)) << comments->reactionText();
        EXPECT_EQ(comments->floatedEmoji(), floatedBefore + 10);

        // The next poll carries the page token; the Super Chat in it again is not announced again.
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 4; }, 60)) << "the next page's new message";
        EXPECT_EQ(comments->model().item(3)->commentID, "m4");
        // The bubble over the preview names the newest and counts them.
        EXPECT_TRUE(pumpUntil([&] { return bubble->text() == "Bo\nstill here"; })) << bubble->text().toStdString();
        auto* count = bubble->findChild<QLabel*>("commentLabel");
        ASSERT_TRUE(count);
        EXPECT_EQ(count->text().toStdString(), "Click to view 4 comments");
        EXPECT_EQ(fake.lastRequest("GET", "/youtube/v3/liveChat/messages")->queryField("pageToken"), "page-2");
        ASSERT_GE(chatReads.size(), 2u);
        EXPECT_GE(chatReads[1] - chatReads[0], std::chrono::milliseconds(10000)) << "sooner than the service asked";
        EXPECT_EQ(comments->commentStringForID("m3"), "Ann\nSUPERCHAT $10 keep going");
        const std::vector<NotificationServer::Notification> shown = notifications.received();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].summary, "You got a Super Chat from Ann!");
        EXPECT_EQ(shown[0].body, "$10 keep going");
        EXPECT_EQ(shown[0].app, "Halvo Vida");
        const std::string log = loggedText();
        const std::string line = "Super chat tier 3: SUPERCHAT $10 keep going";
        int announced = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++announced;
        EXPECT_EQ(announced, 1) << "the Super Chat was announced again, or not logged with its tier";

        // Typed in the comments window's field by the display's keyboard, Return posts it.
        QPlainTextEdit* field = comments->entryField();
        ASSERT_TRUE(pumpUntil([&] { return field->isVisible() && field->isEnabled(); })) << "no field to write in";
        const QString typed = QString::fromUtf8("a&b=c 😀");
        ASSERT_NO_FATAL_FAILURE(clickAndTypeInto(field, typed, U'😀'));
        ASSERT_NO_FATAL_FAILURE(pressKeys(field, "the chat field", {"Return"}, [&] {
            return platform.requestCount("POST", "/youtube/v3/liveChat/messages") == 1;
        }));
        ASSERT_TRUE(pumpUntil([&] { return platform.requestCount("POST", "/youtube/v3/liveChat/messages") == 1; }));
        const Value posted =
            Value::parse(fake.lastRequest("POST", "/youtube/v3/liveChat/messages")->body.toStdString());
        EXPECT_EQ(posted["snippet"]["textMessageDetails"]["messageText"], typed.toStdString());
        EXPECT_EQ(posted["snippet"]["liveChatId"], "chat-b-1");
        EXPECT_EQ(posted["snippet"]["type"], "textMessageEvent");
        EXPECT_TRUE(pumpUntil([&] { return field->toPlainText().isEmpty(); }));
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 5; })) << "the posted message as a row";
        EXPECT_EQ(comments->commentStringForID(comments->model().item(4)->commentID),
                  "Morning Channel\n" + typed.toStdString());

        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return fake.statusOf("b-1") == "complete"; }, 60));
        secrets = fake.secrets();

        // The caption file beside the recording holds the chat as it came.
        const auto captions = captionFileIn(recordings);
        ASSERT_TRUE(captions) << "no caption file beside the movie";
        const std::string cues = textOf(*captions);
        for (const char* cue : {"Bo: hello", "Cy: hi", "Ann: SUPERCHAT $10 keep going", "Bo: still here"})
            EXPECT_NE(cues.find(cue), std::string::npos) << cue << " in\n" << cues;
    });
    if (HasFatalFailure()) return;
    expectNoSecretsInLogs(home / ".local/state", secrets);
}

}  // namespace
}  // namespace hv::test
