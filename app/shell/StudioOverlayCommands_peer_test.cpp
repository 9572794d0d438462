// Overlay commands in the running studio under Xvfb (in this test's process,
// on a private home): a text and a picture added through the central
// addition show on the live preview and in a recording made with the real
// engine, where their descriptions put them; the Overlays menu of the menu
// bar lists them, and an overlay hidden through it leaves the picture.
#include <gtest/gtest.h>

#include "app/controller/ViewController.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioApp.h"
#include "engine/encoding/RTMPEngine.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "scenes/model/HVOverlay.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/RunningStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class StudioOverlayCommands : public RunningStudio {
protected:
    void SetUp() override {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        fs::create_directories(recordings());
        const Value defaults = {
            {"EULA_AGREED", true},
            {"SCENES",
             Value::array({{{"UUID", kSceneUUID}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", kSceneUUID},
            {"RECORD_FOLDER", recordings().string()},
        };
        writeSettings(defaults);
    }

    fs::path recordings() const { return home / "Recordings"; }

    // The colour at a point of the 1280 × 720 canvas (origin lower left) in a
    // picture of the program fitted into `frame`.
    static QColor at(const QImage& picture, const QRectF& frame, double x, double y) {
        const double scale = std::min(frame.width() / 1280.0, frame.height() / 720.0);
        const double left = frame.x() + (frame.width() - 1280 * scale) / 2;
        const double top = frame.y() + (frame.height() - 720 * scale) / 2;
        return picture.pixelColor(int(left + x * scale), int(top + (720 - y) * scale));
    }
    // The share of points of the canvas rectangle `box` whose colour is near `want`.
    static double share(const QImage& picture, const QRectF& frame, const image::Rect& box, QColor want) {
        int hits = 0, all = 0;
        for (double x = box.x + 2; x < box.maxX() - 2; x += 4)
            for (double y = box.y + 2; y < box.maxY() - 2; y += 4, ++all)
                if (near(at(picture, frame, x, y), want)) ++hits;
        return all ? double(hits) / all : 0;
    }
    static QMenu* overlaysMenu(MainWindow& window) {
        for (QAction* action : window.menuBar()->actions())
            if (action->menu() && action->text() == "Overlays") return action->menu();
        return nullptr;
    }
};

TEST_F(StudioOverlayCommands, AddedOverlaysShowOnThePreviewAndInTheRecordingWhereTheyWerePut) {
    const fs::path redFile = home / "red.png";
    ASSERT_TRUE(writeOneColourPicture(redFile, QColor(255, 0, 0)));

    withStudio([&](MainWindow& window, ViewController& controller) {
        // A text on a blue box, centred at (320, 540); the picture centred at (960, 200).
        TextAttributes font;
        font.fontName = "DejaVu Sans";
        font.fontSize = 60;
        font.color = {1, 1, 1, 1};
        auto text = std::make_shared<OverlayInfo>();
        text->text = AttributedText::fromUtf8("HELLO", font);
        text->bkgnd = image::Color{0, 0, 1, 1};
        text->coords = image::Point{320, 540};
        auto picture = std::make_shared<OverlayInfo>();
        picture->path = redFile.string();
        picture->coords = image::Point{960, 200};
        const HVOverlayRef hello = controller.addOverlayWithInfo(text);
        const HVOverlayRef redOverlay = controller.addOverlayWithInfo(picture);
        ASSERT_TRUE(hello && redOverlay);

        // Where the descriptions put them: centred on their points.
        const image::Rect box = hello->rect(), redBox = redOverlay->rect();
        EXPECT_NEAR(box.midX(), 320, 2);
        EXPECT_NEAR(box.midY(), 540, 2);
        EXPECT_NEAR(redBox.midX(), 960, 2);
        EXPECT_NEAR(redBox.midY(), 200, 2);
        EXPECT_NEAR(redBox.width, 200, 1);

        HalvoOpenGLView* preview = window.previewView();
        // The preview may still be settling into its size: each grab is read
        // in its own frame.
        QRectF frame;
        QImage shot;
        auto shows = [&] {
            shot = preview->grab().toImage();
            frame = QRectF(0, 0, shot.width(), shot.height());
            return share(shot, frame, box, QColor(0, 0, 255)) > 0.4 &&
                   share(shot, frame, redBox, QColor(255, 0, 0)) > 0.8;
        };
        const bool shown = pumpUntil(shows);
        const fs::path saved = home / "overlays-on-the-preview.png";
        shot.save(QString::fromStdString(saved.string()));
        keepArtifact(saved);
        ASSERT_TRUE(shown) << "text box " << share(shot, frame, box, QColor(0, 0, 255)) << " blue, picture "
                           << share(shot, frame, redBox, QColor(255, 0, 0)) << " red";
        // Outside them: the black program picture.
        EXPECT_LT(qGray(at(shot, frame, 960, 300).rgb()), 40) << "above the picture";
        EXPECT_LT(qGray(at(shot, frame, 640, 360).rgb()), 40) << "the middle";

        // The menu bar's Overlays menu lists both, newest first.
        QMenu* menu = overlaysMenu(window);
        ASSERT_TRUE(menu);
        QStringList titles;
        for (QAction* action : menu->actions()) titles << action->text();
        EXPECT_GE(titles.indexOf("HELLO"), 0) << titles.join('|').toStdString();
        EXPECT_LT(titles.indexOf(" red.png"), titles.indexOf("HELLO")) << titles.join('|').toStdString();

        // A recording of three seconds (recording only), then a frame of it.
        // The seconds count from when the engine sends: nothing reaches the
        // movie before the first frame leaves the encoder, which a busy
        // machine may take seconds to reach.
        controller.loginLogout(ViewController::Sender::MainButton);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }));
        ASSERT_TRUE(pumpUntil([] {
            const std::shared_ptr<RTMPEngine> engine = RTMPEngine::mainEngine();
            return engine && engine->totalDurPlayedOut() > 0;
        }));
        const auto start = std::chrono::steady_clock::now();
        pumpUntil([&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(3); }, 10);
        controller.loginLogout(ViewController::Sender::Other);
        std::vector<fs::path> movies;
        ASSERT_TRUE(pumpUntil(
            [&] {
                movies.clear();
                for (const auto& entry : fs::directory_iterator(recordings()))
                    if (entry.path().extension() == ".mov") movies.push_back(entry.path());
                return !controller.running() && !controller.stoppingFlag() && movies.size() == 1;
            },
            60));
        const fs::path still = home / "recorded-frame.png";
        ProcessOptions options;
        options.timeoutSeconds = 60;
        const ProcessResult extracted = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "1.5", "-i",
                                                    movies[0].string(), "-frames:v", "1", still.string()},
                                                   options);
        ASSERT_EQ(extracted.exitStatus, 0) << extracted.standardError;
        keepArtifact(still);
        const QImage recorded(QString::fromStdString(still.string()));
        ASSERT_FALSE(recorded.isNull());
        const QRectF whole(0, 0, recorded.width(), recorded.height());
        EXPECT_GT(share(recorded, whole, box, QColor(0, 0, 255)), 0.4);
        EXPECT_GT(share(recorded, whole, redBox, QColor(255, 0, 0)), 0.8);
        EXPECT_LT(qGray(at(recorded, whole, 640, 360).rgb()), 40);

        // Chosen in the drawn Overlays menu, the picture hides: it leaves the
        // preview once its fade has ended, and its item is unticked.
        QAction* redItem = nullptr;
        for (QAction* action : overlaysMenu(window)->actions())
            if (action->text() == " red.png") redItem = action;
        ASSERT_TRUE(redItem);
        EXPECT_TRUE(redItem->isChecked());
        redItem->trigger();
        EXPECT_TRUE(pumpUntil([&] {
            shot = preview->grab().toImage();
            frame = QRectF(0, 0, shot.width(), shot.height());
            return qGray(at(shot, frame, 960, 200).rgb()) < 40;
        })) << at(shot, frame, 960, 200).name().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return !redOverlay->visible(); })) << "hidden when the fade has ended";
        EXPECT_TRUE(pumpUntil([&] {
            for (QAction* action : overlaysMenu(window)->actions())
                if (action->text() == " red.png") return !action->isChecked();
            return false;
        })) << "the menu is rebuilt with the item unticked";
        EXPECT_GT(share(shot, frame, box, QColor(0, 0, 255)), 0.4) << "the text stays";
    });
}

}  // namespace
}  // namespace hv::test
