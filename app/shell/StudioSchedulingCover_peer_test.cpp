// The scheduling sheet's cover in the running studio: Schedule pop-up ▸ "New
// Scheduled Vida...", "Choose Cover..." by the pointer, the file typed into the
// file panel. The sheet shows a thumbnail of the picture with its shape, and
// Schedule sends the platform the cover scaled to its limit.
#include "tests/support/YouTubeStudio.h"

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace hv::test {
namespace {

bool isCoverColour(QColor c) {
    return std::abs(c.red() - 200) < 16 && std::abs(c.green() - 30) < 16 && std::abs(c.blue() - 160) < 16;
}

TEST_F(YouTubeInTheStudio, AChosenCoverShowsAsAThumbnailInTheSheetAndIsSentScaled) {
    withYouTube([&](MainWindow& window, ViewController&, FakePlatform&, FakeYouTube& fake,
                    HLYoutubeDestination* youTube) {
        ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(window, *youTube));
        HVSchedulingWindowController* sheet = openSchedulingSheet(window);
        ASSERT_TRUE(sheet) << "no scheduling sheet";
        // A wide cover: four times as wide as high.
        QImage cover(2048, 512, QImage::Format_RGB32);
        cover.fill(QColor(200, 30, 160));
        const std::string coverFile = (home / "wide-cover.png").string();
        ASSERT_TRUE(cover.save(QString::fromStdString(coverFile)));

        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(sheet->coverButton(), "Choose Cover..."));
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            panel = sheet->findChild<QFileDialog*>();
            return panel && panel->isVisible();
        })) << "no file panel";
        QLineEdit* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        ASSERT_NO_FATAL_FAILURE(
            typeInto(name, "the file panel's name field", QString::fromStdString(coverFile), {.shows = coverFile}));
        ASSERT_NO_FATAL_FAILURE(pressKeys(name, "the file panel's name field", {"Return"},
                                          [&] { return sheet->coverName()->text() == "wide-cover.png"; }));

        // The thumbnail on the screen: the cover's colour across the box's
        // width in a band a quarter as high as it is wide, dark above and below.
        QLabel* thumbnail = sheet->coverThumbnail();
        QImage shown;
        const QRect box(thumbnail->mapToGlobal(QPoint(0, 0)), thumbnail->size());
        auto rowShare = [&](int y) {
            int n = 0;
            for (int x = 0; x < shown.width(); ++x) n += isCoverColour(shown.pixelColor(x, y)) ? 1 : 0;
            return double(n) / shown.width();
        };
        const bool showsIt = pumpUntil([&] {
            shown =
                QGuiApplication::primaryScreen()->grabWindow(0, box.x(), box.y(), box.width(), box.height()).toImage();
            return !shown.isNull() && rowShare(shown.height() / 2) > 0.9;
        });
        const std::string shot = (home / "cover-thumbnail.png").string();
        shown.save(QString::fromStdString(shot));
        keepArtifact(shot);
        ASSERT_TRUE(showsIt) << "the sheet shows no thumbnail of the cover";
        int band = 0;
        for (int y = 0; y < shown.height(); ++y) band += rowShare(y) > 0.9 ? 1 : 0;
        EXPECT_NEAR(band, shown.width() / 4, 3) << "the thumbnail lost the cover's shape";
        EXPECT_EQ(rowShare(2), 0) << "the cover fills the box above its band";
        EXPECT_EQ(rowShare(shown.height() - 3), 0) << "the cover fills the box below its band";

        // Schedule: YouTube gets the cover with its longer side at 1024.
        clickWithThePointer(sheet->titleField());
        ASSERT_NO_FATAL_FAILURE(
            typeInto(sheet->titleField(), "the sheet's title", "Wide show", {.shows = "Wide show"}));
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(sheet->okButton(), "Schedule"));
        ASSERT_TRUE(pumpUntil([&] { return !fake.thumbnails().empty(); }, 90)) << "no cover reached YouTube";
        const QImage sent = QImage::fromData(fake.thumbnails().begin()->second, "JPEG");
        EXPECT_EQ(sent.size(), QSize(1024, 256));
        EXPECT_TRUE(isCoverColour(sent.pixelColor(512, 128))) << sent.pixelColor(512, 128).name().toStdString();
    });
}

}  // namespace
}  // namespace hv::test
