// Comment records a destination receives reach the running studio under
// Xvfb: the latest-comment bubble shows the author and the text at once and
// the author's picture once it came from the platform over https; a record
// without an author shows its text alone; while recording, the caption file
// beside the movie names that author "Unknown".
#include "tests/support/Captions.h"
#include "tests/support/RunningStudio.h"

#include <QBuffer>
#include <QLabel>
#include <QAbstractButton>
#include <QTest>

#include "app/shell/AppServices.h"
#include "app/shell/StudioCommentBubble.h"
#include "destinations/comments/CommentStore.h"
#include "engine/destination/HVDestination.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {
namespace {

// A destination with comments: its records go into its store, its
// commenters' pictures into its avatar cache.
class RecordsDestination : public HVDestination {
public:
    // The store looks up pictures through this object by author id, so it holds a callback into
    // its own destination.
    explicit RecordsDestination(DestinationViewController* controller)
        : HVDestination(controller), store(controller, [this](const std::string& id) { return avatarFor(id); }) {}
    // The studio makes the destination itself, through the factory set in SetUp; this pointer is
    // how a test reaches it. It does not own the object.
    static inline RecordsDestination* current = nullptr;

    bool hasComments() override { return true; }
    std::string destinationName() override { return "Facebook"; }
    // Records go in first, so their text does not wait for a picture. The map goes from author id
    // to picture address, and each picture is fetched separately.
    void receive(const std::vector<Value>& records, const std::map<std::string, QByteArray>& pictures = {}) {
        store.addComments(records);
        for (const auto& [author, url] : pictures)
            avatars().fetch(author, QUrl(QString::fromUtf8(url)), [this](const QImage& image) {
                // A failed fetch arrives as a null image and leaves the store alone; a real one
                // makes the store announce that avatars have changed.
                if (!image.isNull()) store.avatarsChanged();
            });
    }
    void clearComments() override {
        store.clear();
        HVDestination::clearComments();
    }

    CommentStore store;
};

// One solid colour means the middle pixel is still red after the bubble has scaled the picture and
// cut its corners.
QByteArray redPicture() {
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return data;
}

class StudioCommentRecords : public RunningStudio {
protected:
    // The factory has to be in place before withStudio starts the studio. Other destination kinds
    // get an empty pointer. The return types are spelled out because a lambda's returns must all
    // agree on one type.
    void SetUp() override {
        AppServices::otherDestinations() = [](DestinationKind kind, DestinationViewController* controller) {
            if (kind != DestinationKind::Facebook) return std::unique_ptr<HVDestination>();
            auto made = std::make_unique<RecordsDestination>(controller);
            RecordsDestination::current = made.get();
            return std::unique_ptr<HVDestination>(std::move(made));
        };
    }
    // The factory and the pointer are static and would outlive this test, so both are cleared for
    // the next one.
    void TearDown() override {
        AppServices::otherDestinations() = nullptr;
        RecordsDestination::current = nullptr;
    }
};

TEST_F(StudioCommentRecords, TheBubbleShowsAuthorAndTextThenThePictureAndTextAloneWithoutAnAuthor) {
    if (!prepareHome({{"COMMENT_NOTES", true}, {"SHOW_LEVELS", false}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController&) {
        // Trust is set up before the first picture is fetched, because the platform answers over
        // https.
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform platform;
        ASSERT_TRUE(platform.ok()) << platform.error().toStdString();
        FakeResponse picture{200, "image/png", {}, redPicture()};
        picture.delayMs = 300;  // the text shows before the picture comes
        platform.route("GET", "/pictures/", picture);
        RecordsDestination* destination = RecordsDestination::current;
        ASSERT_TRUE(destination);
        auto* bubble = window.findChild<StudioCommentBubble*>("commentBox");
        auto* label = window.findChild<QLabel*>("commentLabel");
        auto* image = window.findChild<QLabel*>("commentImage");
        ASSERT_TRUE(bubble && label && image);

        destination->receive({{{"id", "c1"},
                               {"from", {{"id", "u1"}, {"name", "Ana Costa"}}},
                               {"message", "Ola from Lisbon"}}},
                             {{"u1", platform.url("/pictures/u1.png")}});
        // Author and message arrive as one text with a line break between them; the label above
        // carries only the hint to click.
        ASSERT_TRUE(pumpUntil([&] { return bubble->isVisible() && bubble->text() == "Ana Costa\nOla from Lisbon"; }))
            << bubble->text().toStdString();
        EXPECT_EQ(label->text(), "Click to view comments");
        // While the image label is hidden the grab counts as a null image, so the pump goes on
        // until a picture is visible and its middle is red.
        EXPECT_TRUE(pumpUntil([&] {
            const QImage shown = image->isVisible() ? image->grab().toImage() : QImage();
            return !shown.isNull() && near(shown.pixelColor(shown.width() / 2, shown.height() / 2), Qt::red);
        })) << "the author's picture in the bubble";
        EXPECT_EQ(platform.requestCount("GET", "/pictures/u1.png"), 1);
        const std::filesystem::path shot = home / "comment-bubble-with-avatar.png";
        bubble->grab().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);

        // With no "from" entry the text is the message alone, with neither a name nor an empty
        // first line.
        destination->receive({{{"id", "c2"}, {"message", "Who am I?"}}});
        ASSERT_TRUE(pumpUntil([&] { return bubble->text() == "Who am I?"; })) << "no author line";
        // The label counts the comments held, here c1 and c2, and changes its wording from the
        // single-comment form.
        EXPECT_EQ(label->text(), "Click to view 2 comments");

        // A record without an id, and one already shown, add nothing.
        destination->receive({{{"message", "no id"}}, {{"id", "c1"}, {"message", "again"}}});
        // The condition never holds, so the pump runs its full time and a wrongly accepted record
        // gets the chance to show up before the checks.
        pumpUntil([] { return false; }, 0.5);
        EXPECT_EQ(bubble->text(), "Who am I?");
        // The repeated c1 neither moves to the end nor appears twice, and the record without an id
        // leaves no entry.
        EXPECT_EQ(destination->store.order(), (std::vector<std::string>{"c1", "c2"}));
    });
}

TEST_F(StudioCommentRecords, WhileRecordingTheCaptionFileBesideTheMovieNamesAnAuthorlessCommentUnknown) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    // The sound server is chosen through the environment, so it has to be set before the studio
    // starts.
    setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    const std::filesystem::path recordings = home / "Recordings";
    // The folder is made before the settings name it as the place for recordings.
    std::filesystem::create_directories(recordings);
    if (!prepareHome({{"SHOW_LEVELS", false}, {"RECORD_FOLDER", recordings.string()}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        RecordsDestination* destination = RecordsDestination::current;
        ASSERT_TRUE(destination);
        // The run only records, yet the comment still comes in through the Facebook-kind
        // destination object, which exists whichever destination is current.
        controller.setCurrentDestination(DestinationKind::RecordOnly);
        auto* button = window.findChild<QAbstractButton*>("loginLogoutButton");
        ASSERT_TRUE(button);
        // A click on a disabled button does nothing, so the test waits for it to become enabled.
        ASSERT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        // The comment must arrive during the recording to be written to its captions, so the test
        // first waits until the run is under way.
        ASSERT_TRUE(pumpUntil([&] { return controller.running() && controller.recordEnabled(); }));

        destination->receive({{{"id", "c9"}, {"message", "Recorded words"}}});
        // Three more seconds are recorded after the comment, so the caption has movie time to
        // cover before the run is stopped.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
        controller.loginLogout(ViewController::Sender::Other);
        const auto captions = captionFileIn(recordings);
        ASSERT_TRUE(captions) << "no caption file beside the movie";
        // The movie is expected under the caption file's own name with only the extension changed.
        std::filesystem::path movie = *captions;
        movie.replace_extension("mov");
        EXPECT_TRUE(std::filesystem::exists(movie)) << movie;
        const std::string text = textOf(*captions);
        // The caption file puts a name before the message even when the record has none, unlike
        // the bubble, which leaves the author out.
        EXPECT_NE(text.find("Unknown: Recorded words"), std::string::npos) << text;
    });
}

}  // namespace
}  // namespace hv::test
