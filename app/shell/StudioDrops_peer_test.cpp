// Drops on the running studio under Xvfb: the studio runs in this test's own
// process on a private home, and real QDragEnterEvent / QDropEvent carrying
// QMimeData reach its main window through the program preview, as a drag from
// the desktop arrives. What a drop becomes is read back from the program
// picture (pixel probes on the live preview) and the saved scene.
#include <gtest/gtest.h>

#include "app/controller/ViewController.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QAbstractButton>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioApp.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/KeyedArchive.h"
#include "tests/support/OverlayMovies.h"
#include "tests/support/RunningStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/controls/HVDropView.h"
#include "ui/stage/HVPlayerLayer.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class StudioDrops : public RunningStudio {
protected:
    void SetUp() override {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        const Value defaults = {
            {"EULA_AGREED", true},
            {"SCENES",
             Value::array({{{"UUID", kSceneUUID}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", kSceneUUID},
        };
        writeSettings(defaults);
        fs::create_directories(files());
    }

    fs::path files() const { return home / "drops"; }
    std::string square(const char* name, int side, QColor colour) {
        QImage picture(side, side, QImage::Format_ARGB32);
        picture.fill(colour);
        const fs::path path = files() / name;
        picture.save(QString::fromStdString(path.string()), "PNG");
        return path.string();
    }

    // A drag of these files entering the preview at `at` (preview coordinates)
    // and, when it is accepted, dropped there. Answers whether it was accepted.
    static bool dropFiles(MainWindow& window, const std::vector<std::string>& paths, QPoint at) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data.setUrls(urls);
        QWidget* preview = window.previewView();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &drop);
        return drop.isAccepted();
    }

    std::string log() const {
        std::string text;
        const fs::path logs = home / ".local/state/HalvoVida/Logs";
        if (fs::exists(logs))
            for (const auto& entry : fs::directory_iterator(logs)) {
                std::ifstream in(entry.path());
                text += std::string(std::istreambuf_iterator<char>(in), {});
            }
        return text;
    }
    static std::vector<std::string> titles(const Value& records) {
        std::vector<std::string> out;
        if (records.is_array())
            for (const Value& r : records)
                if (r.contains("title")) out.push_back(r["title"].get<std::string>());
        return out;
    }
    static bool contains(const std::vector<std::string>& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
};

TEST_F(StudioDrops, ThreePicturesBecomeOverlaysAtTheDropPointAndOtherFilesAddNothing) {
    const std::string red = square("red.png", 120, QColor(255, 0, 0));
    const std::string green = square("green.png", 80, QColor(0, 255, 0));
    const std::string blue = square("blue.png", 40, QColor(0, 0, 255));
    std::ofstream(files() / "notes.txt") << "not a picture";
    std::ofstream(files() / "damaged.png") << "\x89PNG\r\n\x1a\n but nothing after it";

    withStudio([&](MainWindow& window) {
        HalvoOpenGLView* preview = window.previewView();
        ASSERT_TRUE(preview);
        const QPoint at(preview->width() * 3 / 10, preview->height() * 4 / 10);

        // Refused before the drop: nothing is added.
        EXPECT_FALSE(dropFiles(window, {(files() / "notes.txt").string()}, at));
        EXPECT_FALSE(window.dropZone()->dragging());
        EXPECT_FALSE(dropFiles(window, {red, (files() / "notes.txt").string()}, at)) << "a picture and a text file";

        // A damaged picture is accepted by its name and ends as opening it does: no overlay.
        EXPECT_TRUE(dropFiles(window, {(files() / "damaged.png").string()}, at));
        EXPECT_EQ(sceneOverlays().size(), 0u);

        // Three pictures, each centred on the drop point; the last dropped lies
        // on top. Each loads on its own: the preview is read once all show.
        ASSERT_TRUE(dropFiles(window, {red, green, blue}, at));
        QImage frame;
        // The picture is 1280 × 720 fitted into the preview: pixels per canvas pixel.
        const double scale = std::min(preview->width() / 1280.0, preview->height() / 720.0);
        auto probe = [&](double canvasOffset) { return frame.pixelColor(at + QPoint(int(canvasOffset * scale), 0)); };
        const PictureLook look =
            settledGrab([&] { return preview->grab().toImage(); },
                        [&](const QImage& picture) {
                            frame = picture;
                            return near(probe(0), QColor(0, 0, 255)) && near(probe(30), QColor(0, 255, 0)) &&
                                   near(probe(50), QColor(255, 0, 0)) && qGray(probe(70).rgb()) < 40;
                        },
                        "drops-not-settled");
        frame = look.picture;
        const fs::path shot = home / "drops-on-the-preview.png";
        frame.save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        ASSERT_TRUE(near(probe(0), QColor(0, 0, 255))) << "the drop point shows " << probe(0).name().toStdString();
        EXPECT_TRUE(near(probe(30), QColor(0, 255, 0))) << probe(30).name().toStdString();
        EXPECT_TRUE(near(probe(50), QColor(255, 0, 0))) << probe(50).name().toStdString();
        EXPECT_LT(qGray(probe(70).rgb()), 40) << "outside the largest picture";

        const Value saved = sceneOverlays();
        ASSERT_EQ(saved.size(), 3u) << saved.dump();
        EXPECT_EQ(saved[0]["title"], "blue.png");
        EXPECT_EQ(saved[1]["title"], "green.png");
        EXPECT_EQ(saved[2]["title"], "red.png");
    });
}

// A sound dragged from the sounds window onto a locked scene is refused, and
// the stage says why: its "Scene Locked" note shows.
TEST_F(StudioDrops, ASoundDraggedOntoALockedSceneIsRefusedWithTheLockNote) {
    writeSettings({
        {"EULA_AGREED", true},
        {"SCENES",
         Value::array(
             {{{"UUID", kSceneUUID}, {"title", "Default Scene"}, {"Locked", true}, {"Children", Value::array()}}})},
        {"CURRENT_SCENE", kSceneUUID},
    });
    withStudio([&](MainWindow& window) {
        auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
        ASSERT_TRUE(stage);
        EXPECT_EQ(stage->lockNoteText(), "");
        QMimeData data;
        data.setData(kHVSoundNodesPBoardType, "11111111-2222-4333-8444-555555555555");
        QWidget* preview = window.previewView();
        QDragEnterEvent enter(preview->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &enter);
        EXPECT_FALSE(enter.isAccepted()) << "a locked scene takes no scene sound";
        EXPECT_TRUE(pumpUntil([&] { return stage->lockNoteText() == "Scene Locked"; })) << "no lock note";
    });
}

TEST_F(StudioDrops, MoviesSoundsAndSceneBundlesReachTheirImporters) {
    const fs::path overlayMovie = files() / "alpha.mov", source = files() / "clip.mp4",
                   withSound = files() / "alpha-sound.mov", sound = files() / "horn.wav",
                   bundle = files() / "show.halvolive";
    ASSERT_EQ(makeOverlayMovie(overlayMovie, OverlayMovieCodec::ProRes4444, false), "");
    ASSERT_EQ(makeOverlayMovie(source, OverlayMovieCodec::H264, true), "");
    ASSERT_EQ(makeOverlayMovie(withSound, OverlayMovieCodec::ProRes4444, true), "");
    ProcessOptions quiet;
    quiet.timeoutSeconds = 60;
    ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=660:duration=0.5", sound.string()},
                         quiet)
                  .exitStatus,
              0);
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(
        {{"SCENES", Value::array({{{"title", "Imported Interview"}, {"UUID", "S1"}}})}}, bundle));

    withStudio([&](MainWindow& window) {
        const QPoint at(window.previewView()->width() / 2, window.previewView()->height() / 2);
        // ProRes 4444 without sound: a movie overlay.
        ASSERT_TRUE(dropFiles(window, {overlayMovie.string()}, at));
        EXPECT_TRUE(pumpUntil([&] { return contains(titles(sceneOverlays()), "alpha.mov"); }))
            << sceneOverlays().dump();
        // H.264: the movie source; ProRes 4444 with sound: the overlays window asks.
        ASSERT_TRUE(dropFiles(window, {source.string()}, at));
        EXPECT_TRUE(pumpUntil([] { return ViewController::sharedController()->currentSource() == 2; }))
            << "the movie becomes the source";
        ASSERT_TRUE(dropFiles(window, {withSound.string()}, at));
        EXPECT_NE(log().find("drop: " + source.string() + " plays as the movie source"), std::string::npos);
        EXPECT_NE(log().find("askAboutThisMovieFile: " + withSound.string()), std::string::npos);
        EXPECT_EQ(sceneOverlays().size(), 1u) << "only the overlay movie became an overlay";
        // Two movies at once are refused.
        EXPECT_FALSE(dropFiles(window, {overlayMovie.string(), source.string()}, at));

        // A scene bundle: its scenes join the scene list.
        ASSERT_TRUE(dropFiles(window, {bundle.string()}, at));
        EXPECT_TRUE(pumpUntil([&] {
            UserDefaults::standard().synchronize();
            return contains(titles(UserDefaults::standard().objectForKey("SCENES")), "Imported Interview");
        })) << UserDefaults::standard().objectForKey("SCENES").dump();

        // One sound: the library, and the current scene's sound.
        ASSERT_TRUE(dropFiles(window, {sound.string()}, at));
        std::string soundUUID;
        EXPECT_TRUE(pumpUntil([&] {
            UserDefaults::standard().synchronize();
            for (const Value& r : UserDefaults::standard().objectForKey("sounds"))
                if (r.value("title", "") == "horn.wav") soundUUID = r.value("UUID", "");
            return !soundUUID.empty();
        })) << UserDefaults::standard().objectForKey("sounds").dump();
        Value defaultScene;
        for (const Value& r : UserDefaults::standard().objectForKey("SCENES"))
            if (r.value("UUID", "") == kSceneUUID) defaultScene = r;
        EXPECT_EQ(defaultScene.value("SceneSound", ""), soundUUID) << defaultScene.dump();
        // The sounds window shows, the new sound its only selected row.
        QWidget* sounds = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "SoundsWindow") sounds = w;
        ASSERT_TRUE(sounds);
        EXPECT_TRUE(sounds->isVisible());
        auto* list = sounds->findChild<QTreeView*>();
        ASSERT_TRUE(list);
        const QModelIndexList selected = list->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(list->model()->data(selected[0]).toString(), "horn.wav");

        // The overlays window's question about the movie with sound: as an animated overlay.
        QMessageBox* question = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == "addAnimatedOverlay") question = qobject_cast<QMessageBox*>(w);
        ASSERT_TRUE(question) << "no \"Add Animated Overlay?\" question";
        EXPECT_EQ(question->text().toStdString(), "Add Animated Overlay?");
        for (QAbstractButton* button : question->buttons())
            if (button->text() == "Add Animated Overlay") button->click();
        EXPECT_TRUE(pumpUntil([&] { return contains(titles(sceneOverlays()), "alpha-sound.mov"); }))
            << sceneOverlays().dump();
    });
}

}  // namespace
}  // namespace hv::test
