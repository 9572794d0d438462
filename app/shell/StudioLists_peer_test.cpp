// The overlays and scenes windows in the running studio under Xvfb: the studio
// runs in this test's own process on a private home; real QTest clicks and
// keys, and real QDragEnterEvent / QDragMoveEvent / QDropEvent, reach the
// windows' lists. What they change is read back from the program picture
// (pixel probes on the live preview) and the saved settings.
#include <gtest/gtest.h>

#include "app/controller/ViewController.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioApp.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/RunningStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/controls/HVOutlineView.h"
#include "ui/controls/HVTableCellView.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

// Fixed ids let the stored settings name a scene before the studio runs: CURRENT_SCENE holds the
// first, and "SCENE_" plus the second is the key of that scene's overlays.
constexpr const char* kFirstUUID = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSecondUUID = "22222222-2222-4222-8222-222222222222";

Value sceneRecord(const char* uuid, const char* title) {
    return {{"UUID", uuid}, {"title", title}, {"Children", Value::array()}};
}

// A stored overlay as the studio reads it at its start: visible, opaque, unscaled and centred on
// 640, 360, the middle of a 1280 by 720 picture. CachePath and OrigPath name the same file.
Value imageRecord(const std::string& uuid, const fs::path& file) {
    return {{"UUID", uuid},
            {"title", file.filename().string()},
            {"CachePath", file.string()},
            {"OrigPath", file.string()},
            {"Point", "{640, 360}"},
            {"Scale", 1},
            {"Visible", true},
            {"Alpha", 1},
            {"Children", Value::array()}};
}

class StudioLists : public RunningStudio {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once, so without a private home no folder is made and the
        // test body does not run.
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        fs::create_directories(files());
    }

    // The stored settings the studio starts with: two scenes, the first on air.
    void writeDefaults(const Value& secondOverlays = Value::array()) {
        Value defaults = {
            {"EULA_AGREED", true},
            {"SHOW_Overlay", true},
            {"SHOW_Scene", true},
            {"SCENES", Value::array({sceneRecord(kFirstUUID, "Default Scene"), sceneRecord(kSecondUUID, "Second")})},
            {"CURRENT_SCENE", kFirstUUID},
        };
        // An empty list writes no settings for the second scene at all, instead of a record with
        // no overlays.
        if (!secondOverlays.empty()) defaults[std::string("SCENE_") + kSecondUUID] = {{"OVERLAYS", secondOverlays}};
        writeSettings(defaults);
    }

    fs::path files() const { return home / "files"; }
    // Plain one-coloured squares let the tests tell from a pixel's colour which overlay lies on
    // top. The path comes back as a string, ready for a settings record or a drop.
    std::string square(const char* name, int side, QColor colour) {
        QImage picture(side, side, QImage::Format_ARGB32);
        picture.fill(colour);
        const fs::path path = files() / name;
        picture.save(QString::fromStdString(path.string()), "PNG");
        return path.string();
    }

    static QWidget* topLevel(const char* objectName) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == objectName) return w;
        // A missing window gives null, which list() hands on, so the tests can assert on the list
        // itself.
        return nullptr;
    }
    static HVOutlineView* list(const char* windowName) {
        QWidget* window = topLevel(windowName);
        return window ? window->findChild<HVOutlineView*>() : nullptr;
    }
    // The top-level row titled `title`.
    static QModelIndex row(HVOutlineView* outline, const std::string& title) {
        QAbstractItemModel* model = outline->model();
        // Searches the top level only, and with equal titles the first row wins. That matters once
        // an import has doubled the titles. A missing title gives an invalid index.
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (model->data(index, Qt::DisplayRole).toString().toStdString() == title) return index;
        }
        return {};
    }
    static HVTableCellView* cell(HVOutlineView* outline, const std::string& title) {
        // indexWidget() returns null for an invalid index, so a missing row gives a null cell and
        // not a crash here.
        return dynamic_cast<HVTableCellView*>(outline->indexWidget(row(outline, title)));
    }
    static std::vector<std::string> rowTitles(HVOutlineView* outline) {
        std::vector<std::string> out;
        for (int r = 0; r < outline->model()->rowCount(); ++r)
            out.push_back(
                outline->model()->data(outline->model()->index(r, 0), Qt::DisplayRole).toString().toStdString());
        return out;
    }
    static void click(HVOutlineView* outline, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
        // A scroll area takes its mouse events through the viewport, and visualRect() is in the
        // viewport's coordinates, so the click goes there and not to the outline view.
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, modifiers, outline->visualRect(index).center());
    }
    // A drag of files from the desktop over the list's viewport at `at`, dropped there when accepted.
    static bool dropFiles(HVOutlineView* outline, const std::vector<std::string>& paths, QPoint at) {
        // The events only point at the mime data. It can live on the stack because sendEvent()
        // returns after the event has been handled.
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data.setUrls(urls);
        QWidget* viewport = outline->viewport();
        // Enter, move and drop come in the order of a real drag, all at the same point.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        // A refused move ends the drag as it would on a desktop: no drop is sent, and the caller
        // sees false.
        if (!move.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }
    static QColor centre(MainWindow& window, QImage* frame = nullptr) {
        HalvoOpenGLView* preview = window.previewView();
        // The colour and the optional frame come from one grab, so they show the same moment.
        QImage image = preview->grab().toImage();
        if (frame) *frame = image;
        // The view's own coordinates are used in the grabbed image, which fits a device pixel
        // ratio of 1.
        return image.pixelColor(preview->width() / 2, preview->height() / 2);
    }
    static Value stored(const std::string& key) {
        // Synchronizes first, so that the value read is not an older state of the settings.
        UserDefaults::standard().synchronize();
        return UserDefaults::standard().objectForKey(key);
    }
    static std::vector<std::string> titles(const Value& records) {
        std::vector<std::string> out;
        // Anything but an array, such as a key not stored yet, gives an empty list, so this can be
        // polled before the studio has saved.
        if (records.is_array())
            for (const Value& r : records) out.push_back(r.value("title", ""));
        return out;
    }
    static QFileDialog* exportPanel() {
        // Looks through all widgets, not just top-level ones, and takes only a visible panel, so
        // one that was closed earlier is not found again.
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == "exportPanel" && w->isVisible()) return qobject_cast<QFileDialog*>(w);
        return nullptr;
    }
    static UndoManager& mainUndo() {
        auto* controller = dynamic_cast<ViewController*>(OverlaysViewController::sharedController());
        // StudioListWindows gives the controller its own undo manager, so an undo from here
        // reaches the toggles made in the overlays window.
        return *controller->undoManager();
    }
    std::string log() const {
        std::string text;
        const fs::path logs = home / ".local/state/HalvoVida/Logs";
        // Without a log folder the text is empty; it serves as the message of a failed wait.
        if (fs::exists(logs))
            for (const auto& entry : fs::directory_iterator(logs)) text += readFileText(entry.path());
        return text;
    }
    void screenshot(QWidget* window, const char* name) {
        const fs::path shot = home / name;
        window->grab().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
    }
};

TEST_F(StudioLists, PicturesDroppedBetweenRowsKeepTheirOrderAndARowHidesItsOverlayUntilUndo) {
    writeDefaults();
    // The sides of 60, 120, 200 and 300 pixels grow from top to bottom of the later order. On a
    // common centre each square leaves a rim of the next one visible, and hiding the top one turns
    // the middle into the next colour.
    const std::string base = square("base.png", 300, QColor(255, 255, 0));
    const std::string red = square("red.png", 60, QColor(255, 0, 0));
    const std::string green = square("green.png", 120, QColor(0, 255, 0));
    const std::string blue = square("blue.png", 200, QColor(0, 0, 255));
    withStudio([&](MainWindow& window, StudioApp&) {
        HVOutlineView* overlays = list("OverlayWindow");
        ASSERT_TRUE(overlays && overlays->isVisible());
        // An empty scene still shows both headings, which is why they also appear in the expected
        // order below.
        ASSERT_EQ(rowTitles(overlays), (std::vector<std::string>{"SHOW IN ALL SCENES", "SHOW IN CURRENT SCENE"}));
        // Onto the lower edge of the last heading: the first picture of the scene.
        const QRect last = overlays->visualRect(row(overlays, "SHOW IN CURRENT SCENE"));
        // One pixel above the lower edge counts as the gap below the heading, and the middle of
        // the row would not.
        ASSERT_TRUE(dropFiles(overlays, {base}, QPoint(last.center().x(), last.bottom() - 1)));
        ASSERT_TRUE(pumpUntil([&] { return row(overlays, "base.png").isValid(); }));
        // Three between the heading and that picture.
        const QRect under = overlays->visualRect(row(overlays, "base.png"));
        // One pixel below the upper edge of "base.png" is the gap above it. The three files go in
        // there in the order of the drag.
        ASSERT_TRUE(dropFiles(overlays, {red, green, blue}, QPoint(under.center().x(), under.top() + 1)));
        const std::vector<std::string> order = {
            "SHOW IN ALL SCENES", "SHOW IN CURRENT SCENE", "red.png", "green.png", "blue.png", "base.png"};
        EXPECT_EQ(rowTitles(overlays), order);
        // The stored list belongs to the current scene only, so it holds the four pictures without
        // the headings.
        EXPECT_EQ(titles(stored(std::string("SCENE_") + kFirstUUID)["OVERLAYS"]),
                  (std::vector<std::string>{"red.png", "green.png", "blue.png", "base.png"}));

        // The first of the list lies on top: red in the middle of the program.
        ASSERT_TRUE(pumpUntil([&] { return near(centre(window), QColor(255, 0, 0)); }))
            << centre(window).name().toStdString();
        screenshot(overlays->window(), "overlays-window.png");

        // Its row's eye hides it: the next frame shows what lies under it.
        HVTableCellView* redRow = cell(overlays, "red.png");
        ASSERT_TRUE(redRow);
        QTest::mouseClick(redRow->actionButton, Qt::LeftButton);
        // Red is gone and the 120 pixel green square, next in the list, fills the middle.
        EXPECT_TRUE(pumpUntil([&] { return near(centre(window), QColor(0, 255, 0)); }))
            << centre(window).name().toStdString();
        // The middle of a row's eye, where its picture lies: crossed out on the hidden one.
        const auto eye = [&](const char* title) {
            QPushButton* button = cell(overlays, title)->actionButton;
            const QSize icon = button->iconSize();
            // Cuts out just the icon, so the button's frame does not enter the comparison. For a
            // 16 pixel icon on a 24 pixel button the centre is 11, and the cut starts at 11 - 8 =
            // 3.
            return button->grab(QRect(button->rect().center() - QPoint(icon.width() / 2, icon.height() / 2), icon))
                .toImage();
        };
        // Green was not touched, so its eye is the pattern of a shown overlay.
        EXPECT_NE(eye("red.png"), eye("green.png")) << "the hidden overlay's eye looks like a shown one's";
        // Red was visible when it was clicked, so the undo step is named after hiding.
        EXPECT_EQ(mainUndo().undoActionName(), "Hide Overlay");
        // Undo runs showHideOverlay() again, and while undoing that method also redraws the
        // picture and updates the row. The two checks below look at one of these each.
        mainUndo().undo();
        EXPECT_TRUE(pumpUntil([&] { return near(centre(window), QColor(255, 0, 0)); }))
            << centre(window).name().toStdString();
        EXPECT_EQ(eye("red.png"), eye("green.png")) << "shown again, its eye looks like the others'";
    });
}

TEST_F(StudioLists, ReturnPutsASceneOnAirAndDeletingEverySceneLeavesDefaultScene) {
    const std::string red = square("red.png", 300, QColor(255, 0, 0));
    // Only the second scene gets the red square, so red in the program tells which scene is on
    // air.
    writeDefaults(Value::array({imageRecord("33333333-3333-4333-8333-333333333333", red)}));
    withStudio([&](MainWindow& window, StudioApp&) {
        HVOutlineView* scenes = list("SceneWindow");
        ASSERT_TRUE(scenes && scenes->isVisible());
        ASSERT_EQ(rowTitles(scenes), (std::vector<std::string>{"Default Scene", "Second"}));
        // The second row carries the key with the number of its place.
        EXPECT_EQ(cell(scenes, "Second")->hotKey->text().toStdString(), "Ctrl+2");
        // The first scene has no overlay: nothing red in the program.
        const auto redInProgram = [&] {
            const QImage frame = window.previewView()->grab().toImage();
            // Counts over the whole frame, so the check does not depend on where in the preview
            // the square lies.
            return countPixels(frame, frame.rect(), [](QColor c) { return near(c, Qt::red); });
        };
        ASSERT_TRUE(pumpUntil([&] { return window.previewView()->isVisible(); }));
        // The condition is never true, so this just runs events until its 0.5 is used up. Without
        // it, a count of zero could simply mean that nothing had been drawn yet.
        pumpUntil([] { return false; }, 0.5);
        ASSERT_EQ(redInProgram(), 0);

        // The click only selects the row; it is Return that puts the scene on air.
        click(scenes, row(scenes, "Second"));
        ASSERT_NO_FATAL_FAILURE(pressKeys(scenes, "the scenes list", {"Return"}));
        // On air: the second scene's red picture shows in the program frame, and
        // the overlays window shows that scene's overlays.
        EXPECT_TRUE(pumpUntil([&] { return redInProgram() > 1000; })) << redInProgram();
        screenshot(&window, "main-window-second-scene.png");
        EXPECT_TRUE(pumpUntil([&] { return row(list("OverlayWindow"), "red.png").isValid(); }));
        EXPECT_TRUE(pumpUntil([&] { return stored("CURRENT_SCENE") == kSecondUUID; }));
        // Its row's thumbnail shows the live program picture; the other row has none.
        const auto liveThumb = [&](const std::string& title) {
            HVTableCellView* c = cell(scenes, title);
            // Gives null when the row has no cell, or when its thumbnail is not a live view.
            return c ? dynamic_cast<HalvoOpenGLView*>(c->thumbView) : nullptr;
        };
        EXPECT_TRUE(pumpUntil([&] {
            // Looks the thumbnail up on each try, so a row rebuilt in the meantime does not leave
            // an old pointer in use.
            HalvoOpenGLView* thumb = liveThumb("Second");
            if (!thumb || !thumb->isThumb() || !thumb->isVisible()) return false;
            const QImage picture = thumb->grab().toImage();
            // A thumbnail is small, so a handful of red pixels is enough here.
            return countPixels(picture, picture.rect(), [](QColor c) { return near(c, Qt::red); }) > 4;
        }));
        EXPECT_EQ(liveThumb("Default Scene"), nullptr);
        screenshot(scenes->window(), "scenes-window.png");

        // Both selected, the trash button asks first.
        click(scenes, row(scenes, "Default Scene"));
        // Holding Control adds the second row to the selection; a plain click would replace it.
        click(scenes, row(scenes, "Second"), Qt::ControlModifier);
        QTest::mouseClick(scenes->window()->findChild<QPushButton*>("trashButton"), Qt::LeftButton);
        QMessageBox* alert = nullptr;
        // The alert appears after the click on the trash button, so it is searched for until it is
        // there.
        ASSERT_TRUE(pumpUntil([&] { return (alert = scenes->window()->findChild<QMessageBox*>("deleteScenes")); }));
        EXPECT_EQ(alert->text().toStdString(), "Delete 2 Scenes?");
        QPushButton* remove = nullptr;
        // The button is chosen by its label, so a wrong count in the label leaves remove null and
        // stops the test below.
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == "Delete 2 Scenes") remove = qobject_cast<QPushButton*>(b);
        ASSERT_TRUE(remove);
        // A click the alert takes closes it; on a loaded machine the first may
        // come before the alert takes input, so click until it closes.
        QPointer<QPushButton> pressed(remove);
        // The guarded pointer turns null when the alert deletes its button. Closed by hiding or by
        // deletion, the wait ends, and no click goes to a dead button.
        ASSERT_TRUE(pumpUntil([&] {
            if (pressed && pressed->isVisible()) QTest::mouseClick(pressed, Qt::LeftButton);
            return !pressed || !pressed->isVisible();
        }));
        // Both old scenes are gone, and a single one with the standard title has taken their
        // place.
        EXPECT_TRUE(pumpUntil([&] { return rowTitles(scenes) == std::vector<std::string>{"Default Scene"}; }));
        EXPECT_TRUE(pumpUntil([&] { return titles(stored("SCENES")) == std::vector<std::string>{"Default Scene"}; }))
            << stored("SCENES").dump();
        // The new scene is on air, without the second scene's overlay.
        const std::string uuid = stored("SCENES")[0].value("UUID", "");
        EXPECT_TRUE(pumpUntil([&] { return stored("CURRENT_SCENE") == uuid; })) << stored("CURRENT_SCENE").dump();
        EXPECT_TRUE(pumpUntil([&] { return !row(list("OverlayWindow"), "red.png").isValid(); }));
        // The list and the picture are checked apart: an overlay could leave the list and still be
        // drawn.
        EXPECT_TRUE(pumpUntil([&] { return redInProgram() == 0; })) << redInProgram();
    });
}

TEST_F(StudioLists, ExportedScenesImportAsEqualTreesAndAFailedExportKeepsTheOldFile) {
    const std::string red = square("red.png", 100, QColor(255, 0, 0));
    // The second scene carries an overlay with a file of its own, so the export has more to keep
    // than titles.
    writeDefaults(Value::array({imageRecord("33333333-3333-4333-8333-333333333333", red)}));
    // The names the panel suggests: "Scenes" for two rows, the title for one.
    const fs::path target = files() / "Scenes.halvolive", single = files() / "Default Scene.halvolive";
    withStudio([&](MainWindow&, StudioApp& studio) {
        HVOutlineView* scenes = list("SceneWindow");
        ASSERT_TRUE(scenes);
        QPushButton* share = scenes->window()->findChild<QPushButton*>("shareButton");
        ASSERT_TRUE(share);
        EXPECT_FALSE(share->isEnabled()) << "nothing selected";
        click(scenes, row(scenes, "Default Scene"));
        click(scenes, row(scenes, "Second"), Qt::ControlModifier);
        ASSERT_TRUE(share->isEnabled());

        // Export through the panel.
        QTest::mouseClick(share, Qt::LeftButton);
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (panel = exportPanel()); }));
        EXPECT_EQ(panel->labelText(QFileDialog::Accept).toStdString(), "Export");
        panel->setDirectory(QString::fromStdString(files().string()));
        // done() is protected in QFileDialog but public in QDialog, hence the cast; the call is
        // virtual and still reaches the panel. It also goes past accept(), which would check the
        // chosen name and could ask about overwriting.
        static_cast<QDialog*>(panel)->done(QDialog::Accepted);
        ASSERT_TRUE(pumpUntil([&] { return fs::exists(target); })) << log();
        // Reads the bundle back without the studio, so the export is checked on its own before the
        // import uses it.
        const std::optional<Value> bundle = KeyedUnarchiver::unarchiveObjectWithFile(target);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(titles((*bundle)["SCENES"]), (std::vector<std::string>{"Default Scene", "Second"}));

        // Its import adds the same tree again, with the same settings and files.
        const Value before = stored("SCENES");
        studio.open(target.string());
        Value after;
        // The two scenes plus the two imported ones make four. The value is assigned inside the
        // condition, so a failure prints the last state seen.
        ASSERT_TRUE(pumpUntil([&] { return (after = stored("SCENES")).size() == 4; })) << after.dump();
        EXPECT_EQ(titles(after), (std::vector<std::string>{"Default Scene", "Second", "Default Scene", "Second"}));
        // Index 3 is the imported "Second". It must have a new id, or it would share its settings
        // with the scene it was copied from.
        const std::string copy = after[3].value("UUID", "");
        EXPECT_NE(copy, kSecondUUID);
        // The overlays of the copy are stored under the copy's own id.
        const Value copied = stored("SCENE_" + copy)["OVERLAYS"];
        ASSERT_EQ(titles(copied), std::vector<std::string>{"red.png"}) << copied.dump();
        // Compares what the files hold and not their paths, as the imported picture may lie
        // elsewhere.
        EXPECT_EQ(readFileText(copied[0].value("CachePath", "")), readFileText(red));

        // Dragged out: one bundle per row in a private folder; the second drag's names end in "-1".
        const QModelIndexList dragged = {row(scenes, "Second")};
        std::vector<std::string> names;
        for (int drag = 0; drag < 2; ++drag) {
            // Asks the model for the drag data directly, without a mouse drag. The caller owns the
            // object that mimeData() returns, hence the unique_ptr.
            std::unique_ptr<QMimeData> data(scenes->model()->mimeData(dragged));
            ASSERT_TRUE(data && data->hasUrls());
            ASSERT_EQ(data->urls().size(), 1);
            names.push_back(fs::path(data->urls().front().toLocalFile().toStdString()).filename().string());
            EXPECT_TRUE(data->hasFormat("HVSceneNodesPBoardType"));
        }
        // The first bundle still has its name when the second is made, so the second gets "-1"
        // before the extension.
        EXPECT_EQ(names, (std::vector<std::string>{"Second.halvolive", "Second-1.halvolive"}));

        // A write that fails keeps the file that was there and says so.
        std::ofstream(single) << "old";
        // A plain click drops the earlier selection. With one row left, the panel suggests that
        // scene's title, which is the file just written.
        click(scenes, row(scenes, "Default Scene"));
        QTest::mouseClick(share, Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return (panel = exportPanel()); }));
        panel->setDirectory(QString::fromStdString(files().string()));
        // Writing past the file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored, the write fails with an error that the export can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit drops to 16 bytes. The hard limit stays, because an ordinary process
        // could not raise it again afterwards.
        const rlimit small{16, limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
        // The limit holds for every file this process writes, so it covers just this one call, and
        // the export has to do its writing within it.
        static_cast<QDialog*>(panel)->done(QDialog::Accepted);
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previous);
        QMessageBox* alert = nullptr;
        EXPECT_TRUE(pumpUntil([&] {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == "exportFailed" && w->isVisible()) alert = qobject_cast<QMessageBox*>(w);
            return alert != nullptr;
        }));
        // If no alert came, the expectation above has already failed; the test goes on to look at
        // the file as well.
        if (alert) {
            screenshot(alert, "scenes-export-failed.png");
            alert->accept();
        }
        // The three bytes written before the limit was set must still be there, so the failed
        // export may neither empty nor replace the file.
        EXPECT_EQ(readFileText(single), "old");
    });
}

}  // namespace
}  // namespace hv::test
