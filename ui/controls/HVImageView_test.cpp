// The image well (offscreen): which drags it takes, what a drop leaves in it,
// and the crop that fills its bounds.
#include "ui/controls/HVImageView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <cstdlib>

#include "tests/support/DropFakes.h"
#include "tests/support/TestEnv.h"
#include "ui/controls/HVDropView.h"

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

// Builds the drag data directly, so the tests can call canDrag and performDragOperation without Qt
// drag events.
HVDragInfo files(std::vector<std::string> paths) {
    HVDragInfo info;
    info.hasFileNames = info.hasURLs = true;
    info.files = std::move(paths);
    return info;
}

class ImageWell : public ::testing::Test {
protected:
    // Widgets need the application object, so it is made before the first test.
    static void SetUpTestSuite() { offscreenQtApp(); }
    RecordingDropViewController main;
};

// The files need not exist: canDrag judges by count and extension and opens none. The movie
// appears twice to show that setAllowMovies alone changes the answer.
TEST_F(ImageWell, TakesOneImageAndAMovieOnlyWhenAllowed) {
    HVImageView well(nullptr, &main);
    struct Case {
        std::vector<std::string> files;
        bool movies, accepted;
    } cases[] = {
        {{"/i/a.png"}, false, true},  {{"/i/a.png", "/i/b.png"}, false, false},
        {{"/m/a.mov"}, false, false}, {{"/m/a.mov"}, true, true},
        {{"/t/a.txt"}, true, false},
    };
    for (const Case& c : cases) {
        well.setAllowMovies(c.movies);
        EXPECT_EQ(well.canDrag(files(c.files)), c.accepted) << c.files.front() << " movies " << c.movies;
    }
}

TEST_F(ImageWell, ADropShowsTheImageAndAMovieGoesToTheTarget) {
    TempDir dir;
    QImage picture(80, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const std::string png = (dir / "a.png").string();
    // A real file is needed here, as an image drop loads it.
    picture.save(QString::fromStdString(png));
    HVImageView well(nullptr, &main);
    well.setHasTitle(true);
    EXPECT_EQ(well.uploadButton()->text(), HVImageView::kEmptyTitle);
    std::vector<HVImageView*> dropped;
    well.imageWellDropped = [&](HVImageView* w) { dropped.push_back(w); };

    ASSERT_TRUE(well.performDragOperation(files({png})));
    EXPECT_EQ(well.filePath(), png);
    EXPECT_EQ(well.fullImage().size(), QSize(80, 40));
    EXPECT_TRUE(well.uploadButton()->text().isEmpty());
    // The callback is for movies; the well loads an image itself.
    EXPECT_TRUE(dropped.empty());
    // Nothing wrote broken.png, so the load gives a null image and the drop is refused.
    EXPECT_FALSE(well.performDragOperation(files({(dir / "broken.png").string()}))) << "an image that does not load";

    well.setAllowMovies(true);
    // The movie need not exist: the well stores the path and calls the target without opening it.
    ASSERT_TRUE(well.performDragOperation(files({"/m/clip.mov"})));
    EXPECT_EQ(well.filePath(), "/m/clip.mov");
    EXPECT_EQ(dropped, std::vector<HVImageView*>{&well});

    // The null image takes the path with it and brings the title back, since setHasTitle(true)
    // still holds.
    well.setImage(QImage());
    EXPECT_EQ(well.filePath(), "");
    EXPECT_TRUE(well.fullImage().isNull());
    EXPECT_EQ(well.uploadButton()->text(), HVImageView::kEmptyTitle);
    EXPECT_FALSE(well.deleteButton()->isVisible());
}

// Covers an image too wide for the view, one too tall and one of equal aspect. In the second, 900
// / (160 / 90) = 506.25 is the height and (1600 - 506.25) / 2 = 546.875 the offset; in the third
// nothing is cut.
TEST_F(ImageWell, TheLargestCentredPartWithTheWellsAspectFillsIt) {
    EXPECT_EQ(HVImageView::cropToFill({1600, 900}, {100, 100}), QRectF(350, 0, 900, 900));
    EXPECT_EQ(HVImageView::cropToFill({900, 1600}, {160, 90}), QRectF(0, 546.875, 900, 506.25));
    EXPECT_EQ(HVImageView::cropToFill({200, 100}, {400, 200}), QRectF(0, 0, 200, 100));
}

}  // namespace
}  // namespace hv::test
