// The drop targets: which drags they accept and what each drop calls, as
// tables over HVDragInfo, then real Qt drag events on real widgets
// (offscreen): the highlight shows only for an accepted drag and goes after it.
#include "ui/controls/HVDropView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>

#include "tests/support/DropFakes.h"
#include "tests/support/Wait.h"

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

// Builds what fromMimeData would read from a list of local files, without needing a QMimeData. The
// point is the middle of the 640 by 360 main window.
HVDragInfo filesDrag(std::vector<std::string> files) {
    HVDragInfo info;
    info.hasFileNames = info.hasURLs = true;
    info.types = {"text/uri-list"};
    // The URLs are built before the next statement moves the paths away.
    for (const std::string& f : files) info.urls.push_back("file://" + f);
    info.files = std::move(files);
    info.location = QPointF(320, 180);
    return info;
}

// hasFileNames stays false even for a "file:" link, so a test can tell the link rules from the
// file rules.
HVDragInfo linksDrag(std::vector<std::string> urls) {
    HVDragInfo info;
    info.hasURLs = true;
    info.types = {"text/uri-list"};
    info.urls = std::move(urls);
    return info;
}

// Any type other than the overlay one puts its uuids in the sound list. No URL or file is set, so
// nothing but the type can get the drag accepted.
HVDragInfo itemsDrag(const char* type, std::vector<std::string> uuids) {
    HVDragInfo info;
    info.types = {type};
    (std::string(type) == kHVOverlayNodesPBoardType ? info.overlayUUIDs : info.soundUUIDs) = std::move(uuids);
    info.location = QPointF(100, 50);
    return info;
}

// Each test gets fresh windows and a fresh recording controller. The views are children of the
// windows, which delete them. The controller is declared first and so destroyed last, which keeps
// it alive as long as the views that point to it.
class DropTargets : public ::testing::Test {
protected:
    // Runs before the first fixture object is made; the QWidget members need an application to
    // exist when they are constructed.
    static void SetUpTestSuite() { offscreenQtApp(); }
    void SetUp() override {
        mainWindow.setWindowTitle("Halvo Vida");
        mainWindow.resize(640, 360);
        zone = new GradientView(&mainWindow, &fake);
        zone->setGeometry(0, 0, 640, 360);
        fake.mainWindow = &mainWindow;
        // Sets up the three movie outcomes the tests expect. prores.mov is in both lists and
        // becomes an overlay, prores-sound.mov is in the first alone and leads to a question, and
        // a movie in neither list, such as clip.mp4, is played on the main zone.
        fake.proRes = {"/m/prores.mov", "/m/prores-sound.mov"};
        fake.proResWithoutSound = {"/m/prores.mov"};
    }
    // A plain drop view over a list window of that title.
    HVDropView& listZone(const char* title) {
        // The title can change between calls while the view stays the same, because the view reads
        // its window's title each time it judges or handles files.
        listWindow.setWindowTitle(title);
        if (!list) list = new HVDropView(&listWindow, &fake);
        return *list;
    }

    RecordingDropViewController fake;
    QWidget mainWindow;
    GradientView* zone = nullptr;
    QWidget listWindow;
    HVDropView* list = nullptr;
};

// Calls canDrag directly, without any event. Upper-case extensions stand beside lower-case ones to
// show that case is ignored. The local link is refused because it neither starts with "http" nor
// sets hasFileNames.
TEST_F(DropTargets, TheMainZoneAcceptsOneKindOfFileAtATime) {
    struct Case {
        const char* what;
        HVDragInfo drag;
        bool accepted;
    } cases[] = {
        {"one H.264 movie", filesDrag({"/m/clip.mp4"}), true},
        {"two movies", filesDrag({"/m/a.mp4", "/m/b.mov"}), false},
        {"a movie and an image", filesDrag({"/m/a.mp4", "/i/a.png"}), false},
        {"three images", filesDrag({"/i/a.png", "/i/b.JPG", "/i/c.gif"}), true},
        {"two sounds", filesDrag({"/s/a.mp3", "/s/b.wav"}), true},
        {"a sound and an image", filesDrag({"/s/a.mp3", "/i/a.png"}), false},
        {"two scene bundles", filesDrag({"/b/a.halvolive", "/b/b.HALVOLIVE"}), true},
        {"a text file", filesDrag({"/t/notes.txt"}), false},
        {"an image and a text file", filesDrag({"/i/a.png", "/t/notes.txt"}), false},
        {"a secure web link", linksDrag({"https://example.org/widget"}), true},
        {"a link to a local file", linksDrag({"file:///i/a.png"}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(zone->canDrag(c.drag), c.accepted) << c.what;
}

// The same drags are tried with and without the obstacle. The comment is the stronger check for
// the sheet, because a comment is otherwise accepted before any other type is looked at.
TEST_F(DropTargets, NothingIsAcceptedUnderASheetOrFromTheViewItself) {
    HVDragInfo images = filesDrag({"/i/a.png"});
    images.fromSelf = true;
    EXPECT_FALSE(zone->canDrag(images));
    images.fromSelf = false;
    fake.sheet = true;
    EXPECT_FALSE(zone->canDrag(images));
    HVDragInfo comment;
    comment.types = {kHVCommentPBoardType};
    EXPECT_FALSE(zone->canDrag(comment));
    // Acceptance after the sheet is gone shows that the sheet alone caused the refusal above.
    fake.sheet = false;
    EXPECT_TRUE(zone->canDrag(comment));
}

// Follows the count of lock warnings along with the answers. The refused overlay raises it to 1,
// the mixed drag with a pinned overlay leaves it there, and the sound raises it to 2.
TEST_F(DropTargets, ALockedSceneTakesOnlyPinnedOverlaysAndNoSounds) {
    fake.locked = true;
    fake.pinned = {"pinned"};
    EXPECT_FALSE(zone->canDrag(itemsDrag(kHVOverlayNodesPBoardType, {"loose"})));
    EXPECT_EQ(fake.lockWarnings, 1) << "the lock note shows for a refused overlay";
    EXPECT_TRUE(zone->canDrag(itemsDrag(kHVOverlayNodesPBoardType, {"loose", "pinned"})));
    EXPECT_FALSE(zone->canDrag(itemsDrag(kHVSoundNodesPBoardType, {"s1"})));
    EXPECT_EQ(fake.lockWarnings, 2);

    // Only the pinned one moves to the drop point.
    EXPECT_TRUE(zone->performDragOperation(itemsDrag(kHVOverlayNodesPBoardType, {"loose", "pinned"})));
    // Handled but without effect: the result is true, yet the list of calls checked next holds
    // only the pinned overlay.
    EXPECT_TRUE(zone->performDragOperation(itemsDrag(kHVSoundNodesPBoardType, {"s1"})));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"showOverlayID pinned (100,50)"}));

    fake.locked = false;
    fake.calls.clear();
    // With the lock off, the overlay refused above is accepted, both overlays are shown in order,
    // and of two sounds only the first goes to the scene.
    EXPECT_TRUE(zone->canDrag(itemsDrag(kHVOverlayNodesPBoardType, {"loose"})));
    zone->performDragOperation(itemsDrag(kHVOverlayNodesPBoardType, {"loose", "pinned"}));
    zone->performDragOperation(itemsDrag(kHVSoundNodesPBoardType, {"s1", "s2"}));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"showOverlayID loose (100,50)", "showOverlayID pinned (100,50)",
                                                    "addSceneSound s1"}));
}

// The drags hold no files, so once the main-window condition fails they reach the file test in
// canDrag and are refused there.
TEST_F(DropTargets, ListItemsOffTheMainWindowAreRefused) {
    HVDropView& overlays = listZone("Overlays");
    EXPECT_FALSE(overlays.canDrag(itemsDrag(kHVOverlayNodesPBoardType, {"a"})));
    EXPECT_FALSE(overlays.canDrag(itemsDrag(kHVSoundNodesPBoardType, {"a"})));
}

// "Preferences" is not one of the titles with a rule of its own, so it accepts even a text file.
// The rows for the other titles show both an accepted and a refused kind.
TEST_F(DropTargets, AListWindowTakesTheFilesOfItsList) {
    struct Case {
        const char* title;
        const char* file;
        bool accepted;
    } cases[] = {
        {"Scenes", "/b/a.halvolive", true},   {"Scenes", "/i/a.png", false},
        {"Overlays", "/i/a.png", true},       {"Overlays", "/m/a.avi", true},
        {"Overlays", "/s/a.mp3", false},      {"Sound Effects", "/s/a.mp3", true},
        {"Sound Effects", "/i/a.png", false}, {"Preferences", "/t/notes.txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listZone(c.title).canDrag(filesDrag({c.file})), c.accepted) << c.title << " " << c.file;
}

// Compares the complete list of calls, so a missing, extra or misplaced call fails the row. YES
// and NO are the boolean arguments in the order they were passed. File and web link drops begin
// with activateApplication.
TEST_F(DropTargets, WhatEachDropOnTheMainZoneCalls) {
    struct Case {
        const char* what;
        HVDragInfo drag;
        std::vector<std::string> calls;
    } cases[] = {
        {"three images: overlays at the drop point",
         filesDrag({"/i/a.png", "/i/b.png", "/i/c.png"}),
         {"activateApplication", "addOverlayAtPoint /i/a.png (320,180)", "addOverlayAtPoint /i/b.png (320,180)",
          "addOverlayAtPoint /i/c.png (320,180)"}},
        {"ProRes 4444 without sound: a movie overlay at the top",
         filesDrag({"/m/prores.mov"}),
         {"activateApplication", "addMovieOverlay /m/prores.mov YES NO"}},
        {"H.264: the movie source, as a mode change",
         filesDrag({"/m/clip.mp4"}),
         {"activateApplication", "playMovieFile /m/clip.mp4 NO YES"}},
        {"ProRes 4444 with sound: the overlays window asks",
         filesDrag({"/m/prores-sound.mov"}),
         {"activateApplication", "askAboutThisMovieFile /m/prores-sound.mov"}},
        {"a scene bundle",
         filesDrag({"/b/show.halvolive"}),
         {"activateApplication", "importSceneBundle /b/show.halvolive"}},
        {"one sound: library, scene sound, selection",
         filesDrag({"/s/horn.mp3"}),
         {"activateApplication", "showSounds", "addSound /s/horn.mp3 YES NO",
          "maybeShowSoundWarning sound:/s/horn.mp3 main", "addSceneSound sound:/s/horn.mp3",
          "selectSoundAlone sound:/s/horn.mp3"}},
        {"two sounds: the library only, added last to first",
         filesDrag({"/s/a.mp3", "/s/b.wav"}),
         {"activateApplication", "showSounds", "addSound /s/b.wav YES NO", "addSound /s/a.mp3 YES NO",
          "maybeShowSoundWarning sound:/s/a.mp3 main"}},
        {"web links: widgets for the http ones",
         linksDrag({"https://example.org/w", "file:///i/a.png", "http://example.org/x"}),
         {"activateApplication", "addWebOverlay https://example.org/w YES NO",
          "addWebOverlay http://example.org/x YES NO"}},
    };
    for (Case& c : cases) {
        // The controller is shared by all rows, so its record is emptied before each one.
        fake.calls.clear();
        EXPECT_TRUE(zone->performDragOperation(c.drag)) << c.what;
        EXPECT_EQ(fake.calls, c.calls) << c.what;
    }
    // A comment drop makes a single call, without activating the application, and passes its own
    // point on unchanged.
    HVDragInfo comment;
    comment.types = {kHVCommentPBoardType};
    comment.comment = "c-17";
    comment.location = QPointF(12, 34);
    fake.calls.clear();
    EXPECT_TRUE(zone->performDragOperation(comment));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"promoteCommentID c-17 (12,34)"}));
    // An empty link list is the one input for which performDragOperation returns false: hasURLs is
    // set but there is nothing to open.
    EXPECT_FALSE(zone->performDragOperation(linksDrag({}))) << "an empty link list";
}

// Two ways for a single dropped sound to stay out of the scene. A refused file yields no id, so
// not even the warning is asked for; with a locked scene the sound is added and the warning
// follows as the last call.
TEST_F(DropTargets, ASoundTheLibraryRefusesBecomesNoSceneSound) {
    fake.refusedSounds = {"/s/broken.mp3"};
    zone->performDragOperation(filesDrag({"/s/broken.mp3"}));
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"activateApplication", "showSounds", "addSound /s/broken.mp3 YES NO"}));
    fake.calls.clear();
    // back() is enough here, because addSceneSound and selectSoundAlone would have been recorded
    // after the warning.
    fake.locked = true;
    zone->performDragOperation(filesDrag({"/s/horn.mp3"}));
    EXPECT_EQ(fake.calls.back(), "maybeShowSoundWarning sound:/s/horn.mp3 main") << "a locked scene keeps its sound";
}

// The plain view never plays a movie: clip.avi leads to a question, where the main zone would play
// a file that cannot be an overlay. b.mov goes in as a sound because the first file, a.mp3, chose
// the sound branch for the whole list.
TEST_F(DropTargets, WhatEachDropOnAListWindowCalls) {
    struct Case {
        const char* title;
        std::vector<std::string> files;
        std::vector<std::string> calls;
    } cases[] = {
        {"Overlays", {"/i/a.png", "/i/b.png"}, {"addOverlay /i/a.png YES NO", "addOverlay /i/b.png YES NO"}},
        {"Overlays", {"/m/prores.mov"}, {"addMovieOverlay /m/prores.mov YES NO"}},
        {"Overlays", {"/m/clip.avi"}, {"askAboutThisMovieFile /m/clip.avi"}},
        {"Sound Effects",
         {"/s/a.mp3", "/s/b.mov"},
         {"addSound /s/a.mp3 YES NO", "maybeShowSoundWarning sound:/s/a.mp3 sounds", "addSound /s/b.mov YES NO",
          "maybeShowSoundWarning sound:/s/b.mov sounds"}},
        {"Scenes", {"/b/a.halvolive"}, {"importSceneBundle /b/a.halvolive"}},
    };
    for (Case& c : cases) {
        HVDropView& view = listZone(c.title);
        fake.calls.clear();
        EXPECT_TRUE(view.performDragOperation(filesDrag(c.files))) << c.title;
        // File drops record this call first on any window, so it is taken off here instead of
        // being repeated in each row.
        fake.calls.erase(fake.calls.begin());  // activateApplication
        EXPECT_EQ(fake.calls, c.calls) << c.title;
    }
}

// ---- Real drag events ----

std::unique_ptr<QMimeData> fileData(const std::vector<QString>& paths) {
    // The view reads just the extension from these paths, so the files need not exist.
    // fromLocalFile makes "file:" URLs, which fromMimeData recognises as local files.
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

// Pixels of the highlight's stroke: blue over the window's background.
bool highlighted(QWidget& window) {
    // grab renders the window with its children, the cover included, into an image, so the check
    // does not depend on what a screen shows.
    const QImage shot = window.grab().toImage();
    // The stroke covers the band from 1.5 to 4.5 pixels below the top edge, so row 4 is touched by
    // it. The middle column keeps clear of the rounded corners.
    const QColor c = shot.pixelColor(shot.width() / 2, 4);
    return c.blue() > c.red() + 40;
}

// Sends the events straight to the zone, so infoFor, the handlers and the painting all run. The
// refused drag comes first, while no earlier highlight could still be showing.
TEST_F(DropTargets, RealDragEventsHighlightOnlyWhatIsAcceptedAndDropAtThePoint) {
    mainWindow.show();
    // The event keeps a bare pointer to this data, so the owner has to stay in scope until the
    // event has been handled.
    auto refused = fileData({"/t/notes.txt"});
    QDragEnterEvent enterRefused(QPoint(50, 60), Qt::CopyAction | Qt::MoveAction, refused.get(), Qt::LeftButton,
                                 Qt::NoModifier);
    QApplication::sendEvent(zone, &enterRefused);
    EXPECT_FALSE(enterRefused.isAccepted());
    EXPECT_FALSE(zone->dragging());
    EXPECT_FALSE(highlighted(mainWindow));

    auto images = fileData({"/i/a.png", "/i/b.png", "/i/c.png"});
    QDragEnterEvent enter(QPoint(50, 60), Qt::CopyAction | Qt::MoveAction, images.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(zone->dragging());
    EXPECT_TRUE(highlighted(mainWindow)) << "no highlight while an accepted drag is over the zone";

    // The zone sits at the window's origin, so (50,60) in the view is also (50,60) in the window,
    // as the recorded calls show.
    QDropEvent drop(QPointF(50, 60), Qt::CopyAction | Qt::MoveAction, images.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"activateApplication", "addOverlayAtPoint /i/a.png (50,60)",
                                        "addOverlayAtPoint /i/b.png (50,60)", "addOverlayAtPoint /i/c.png (50,60)"}));
    // The highlight goes only when the erase timer fires, so the event loop has to be run until
    // dragging() turns false.
    EXPECT_TRUE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !zone->dragging();
        },
        kGenerousSeconds));
    EXPECT_FALSE(highlighted(mainWindow));
}

// The leave sets mEraser and starts the timer; the second enter resets mEraser. Calling erase
// directly then takes the timer's part without waiting, and it must leave mDragging set.
TEST_F(DropTargets, ADragThatEntersAgainKeepsTheHighlight) {
    mainWindow.show();
    auto images = fileData({"/i/a.png"});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, images.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QDragLeaveEvent leave;
    QApplication::sendEvent(zone, &leave);
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, images.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &again);
    zone->erase();  // the pending removal, when it fires
    EXPECT_TRUE(zone->dragging());
}

TEST_F(DropTargets, TheShadeFollowsTheTitleField) {
    const auto hidden = GradientView::gradientStops(400, true, 0);
    // Stops the test at once on a wrong size, since the lines below index into the list.
    ASSERT_EQ(hidden.size(), 4u);
    // m is at least 30.
    EXPECT_DOUBLE_EQ(hidden[1].location, (400 - 110) / 400.0);
    EXPECT_DOUBLE_EQ(hidden[2].location, (400 - 60) / 400.0);
    EXPECT_DOUBLE_EQ(hidden[2].alpha, 0.35);
    EXPECT_DOUBLE_EQ(hidden[3].alpha, 0.4);
    // Against the hidden case m grows by 20, so both middle stops move up by 20 pixels: from 110
    // to 130 and from 60 to 80 above the bottom edge.
    const auto tall = GradientView::gradientStops(400, false, 57);  // m = 57 + 13 - 20 = 50
    EXPECT_DOUBLE_EQ(tall[1].location, (400 - 130) / 400.0);
    EXPECT_DOUBLE_EQ(tall[2].location, (400 - 80) / 400.0);
}

}  // namespace
}  // namespace hv::test
