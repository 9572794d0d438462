// The effects window in the running studio, on a camera that films pure
// green: the chroma key shows the backdrop in the program, a lookup table
// inverts the program's colours (a broken one is refused and the old one
// stays), a click in a corner of the position selector puts the crop
// there, and a click on the camera's resolution line shows its sheet.
#include "tests/support/RunningStudio.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/CaptureTestDevice.h"
#include "ui/windows/EffectsWindowController.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/windows/PositionSelector.h"
#include "video/inputs/HVVideoInput.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

class StudioEffects : public RunningStudio {
protected:
    void SetUp() override {
        // tonepress and its neutral picture lie beside the studio's program.
        EffectsWindowController::setConverterFolder(std::filesystem::path(HV_STUDIO_PROGRAM).parent_path().string());
        useOneColourCamera(QColor(0, 255, 0));
        if (!prepareHome({{"last_source", "camera"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    }

    // Opens the window from the studio's Window menu and waits for the camera in its pop-up.
    EffectsWindowController* openEffects(MainWindow& window) {
        QAction* item = nullptr;
        for (QAction* action : window.findChildren<QAction*>())
            if (action->text() == "Camera Effects") item = action;
        if (!item) return nullptr;
        item->trigger();
        EffectsWindowController* effects = EffectsWindowController::instance();
        if (!effects) return nullptr;
        const bool found = pumpUntil([&] {
            effects->setupControls();
            return effects->selectedInput() != nullptr;
        });
        if (!found) {
            auto inputs = HVVideoInputController::sharedController();
            std::string seen = inputs ? "" : "no input controller";
            if (inputs)
                for (const auto& input : inputs->sortedVideoInputs())
                    seen += "[" + input->name() + " / " + input->saveName() + " using " +
                            std::to_string(inputs->currentlyUsing(input)) + "] ";
            ADD_FAILURE() << "inputs: " << seen << " popup items " << effects->cameraPopup()->count();
        }
        return found ? effects : nullptr;
    }

    QImage programFrame(MainWindow& window) { return window.previewView()->grab().toImage(); }

    // Waits until the program's pixel at (fx, fy) of its size matches.
    bool programShows(MainWindow& window, double fx, double fy, const std::function<bool(QColor)>& match,
                      QImage* last = nullptr) {
        QImage frame;
        const bool ok = pumpUntil([&] {
            frame = programFrame(window);
            return !frame.isNull() && match(frame.pixelColor(int(frame.width() * fx), int(frame.height() * fy)));
        });
        if (last) *last = frame;
        return ok;
    }

    static bool green(QColor c) { return near(c, QColor(0, 255, 0)); }
    static bool red(QColor c) { return near(c, QColor(255, 0, 0)); }
    static bool magenta(QColor c) { return c.red() > 150 && c.blue() > 150 && c.green() < 100; }
    static bool dark(QColor c) { return c.red() < 60 && c.green() < 60 && c.blue() < 60; }

    void keepShot(const QImage& picture, const std::string& name) {
        const std::filesystem::path file = home / name;
        picture.save(QString::fromStdString(file.string()));
        keepArtifact(file);
    }

    // Picks `path` in the open sheet that shows.
    bool answerOpenSheetWith(const std::string& path) {
        QFileDialog* dialog = nullptr;
        if (!pumpUntil([&] {
                dialog = nullptr;
                for (QFileDialog* d : findDialogs())
                    if (d->isVisible()) dialog = d;
                return dialog != nullptr;
            }))
            return false;
        // The dialog's own file view loads in the background; the pick is what it reports.
        dialog->selectFile(QString::fromStdString(path));
        Q_EMIT dialog->fileSelected(QString::fromStdString(path));
        dialog->close();
        return true;
    }

    static QList<QFileDialog*> findDialogs() {
        QList<QFileDialog*> found;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w)) found << d;
        return found;
    }
};

// Where a widget lies, what of the studio lies over its middle, and where the
// studio's shown windows are.
std::string describeReach(QWidget* widget, const QRect& screen) {
    const QRect place(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    QWidget* under = QApplication::widgetAt(place.center());
    std::ostringstream text;
    text << (widget->isVisible() ? "shown" : "hidden") << " at " << place.x() << "," << place.y() << " "
         << place.width() << "×" << place.height() << " on a screen of " << screen.width() << "×" << screen.height()
         << "; over its middle: "
         << (under
                 ? under->metaObject()->className() + std::string(" of ") + under->window()->windowTitle().toStdString()
                 : std::string("nothing of the studio"));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            text << "\n  " << w->windowTitle().toStdString() << " " << w->frameGeometry().x() << ","
                 << w->frameGeometry().y() << " " << w->frameGeometry().width() << "×" << w->frameGeometry().height();
    return text.str();
}

std::string writeCube(const std::filesystem::path& file, bool broken) {
    std::ofstream out(file);
    out << "TITLE \"invert\"\nLUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                if (!broken || r + g + b < 2) out << 1 - r << " " << 1 - g << " " << 1 - b << "\n";
    return file.string();
}

TEST_F(StudioEffects, TheChromaKeyShowsTheBackdropInsteadOfTheGreenCamera) {
    const std::string backdrop = (home / "red backdrop.png").string();
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 0));
    ASSERT_TRUE(picture.save(QString::fromStdString(backdrop)));
    withStudio([&](MainWindow& window) {
        EffectsWindowController* effects = openEffects(window);
        ASSERT_TRUE(effects) << "no input in the effects window";
        ASSERT_TRUE(programShows(window, 0.5, 0.5, green)) << "the camera's green";
        effects->dropInFile(backdrop);  // the image well takes the file
        QTest::mouseClick(effects->chromaKeyCheckbox(), Qt::LeftButton);
        // The key and the backdrop may reach the program in different frames.
        auto at = [](const QImage& frame, double fx, double fy) {
            return frame.pixelColor(int(frame.width() * fx), int(frame.height() * fy));
        };
        const QImage frame =
            settledGrab([&] { return programFrame(window); },
                        [&](const QImage& picture) { return red(at(picture, 0.5, 0.5)) && red(at(picture, 0.1, 0.1)); },
                        "effects-chroma-key-not-shown")
                .picture;
        EXPECT_TRUE(red(at(frame, 0.5, 0.5)))
            << "centre " << qPrintable(frame.pixelColor(frame.rect().center()).name());
        EXPECT_TRUE(red(at(frame, 0.1, 0.1))) << "the whole picture is keyed";
        EXPECT_TRUE(effects->selectedInput()->chromaKey());
        keepShot(frame, "effects-chroma-key-program.png");
        keepShot(effects->window()->grab().toImage(), "effects-window.png");

        // The backdrops menu: the samples, then the file just used among the recent items.
        QTest::mouseClick(effects->recentsButton(), Qt::LeftButton);
        QStringList titles;
        QAction* wall = nullptr;
        for (QAction* action : effects->recentMenu()->actions()) {
            titles << (action->isSeparator() ? "-" : action->text());
            if (action->text() == " White Wall") wall = action;
        }
        const QStringList head = {"Choose File...",
                                  "-",
                                  "Sample Images",
                                  " Beach",
                                  " Bricks",
                                  " Castle",
                                  " Colorful Shelf",
                                  " Home Office",
                                  " Modern House",
                                  " Palm Trees",
                                  " Tunnel",
                                  " White Wall",
                                  "-",
                                  "Recent Items"};
        EXPECT_EQ(titles.mid(0, head.size()), head) << titles.join("|").toStdString();
        EXPECT_EQ(titles.value(head.size()).trimmed().toStdString(), "red backdrop.png");
        effects->recentMenu()->close();
        EXPECT_TRUE(wall && wall->isEnabled());
    });
}

TEST_F(StudioEffects, AnInvertingCubeInvertsTheProgramAndABrokenOneKeepsIt) {
    const std::string invert = writeCube(home / "Invert.CUBE", false);
    const std::string broken = writeCube(home / "broken.cube", true);
    withStudio([&](MainWindow& window) {
        EffectsWindowController* effects = openEffects(window);
        ASSERT_TRUE(effects) << "no input in the effects window";
        ASSERT_TRUE(programShows(window, 0.5, 0.5, green));

        QTest::mouseClick(effects->lutButton(), Qt::LeftButton);
        ASSERT_TRUE(answerOpenSheetWith(invert)) << "no open sheet";
        QImage frame;
        ASSERT_TRUE(programShows(window, 0.5, 0.5, magenta, &frame))
            << "green inverted is magenta; centre " << qPrintable(frame.pixelColor(frame.rect().center()).name())
            << (effects->lutAlert() ? effects->lutAlert()->text().toStdString() : std::string(", no alert"));
        std::shared_ptr<HVVideoInput> input = effects->selectedInput();
        const std::string table = input->clutPath();
        EXPECT_FALSE(table.empty());
        EXPECT_EQ(input->clutName(), "Invert.CUBE");
        EXPECT_EQ(effects->lutNameLabel()->text().toStdString(), "Invert.CUBE");
        EXPECT_FLOAT_EQ(input->lutLevel(), 1.0f);

        QTest::mouseClick(effects->lutButton(), Qt::LeftButton);
        ASSERT_TRUE(answerOpenSheetWith(broken)) << "no open sheet";
        ASSERT_TRUE(pumpUntil([&] { return effects->lutAlert() && effects->lutAlert()->isVisible(); }))
            << "no alert for a broken table";
        EXPECT_TRUE(effects->lutAlert()->text().contains("broken.cube"));
        keepShot(effects->window()->grab().toImage(), "effects-window-broken-lut.png");
        EXPECT_EQ(input->clutPath(), table) << "the previous table stays";
        EXPECT_EQ(input->clutName(), "Invert.CUBE");
        EXPECT_TRUE(programShows(window, 0.5, 0.5, magenta)) << "the picture keeps the previous table";
        effects->lutAlert()->close();
    });
}

TEST_F(StudioEffects, AClickInACornerOfThePositionSelectorMovesTheCropThere) {
    withStudio([&](MainWindow& window) {
        EffectsWindowController* effects = openEffects(window);
        ASSERT_TRUE(effects) << "no input in the effects window";
        ASSERT_TRUE(programShows(window, 0.5, 0.5, green));
        QTest::mouseClick(effects->ptzCheckboxControl(), Qt::LeftButton);
        ASSERT_TRUE(effects->ptz());
        effects->zoomSlider()->setValue(-500);  // zoom 0.5: the picture shrinks into half the width and height
        PositionSelector* selector = effects->positionSelector();
        QTest::mouseClick(selector, Qt::LeftButton, {}, QPoint(2, 2));  // the top left corner
        EXPECT_FLOAT_EQ(effects->pan(), 0.25f);
        EXPECT_FLOAT_EQ(effects->tilt(), 0.75f);
        QImage frame;
        auto at = [&](double fx, double fy) {
            return frame.pixelColor(int(frame.width() * fx), int(frame.height() * fy));
        };
        // The zoom and the move may reach the program in different frames: wait for the picture in the corner.
        const bool moved = pumpUntil([&] {
            frame = programFrame(window);
            return !frame.isNull() && dark(at(0.75, 0.75)) && green(at(0.3, 0.25)) && dark(at(0.7, 0.25)) &&
                   dark(at(0.3, 0.75));
        });
        EXPECT_TRUE(moved) << "bottom right " << qPrintable(at(0.75, 0.75).name());
        EXPECT_TRUE(green(at(0.3, 0.25))) << "the picture at the top left " << qPrintable(at(0.3, 0.25).name());
        EXPECT_TRUE(dark(at(0.7, 0.25))) << "top right " << qPrintable(at(0.7, 0.25).name());
        EXPECT_TRUE(dark(at(0.3, 0.75))) << "bottom left " << qPrintable(at(0.3, 0.75).name());
        keepShot(frame, "effects-ptz-program.png");
        const QRectF crop = selector->zoomRectInWidget();
        EXPECT_DOUBLE_EQ(crop.left(), 0);
        EXPECT_DOUBLE_EQ(crop.top(), 0);
        keepShot(effects->window()->grab().toImage(), "effects-window-ptz.png");
    });
}

// A camera with several formats: its resolution line says the studio sets
// the format from the recording's (the studio starts on Record Only), and
// "Stream Settings" opens those settings.
TEST_F(StudioEffects, TheResolutionLineOfACameraWithSeveralFormatsOpensItsSheet) {
    avio::CaptureDeviceDiscovery::shared().unregisterTestDevice(camera);
    avio::CaptureTestDeviceConfiguration config;
    config.identity.uniqueID = "test:two-formats";
    config.identity.localizedName = "Studio Camera";
    config.modes = {{media::fourCC("yuvs"), 640, 360, 30}, {media::fourCC("yuvs"), 1280, 720, 30}};
    config.solidColour = std::array<uint8_t, 3>{0, 255, 0};
    camera = avio::CaptureTestDevice::create(config);
    avio::CaptureDeviceDiscovery::shared().registerTestDevice(camera);
    withStudio([&](MainWindow& window) {
        EffectsWindowController* effects = openEffects(window);
        ASSERT_TRUE(effects) << "no input in the effects window";
        ASSERT_TRUE(programShows(window, 0.5, 0.5, green));
        QTest::mouseClick(effects->cameraInfoLabel(), Qt::LeftButton);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) && sheet->isVisible(); }))
            << "no sheet after a click on the resolution line";
        EXPECT_EQ(sheet->text().toStdString(), "Camera Settings Are Configured Automatically For This Input");
        EXPECT_EQ(sheet->informativeText().toStdString(),
                  "Halvo Vida will configure this camera automatically based on the recording's resolution and "
                  "framerate.");
        keepShot(window.grab().toImage(), "resolution-sheet.png");
        QAbstractButton* streamSettings = nullptr;
        for (QAbstractButton* b : sheet->buttons())
            if (b->text() == "Stream Settings") streamSettings = b;
        ASSERT_TRUE(streamSettings);
        streamSettings->click();
        auto* prefs = topLevel<HVPrefsWindowController>();
        ASSERT_TRUE(prefs);
        EXPECT_TRUE(pumpUntil([&] { return prefs->isVisible() && prefs->mode() == 2; }))
            << "the preferences did not open on the stream settings (pane " << prefs->mode() << ")";
    });
}

// The test screen (1280×720) is shorter than the window with every section
// open: the window stays on the screen, and its last controls are reached
// with the wheel and take a click.
TEST_F(StudioEffects, OnAShortScreenTheWindowFitsAndTheWheelReachesItsLastControls) {
    // Closed at the start, so that the menu item opens it.
    ASSERT_TRUE(prepareHome({{"last_source", "camera"}, {"SHOW_EFFECTS", false}}));
    withStudio([&](MainWindow& window, ViewController& controller) {
        // Opened once the studio has brought up its windows, as a user would.
        ASSERT_TRUE(pumpUntil([&] { return controller.finishedLoadingWindows(); }));
        EffectsWindowController* effects = openEffects(window);
        ASSERT_TRUE(effects) << "no input in the effects window";
        QWidget* fx = effects->window();
        const QRect screen = fx->screen()->availableGeometry();
        // The window manager places and sizes the window after it maps: wait until it holds still on the screen.
        QRect frame;
        const bool fits = pumpUntil([&] {
            const QRect now = fx->frameGeometry();
            const bool still = now == frame;
            frame = now;
            return fx->isVisible() && still && screen.contains(frame);
        });
        EXPECT_TRUE(fits) << "the window's frame " << frame.x() << "," << frame.y() << " " << frame.width() << "×"
                          << frame.height() << " leaves the screen's " << screen.width() << "×" << screen.height();
        keepShot(fx->grab().toImage(), "effects-window-short-screen.png");

        const std::shared_ptr<HVVideoInput> input = effects->selectedInput();
        ASSERT_TRUE(input);
        input->setGamma(0.5f);
        effects->setupControls(false);
        QPushButton* reset = effects->resetButton();
        // The reset button lies at the bottom of the picture settings: the wheel over the window brings it into view.
        auto shown = [&] {
            const QRect button(reset->mapToGlobal(QPoint(0, 0)), reset->size());
            QWidget* under = QApplication::widgetAt(button.center());
            return reset->isVisible() && screen.contains(button) && (under == reset || reset->isAncestorOf(under));
        };
        // The wheel over the scroll bar (over a slider it would move the slider).
        auto* scroller = fx->findChild<QScrollArea*>();
        ASSERT_TRUE(scroller);
        QScrollBar* bar = scroller->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << "the sections do not scroll";
        const QPoint middle = bar->mapToGlobal(bar->rect().center());
        ASSERT_TRUE(
            xdotoolWhileRunning({"mousemove", "--sync", QString::number(middle.x()), QString::number(middle.y())}));
        // Each turn waits until the wheel moved the bar (or it is at its end).
        for (int turn = 0; turn < 20 && !shown(); ++turn) {
            const int before = bar->value();
            ASSERT_TRUE(xdotoolWhileRunning({"click", "--repeat", "3", "5"}));
            pumpUntil([&] { return shown() || bar->value() != before || bar->value() == bar->maximum(); }, 10);
        }
        ASSERT_TRUE(shown()) << "the reset button stays out of reach: " << describeReach(reset, screen);
        clickOnceReachable(reset, "the reset button");
        EXPECT_TRUE(pumpUntil([&] { return input->gamma() == 0.0f; })) << "gamma " << input->gamma();
    });
}

}  // namespace
}  // namespace hv::test
