// Editing on the stage of the running studio under Xvfb: the studio runs in
// this test's own process on a private home with a pinned magenta picture
// over the picture of a camera that films cyan; real mouse and wheel events reach the stage laid
// over the program preview. What an edit does is read back from the saved
// overlay record, the undo manager and the next program frame (pixel probes
// of the live preview).
#include <gtest/gtest.h>

#include "app/controller/ViewController.h"

#include <sys/stat.h>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/controller/OverlayInfo.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioApp.h"
#include "platform/foundation/Process.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "scenes/model/AttributedText.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/PlayerMovies.h"
#include "tests/support/RunningStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "tests/support/XTopLevel.h"
#include "ui/stage/HVPlayerLayer.h"
#include "ui/stage/HVPreviewLayer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/player/HVPlayer.h"
#include "video/preview/HalvoOpenGLView.h"
#include "video/screen/ScreenGrabController.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSceneUUID = "11111111-1111-4111-8111-111111111111";
constexpr const char* kStageOverlayUUID = "22222222-2222-4222-8222-222222222222";
constexpr const char* kGreenUUID = "44444444-4444-4444-8444-444444444444";

// Magenta through the program's YUV conversion: red and blue strong, green weak.
bool isStageMagenta(QColor c) { return c.red() > 150 && c.blue() > 150 && c.green() < 100; }
// The test camera films cyan: no overlay or page of these tests has that colour.
const QColor kCameraColour(0, 255, 255);
bool isCamera(QColor c) { return c.red() < 100 && c.green() > 150 && c.blue() > 150; }

class StudioStageEditing : public RunningStudio {
protected:
    void SetUp() override {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        useOneColourCamera(kCameraColour);
        // A 200 × 100 magenta picture at (100, 50) of the 1280 × 720 canvas (origin lower left).
        // A second, green one at (800, 400).
        const fs::path overlays = home / ".local/share/HalvoVida/Overlays";
        fs::create_directories(overlays);
        ASSERT_TRUE(writeOneColourPicture(overlays / "pinned.png", QColor(255, 0, 255)));
        ASSERT_TRUE(writeOneColourPicture(overlays / "green.png", QColor(0, 255, 0)));
        const Value defaults = {
            {"EULA_AGREED", true},
            {"SCENES",
             Value::array({{{"UUID", kSceneUUID}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", kSceneUUID},
            {"last_source", "camera"},
            {"PINNED_OVERLAYS",
             Value::array({pinnedPictureRecord(kStageOverlayUUID, overlays / "pinned.png", "{100, 50}", "Pinned"),
                           pinnedPictureRecord(kGreenUUID, overlays / "green.png", "{800, 400}", "Green")})},
        };
        fs::create_directories(home / ".config/HalvoVida");
        UserDefaults file(home / ".config/HalvoVida/defaults.json");
        for (const auto& [key, value] : defaults.items()) file.setObject(key, value);
    }

    void withStudio(const std::function<void(MainWindow&, HVPlayerLayer&)>& checks) {
        RunningStudio::withStudio([&](MainWindow& window) {
            HVPlayerLayer* stage = window.findChild<HVPlayerLayer*>("playerLayer");
            if (stage && pumpUntil([&] { return overlay() != nullptr; })) {
                preview = window.previewView();
                checks(window, *stage);
            } else {
                ADD_FAILURE() << "no stage with the overlay over the preview";
            }
        });
    }

    static std::shared_ptr<HVOverlay> overlay(const std::string& uuid = kStageOverlayUUID) {
        OverlayController* program = OverlayController::programOverlayController();
        return program ? std::dynamic_pointer_cast<HVOverlay>(program->itemWithUUID(uuid)) : nullptr;
    }
    static UndoManager* undo() {
        ViewController* vc = ViewController::sharedController();
        return vc ? vc->undoManager() : nullptr;
    }
    // The saved record's point of the pinned overlay with that uuid.
    static std::string savedPoint(const std::string& uuid = kStageOverlayUUID) {
        UserDefaults::standard().synchronize();
        for (const Value& r : UserDefaults::standard().objectForKey("PINNED_OVERLAYS"))
            if (r.value("UUID", "") == uuid) return r.value("Point", "");
        return "";
    }

    // Canvas ↔ stage widget points: the picture fits the preview's height.
    QPoint widgetPoint(double canvasX, double canvasY) const {
        const double s = preview->height() / 720.0;
        const double x0 = (preview->width() - 1280 * s) / 2;
        return QPoint(int(x0 + canvasX * s), int(preview->height() - canvasY * s));
    }
    // Whether the next program frame shows magenta at that canvas point.
    bool programShowsMagenta(double canvasX, double canvasY, bool want) {
        const QPoint at = widgetPoint(canvasX, canvasY);
        return pumpUntil([&] { return isStageMagenta(preview->grab().toImage().pixelColor(at)) == want; });
    }
    // Whether it shows the camera's picture there: no overlay covers that point.
    bool programShowsCamera(double canvasX, double canvasY) {
        const QPoint at = widgetPoint(canvasX, canvasY);
        return pumpUntil([&] { return isCamera(preview->grab().toImage().pixelColor(at)); });
    }
    void keepShot(HVPlayerLayer& stage, const char* name) {
        const fs::path shot = home / name;
        preview->grab().toImage().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        (void)stage;
    }

    // A press at `from`, moves in steps to `to`, and the release there.
    static void drag(HVPlayerLayer& stage, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseMove(&stage, from);
        QTest::mousePress(&stage, Qt::LeftButton, modifiers, from);
        for (int i = 1; i <= 12; ++i) {
            const QPointF at = from + (to - from) * (i / 12.0);
            QMouseEvent move(QEvent::MouseMove, at, stage.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
            QApplication::sendEvent(&stage, &move);
            QCoreApplication::processEvents();
        }
        QTest::mouseRelease(&stage, Qt::LeftButton, modifiers, to);
        QCoreApplication::processEvents();
    }
    static void wheel(HVPlayerLayer& stage, QPoint at, int notches, Qt::ScrollPhase phase,
                      Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(at, stage.mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton, modifiers, phase,
                          false);
        QApplication::sendEvent(&stage, &event);
        QCoreApplication::processEvents();
    }

    // A wheel step of a precise device: `points` scrolled.
    static void pixelWheel(HVPlayerLayer& stage, QPoint at, int points, Qt::ScrollPhase phase) {
        QWheelEvent event(at, stage.mapToGlobal(at), QPoint(0, points), QPoint(0, points * 8), Qt::NoButton,
                          Qt::NoModifier, phase, false);
        QApplication::sendEvent(&stage, &event);
        QCoreApplication::processEvents();
    }

    // `keys` (xdotool's names) pressed on the stage by the display's
    // keyboard, until `effect`. A user gives the stage the keyboard with a
    // click on the bare picture: at (1150, 250) of the canvas, where no
    // overlay of these tests lies.
    void pressOnStage(HVPlayerLayer& stage, const std::vector<std::string>& keys, const std::function<bool()>& effect) {
        if (!holdsKeyboard(&stage)) clickWithThePointer(&stage, widgetPoint(1150, 250));
        ASSERT_NO_FATAL_FAILURE(pressKeys(&stage, "the stage", keys, effect));
    }

    // Windows of another program, each "x,y,width,height,RRGGBB,title", open
    // once the program says so.
    static std::unique_ptr<ChildProcess> openWindows(const std::vector<std::string>& windows) {
        std::vector<std::string> argv{helperProgram("StageWindows_testhelper").string()};
        argv.insert(argv.end(), windows.begin(), windows.end());
        auto child = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(child->readUntil([](const std::string& out) { return out.find("ready\n") != std::string::npos; },
                                     kGenerousSeconds))
            << child->output();
        return child;
    }
    // The submenu of a screen-menu item when it lists a window titled `title`.
    static QMenu* windowsMenu(QAction* item, const QString& title) {
        if (!item->menu()) return nullptr;
        for (QAction* a : item->menu()->actions())
            if (a->text() == title) return item->menu();
        return nullptr;
    }
    // Picks the window titled `title` from the stage's screen menu; answers
    // the name of its program ("" when the menu does not list it).
    static std::string shareFromScreenMenu(HVPlayerLayer& stage, const QString& title) {
        stage.populateScreenMenu();
        if (!stage.screenMenu()) return "";
        for (QAction* item : stage.screenMenu()->actions())
            if (QMenu* windows = windowsMenu(item, title))
                for (QAction* a : windows->actions())
                    if (a->text() == title) {
                        a->trigger();
                        return item->text().toStdString();
                    }
        return "";
    }

    HalvoOpenGLView* preview = nullptr;
};

TEST_F(StudioStageEditing, DraggingAnOverlayMovesItUndoablyAndTheProgramFollows) {
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ASSERT_TRUE(programShowsMagenta(200, 100, true)) << "the overlay shows where its record puts it";
        // Hovering outlines it and shows its buttons.
        QTest::mouseMove(&stage, widgetPoint(200, 100));
        QMouseEvent hover(QEvent::MouseMove, widgetPoint(200, 100), stage.mapToGlobal(widgetPoint(200, 100)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&stage, &hover);
        ASSERT_TRUE(stage.item("overlayOutlineLayer") && !stage.item("overlayOutlineLayer")->hidden);
        EXPECT_FALSE(stage.item("hideOverlayButton")->hidden);
        EXPECT_EQ(stage.actionOverlay(), overlay());
        keepShot(stage, "stage-hovered-overlay.png");

        // Dragged by 300 canvas pixels right and 200 up.
        drag(stage, widgetPoint(200, 100), widgetPoint(500, 300));
        const image::Point moved = overlay()->point();
        EXPECT_NEAR(moved.x, 400, 3);
        EXPECT_NEAR(moved.y, 250, 3);
        double savedX = 0, savedY = 0;
        ASSERT_EQ(std::sscanf(savedPoint().c_str(), "{%lf, %lf}", &savedX, &savedY), 2) << savedPoint();
        EXPECT_NEAR(savedX, moved.x, 1e-3);
        EXPECT_NEAR(savedY, moved.y, 1e-3);
        ASSERT_TRUE(undo());
        EXPECT_EQ(undo()->undoActionName(), "Move Overlay");
        EXPECT_TRUE(programShowsMagenta(500, 300, true)) << "the next program frame shows it at the new place";
        EXPECT_TRUE(programShowsCamera(150, 70)) << "and no longer at the old";

        undo()->undo();
        EXPECT_DOUBLE_EQ(overlay()->point().x, 100);
        EXPECT_DOUBLE_EQ(overlay()->point().y, 50);
        EXPECT_EQ(savedPoint(), "{100, 50}");
        EXPECT_TRUE(programShowsMagenta(150, 70, true));
        EXPECT_TRUE(programShowsCamera(550, 330));

        undo()->redo();
        EXPECT_DOUBLE_EQ(overlay()->point().x, moved.x);
        EXPECT_TRUE(programShowsMagenta(500, 300, true));
    });
}

TEST_F(StudioStageEditing, DuplicateHideResizeAndFadeAreEachOneUndoStep) {
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ASSERT_TRUE(programShowsMagenta(200, 100, true));
        OverlayController* program = OverlayController::programOverlayController();
        const size_t before = OverlayController::getAllOverlays(program->sortedOverlays()).size();

        // Alt-drag: the original stays, a copy moves; one "Duplicate Overlay".
        const size_t undos = undo()->undoCount();
        drag(stage, widgetPoint(200, 100), widgetPoint(700, 400), Qt::AltModifier);
        EXPECT_EQ(OverlayController::getAllOverlays(program->sortedOverlays()).size(), before + 1);
        EXPECT_DOUBLE_EQ(overlay()->point().x, 100);
        EXPECT_EQ(undo()->undoCount(), undos + 1);
        EXPECT_EQ(undo()->undoActionName(), "Duplicate Overlay");
        EXPECT_TRUE(programShowsMagenta(700, 400, true)) << "the copy shows where it was dropped";
        undo()->undo();
        EXPECT_EQ(OverlayController::getAllOverlays(program->sortedOverlays()).size(), before);
        EXPECT_TRUE(programShowsCamera(700, 400));

        // Dropped off the stage: back in place, hidden; "Hide Overlay" shows it again.
        drag(stage, widgetPoint(200, 100), QPoint(-40, -40));
        EXPECT_FALSE(overlay()->visible());
        EXPECT_DOUBLE_EQ(overlay()->point().x, 100);
        EXPECT_EQ(undo()->undoActionName(), "Hide Overlay");
        EXPECT_TRUE(programShowsCamera(200, 100));
        undo()->undo();
        EXPECT_TRUE(overlay()->visible());
        EXPECT_TRUE(programShowsMagenta(200, 100, true));

        // The bottom-right corner scales it; released at the start scale, nothing is recorded.
        const size_t beforeResize = undo()->undoCount();
        drag(stage, widgetPoint(296, 54), widgetPoint(296, 54));
        EXPECT_FLOAT_EQ(overlay()->scale(), 1);
        EXPECT_EQ(undo()->undoCount(), beforeResize);
        drag(stage, widgetPoint(296, 54), widgetPoint(496, 54));
        EXPECT_GT(overlay()->scale(), 1.2);
        EXPECT_EQ(undo()->undoActionName(), "Resize Overlay");
        undo()->undo();
        EXPECT_FLOAT_EQ(overlay()->scale(), 1);

        // Shift+wheel fades by delta ÷ 100 within 0.25–1; the gesture is one undo.
        const QPoint over = widgetPoint(200, 100);
        wheel(stage, over, -30, Qt::ScrollBegin, Qt::ShiftModifier);
        for (int i = 0; i < 80; ++i) wheel(stage, over, -1, Qt::ScrollUpdate, Qt::ShiftModifier);
        wheel(stage, over, 0, Qt::ScrollEnd, Qt::ShiftModifier);
        EXPECT_FLOAT_EQ(overlay()->alpha(), 0.25f);
        EXPECT_EQ(undo()->undoActionName(), "Change Overlay Opacity");
        const size_t afterFade = undo()->undoCount();
        undo()->undo();
        EXPECT_FLOAT_EQ(overlay()->alpha(), 1);
        EXPECT_EQ(undo()->undoCount(), afterFade - 1);
        wheel(stage, over, -10, Qt::ScrollBegin, Qt::ShiftModifier);
        wheel(stage, over, 0, Qt::ScrollEnd, Qt::ShiftModifier);
        EXPECT_NEAR(overlay()->alpha(), 0.9f, 1e-5);
    });
}

TEST_F(StudioStageEditing, AScalingGestureEndingWhereItStartedLeavesNoRecordForTheNext) {
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ASSERT_TRUE(programShowsMagenta(200, 100, true));
        ASSERT_TRUE(overlay(kGreenUUID));
        const size_t undos = undo()->undoCount();
        // Up and back down on the magenta one: nothing to undo.
        pixelWheel(stage, widgetPoint(200, 100), 25, Qt::ScrollBegin);
        EXPECT_FLOAT_EQ(overlay()->scale(), 1.25f);
        pixelWheel(stage, widgetPoint(200, 100), -25, Qt::ScrollUpdate);
        pixelWheel(stage, widgetPoint(200, 100), 0, Qt::ScrollEnd);
        EXPECT_FLOAT_EQ(overlay()->scale(), 1);
        EXPECT_EQ(undo()->undoCount(), undos);
        // A gesture on the green one is undone on the green one.
        pixelWheel(stage, widgetPoint(900, 450), 25, Qt::ScrollBegin);
        pixelWheel(stage, widgetPoint(900, 450), 0, Qt::ScrollEnd);
        EXPECT_FLOAT_EQ(overlay(kGreenUUID)->scale(), 1.25f);
        EXPECT_EQ(undo()->undoActionName(), "Resize Overlay");
        undo()->undo();
        EXPECT_FLOAT_EQ(overlay(kGreenUUID)->scale(), 1);
        EXPECT_FLOAT_EQ(overlay()->scale(), 1);
        EXPECT_NEAR(overlay()->point().x, 100, 0.5);

        // A precise device's gesture lasts until its end, however long it
        // pauses between steps: up, a pause, and back down leaves no record.
        const size_t beforeSlowGesture = undo()->undoCount();
        pixelWheel(stage, widgetPoint(200, 100), 25, Qt::ScrollBegin);
        QTest::qWait(2 * HVPlayerLayer::kGestureEndMilliseconds);
        pixelWheel(stage, widgetPoint(200, 100), -25, Qt::ScrollUpdate);
        pixelWheel(stage, widgetPoint(200, 100), 0, Qt::ScrollEnd);
        EXPECT_FLOAT_EQ(overlay()->scale(), 1);
        EXPECT_EQ(undo()->undoCount(), beforeSlowGesture);
        EXPECT_FLOAT_EQ(overlay(kGreenUUID)->scale(), 1);
    });
}

// Wheel steps scale around the pointer: the point under it stays there, so
// that once the overlays' layers are rebuilt the next step at the same
// pointer still finds the overlay (near its corner, far from the canvas's).
TEST_F(StudioStageEditing, WheelStepsScaleAroundThePointerAndKeepFindingTheOverlay) {
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ASSERT_TRUE(overlay(kGreenUUID));
        const QPoint at = widgetPoint(810, 410);  // 10, 10 from the green one's origin at (800, 400)
        const auto greenUnderPointer = [&] {
            return pumpUntil([&] {
                const QColor c = preview->grab().toImage().pixelColor(at);
                return c.green() > 150 && c.red() < 100 && c.blue() < 100;
            });
        };
        ASSERT_TRUE(greenUnderPointer());
        pixelWheel(stage, at, 25, Qt::ScrollBegin);
        EXPECT_FLOAT_EQ(overlay(kGreenUUID)->scale(), 1.25f);
        EXPECT_NEAR(overlay(kGreenUUID)->point().x, 800 - 10 * 0.25, 1.5);
        EXPECT_NEAR(overlay(kGreenUUID)->point().y, 400 - 10 * 0.25, 1.5);
        EXPECT_TRUE(greenUnderPointer()) << "the rebuilt picture still has the overlay under the pointer";
        pixelWheel(stage, at, 25, Qt::ScrollUpdate);
        pixelWheel(stage, at, 0, Qt::ScrollEnd);
        EXPECT_FLOAT_EQ(overlay(kGreenUUID)->scale(), 1.5f) << "the second step found the overlay";
        EXPECT_EQ(undo()->undoActionName(), "Resize Overlay");
    });
}

TEST_F(StudioStageEditing, ArrowKeysTurnThePagesOfAPDFOverlayUndoably) {
    // Three pages: red, green, blue.
    const fs::path pdf = home / "pages.pdf";
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        const QColor colours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
        for (int page = 0; page < 3; ++page) {
            if (page) writer.newPage();
            painter.fillRect(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), colours[page]);
        }
    }
    withStudio([&](MainWindow& window, HVPlayerLayer& stage) {
        // Dropped on the picture's middle, as a file from the desktop comes.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(pdf.string()))});
        const QPoint at = widgetPoint(640, 400);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.previewView(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.previewView(), &drop);
        auto shows = [&](QColor colour) {
            return pumpUntil([&] { return near(preview->grab().toImage().pixelColor(at), colour); });
        };
        ASSERT_TRUE(shows(QColor(255, 0, 0))) << "the first page shows";

        const auto page = [&] {
            return stage.actionOverlay() && stage.actionOverlay()->isPDF() ? stage.actionOverlay()->pageNumber() : -1;
        };
        ASSERT_NO_FATAL_FAILURE(pressOnStage(stage, {"Right"}, [&] { return page() == 1; }));
        ASSERT_TRUE(stage.actionOverlay() && stage.actionOverlay()->isPDF()) << "the visible PDF is picked";
        EXPECT_EQ(undo()->undoActionName(), "Change PDF Page");
        EXPECT_TRUE(shows(QColor(0, 255, 0))) << "the program shows the second page";
        ASSERT_NO_FATAL_FAILURE(pressOnStage(stage, {"Right"}, [&] { return page() == 2; }));
        EXPECT_TRUE(shows(QColor(0, 0, 255)));
        // At the last page the page stays, and the step still counts.
        const size_t undos = undo()->undoCount();
        ASSERT_NO_FATAL_FAILURE(pressOnStage(stage, {"Right"}, [&] { return undo()->undoCount() == undos + 1; }));
        EXPECT_EQ(page(), 2);
        undo()->undo();
        undo()->undo();
        EXPECT_EQ(page(), 1);
        EXPECT_TRUE(shows(QColor(0, 255, 0))) << "undone, the second page shows again";
        ASSERT_NO_FATAL_FAILURE(pressOnStage(stage, {"Left"}, [&] { return page() == 0; }));
        EXPECT_TRUE(shows(QColor(255, 0, 0)));
    });
}

TEST_F(StudioStageEditing, ThePictureInPictureMovesAndSizesAndItsBadgesActOnlyWhenReleasedInPlace) {
    // A yellow window of another program is shared, so the screen is the main
    // picture and the camera's cyan goes into the inset.
    const std::unique_ptr<ChildProcess> other =
        openWindows({"40,40,300,200,ffff00,Yellow Window", "400,300,300,200,ff0000,Red Window"});
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ViewController* vc = ViewController::sharedController();
        ASSERT_FALSE(shareFromScreenMenu(stage, "Yellow Window").empty());
        // The inset is asked for once the change to the screen is over: a
        // request during a change is refused.
        ASSERT_TRUE(pumpUntil([&] { return vc->currentSource() == 1 && !vc->changeUnderWay(); }))
            << "the program switches to the screen";
        if (!vc->pipSettingForCurrentSource()) stage.pip();
        ASSERT_TRUE(pumpUntil([&] { return vc->showingPIP(); })) << "the inset shows";
        std::shared_ptr<HVPIPSettings> pip = vc->pipSettings();
        ASSERT_TRUE(pip);
        pip->setAspect(16.0f / 9);
        pip->setPercentage(0.25f);
        pip->setLocation({0.5, 0.5});
        // Stage points (y up) into the widget's (y down).
        auto widget = [&](double x, double y) { return QPoint(int(x), int(stage.height() - y)); };
        auto inset = [&] { return stage::layerRectFromScalePoint(stage.space(), pip->location(), pip->size()); };
        auto stored = [&](const char* key) { return vc->services().settingForCurrentScene(key); };
        // Whether the program shows the camera at the middle of that stage rectangle.
        auto cameraAt = [&](image::Rect r) {
            return isCamera(preview->grab().toImage().pixelColor(widget(r.midX(), r.midY())));
        };
        image::Rect r = inset();
        ASSERT_GT(r.width, 60);
        ASSERT_TRUE(pumpUntil([&] { return cameraAt(r); })) << "the camera shows in the inset";

        // Moved by its middle: the new place is stored for the scene, and the program shows it there.
        const image::Rect old = r;
        drag(stage, widget(r.midX(), r.midY()), widget(r.midX() - 80, r.midY() + 40));
        EXPECT_LT(pip->location().x, 0.5);
        EXPECT_LT(pip->location().y, 0.5) << "up the picture";
        EXPECT_NEAR(stored("pip_x").get<double>(), pip->location().x, 1e-6);
        EXPECT_NEAR(stored("pip_y").get<double>(), pip->location().y, 1e-6);
        const image::Rect moved = inset();
        EXPECT_TRUE(pumpUntil([&] { return cameraAt(moved); })) << "the program shows the inset at its new place";
        const image::Rect uncovered{old.maxX() - 20, old.y, 20, 20};  // a corner the move left
        EXPECT_TRUE(pumpUntil([&] { return !cameraAt(uncovered); })) << "and no longer at the old";

        // The bottom-left badge (mute) acts only when released where it was pressed.
        r = inset();
        const bool muted = vc->muteMic();
        drag(stage, widget(r.x + 12, r.y + 12), widget(r.x + 12, r.y + 12));
        EXPECT_NE(vc->muteMic(), muted) << "pressed and released in place";
        const image::Point before = pip->location();
        drag(stage, widget(r.x + 12, r.y + 12), widget(r.x + 72, r.y + 12));
        EXPECT_NE(vc->muteMic(), muted) << "dragged away: the badge does nothing";
        EXPECT_GT(pip->location().x, before.x) << "and the inset moved";

        // The bottom-right handle sizes it, keeping its top-left corner.
        r = inset();
        const float size = pip->percentage();
        drag(stage, widget(r.maxX() - 5, r.y + 5), widget(r.maxX() - 5, r.y - 35));
        EXPECT_GT(pip->percentage(), size);
        EXPECT_NEAR(inset().maxY(), r.maxY(), 1.0);
        EXPECT_NEAR(stored("pip_size").get<double>(), pip->percentage(), 1e-6);
        const image::Rect grown = inset();
        const image::Rect newStrip{grown.x + 4, grown.y + 2, 20, 20};  // below the old bottom edge
        ASSERT_LT(newStrip.maxY(), r.y);
        EXPECT_TRUE(pumpUntil([&] { return cameraAt(newStrip); })) << "the program shows the larger inset";
        keepShot(stage, "stage-picture-in-picture.png");
    });
}

TEST_F(StudioStageEditing, TheScreenMenuListsTwoWindowsAndPickingOneSharesIt) {
    // Two windows of another program, yellow and red.
    const std::unique_ptr<ChildProcess> other =
        openWindows({"40,40,300,200,ffff00,Yellow Window", "400,300,300,200,ff0000,Red Window"});
    unsigned yellow = 0;
    ASSERT_EQ(std::sscanf(other->output().c_str(), "window %u", &yellow), 1) << other->output();
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ViewController* vc = ViewController::sharedController();
        stage.populateScreenMenu();
        QMenu* menu = stage.screenMenu();
        ASSERT_TRUE(menu);
        // The program owning the two windows, by the name the X server gives it.
        QStringList top;
        QMenu* owned = nullptr;
        std::string owner;
        for (QAction* a : menu->actions()) {
            top << a->text();
            if (QMenu* windows = windowsMenu(a, "Yellow Window")) {
                owned = windows;
                owner = a->text().toStdString();
            }
        }
        ASSERT_GE(top.size(), 4) << top.join("|").toStdString();
        EXPECT_EQ(top[0], "Entire Screen");
        EXPECT_EQ(top[2], "Current Application");
        ASSERT_TRUE(owned) << top.join("|").toStdString();
        QStringList titles;
        for (QAction* a : owned->actions()) titles << a->text();
        EXPECT_EQ(titles, (QStringList{"Red Window", "Yellow Window"}));
        keepShot(stage, "stage-screen-menu-built.png");

        owned->actions()[1]->trigger();
        auto setting = [&](const char* key) { return vc->services().settingForCurrentScene(key); };
        EXPECT_EQ(setting("SHARE_APP"), Value(owner));
        EXPECT_EQ(setting("SHARE_WINDOW"), Value("Yellow Window"));
        EXPECT_EQ(setting("SHARE_WINDOW_ID"), Value(topLevelOf(yellow)));
        EXPECT_EQ(stage.item("popupTextLayer")->text, "Yellow Window");
        ASSERT_TRUE(pumpUntil([&] { return vc->currentSource() == 1; })) << "the program switches to the screen";
        ASSERT_TRUE(vc->sgc());
        EXPECT_TRUE(vc->sgc()->singleApp()) << "one application's windows are shared";
        // The program shows the picked window's yellow, and not its neighbour's red.
        auto count = [&](const std::function<bool(QColor)>& match) {
            return countPixels(preview->grab().toImage(), preview->rect(), match);
        };
        const auto yellowish = [](QColor c) { return c.red() > 150 && c.green() > 150 && c.blue() < 100; };
        // Pure red: not the blend at an edge between the magenta picture and the yellow.
        const auto reddish = [](QColor c) { return c.red() > 180 && c.green() < 70 && c.blue() < 70; };
        // From the first shot on, nothing of the neighbouring window.
        int mostRed = 0;
        EXPECT_TRUE(pumpUntil([&] {
            const int red = count(reddish);
            mostRed = std::max(mostRed, red);
            return count(yellowish) > 400 && red < 40;
        })) << count(yellowish)
            << " yellow pixels, " << count(reddish) << " red ones";
        EXPECT_LT(mostRed, 40) << "a shot after the pick showed the window next to the picked one";
        keepShot(stage, "stage-shared-window.png");
        ASSERT_TRUE(pumpUntil([&] { return vc->appHasBeenOpen(); }));
        stage.showControls();
        EXPECT_FALSE(stage.item("popupTextLayer")->hidden);
        keepShot(stage, "stage-screen-bar.png");
    });
}

// A zoomed-in screen: picking another window to share goes back to the whole
// window, unzoomed and unpanned, and the scene keeps that.
TEST_F(StudioStageEditing, PickingAnotherWindowToShareResetsTheScreensZoom) {
    const std::unique_ptr<ChildProcess> other =
        openWindows({"40,40,300,200,ffff00,Yellow Window", "400,300,300,200,ff0000,Red Window"});
    {
        UserDefaults file(home / ".config/HalvoVida/defaults.json");
        file.setString("last_source", "screen");
        file.setObject(std::string("SCENE_") + kSceneUUID,
                       Value{{"source", 1}, {"SCREEN_ZOOM", 2.0}, {"SCREEN_PAN", "{40, 30}"}});
    }
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ViewController* vc = ViewController::sharedController();
        ASSERT_TRUE(pumpUntil([&] { return vc->currentSource() == 1; })) << "the screen on air";
        auto setting = [&](const char* key) { return vc->services().settingForCurrentScene(key); };
        ASSERT_EQ(setting("SCREEN_ZOOM"), Value(2.0));
        ASSERT_FALSE(shareFromScreenMenu(stage, "Red Window").empty()) << "the screen menu lists the window";
        EXPECT_TRUE(pumpUntil([&] { return setting("SCREEN_ZOOM") == Value(1.0); }))
            << "still zoomed: " << setting("SCREEN_ZOOM").dump();
        EXPECT_EQ(setting("SCREEN_PAN"), Value("{0, 0}"));
    });
}

TEST_F(StudioStageEditing, InALockedSceneOnlyPinnedOverlaysMove) {
    withStudio([&](MainWindow& window, HVPlayerLayer& stage) {
        // A scene overlay, dropped on the picture: yellow at (900, 150).
        const fs::path file = home / "yellow.png";
        ASSERT_TRUE(writeOneColourPicture(file, QColor(255, 255, 0), 120, 80));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPoint at = widgetPoint(900, 150);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.previewView(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.previewView(), &drop);
        ASSERT_TRUE(pumpUntil([&] {
            const QColor c = preview->grab().toImage().pixelColor(at);
            return c.red() > 150 && c.green() > 150 && c.blue() < 100;
        }));
        std::shared_ptr<HVOverlay> dropped;
        for (const HVOutlineItemRef& item :
             OverlayController::getAllOverlays(OverlayController::programOverlayController()->sortedOverlays()))
            if (item->title() == "yellow.png") dropped = std::dynamic_pointer_cast<HVOverlay>(item);
        ASSERT_TRUE(dropped);

        ViewController* vc = ViewController::sharedController();
        vc->lockUnlockScene(kSceneUUID);
        ASSERT_TRUE(vc->sceneLocked());
        // The scene's own overlay refuses and says why.
        const image::Point before = dropped->point();
        drag(stage, at, at + QPoint(-100, 0));
        EXPECT_EQ(dropped->point().x, before.x);
        EXPECT_EQ(stage.lockNoteText(), "Scene Locked");
        // The pinned one moves.
        drag(stage, widgetPoint(200, 100), widgetPoint(300, 100));
        EXPECT_NEAR(overlay()->point().x, 200, 3);
        EXPECT_EQ(undo()->undoActionName(), "Move Overlay");
    });
}

TEST_F(StudioStageEditing, ACountdownShowsItsPanelWhosePlayAndResetButtonsWork) {
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ViewController* vc = ViewController::sharedController();
        // A countdown counting up, on a blue box centred at (640, 400).
        TextAttributes font;
        font.fontName = "DejaVu Sans";
        font.fontSize = 60;
        font.color = {1, 1, 1, 1};
        auto info = std::make_shared<OverlayInfo>();
        info->text = AttributedText::fromUtf8("00:00", font);
        info->bkgnd = image::Color{0, 0, 1, 1};
        info->type = "up";
        info->endTime = 600;
        info->coords = image::Point{640, 400};
        ASSERT_TRUE(programShowsCamera(640, 400));
        const HVOverlayRef countdown = vc->addOverlayWithInfo(info);
        ASSERT_TRUE(countdown && countdown->isCountdown());
        const bool wasPlaying = countdown->movieIsPlaying();
        const QPoint boxEdge = widgetPoint(countdown->rect().x + 4, countdown->rect().midY());
        EXPECT_TRUE(pumpUntil([&] { return near(preview->grab().toImage().pixelColor(boxEdge), QColor(0, 0, 255)); }))
            << "the countdown's box shows";

        // Hovered, it shows the countdown panel centred below it.
        const QPoint over = widgetPoint(640, 400);
        ASSERT_TRUE(pumpUntil([&] {
            QTest::mouseMove(&stage, over);
            QMouseEvent hover(QEvent::MouseMove, over, stage.mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(&stage, &hover);
            return stage.actionOverlay() == countdown;
        }));
        EXPECT_EQ(stage.shownPanel(), "countdownControlsLayer");
        const image::Rect r = stage.convertOverlayRectToWindow(countdown->rect());
        const image::Rect panel = stage.stageFrame("countdownControlsLayer");
        EXPECT_DOUBLE_EQ(panel.midX(), r.midX());
        EXPECT_DOUBLE_EQ(panel.y, r.y - 38 + 3) << "below the overlay, overlapping it by 3";
        keepShot(stage, "stage-countdown-panel.png");

        // Play/pause flips it and its image.
        auto centreOf = [&](const char* name) {
            const image::Rect f = stage.stageFrame(name);
            return QPoint(int(f.midX()), int(stage.height() - f.midY()));
        };
        QTest::mouseClick(&stage, Qt::LeftButton, {}, centreOf("countdownPlayButton"));
        EXPECT_NE(countdown->movieIsPlaying(), wasPlaying);
        const std::string shows = countdown->movieIsPlaying() ? "pause" : "play";
        EXPECT_TRUE(pumpUntil([&] { return stage.item("countdownPlayButton")->image == shows; }))
            << stage.item("countdownPlayButton")->image;

        // Reset starts it from now.
        countdown->setStartTime(countdown->startTime() - 120);
        QTest::mouseClick(&stage, Qt::LeftButton, {}, centreOf("countdownResetButton"));
        EXPECT_NEAR(countdown->startTime(), HVOverlay::timeIntervalSinceReferenceDate(), 1.5);
        EXPECT_EQ(countdown->startTime(), countdown->pausedTime());

        // Leaving it for the plain picture hides the panel with the buttons.
        stage.hideOverlayCloseButton();
        EXPECT_EQ(stage.shownPanel(), "");
    });
}

TEST_F(StudioStageEditing, TheCameraStripHasATileForEachCameraAndAPlusButtonAddsOneToThePicture) {
    // A second camera, filming red.
    avio::CaptureTestDeviceConfiguration config;
    config.identity.uniqueID = "test:second-camera";
    config.identity.localizedName = "Second Camera";
    config.modes = {{media::fourCC("yuvs"), 640, 360, 30}};
    config.solidColour = std::array<uint8_t, 3>{255, 0, 0};
    const std::shared_ptr<avio::CaptureTestDevice> second = avio::CaptureTestDevice::create(config);
    avio::CaptureDeviceDiscovery::shared().registerTestDevice(second);
    struct Unregister {
        std::shared_ptr<avio::CaptureTestDevice> device;
        ~Unregister() { avio::CaptureDeviceDiscovery::shared().unregisterTestDevice(device); }
    } unregister{second};

    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ViewController* vc = ViewController::sharedController();
        HVVideoInputController* inputs = vc->services().inputController();
        ASSERT_TRUE(inputs);
        ASSERT_TRUE(pumpUntil([&] { return inputs->sortedVideoInputs().size() >= 2; }));
        ASSERT_TRUE(programShowsCamera(640, 360)) << "one camera on air";
        ASSERT_TRUE(pumpUntil([&] { return vc->appHasBeenOpen(); }));
        stage.makeCamControls(true);
        ASSERT_EQ(stage.previews().size(), 2u);
        HVPreviewLayer* onAir = nullptr;
        HVPreviewLayer* other = nullptr;
        for (HVPreviewLayer* tile : stage.previews()) (tile->selected() ? onAir : other) = tile;
        ASSERT_TRUE(onAir && other) << "one tile selected: the camera in the picture";
        EXPECT_EQ(onAir->label(), "One Colour");
        EXPECT_EQ(other->label(), "Second Camera");
        EXPECT_TRUE(onAir->plusButtonHidden()) << "the only camera in the picture cannot be taken away";
        EXPECT_FALSE(other->plusButtonHidden());
        EXPECT_EQ(other->plusButtonImage(), "plusbutton");

        // The bar of two tiles shows them at 49 and 139 points into it.
        stage.showControls();
        ASSERT_FALSE(stage.item("controls")->hidden);
        const image::Rect bar = stage.stageFrame("controls");
        EXPECT_EQ(bar.width, 232);
        EXPECT_TRUE(other->isVisible());
        EXPECT_EQ(stage.previews()[1]->x() - stage.previews()[0]->x(), 90);
        EXPECT_TRUE(stage.previewsUpdating());

        // The plus button adds the second camera: both tiles selected with minus
        // buttons, and the program shows both pictures.
        QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(74, 6));
        EXPECT_TRUE(other->selected());
        EXPECT_TRUE(onAir->selected());
        EXPECT_EQ(other->plusButtonImage(), "minusbutton");
        EXPECT_FALSE(onAir->plusButtonHidden()) << "with two in the picture either can go";
        auto count = [&](const std::function<bool(QColor)>& match) {
            return countPixels(preview->grab().toImage(), preview->rect(), match);
        };
        const auto red = [](QColor c) { return c.red() > 180 && c.green() < 70 && c.blue() < 70; };
        EXPECT_TRUE(pumpUntil([&] { return count(red) > 2000 && count(isCamera) > 2000; }))
            << count(red) << " red, " << count(isCamera) << " cyan";
        stage.showControls();
        keepShot(stage, "stage-camera-strip.png");
    });
}

TEST_F(StudioStageEditing, AMovieFileOpenedInTheStudioPlaysOnTheStage) {
    // Four seconds of red.
    const fs::path clip = home / "red.mp4";
    ProcessOptions quiet;
    quiet.timeoutSeconds = 60;
    ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "color=c=red:size=320x180:rate=10:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          clip.string()},
                         quiet)
                  .exitStatus,
              0);
    RunningStudio::withStudio([&](MainWindow& window, ViewController& vc, StudioApp& studio) {
        HVPlayerLayer* stage = window.findChild<HVPlayerLayer*>("playerLayer");
        ASSERT_TRUE(stage);
        preview = window.previewView();
        EXPECT_EQ(vc.playerLayer(), static_cast<ScenesPlayerLayer*>(stage)) << "the scene model reaches the stage";
        ASSERT_TRUE(programShowsCamera(640, 360)) << "the camera first";

        studio.open(clip.string());
        ASSERT_TRUE(pumpUntil([&] { return vc.currentSource() == 2; })) << "the movie becomes the source";
        ASSERT_TRUE(stage->player() && stage->player()->currentItem()) << "on the stage's player";
        const QPoint middle = widgetPoint(640, 360);
        EXPECT_TRUE(pumpUntil([&] { return near(preview->grab().toImage().pixelColor(middle), QColor(255, 0, 0)); }))
            << "the program shows the movie's red, not the camera; "
            << qPrintable(preview->grab().toImage().pixelColor(middle).name());
        EXPECT_TRUE(programShowsMagenta(200, 100, true)) << "under the overlays";
        keepShot(*stage, "stage-movie-source.png");
    });
}

TEST_F(StudioStageEditing, TheMovieTransportDrivesTheStagesPlayer) {
    const fs::path clip = home / "clip.mp4";
    PlayerMovieSpec spec;
    spec.seconds = 6;
    spec.width = 320;
    spec.height = 180;
    spec.fps = 10;
    spec.pattern = "color=c=red";  // unlike the cyan camera
    ASSERT_EQ(makePlayerMovie(clip, spec), "");
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        ViewController* vc = ViewController::sharedController();
        ASSERT_TRUE(vc);
        vc->playMovieFile(clip.string(), false, true);
        ASSERT_TRUE(pumpUntil([&] { return vc->currentSource() == 2; })) << "the movie becomes the source";
        // The transport is used once the movie is seen: its first frame starts
        // it playing (the studio plays a new movie by itself).
        const QPoint centre = widgetPoint(640, 360);
        ASSERT_TRUE(pumpUntil([&] { return near(preview->grab().toImage().pixelColor(centre), QColor(255, 0, 0)); }))
            << "the program shows the movie; " << qPrintable(preview->grab().toImage().pixelColor(centre).name());
        std::shared_ptr<HVPlayer> player = stage.player();
        ASSERT_TRUE(player);
        // The time texts advance as it plays.
        ASSERT_TRUE(pumpUntil([&] { return stage.item("timeTextLayer")->text >= "00:01"; }))
            << stage.item("timeTextLayer")->text;
        EXPECT_EQ(stage.item("timeTextLayer2")->text.substr(0, 4), "-00:");
        ASSERT_TRUE(pumpUntil([&] { return vc->appHasBeenOpen(); }));
        stage.showControls();
        ASSERT_FALSE(stage.item("controls")->hidden);
        EXPECT_FALSE(stage.item("playButton")->hidden);
        keepShot(stage, "stage-movie-bar.png");

        // Space pauses and plays again.
        ASSERT_NO_FATAL_FAILURE(pressOnStage(stage, {"space"}, [&] { return player->myRateValue() == 0; }));
        EXPECT_EQ(stage.item("playButton")->image, "play");
        ASSERT_NO_FATAL_FAILURE(pressOnStage(stage, {"space"}, [&] { return player->myRateValue() != 0; }));
        EXPECT_EQ(stage.item("playButton")->image, "pause");

        // A press on the scrub bar pauses and seeks; the release plays on. (The
        // pointer's click that gave the stage the keys left the bar to hide.)
        stage.showControls();
        ASSERT_FALSE(stage.item("controls")->hidden);
        const image::Rect bar = stage.stageFrame("scrubBarLayer");
        const QPoint middle(int(bar.x + bar.width / 2), int(stage.height() - (bar.y + bar.height / 2)));
        QTest::mousePress(&stage, Qt::LeftButton, {}, middle);
        EXPECT_EQ(player->myRateValue(), 0) << "paused while scrubbing";
        EXPECT_TRUE(pumpUntil([&] { return std::abs(player->currentSeconds() - 3) < 0.5; }))
            << player->currentSeconds();
        QTest::mouseRelease(&stage, Qt::LeftButton, {}, middle);
        EXPECT_NE(player->myRateValue(), 0) << "playing again after the scrub";

        // Paused, the right arrow steps one frame forward.
        ASSERT_NO_FATAL_FAILURE(pressOnStage(stage, {"space"}, [&] { return player->myRateValue() == 0; }));
        QCoreApplication::processEvents();
        const double before = player->currentItemTime();
        ASSERT_NO_FATAL_FAILURE(
            pressOnStage(stage, {"Right"}, [&] { return player->currentItemTime() > before + 0.05; }));
        EXPECT_EQ(player->myRateValue(), 0) << "stepping leaves it paused";

        // The end-of-movie picks write the scene's settings, one on at a time.
        auto setting = [&](const char* key) { return vc->services().settingForCurrentScene(key) == Value(true); };
        stage.loopOptionsLoopPicked();
        EXPECT_TRUE(setting("LOOP_VIDEO"));
        EXPECT_EQ(stage.item("loopButton")->image, "loop");
        stage.loopOptionsNextScenePicked();
        EXPECT_FALSE(setting("LOOP_VIDEO"));
        EXPECT_TRUE(setting("AUTO_NEXT_SCENE"));
        stage.loopOptionsStopPicked();
        EXPECT_FALSE(setting("AUTO_NEXT_SCENE"));
        EXPECT_TRUE(setting("AUTO_STOP"));
        stage.loopOptionsNothingPicked();
        EXPECT_FALSE(setting("AUTO_STOP"));
        EXPECT_EQ(stage.item("loopButton")->image, "justend");
    });
}

TEST_F(StudioStageEditing, AJoinNoteFromAnotherThreadShowsItsTextAsItIs) {
    withStudio([&](MainWindow&, HVPlayerLayer& stage) {
        std::thread network([&] { stage.showJoinMessage("<b>x</b> Joined", {0.2, 0.4, 0.9, 0.8}); });
        network.join();
        EXPECT_EQ(stage.joinNoteText(), "") << "shown on the main thread, not the caller's";
        ASSERT_TRUE(pumpUntil([&] { return !stage.joinNoteText().empty(); }));
        EXPECT_EQ(stage.joinNoteText(), "<b>x</b> Joined");
        // A paid reaction is not replaced by a join.
        stage.showJoinMessage("Ann sent a Super Heart! (5 Coins)", {0.9, 0.2, 0.2, 0.8});
        ASSERT_TRUE(pumpUntil([&] { return stage.joinNoteText().find("Super Heart") != std::string::npos; }));
        stage.showJoinMessage("Bob Joined", {0.2, 0.4, 0.9, 0.8});
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(stage.joinNoteText(), "Ann sent a Super Heart! (5 Coins)");
    });
}

}  // namespace
}  // namespace hv::test
