// Facebook's audience in the running studio under Xvfb: signed in (a token in
// the keyring peer), live on the emulated Graph over TLS with nginx's RTMPS
// front as the ingest and recording on, the platform's comments come into the
// comments window in order with their pictures (circular, of three known
// colours), the bubble names the count, the reaction summary and the viewer
// count reach the window and the views button, a row's "Add to Broadcast"
// puts the comment on the program and takes it off again, a row dragged onto
// the preview is promoted at the drop point, the caption file beside the
// movie holds the three, the live reaction stream floats emoji and takes over
// the summary from the poll, and no log line holds the token. Hostile
// comments and pictures, one poll each: what the row, the bubble and the log
// show, with the live streams refused and the polls keeping the summary.
#include "tests/support/Captions.h"
#include "tests/support/PngBytes.h"
#include "tests/support/PretendCompositor.h"
#include "tests/support/RunningStudio.h"

#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/shell/AppServices.h"
#include "app/shell/StudioCommentBubble.h"
#include "ui/windows/CommentWindowController.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "foundation/Keystash.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/LivePeers.h"
#include "tests/support/MediaProbe.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/HalvoVidaButton.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/WidgetPump.h"
#include "tests/support/qt/FakePlatform.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

// Bright pixels in the lower left of the preview, where a promoted comment goes.
int brightPixelsWhereCommentsGo(const QImage& frame) {
    int bright = 0;
    for (int y = frame.height() / 2; y < frame.height() * 7 / 8; ++y)
        for (int x = 0; x < frame.width() / 2; ++x) bright += qGray(frame.pixel(x, y)) > 200;
    return bright;
}

// Each decoded frame of a recording's video: its presentation time and the
// bright pixels where comments go (decoded at 640 × 360).
struct RecordedFrame {
    double time;
    int bright;
};
std::vector<RecordedFrame> brightnessWhereCommentsGo(const std::filesystem::path& file) {
    constexpr int kWidth = 640, kHeight = 360;
    const ProcessResult times = runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "frame=pts_time", "-of", "csv=p=0", file.string()},
                                        120);
    const ProcessResult pixels =
        runTool({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-vsync", "passthrough", "-vf",
                 "scale=640:360:flags=area", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                120);
    std::vector<RecordedFrame> frames;
    if (times.exitStatus != 0 || pixels.exitStatus != 0) return frames;
    std::istringstream lines(times.standardOutput);
    std::string line;
    std::size_t at = 0;
    const std::size_t frameBytes = std::size_t(kWidth) * kHeight;
    while (std::getline(lines, line) && at + frameBytes <= pixels.standardOutput.size()) {
        const QImage frame(reinterpret_cast<const uchar*>(pixels.standardOutput.data() + at), kWidth, kHeight, kWidth,
                           QImage::Format_Grayscale8);
        frames.push_back({std::atof(line.c_str()), brightPixelsWhereCommentsGo(frame)});
        at += frameBytes;
    }
    return frames;
}

class FacebookCommentsInTheStudio : public RunningStudio {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        std::filesystem::create_directories(recordings);
        if (!prepareHome({{"SHOW_LEVELS", false},
                          {"last_dest", "FACEBOOK"},
                          {"RECORD_IT", true},
                          {"RECORD_FOLDER", recordings.string()},
                          {"SHOW_COMMENTS", true},
                          {"COMMENT_NOTES", true},
                          {"ANIMATE_REACTIONS", true}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }

    static CommentWindowController* commentsWindow() {
        return dynamic_cast<CommentWindowController*>(CommentWindow::shared());
    }
    static StudioCommentBubble* bubbleOf(MainWindow& window) {
        for (QWidget* w : window.findChildren<QWidget*>())
            if (auto* bubble = dynamic_cast<StudioCommentBubble*>(w)) return bubble;
        return nullptr;
    }

    // The emulated Graph of one live video "9001" whose ingest is nginx's RTMPS
    // front, made on the timeline of `poster` (the user's own by default).
    void serveLiveVideo(FakePlatform& graph, const std::string& rtmps, const std::string& key,
                        const QByteArray& poster = "u-77") {
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setString(facebook::HOST_FACEBOOK_WEB.key, graph.localhostPort().toStdString());
        defaults.setString(facebook::HOST_FACEBOOK_GRAPH.key, graph.hostPort().toStdString());
        defaults.setString(facebook::HOST_FACEBOOK_STREAMING.key, graph.hostPort().toStdString());
        const std::string live = R"({"id":"9001","stream_url":"rtmp://127.0.0.1:)" +
                                 std::to_string(freeLoopbackPort()) + "/live/" + key +
                                 R"(","secure_stream_url":")" + rtmps + "/" + key + R"("})";
        graph.route("POST", "/v26.0/" + poster + "/live_videos", FakeResponse::json(QByteArray::fromStdString(live)));
        graph.route("POST", "/v26.0/9001", FakeResponse::json(R"({"id":"9001"})"));
        graph.route("GET", "/v26.0/9001/errors", FakeResponse::json(R"({"data":[]})"));
        graph.route("GET", "/v26.0/u-77/accounts", FakeResponse::json(R"({"data":[]})"));
        graph.route("GET", "/v26.0/u-77/permissions", FakeResponse::json(R"({"data":[
            {"permission":"publish_video","status":"granted"},{"permission":"user_videos","status":"granted"}]})"));
        // The live streams, held open until the test writes to them.
        graph.eventStream("/v26.0/9001/live_comments", {});
        graph.eventStream("/v26.0/9001/live_reactions", {});
        graph.route("GET", "/v26.0/9001", FakeResponse::json(R"({"id":"9001","live_views":42})"));
        graph.route("GET", "/v26.0/9001/reactions", FakeResponse::json(R"({"data":[
            {"id":"1","name":"A","type":"LIKE"},{"id":"2","name":"B","type":"LOVE"},{"id":"3","name":"C","type":"LIKE"},
            {"id":"4","name":"D","type":"LIKE"},{"id":"5","name":"E","type":"LOVE"}]})"));
        const std::pair<const char*, QColor> authors[] = {{"501", Qt::red}, {"502", Qt::green}, {"503", Qt::blue}};
        for (const auto& [author, colour] : authors) {
            const QByteArray picture = "/png/" + QByteArray(author);
            graph.route("GET", "/v26.0/" + QByteArray(author) + "/picture",
                        FakeResponse{302, "text/html", {{"Location", graph.url(picture)}}, {}});
            graph.route("GET", picture, FakeResponse{200, "image/png", {}, png(colour, 64)});
        }
    }

    // Signs the account in as a start restores it and presses Go Vida.
    void goLive(MainWindow& window, ViewController& controller) {
        controller.setAccountPref("Ana Costa", "user_name");
        controller.setAccountPref("u-77", "user_id");
        // The audience it last picked (a first pick of Facebook stores Just Friends).
        controller.setAccountPref(3, "last_privacy");
        ASSERT_TRUE(Keystash::setPassword(kToken, Keystash::kAccountService, "main"));
        auto* facebook = dynamic_cast<HLFacebookDestination*>(controller.destination(DestinationKind::Facebook));
        ASSERT_TRUE(facebook);
        facebook->setupLogin();
        facebook->setupPagesList();
        ASSERT_TRUE(facebook->loggedIn());
        // The Pages are read and the menus built on other queues first.
        ASSERT_TRUE(pumpUntil([&] { return facebook->readyToShowGoVidaButton(); }));
        auto* button = window.findChild<HalvoVidaButton*>("loginLogoutButton");
        ASSERT_TRUE(button);
        ASSERT_TRUE(pumpUntil([&] { return button->isVisible() && button->isEnabled() && button->title() == "Go Vida"; }));
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
    }

    static constexpr const char* kToken = "EAAcommentsTok";
    const std::filesystem::path recordings = home / "Recordings";
};

TEST_F(FacebookCommentsInTheStudio, CommentsWithPicturesAreShownPromotedAndCaptioned) {
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    const auto recorded = peerVariable("HV_TEST_RTMP_RECORD_DIR");
    if (!rtmps || !recorded) GTEST_SKIP() << "needs the nginx and TLS endpoint of tools/peers";
    // Stream times (seconds into the broadcast) of the promotion's steps, to read nginx's recording by.
    double clicked = 0, shown = 0, removed = 0, cleared = 0;
    const std::string key = "FBcom" + std::to_string(::getpid());
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform graph;
        ASSERT_TRUE(graph.ok());
        serveLiveVideo(graph, *rtmps, key);
        // Three comments made just after the first poll asked.
        std::string created;
        graph.route("GET", "/v26.0/9001/comments", [&](const FakeRequest&) {
            if (created.empty()) created = facebook::formatGraphDate(double(std::time(nullptr)) + 5);
            Value data = Value::array();
            const char* texts[] = {"First MMMM", "Second WWWW MMMM", "Third"};
            for (int i = 0; i < 3; ++i)
                data.push_back({{"id", "c" + std::to_string(i + 1)},
                                {"created_time", created},
                                {"message", texts[i]},
                                {"can_like", 1},
                                {"from", {{"id", std::to_string(501 + i)}, {"name", "Viewer " + std::to_string(i + 1)}}}});
            return FakeResponse::json(QByteArray::fromStdString(Value{{"data", data}}.dump()));
        });
        goLive(window, controller);

        CommentWindowController* comments = commentsWindow();
        ASSERT_TRUE(comments) << "the studio made its comments window";
        controller.showComments();
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 3; }, 40)) << "within two polls";
        EXPECT_EQ(comments->commentStringForID("c1"), "Viewer 1\nFirst MMMM");
        EXPECT_EQ(comments->model().item(2)->commentID, "c3");
        QWidget* listWindow = comments->window();
        ASSERT_TRUE(pumpUntil([&] { return listWindow->isVisible() && !comments->model().item(2)->placeholderImage; }));

        // The window as drawn: each avatar is its colour in the middle and not at its corner; white text.
        QImage shot;
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
        auto drawnRight = [&] {
            shot = comments->table()->viewport()->grab().toImage();
            for (int row = 0; row < 3; ++row) {
                const QRect avatar = comments->avatarRect(row);
                if (!near(shot.pixelColor(avatar.center()), colours[row])) return false;
                if (near(shot.pixelColor(avatar.topLeft() + QPoint(1, 1)), colours[row])) return false;
            }
            return true;
        };
        const bool drawn = pumpUntil(drawnRight);
        const std::filesystem::path saved = home / "comments-window.png";
        shot.save(QString::fromStdString(saved.string()));
        keepArtifact(saved);
        ASSERT_TRUE(drawn) << "see comments-window.png";
        int white = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = comments->avatarRect(0).right() + 4; x < shot.width(); ++x) white += qGray(shot.pixel(x, y)) > 230;
        EXPECT_GT(white, 50) << "the text column has white text";
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(comments->promoteTitleFor(*comments->model().item(row)), "Add to Broadcast");

        StudioCommentBubble* bubble = bubbleOf(window);
        ASSERT_TRUE(bubble);
        auto* label = bubble->findChild<QLabel*>("commentLabel");
        ASSERT_TRUE(label);
        EXPECT_TRUE(pumpUntil([&] { return label->text() == "Click to view 3 comments"; })) << label->text().toStdString();
        EXPECT_EQ(bubble->text(), "Viewer 3\nThird");

        // Reactions and the viewer count.
        EXPECT_TRUE(pumpUntil([&] { return comments->reactionText() == "👍 3    ❤️ 2"; })) << comments->reactionText();
        EXPECT_TRUE(pumpUntil([&] {
            const QString title = bubble->viewsButton()->text();
            return title.contains("42") && title.contains(QString::fromUtf8("👍 3"));
        })) << bubble->viewsButton()->text().toStdString();

        // The reaction stream opens 10 s into the broadcast; its totals replace the poll's and float emoji.
        ASSERT_TRUE(pumpUntil([&] { return graph.openEventStreams() == 2; }, 60)) << "both live streams opened";
        const int floatedBefore = comments->floatedEmoji();
        graph.sendToEventStreams(R"(data: {"reaction_stream":[{"key":"LIKE","value":12}]})" "\n\n");
        EXPECT_TRUE(pumpUntil([&] { return comments->floatedEmoji() == floatedBefore + 5; }))
            << comments->floatedEmoji() - floatedBefore;
        EXPECT_TRUE(pumpUntil([&] { return comments->reactionText() == "👍 12"; })) << comments->reactionText();
        EXPECT_EQ(comments->emojiOverlay(), nullptr) << "no compositing manager: the emoji float inside the window";
        {
            // With one, they float over the whole screen in a window that takes no input.
            PretendCompositor compositor;
            ASSERT_TRUE(compositor.ok());
            graph.sendToEventStreams(R"(data: {"reaction_stream":[{"key":"LIKE","value":14}]})" "\n\n");
            EXPECT_TRUE(pumpUntil([&] { return comments->floatedEmoji() == floatedBefore + 7; }));
            QWidget* overlay = comments->emojiOverlay();
            ASSERT_TRUE(overlay);
            EXPECT_TRUE(overlay->isVisible());
            EXPECT_EQ(overlay->geometry(), comments->window()->screen()->geometry());
            EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
            EXPECT_TRUE(overlay->testAttribute(Qt::WA_TranslucentBackground));
            EXPECT_TRUE(overlay->windowFlags() & Qt::WindowStaysOnTopHint);
            const auto [from, to] = comments->lastEmojiPath();
            EXPECT_LT(to.y(), from.y()) << "👍 floats up";
            EXPECT_NEAR(from.y(), comments->window()->frameGeometry().top() + 30 - overlay->y(), 1)
                << "from the top of the comments window";
        }
        const int reactionPolls = graph.requestCount("GET", "/v26.0/9001/reactions");
        for (const FakeRequest& r : graph.requests())
            if (r.path.endsWith("/live_comments") || r.path.endsWith("/live_reactions")) {
                EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ") + kToken) << r.path.toStdString();
            }

        // "Add to Broadcast" on the second row puts it on the program; "Remove from Broadcast" takes it off.
        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        auto bright = [&] { return brightPixelsWhereCommentsGo(preview->grab().toImage()); };
        EXPECT_EQ(bright(), 0) << "nothing where comments go before";
        auto streamTime = [&] { return controller.liveEngine().timeElapsedDontStart(); };
        clicked = streamTime();
        QTest::mouseClick(comments->table()->viewport(), Qt::LeftButton, {}, comments->promoteButtonRect(1).center());
        ASSERT_TRUE(pumpUntil([&] { return controller.lastPromotedCommentId() == "c2"; }));
        ASSERT_TRUE(pumpUntil([&] { return bright() > 200; })) << "the comment's bright text on the program";
        shown = streamTime();
        EXPECT_EQ(comments->promoteTitleFor(*comments->model().item(1)), "Remove from Broadcast");
        // Long enough on the program for the recording to hold it a while.
        ASSERT_TRUE(pumpUntil([&] { return streamTime() > shown + 3; }));
        removed = streamTime();
        QTest::mouseClick(comments->table()->viewport(), Qt::LeftButton, {}, comments->promoteButtonRect(1).center());
        EXPECT_TRUE(pumpUntil([&] { return bright() == 0; })) << "taken off the program";
        cleared = streamTime();
        // The picture is dark before the fade ends; the overlay is hidden at its end.
        const std::string removed = controller.lastPromotedComment();
        EXPECT_TRUE(pumpUntil([&] {
            OverlayController* list = OverlayController::programOverlayController();
            auto overlay = list ? std::dynamic_pointer_cast<HVOverlay>(list->itemWithUUID(removed)) : nullptr;
            return !overlay || !overlay->visible();
        }));

        // The first row's drag dropped on the preview: promoted at the drop point.
        std::unique_ptr<QMimeData> dragged(comments->model().mimeData({comments->model().index(0)}));
        ASSERT_TRUE(dragged);
        EXPECT_EQ(dragged->data(kHVCommentPBoardType), "c1");
        const QPoint dropAt(preview->width() * 3 / 4, preview->height() / 4);
        QDragEnterEvent enter(dropAt, Qt::CopyAction | Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(dropAt, Qt::CopyAction | Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &drop);
        ASSERT_TRUE(pumpUntil([&] { return controller.lastPromotedCommentId() == "c1"; }));
        auto brightUpperRight = [&] {
            const QImage frame = preview->grab().toImage();
            int n = 0;
            for (int y = 0; y < frame.height() / 2; ++y)
                for (int x = frame.width() / 2; x < frame.width(); ++x) n += qGray(frame.pixel(x, y)) > 200;
            return n;
        };
        EXPECT_TRUE(pumpUntil([&] { return brightUpperRight() > 100; })) << "shown where it was dropped";

        EXPECT_EQ(graph.requestCount("GET", "/v26.0/9001/reactions"), reactionPolls)
            << "no reaction poll while the reaction stream runs";
        // Streamed on a while after the removal: the last seconds sent may not reach the recording.
        ASSERT_TRUE(pumpUntil([&] { return streamTime() > cleared + 6; }));
        controller.stopAndEnd(true);
        const auto captions = captionFileIn(recordings);
        ASSERT_TRUE(captions) << "no caption file beside the movie";
        const std::string text = textOf(*captions);
        for (const char* cue : {"Viewer 1: First MMMM", "Viewer 2: Second WWWW MMMM", "Viewer 3: Third"})
            EXPECT_NE(text.find(cue), std::string::npos) << text;
        for (const FakeRequest& r : graph.requests())
            EXPECT_EQ(r.query.indexOf(kToken), -1) << r.path.toStdString() << "?" << r.query.toStdString();
        expectNoSecretsInLogs(home / ".local/state", {kToken, key});
    });

    // nginx's recording of the broadcast: the comment's text where comments go
    // in the frames after the click while it was on, in none before, and
    // none once it was removed (the dropped one shows elsewhere).
    const std::filesystem::path file = std::filesystem::path(*recorded) / (key + ".flv");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(file); })) << "nothing recorded under the live video's key";
    const std::vector<RecordedFrame> frames = brightnessWhereCommentsGo(file);
    ASSERT_FALSE(frames.empty()) << "ffmpeg decoded nothing of " << file;
    std::string series;
    int before = 0, during = 0, after = 0;
    for (const RecordedFrame& frame : frames) {
        series += std::to_string(frame.time).substr(0, 6) + ":" + std::to_string(frame.bright) + " ";
        // A second's margin on each side: the clocks of the studio and of the recording differ that little.
        if (frame.time < clicked - 1) {
            ++before;
            EXPECT_LT(frame.bright, 20) << "a comment before the click at " << frame.time;
        } else if (frame.time > shown + 1 && frame.time < removed - 1) {
            ++during;
            EXPECT_GT(frame.bright, 200) << "no comment at " << frame.time;
        } else if (frame.time > cleared + 1) {
            ++after;
            EXPECT_LT(frame.bright, 20) << "the removed comment at " << frame.time;
        }
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(during, 0);
    EXPECT_GT(after, 0);
    if (HasFailure())
        ADD_FAILURE() << "clicked " << clicked << " shown " << shown << " removed " << removed << " cleared " << cleared
                      << "\n" << series;
}

// Live as a Page, by the display's pointer and keyboard: "Like" on a row asks
// the Graph to like the comment and shows "Liked" (drawn white); a refused
// like puts the row back to "Like". The entry field posts exactly what was
// typed on Return, adds a line on Shift+Return, and takes 1000 characters.
TEST_F(FacebookCommentsInTheStudio, AsAPageRowsAreLikedAndTheEntryFieldPostsWhatWasTyped) {
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    if (!rtmps) GTEST_SKIP() << "needs the TLS endpoint of tools/peers";
    const std::string key = "FBpage" + std::to_string(::getpid());
    constexpr const char* kPageToken = "EAAbakeryPageTok";
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform graph;
        ASSERT_TRUE(graph.ok());
        serveLiveVideo(graph, *rtmps, key, "p3");
        graph.route("GET", "/v26.0/u-77/accounts", FakeResponse::json(QByteArray(R"({"data":[
            {"id":"p3","name_with_location_descriptor":"Bakery","access_token":")") + kPageToken + R"("}]})"));
        graph.route("GET", "/v26.0/u-77/permissions", FakeResponse::json(R"({"data":[
            {"permission":"publish_video","status":"granted"},{"permission":"user_videos","status":"granted"},
            {"permission":"pages_show_list","status":"granted"},{"permission":"pages_manage_posts","status":"granted"}]})"));
        graph.route("GET", "/v26.0/p3/crosspost_whitelisted_pages", FakeResponse::json(R"({"data":[]})"));
        const std::string created = facebook::formatGraphDate(double(std::time(nullptr)) + 3600);
        graph.route("GET", "/v26.0/9001/comments", FakeResponse::json(QByteArray::fromStdString(Value{{"data", Value::array({
            {{"id", "c1"}, {"created_time", created}, {"message", "Fresh bread?"}, {"can_like", true},
             {"from", {{"id", "501"}, {"name", "Viewer 1"}}}},
            {{"id", "c2"}, {"created_time", created}, {"message", "Open on Sunday?"}, {"can_like", true},
             {"from", {{"id", "502"}, {"name", "Viewer 2"}}}}})}}.dump())));
        graph.route("POST", "/v26.0/c1/likes", FakeResponse::json(R"({"success":true})"));
        graph.route("POST", "/v26.0/c2/likes", FakeResponse::json(R"({"error":{"message":"refused","code":100}})", 400));
        graph.route("POST", "/v26.0/9001/comments", FakeResponse::json(R"({"id":"9001_77"})"));
        controller.setAccountPref("p3", "last_place");
        goLive(window, controller);
        ASSERT_EQ(graph.requestCount("POST", "/v26.0/p3/live_videos"), 1) << "live on the Page";

        CommentWindowController* comments = commentsWindow();
        ASSERT_TRUE(comments);
        controller.showComments();
        ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == 2; }, 40));
        ASSERT_TRUE(pumpUntil([&] { return comments->window()->isVisible(); }));
        QWidget* rows = comments->table()->viewport();
        // "Liked" is drawn white, "Like" grey.
        auto likeDrawnWhite = [&](int row) {
            return countPixels(rows->grab().toImage(), comments->likeButtonRect(row),
                               [](QColor c) { return qGray(c.rgb()) > 230; }) > 0;
        };
        auto liked = [&](const char* id) { return comments->model().item(id)->liked; };
        ASSERT_TRUE(pumpUntil([&] { return !comments->likeButtonRect(1).isEmpty() && !likeDrawnWhite(0); }))
            << "each row has its Like";

        clickWithThePointer(rows, comments->likeButtonRect(0).center());
        ASSERT_TRUE(pumpUntil([&] { return loggedText().find("like response: 200") != std::string::npos; }));
        EXPECT_TRUE(pumpUntil([&] { return liked("c1") && likeDrawnWhite(0); })) << "Liked";
        clickWithThePointer(rows, comments->likeButtonRect(1).center());
        ASSERT_TRUE(pumpUntil([&] { return loggedText().find("like response: 400") != std::string::npos; }));
        EXPECT_TRUE(pumpUntil([&] { return !liked("c2") && !likeDrawnWhite(1); })) << "back to Like";
        EXPECT_TRUE(liked("c1"));
        for (const char* path : {"/v26.0/c1/likes", "/v26.0/c2/likes"}) {
            EXPECT_EQ(graph.requestCount("POST", path), 1) << path;
            for (const FakeRequest& r : graph.requests())
                if (r.path == path) {
                    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ") + kPageToken);
                }
        }

        QPlainTextEdit* field = comments->entryField();
        ASSERT_TRUE(pumpUntil([&] { return field->isVisible() && field->isEnabled(); })) << "the Page may comment";
        const QString typed = QString::fromUtf8("a&b=c 😀");
        ASSERT_NO_FATAL_FAILURE(clickAndTypeInto(field, typed, U'😀'));
        ASSERT_NO_FATAL_FAILURE(pressKeys(field, "the comment field", {"shift+Return"},
                                          [&] { return field->toPlainText() == typed + "\n"; }));
        EXPECT_TRUE(pumpUntil([&] { return field->toPlainText() == typed + "\n"; })) << "Shift+Return adds a line";
        EXPECT_EQ(graph.requestCount("POST", "/v26.0/9001/comments"), 0) << "and posts nothing";
        ASSERT_NO_FATAL_FAILURE(pressKeys(field, "the comment field", {"BackSpace", "Return"}, [&] {
            return graph.requestCount("POST", "/v26.0/9001/comments") == 1;
        }));
        ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("POST", "/v26.0/9001/comments") == 1; }));
        for (const FakeRequest& r : graph.requests())
            if (r.method == "POST" && r.path == "/v26.0/9001/comments") {
                EXPECT_EQ(r.formField("message"), std::optional<QByteArray>(typed.toUtf8())) << r.body.toStdString();
                EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ") + kPageToken);
            }
        EXPECT_TRUE(pumpUntil([&] { return field->toPlainText().isEmpty(); }));
        ASSERT_NO_FATAL_FAILURE(
            typeInto(field, "the comment field", QString(1010, 'x'), {.shows = std::string(1000, 'x'), .delay = 2}));
        EXPECT_TRUE(pumpUntil([&] { return field->toPlainText() == QString(1000, 'x'); }))
            << field->toPlainText().size() << " characters";

        // The like holds through the polls that follow (and the live streams' start).
        const int polls = graph.requestCount("GET", "/v26.0/9001/comments");
        ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("GET", "/v26.0/9001/comments") >= polls + 2; }, 60));
        EXPECT_TRUE(pumpUntil([&] { return liked("c1") && likeDrawnWhite(0); })) << "still Liked";

        for (const FakeRequest& r : graph.requests()) {
            EXPECT_EQ(r.query.indexOf(kToken), -1) << r.path.toStdString();
            EXPECT_EQ(r.query.indexOf(kPageToken), -1) << r.path.toStdString();
        }
        controller.stopAndEnd(true);
        expectNoSecretsInLogs(home / ".local/state", {kToken, kPageToken, key});
    });
}

// Hostile comments, one poll each in the running studio: each row and the
// bubble show plain text cut at 2,000 characters, and a picture that fails
// leaves the placeholder without holding the comments back. The live
// streams answer 404 meanwhile: the polls keep the reaction summary current.
TEST_F(FacebookCommentsInTheStudio, HostileCommentsShowAsPlainTextAndTheirPicturesFailAlone) {
    const auto rtmps = peerVariable("HV_TEST_RTMPS_URL");
    if (!rtmps) GTEST_SKIP() << "needs the TLS endpoint of tools/peers";
    const std::string key = "FBhostile" + std::to_string(::getpid());
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform graph, plain{FakePlatform::Options{false, false}};
        ASSERT_TRUE(graph.ok() && plain.ok());
        serveLiveVideo(graph, *rtmps, key);
        Value served = Value::array();
        graph.route("GET", "/v26.0/9001/comments", [&](const FakeRequest&) {
            return FakeResponse::json(QByteArray::fromStdString(Value{{"data", served}}.dump()));
        });
        // The pictures: one good behind an id that needs encoding, the rest failing each its way.
        graph.route("GET", "/v26.0/a%2Fb%3Fc%23d/picture", FakeResponse{200, "image/png", {}, png(Qt::green, 64)});
        graph.route("GET", "/v26.0/tohttp/picture", FakeResponse{302, "text/html", {{"Location", plain.url("/x.png")}}, {}});
        plain.route("GET", "/x.png", FakeResponse{200, "image/png", {}, png(Qt::yellow)});
        graph.route("GET", "/v26.0/huge/picture", FakeResponse{200, "image/png", {}, pngClaiming(40000, 40000)});
        graph.route("GET", "/v26.0/trunc/picture", FakeResponse{200, "image/png", {}, png(Qt::blue, 64).left(60)});
        graph.route("GET", "/v26.0/missing/picture", FakeResponse::json(R"({"error":{}})", 404));
        graph.route("GET", "/v26.0/big/picture", FakeResponse{200, "image/png", {}, QByteArray(3 * 1024 * 1024, 'p')});
        graph.eventStream("/v26.0/slow/picture", FakeEventStream{200, "image/png", {png(Qt::red).left(20)}, 0, false});
        // The live streams are no longer served.
        for (const char* stream : {"/v26.0/9001/live_comments", "/v26.0/9001/live_reactions"})
            graph.route("GET", stream, FakeResponse::json(R"({"error":{"message":"Unknown path"}})", 404));
        goLive(window, controller);
        CommentWindowController* comments = commentsWindow();
        ASSERT_TRUE(comments);
        StudioCommentBubble* bubble = bubbleOf(window);
        ASSERT_TRUE(bubble);
        auto* facebook = dynamic_cast<HLFacebookDestination*>(controller.destination(DestinationKind::Facebook));
        ASSERT_TRUE(facebook);

        const std::string longText(200000, 'm'), cutText = std::string(2000, 'm') + "…";
        const std::string longName(5000, 'N'), cutName = std::string(2000, 'N') + "…";
        const std::string markup = R"(<b>x</b><img src="file:///etc/passwd">)";
        auto from = [](const std::string& id, const std::string& name) { return Value{{"id", id}, {"name", name}}; };
        struct Case {
            const char* what;
            Value from;  // null: none
            std::string message, shown;  // the row's and the bubble's text
            bool picture;                // the row shows a picture, not the placeholder
            std::string logged;          // a line the log holds ("" none)
        };
        const std::vector<Case> cases = {
            {"200,000 characters", from("501", "Long"), longText, "Long\n" + cutText, true, ""},
            {"markup", from("a/b?c#d", "Slash"), markup, "Slash\n" + markup, true, ""},
            {"an empty name", from("missing", ""), "nameless", "nameless", false, "Didn't get image for missing"},
            {"no author", Value(), "anonymous", "anonymous", false, ""},
            {"5,000-character name", from("huge", longName), "long name", cutName + "\nlong name", false,
             "image alloc failed for huge"},
            {"bidi and control characters", from("trunc", "Bi\u202Edi"), "ab\u202Ecd\ae\u200Ff",
             "Bidi\nabcdef", false, "image alloc failed for trunc"},
            {"a picture over the size cap", from("big", "Big"), "big picture", "Big\nbig picture", false,
             "Didn't get image for big"},
            {"a picture that trickles forever", from("slow", "Slow"), "slow picture", "Slow\nslow picture", false,
             "Didn't get image for slow"},
            {"a picture redirected to http", from("tohttp", "Http"), "http picture", "Http\nhttp picture", false,
             "Didn't get image for tohttp"},
        };
        const std::string created = facebook::formatGraphDate(double(std::time(nullptr)) + 3600);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const std::string id = "h" + std::to_string(i);
            Value record{{"id", id}, {"created_time", created}, {"message", c.message}};
            if (!c.from.is_null()) record["from"] = c.from;
            served.push_back(record);
            facebook->checkComments(false);
            ASSERT_TRUE(pumpUntil([&] { return comments->numComments() == int(i + 1); }, 60)) << c.what;
            EXPECT_EQ(comments->commentStringForID(id), c.shown) << c.what;
            EXPECT_EQ(!comments->model().item(id)->placeholderImage, c.picture) << c.what;
            EXPECT_TRUE(pumpUntil([&] { return bubble->text().toStdString() == c.shown; })) << c.what;
            // The picture's failure is logged when its fetch ends, which may follow the row.
            if (!c.logged.empty()) {
                EXPECT_TRUE(pumpUntil([&] { return loggedText().find(c.logged) != std::string::npos; })) << c.what;
            }
        }
        // The refused reaction stream leaves the summary to the polls, which keep it current.
        ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("GET", "/v26.0/9001/live_reactions") > 0; }, 60));
        graph.route("GET", "/v26.0/9001/reactions", FakeResponse::json(R"({"data":[
            {"id":"1","name":"A","type":"WOW"},{"id":"2","name":"B","type":"WOW"}]})"));
        EXPECT_TRUE(pumpUntil([&] { return comments->reactionText() == "😯 2"; }, 60)) << comments->reactionText();

        EXPECT_EQ(graph.requestCount("GET", "/v26.0/a%2Fb%3Fc%23d/picture"), 1) << "the id as one encoded segment";
        EXPECT_TRUE(plain.requests().empty()) << "nothing reaches a picture's http address";
        EXPECT_FALSE(comments->model().item("h0")->placeholderImage) << "the other pictures stay";
        for (const char* name : {"commentLabel", "commentText"}) {
            auto* label = bubble->findChild<QLabel*>(name);
            ASSERT_TRUE(label) << name;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
        }
        controller.stopAndEnd(true);
        expectNoSecretsInLogs(home / ".local/state", {kToken, key});
    });
}

}  // namespace
}  // namespace hv::test
