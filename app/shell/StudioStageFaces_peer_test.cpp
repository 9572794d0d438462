// What the stage draws over the program and what its faces do, in the
// running studio on a desktop's screen (1366 × 768 and 1920 × 1080, a display
// of its own under the peers' window manager), driven by the display's own
// pointer (xdotool): the picture-in-picture's close, microphone and swap
// badges and its "MIC MUTED" caption, seen in screenshots where a press acts,
// and each press doing what its badge shows; the inset's right-click menu;
// the PDF panel's page steps and page menu; the overlay menu of a PDF, a
// wrapping text and a movie; a double click on a text.
#include "tests/support/RunningStudio.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <cstdlib>
#include <memory>

#include "app/controller/OverlayInfo.h"
#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "platform/foundation/UndoManager.h"
#include "scenes/model/AttributedText.h"
#include "scenes/model/HVOverlay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SizedDisplay.h"
#include "ui/stage/HVPlayerLayer.h"
#include "ui/stage/HVPreviewLayer.h"
#include "ui/stage/StageGeometry.h"
#include "ui/windows/HVTextBoxWindowController.h"
#include "ui/windows/HalvoVidaTextView.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

bool cyan(QColor c) { return c.red() < 100 && c.green() > 150 && c.blue() > 150; }
// White drawn over the camera's cyan, even half transparent (cyan has no red).
bool whitish(QColor c) { return c.red() > 90 && c.green() > 150 && c.blue() > 150; }

class StudioStageFaces : public RunningStudio, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        display = std::make_unique<SizedDisplay>(GetParam().width(), GetParam().height());
        ASSERT_FALSE(display->name().empty()) << display->error();
        // The studio and xdotool both use this display.
        setenv("DISPLAY", display->name().c_str(), 1);
    }
    void TearDown() override { display.reset(); }

    // The studio on the usual start plus `extra`; `checks` gets the stage.
    void withStage(const Value& extra, const std::function<void(ViewController&, HVPlayerLayer&)>& checks) {
        Value settings = {{"EULA_AGREED", true},
                          {"SCENES", Value::array({{{"UUID", kSceneUUID},
                                                    {"title", "Default Scene"},
                                                    {"Children", Value::array()}}})},
                          {"CURRENT_SCENE", kSceneUUID},
                          {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
                          {"SHOW_LEVELS", false},
                          {"SHOW_EFFECTS", false},
                          {"SHOW_Overlay", false},
                          {"SHOW_Scene", false},
                          {"SHOW_COMMENTS", false}};
        settings.update(extra);
        writeSettings(settings);
        withStudio([&](MainWindow& window, ViewController& vc) {
            auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
            preview = window.previewView();
            ASSERT_TRUE(stage && preview);
            // The main window in front, where the pointer reaches the stage.
            ASSERT_TRUE(xdotoolWhileRunning({"windowactivate", "--sync", QString::number(window.winId())}));
            ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow() && stage->space().valid(); }));
            checks(vc, *stage);
        });
    }

    // ---- Places ----
    // A stage point (y up) on the screen.
    static QPoint global(HVPlayerLayer& stage, double x, double y) {
        return stage.mapToGlobal(QPoint(int(x), int(stage.height() - y)));
    }
    // A stage rectangle on the screen.
    static QRect global(HVPlayerLayer& stage, image::Rect r) {
        return QRect(global(stage, r.x, r.maxY()), QSize(int(r.width), int(r.height)));
    }
    // The inset's rectangle on the stage (its outline less the outline's own point).
    static image::Rect inset(ViewController& vc, HVPlayerLayer& stage) {
        const auto pip = vc.pipSettings();
        return stage::layerRectFromScalePoint(stage.space(), pip->location(), pip->size());
    }
    // A canvas point (1280 × 720, origin lower left) on the screen.
    QPoint canvas(HVPlayerLayer& stage, double x, double y) const {
        const double s = stage.height() / 720.0;
        const double x0 = (stage.width() - 1280 * s) / 2;
        return stage.mapToGlobal(QPoint(int(x0 + x * s), int(stage.height() - y * s)));
    }

    // A corner of the display that the studio's windows leave free.
    QPoint awayFromTheStudio() const { return QPoint(GetParam().width() - 3, GetParam().height() - 3); }

    // ---- The display ----
    static QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
    static int count(const QImage& shot, QRect area, bool (*match)(QColor)) {
        return countPixels(shot, area, [match](QColor c) { return match(c); });
    }
    // Whether the display shows what `match` takes at that point, once it does.
    static bool showsAt(QPoint at, bool (*match)(QColor), bool want = true) {
        return pumpUntil([&] { return match(screen().pixelColor(at)) == want; });
    }
    void keep(const QImage& shot, const std::string& name) const {
        const fs::path file = home / (name + "-" + std::to_string(GetParam().width()) + ".png");
        shot.save(QString::fromStdString(file.string()));
        keepArtifact(file);
    }

    // ---- The pointer ----
    static void pointerTo(QPoint at) {
        ASSERT_TRUE(xdotoolWhileRunning({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
    }
    static void click(QPoint at, int button = 1, int times = 1) {
        pointerTo(at);
        ASSERT_TRUE(xdotoolWhileRunning(
            {"click", "--repeat", QString::number(times), "--delay", "60", QString::number(button)}));
    }
    // The studio's pop-up menu named `name` once it shows.
    static QMenu* shownMenu(const char* name) {
        QMenu* menu = nullptr;
        pumpUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible() && menu->objectName() == name;
        });
        return menu && menu->isVisible() && menu->objectName() == name ? menu : nullptr;
    }
    static QStringList titles(QMenu* menu) {
        QStringList all;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) all << a->text();
        return all;
    }
    static QAction* itemOf(QMenu* menu, const QString& title) {
        for (QAction* a : menu->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    // Picks `path` (an item, or a submenu and its items) of a shown menu with the pointer.
    static void pick(QMenu* menu, const QStringList& path) {
        for (const QString& title : path) {
            ASSERT_TRUE(menu) << "no menu for " << title.toStdString();
            QAction* item = itemOf(menu, title);
            ASSERT_TRUE(item) << "no " << title.toStdString() << " in " << titles(menu).join("|").toStdString();
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
            if (QMenu* sub = item->menu()) {
                // Once the menu is on the screen under that point (before, the pointer met the stage).
                ASSERT_TRUE(pumpUntil([&] {
                    return menu->windowHandle() && menu->windowHandle()->isExposed() &&
                           QApplication::widgetAt(at) == menu;
                })) << "the menu never showed on the screen";
                pointerTo(at);
                ASSERT_TRUE(pumpUntil([&] { return sub->isVisible(); })) << title.toStdString() << " opens no menu";
                menu = sub;
            } else {
                // A click sent while the menu was still being mapped went to the stage under it.
                ASSERT_NO_FATAL_FAILURE(clickOnTheScreen(menu, item));
            }
        }
    }
    // The right-click menu of the stage at `at`.
    static QMenu* rightClickMenu(QPoint at, const char* name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(at, 3);
            if (QMenu* menu = shownMenu(name)) return menu;
        }
        return nullptr;
    }

    std::unique_ptr<SizedDisplay> display;
    HalvoOpenGLView* preview = nullptr;
};

// A yellow window of another program is shared, so the screen is the main
// picture and the camera's cyan fills the inset in the top-left part of the
// picture. The inset's outline, once the pointer rests on it, draws the close
// X, the microphone and the swap badge where a press acts, and "MIC MUTED"
// while the microphone is off; each press does what its badge shows.
TEST_P(StudioStageFaces, ThePictureInPictureBadgesAreDrawnWhereTheyActAndEachActs) {
    useOneColourCamera(QColor(0, 255, 255));
    ChildProcess other({helperProgram("StageWindows_testhelper").string(), "40,40,300,200,ffff00,Yellow Window",
                        "400,300,300,200,ff0000,Red Window"});
    ASSERT_TRUE(other.readUntil([](const std::string& out) { return out.find("ready\n") != std::string::npos; },
                                kGenerousSeconds))
        << other.output();
    withStage({{"last_source", "camera"}}, [&](ViewController& vc, HVPlayerLayer& stage) {
        stage.populateScreenMenu();
        QAction* yellow = nullptr;
        for (QAction* item : stage.screenMenu()->actions())
            if (item->menu())
                for (QAction* window : item->menu()->actions())
                    if (window->text() == "Yellow Window") yellow = window;
        ASSERT_TRUE(yellow) << "the screen menu lists no Yellow Window";
        yellow->trigger();
        ASSERT_TRUE(pumpUntil([&] { return vc.currentSource() == 1 && !vc.changeUnderWay(); }));
        if (!vc.pipSettingForCurrentSource()) stage.pip();
        ASSERT_TRUE(pumpUntil([&] { return vc.showingPIP(); })) << "the inset shows";
        const auto pip = vc.pipSettings();
        pip->setAspect(16.0f / 9);
        pip->setPercentage(0.3f);
        pip->setLocation({0.08, 0.08});
        ASSERT_FALSE(vc.muteMic());
        const image::Rect r = inset(vc, stage);
        const stage::PIPRects badges = stage::pipRects(r, 1);
        const QPoint middleOfInset = global(stage, r.midX(), r.midY());
        const QPoint middleOfPicture = canvas(stage, 640, 360);
        ASSERT_TRUE(showsAt(middleOfInset, cyan)) << "the camera fills the inset";
        ASSERT_TRUE(showsAt(middleOfPicture, cyan, false)) << "the shared window is the main picture";

        // Without the outline (the pointer away, the flash over) no badge is drawn.
        pointerTo(awayFromTheStudio());
        ASSERT_TRUE(pumpUntil([&] { return stage.item("pipOutlineLayer")->hidden; }));
        const QImage bare = screen();
        const QRect caption = global(stage, {r.midX() - 40, r.midY() - 35, 80, 70});
        struct Badge {
            const char* name;
            image::Rect place;
        };
        const Badge drawn[] = {{"close X", badges.close}, {"microphone", badges.mute}, {"swap", badges.swap}};
        for (const Badge& badge : drawn)
            EXPECT_LT(count(bare, global(stage, badge.place), whitish), 3) << badge.name << " without the outline";

        pointerTo(middleOfInset);
        ASSERT_TRUE(pumpUntil([&] { return !stage.item("pipOutlineLayer")->hidden; })) << "no outline on the inset";
        QImage outlined;
        for (const Badge& badge : drawn) {
            const QRect place = global(stage, badge.place);
            EXPECT_TRUE(pumpUntil([&] { return count(outlined = screen(), place, whitish) >= 8; }))
                << "no " << badge.name << " drawn where it acts";
        }
        EXPECT_LT(count(outlined, caption, whitish), 20) << "a caption while the microphone is on";
        keep(outlined, "inset-badges");

        // The microphone badge mutes, says so, and the caption shows; again, and it is on again.
        click(global(stage, badges.mute.midX(), badges.mute.midY()));
        ASSERT_TRUE(pumpUntil([&] { return vc.muteMic(); })) << "the microphone badge did not mute";
        EXPECT_TRUE(QString::fromStdString(stage.muteNoteText()).endsWith(" Muted")) << stage.muteNoteText();
        EXPECT_EQ(stage.muteNoteIcon(), "mute");
        EXPECT_TRUE(pumpUntil([&] { return count(outlined = screen(), caption, whitish) >= 40; }))
            << "no MIC MUTED over the inset";
        keep(outlined, "inset-mic-muted");
        click(global(stage, badges.mute.midX(), badges.mute.midY()));
        ASSERT_TRUE(pumpUntil([&] { return !vc.muteMic(); }));
        EXPECT_TRUE(QString::fromStdString(stage.muteNoteText()).endsWith(" Unmuted")) << stage.muteNoteText();
        EXPECT_EQ(stage.muteNoteIcon(), "mic");
        EXPECT_TRUE(pumpUntil([&] { return count(screen(), caption, whitish) < 20; })) << "the caption stays";

        // The inset's right-click menu: its shapes and its hide item; Square makes it square.
        QMenu* menu = rightClickMenu(middleOfInset, "pipMenu");
        ASSERT_TRUE(menu) << "no menu on a right click on the inset";
        EXPECT_EQ(titles(menu),
                  (QStringList{"16:9", "4:3", "Square", "Tall", "Circle", "Hide Picture In Picture"}));
        EXPECT_TRUE(itemOf(menu, "16:9")->isChecked());
        pick(menu, {"Square"});
        EXPECT_TRUE(pumpUntil([&] { return std::abs(pip->aspect() - 1.0f) < 0.01f; })) << pip->aspect();
        const image::Rect square = inset(vc, stage);
        EXPECT_NEAR(square.width, square.height, 2);
        EXPECT_TRUE(showsAt(global(stage, square.maxX() - 4, square.midY()), cyan)) << "the program's inset is square";
        EXPECT_TRUE(showsAt(global(stage, r.maxX() - 4, r.midY()), cyan, false)) << "the old right part is left";

        // A swap runs as a change of the program, at whose end the inset takes
        // the scene's own place: the next press waits until it is over.
        auto settled = [&] {
            ASSERT_TRUE(pumpUntil([&] { return !vc.changeUnderWay(); })) << "the program's change never ended";
        };
        // A press on a badge of the inset as it is now, the pointer resting on the inset first.
        auto press = [&](image::Rect stage::PIPRects::*badge) {
            ASSERT_NO_FATAL_FAILURE(settled());
            const image::Rect now = inset(vc, stage);
            pointerTo(global(stage, now.midX(), now.midY()));
            ASSERT_TRUE(pumpUntil([&] { return !stage.item("pipOutlineLayer")->hidden; }));
            const image::Rect place = stage::pipRects(now, 1).*badge;
            click(global(stage, place.midX(), place.midY()));
        };
        // Swap: the camera becomes the main picture; again, and the window is back.
        ASSERT_NO_FATAL_FAILURE(press(&stage::PIPRects::swap));
        EXPECT_TRUE(showsAt(middleOfPicture, cyan)) << "the swap badge did not put the camera in the main picture";
        ASSERT_NO_FATAL_FAILURE(press(&stage::PIPRects::swap));
        EXPECT_TRUE(showsAt(middleOfPicture, cyan, false)) << "swapped back";

        // The close X: the inset leaves the program.
        ASSERT_NO_FATAL_FAILURE(settled());
        const QPoint middleNow = global(stage, inset(vc, stage).midX(), inset(vc, stage).midY());
        ASSERT_NO_FATAL_FAILURE(press(&stage::PIPRects::close));
        EXPECT_TRUE(pumpUntil([&] { return !vc.showingPIP(); })) << "the close X did not hide the inset";
        EXPECT_TRUE(showsAt(middleNow, cyan, false)) << "the program still shows the inset";
    });
}

// The camera source with two cameras, the second in the inset: the swap badge
// exchanges them, and the close X takes the inset's camera out of the picture.
TEST_P(StudioStageFaces, TheCameraSourcesBadgesSwapTheCamerasAndCloseTakesTheInsetsCameraOut) {
    useOneColourCamera(QColor(0, 255, 255));
    avio::CaptureTestDeviceConfiguration red;
    red.identity.uniqueID = "test:red";
    red.identity.localizedName = "Red Camera";
    red.modes = {{media::fourCC("yuvs"), 640, 360, 30}};
    red.solidColour = std::array<uint8_t, 3>{255, 0, 0};
    auto second = avio::CaptureTestDevice::create(red);
    avio::CaptureDeviceDiscovery::shared().registerTestDevice(second);
    struct Unregister {
        std::shared_ptr<avio::CaptureTestDevice> device;
        ~Unregister() { avio::CaptureDeviceDiscovery::shared().unregisterTestDevice(device); }
    } unregister{second};
    bool (*isRed)(QColor) = [](QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
    withStage({{"last_source", "camera"}, {std::string("SCENE_") + kSceneUUID, {{"CAM_PIP", true}}}},
              [&](ViewController& vc, HVPlayerLayer& stage) {
                  HVVideoInputController* inputs = vc.stageInputController();
                  ASSERT_TRUE(inputs);
                  ASSERT_TRUE(pumpUntil([&] { return inputs->sortedVideoInputs().size() >= 2; }));
                  // The second camera joins the picture by a Shift-click on its tile in the stage's strip.
                  pointerTo(canvas(stage, 640, 360));
                  HVPreviewLayer* tile = nullptr;
                  ASSERT_TRUE(pumpUntil([&] {
                      for (HVPreviewLayer* t : stage.previews())
                          if (t->isVisible() && !inputs->currentlyUsing(t->input())) tile = t;
                      return tile != nullptr;
                  })) << "no tile of the camera off the picture";
                  // The pointer on the tile (the bar stays while it rests there); the
                  // tile is clicked once it shows that camera's picture (a tile
                  // without a frame takes no click).
                  const QPoint at = tile->mapToGlobal(tile->rect().center());
                  pointerTo(at);
                  const QRect tileOnScreen(tile->mapToGlobal(QPoint(0, 0)), tile->size());
                  ASSERT_TRUE(pumpUntil([&] {
                      return count(screen(), tileOnScreen, isRed) > tileOnScreen.width() * tileOnScreen.height() / 4;
                  })) << "the red camera's tile shows no picture";
                  ASSERT_TRUE(xdotoolWhileRunning({"mousemove", "--sync", QString::number(at.x()),
                                                   QString::number(at.y()), "keydown", "shift", "click", "1",
                                                   "keyup", "shift"}));
                  ASSERT_TRUE(pumpUntil([&] { return inputs->otherCurrentInputs().size() == 1 && vc.showingPIP(); }))
                      << "the second camera is not in the inset";
                  const auto pip = vc.pipSettings();
                  pip->setPercentage(0.3f);
                  pip->setLocation({0.08, 0.08});
                  const image::Rect r = inset(vc, stage);
                  const QPoint middleOfInset = global(stage, r.midX(), r.midY());
                  const QPoint middleOfPicture = canvas(stage, 640, 360);
                  auto colourAt = [&](QPoint p) { return screen().pixelColor(p); };
                  ASSERT_TRUE(pumpUntil([&] {
                      const QColor a = colourAt(middleOfInset), b = colourAt(middleOfPicture);
                      return (cyan(a) && isRed(b)) || (isRed(a) && cyan(b));
                  })) << "one camera in the inset, the other in the main picture";
                  const bool cyanInset = cyan(colourAt(middleOfInset));

                  // The swap badge (bottom left for the camera source) exchanges them.
                  const stage::PIPRects badges = stage::pipRects(r, 0);
                  pointerTo(middleOfInset);
                  ASSERT_TRUE(pumpUntil([&] { return !stage.item("pipOutlineLayer")->hidden; }));
                  EXPECT_TRUE(pumpUntil([&] { return count(screen(), global(stage, badges.swap), whitish) >= 8; }))
                      << "no swap badge drawn";
                  click(global(stage, badges.swap.midX(), badges.swap.midY()));
                  EXPECT_TRUE(pumpUntil([&] {
                      const QColor inset = colourAt(middleOfInset);
                      return cyanInset ? isRed(inset) : cyan(inset);
                  })) << "the swap badge did not exchange the cameras";

                  // The close X, pressed once it is drawn: the inset's camera leaves the picture.
                  pointerTo(middleOfInset);
                  ASSERT_TRUE(pumpUntil([&] { return count(screen(), global(stage, badges.close), whitish) >= 8; }))
                      << "no close X drawn on the inset";
                  click(global(stage, badges.close.midX(), badges.close.midY()));
                  EXPECT_TRUE(pumpUntil([&] { return inputs->otherCurrentInputs().empty(); }))
                      << "the close X left the inset's camera in the picture";
                  EXPECT_TRUE(pumpUntil([&] {
                      const QColor inset = colourAt(middleOfInset), main = colourAt(middleOfPicture);
                      return (cyan(inset) && cyan(main)) || (isRed(inset) && isRed(main));
                  })) << "the program still shows two cameras";
                  keep(screen(), "camera-inset-closed");
              });
}

// Three pages, red, green and blue, in a PDF.
fs::path writePages(const fs::path& pdf) {
    QPdfWriter writer(QString::fromStdString(pdf.string()));
    writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    const QColor colours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    for (int page = 0; page < 3; ++page) {
        if (page) writer.newPage();
        painter.fillRect(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), colours[page]);
    }
    return pdf;
}

// A PDF's panel: previous on the first page and next on the last keep the
// page in the program, the ends are dimmed, and the page menu under the page
// text jumps to a page.
TEST_P(StudioStageFaces, ThePDFPanelsStepsStopAtTheEndsAndItsPageMenuJumps) {
    const fs::path pdf = writePages(home / "pages.pdf");
    withStage({{"last_source", "blank"}}, [&](ViewController& vc, HVPlayerLayer& stage) {
        auto info = std::make_shared<OverlayInfo>();
        info->path = pdf.string();
        info->coords = image::Point{640, 360};
        const HVOverlayRef overlay = vc.addOverlayWithInfo(info);
        ASSERT_TRUE(overlay && overlay->isPDF());
        const QPoint middle = canvas(stage, 640, 360);
        auto page = [&](QColor colour) { return pumpUntil([&] { return near(screen().pixelColor(middle), colour); }); };
        ASSERT_TRUE(page(QColor(255, 0, 0))) << "the first page shows";
        // The pointer rests on the PDF: its panel shows below it.
        auto restOnPDF = [&] {
            pointerTo(middle);
            ASSERT_TRUE(pumpUntil([&] { return stage.shownPanel() == "pdfOverlayControlsLayer"; })) << "no page panel";
        };
        ASSERT_NO_FATAL_FAILURE(restOnPDF());
        auto at = [&](const char* part) {
            const image::Rect f = stage.stageFrame(part);
            return global(stage, f.midX(), f.midY());
        };
        auto label = [&] { return stage.item("pdfOverlayPageText")->text; };
        EXPECT_EQ(label(), "Page 1 of 3");
        EXPECT_FLOAT_EQ(stage.item("pdfOverlayPrevButton")->opacity, 0.4f);
        EXPECT_FLOAT_EQ(stage.item("pdfOverlayNextButton")->opacity, 1.0f);

        struct Step {
            const char* button;
            std::int64_t page;
            QColor colour;
        };
        const Step steps[] = {{"pdfOverlayPrevButton", 0, QColor(255, 0, 0)},
                              {"pdfOverlayNextButton", 1, QColor(0, 255, 0)},
                              {"pdfOverlayNextButton", 2, QColor(0, 0, 255)},
                              {"pdfOverlayNextButton", 2, QColor(0, 0, 255)}};
        for (const Step& step : steps) {
            ASSERT_NO_FATAL_FAILURE(restOnPDF());
            click(at(step.button));
            EXPECT_TRUE(pumpUntil([&] { return overlay->pageNumber() == step.page; }))
                << step.button << " leaves page " << overlay->pageNumber();
            EXPECT_TRUE(page(step.colour)) << "the program shows no page " << step.page + 1 << " after "
                                           << step.button;
            EXPECT_EQ(vc.undoManager()->undoActionName(), "Change PDF Page");
        }
        EXPECT_EQ(label(), "Page 3 of 3");
        EXPECT_FLOAT_EQ(stage.item("pdfOverlayPrevButton")->opacity, 1.0f);
        EXPECT_FLOAT_EQ(stage.item("pdfOverlayNextButton")->opacity, 0.4f);
        keep(screen(), "pdf-last-page");

        ASSERT_NO_FATAL_FAILURE(restOnPDF());
        click(at("pdfOverlayPageText"));
        QMenu* pages = shownMenu("pdfMenu");
        ASSERT_TRUE(pages) << "no page menu under the page text";
        EXPECT_EQ(titles(pages), (QStringList{"Page 1", "Page 2", "Page 3"}));
        EXPECT_TRUE(itemOf(pages, "Page 3")->isChecked());
        pick(pages, {"Page 2"});
        EXPECT_TRUE(pumpUntil([&] { return overlay->pageNumber() == 1; }));
        EXPECT_TRUE(page(QColor(0, 255, 0))) << "the page menu did not jump to page 2";
        EXPECT_EQ(label(), "Page 2 of 3");

        // Dragged off the stage, the PDF follows the pointer as its own page, half transparent.
        pointerTo(middle);
        ASSERT_TRUE(xdotoolWhileRunning({"mousedown", "1"}));
        const QPoint off = stage.mapToGlobal(QPoint(stage.width() / 2, -20));
        for (int step = 1; step <= 6; ++step) pointerTo(middle + (off - middle) * step / 6);
        QImage picture;
        EXPECT_TRUE(pumpUntil([&] {
            picture = stage.cursor().pixmap().toImage();
            return !picture.isNull() && !overlay->visible();
        })) << "no picture follows the pointer off the stage";
        if (!picture.isNull()) {
            const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
            EXPECT_TRUE(centre.green() > 100 && centre.red() < 80) << "not the green page";
            EXPECT_NEAR(centre.alpha(), 128, 20) << "not half transparent";
            EXPECT_GT(picture.width(), 60);
        }
        for (int step = 5; step >= 0; --step) pointerTo(middle + (off - middle) * step / 6);
        ASSERT_TRUE(xdotoolWhileRunning({"mouseup", "1"}));
        EXPECT_TRUE(pumpUntil([&] { return overlay->visible(); })) << "brought back, the PDF shows again";
    });
}

// The overlay menu lists what the kind under the pointer offers, and each item
// acts; a double click on a text opens its editor, and on its right edge lets
// a text of a fixed width wrap at its own width again.
TEST_P(StudioStageFaces, TheOverlayMenuOffersEachKindsItemsAndADoubleClickEditsAText) {
    const fs::path pdf = writePages(home / "pages.pdf");
    const fs::path movie = home / "pattern.mp4";
    ProcessOptions make;
    make.timeoutSeconds = 120;
    ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=320x180:rate=10:duration=30", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", movie.string()},
                         make)
                  .exitStatus,
              0);
    withStage({{"last_source", "blank"}}, [&](ViewController& vc, HVPlayerLayer& stage) {
        TextAttributes font;
        font.fontName = "DejaVu Sans";
        font.fontSize = 40;
        font.color = {1, 1, 1, 1};
        auto text = std::make_shared<OverlayInfo>();
        text->text = AttributedText::fromUtf8("Wrapping words of a text", font);
        text->width = 420;
        text->bkgnd = image::Color{0.2, 0.2, 0.6, 1};
        text->coords = image::Point{320, 540};
        auto document = std::make_shared<OverlayInfo>();
        document->path = pdf.string();
        document->coords = image::Point{960, 540};
        auto film = std::make_shared<OverlayInfo>();
        film->movie = true;
        film->path = movie.string();
        film->coords = image::Point{640, 180};
        const HVOverlayRef wrapping = vc.addOverlayWithInfo(text);
        const HVOverlayRef paged = vc.addOverlayWithInfo(document);
        const HVOverlayRef playing = vc.addOverlayWithInfo(film);
        ASSERT_TRUE(wrapping && paged && playing);
        ASSERT_GT(wrapping->width(), 0);
        auto middleOf = [&](const HVOverlayRef& o) {
            const image::Rect r = stage.convertOverlayRectToWindow(o->rect());
            return global(stage, r.midX(), r.midY());
        };
        ASSERT_TRUE(pumpUntil([&] { return near(screen().pixelColor(middleOf(paged)), QColor(255, 0, 0)); }))
            << "the PDF is not on the program";

        struct Case {
            const char* kind;
            HVOverlayRef overlay;
            QStringList items;
            QStringList pick;
            std::function<bool()> acted;
            const char* undo;
        };
        const Case cases[] = {
            {"PDF", paged, {"Lock Overlay", "Hide Overlay", "PDF Options"},
             {"PDF Options", "Transparent Background"}, [&] { return paged->isTransparent(); },
             "Change PDF Transparency"},
            {"text", wrapping, {"Lock Overlay", "Hide Overlay", "Edit Overlay Text...", "Clear Fixed Width"},
             {"Clear Fixed Width"}, [&] { return wrapping->width() <= 0; }, "Clear Overlay Fixed Width"},
            {"movie", playing, {"Lock Overlay", "Hide Overlay", "Playback Options"},
             {"Playback Options", "Loop"}, [&] { return playing->movieLoops(); }, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind);
            QMenu* menu = rightClickMenu(middleOf(c.overlay), "overlayMenu");
            ASSERT_TRUE(menu) << "no overlay menu";
            QStringList listed = titles(menu);
            listed.removeAll("Show In Folder");  // there when the overlay's file is kept where it was added from
            EXPECT_EQ(listed, c.items);
            keep(screen(), std::string("overlay-menu-") + c.kind);
            pick(menu, c.pick);
            EXPECT_TRUE(pumpUntil(c.acted)) << c.pick.join(" > ").toStdString() << " did nothing";
            if (c.undo) EXPECT_EQ(vc.undoManager()->undoActionName(), c.undo);
        }
        // Undone, the text wraps at its fixed width again.
        vc.undoManager()->undo();  // (the movie's choice is no undo step: the width comes back)
        ASSERT_GT(wrapping->width(), 0) << "the clearing is undone";

        // A double click on the text's right edge clears the width; in its middle it opens the editor.
        // (Once the pointer there gets the cursor of that zone: the program's
        // layers follow a change of the text's size.)
        auto restOn = [&](std::function<QPoint()> place, Qt::CursorShape shape) {
            return pumpUntil([&] {
                pointerTo(place());
                return pumpUntil([&] { return stage.cursor().shape() == shape; }, 1);
            });
        };
        auto rightEdge = [&] {
            const image::Rect box = stage.convertOverlayRectToWindow(wrapping->rect());
            return global(stage, box.maxX() - 5, box.midY());
        };
        // Resting there outlines the text with its side grip: three short bars inside the right edge.
        // (First over an empty part of the stage and off it: the outline goes.)
        pointerTo(canvas(stage, 1150, 150));
        pointerTo(awayFromTheStudio());
        ASSERT_TRUE(pumpUntil([&] { return stage.item("overlayOutlineLayer")->hidden; }));
        const QImage bare = screen();
        ASSERT_TRUE(restOn(rightEdge, Qt::SizeHorCursor)) << "no width zone at the text's right edge";
        const image::Rect outline = stage.item("overlayOutlineLayer")->frame;
        const QRect grip = global(stage, {outline.maxX() - 11, outline.midY() - 15, 8, 30});
        QImage gripped;
        int lighter = 0;
        pumpUntil([&] {
            gripped = screen();
            lighter = 0;
            for (int y = grip.top(); y <= grip.bottom(); ++y)
                for (int x = grip.left(); x <= grip.right(); ++x)
                    lighter += gripped.pixelColor(x, y).red() - bare.pixelColor(x, y).red() > 30 ? 1 : 0;
            return lighter >= 60;
        });
        EXPECT_GE(lighter, 60) << "no side grip drawn at the text's right edge";
        keep(gripped, "text-side-grip");
        click(rightEdge(), 1, 2);
        EXPECT_TRUE(pumpUntil([&] { return wrapping->width() <= 0; })) << "the double click kept the fixed width";
        EXPECT_EQ(vc.undoManager()->undoActionName(), "Clear Overlay Fixed Width");
        auto* editor = topLevel<HVTextBoxWindowController>();
        ASSERT_TRUE(editor);
        EXPECT_FALSE(editor->isVisible()) << "the edge's double click opened the editor";
        ASSERT_TRUE(restOn([&] { return middleOf(wrapping); }, Qt::OpenHandCursor));
        click(middleOf(wrapping), 1, 2);
        ASSERT_TRUE(pumpUntil([&] { return editor->isVisible(); })) << "a double click on the text opened no editor";
        EXPECT_EQ(editor->field()->toPlainText(), "Wrapping words of a text");
        keep(screen(), "text-editor-by-double-click");
        editor->close();
    });
}

INSTANTIATE_TEST_SUITE_P(Screens, StudioStageFaces, ::testing::Values(QSize(1366, 768), QSize(1920, 1080)),
                         [](const ::testing::TestParamInfo<QSize>& size) {
                             return std::to_string(size.param.width()) + "x" + std::to_string(size.param.height());
                         });

}  // namespace
}  // namespace hv::test
