// Controls of the running studio under the peers' Xvfb and window manager,
// each used as a user does, with the display's own pointer and keyboard
// (xdotool): the stage's edit button over a text, the overlays window's play
// and gear buttons, the preferences' audio quality box and cursor-size
// slider. What they do is read back from the program picture (the live
// preview), the saved settings and the studio's log.
#include "tests/support/RunningStudio.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cstdio>
#include <memory>

#include "app/controller/OverlayInfo.h"
#include "scenes/model/AttributedText.h"
#include "scenes/model/HVOverlay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DestinationHttpServer.h"
#include "ui/stage/HVPlayerLayer.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/windows/HVTextBoxWindowController.h"
#include "ui/windows/HVWebWindowController.h"
#include "ui/windows/HalvoVidaTextView.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;


class StudioControls : public RunningStudio {
protected:
    // The system-audio question, asked a second after start-up, would hold the input.
    static Value settings(const Value& extra = Value::object()) {
        Value all = {{"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08}};
        all.update(extra);
        return all;
    }
    // The studio with the usual start and `extra`; `checks` gets the stage.
    void withStage(const Value& extra,
                   const std::function<void(MainWindow&, ViewController&, HVPlayerLayer&)>& checks) {
        if (!prepareHome(settings(extra))) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        withStudio([&](MainWindow& window, ViewController& controller) {
            auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
            preview = window.previewView();
            ASSERT_TRUE(stage && preview);
            ASSERT_TRUE(pumpUntil([&] { return !preview->grab().toImage().isNull(); }));
            checks(window, controller, *stage);
        });
    }
    QImage program() const { return preview->grab().toImage(); }
    // Canvas (1280 × 720, origin lower left) to preview points: the picture fits the preview's height.
    QPoint previewPoint(double canvasX, double canvasY) const {
        const double s = preview->height() / 720.0;
        const double x0 = (preview->width() - 1280 * s) / 2;
        return QPoint(int(x0 + canvasX * s), int(preview->height() - canvasY * s));
    }
    // The stage item's middle on the screen.
    static QPoint onScreen(HVPlayerLayer& stage, const char* item) {
        const image::Rect f = stage.stageFrame(item);
        return stage.mapToGlobal(QPoint(int(f.midX()), int(stage.height() - f.midY())));
    }
    static void pointerTo(QPoint global) {
        xdotoolWhileRunning({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
    }
    void keep(const QImage& picture, const std::string& name) const {
        const fs::path file = home / name;
        picture.save(QString::fromStdString(file.string()));
        keepArtifact(file);
    }
    // The visible button of that name in the overlays window.
    static QPushButton* rowButton(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "OverlayWindow")
                for (auto* button : w->findChildren<QPushButton*>(name))
                    if (button->isVisible()) return button;
        return nullptr;
    }
    // The button's window brought to the front, as a click on it would, then the button clicked.
    static void clickRowButton(const char* name, const char* what) {
        QPushButton* button = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (button = rowButton(name)) != nullptr; })) << "no " << what;
        // Made large enough for its rows, in the free space beside the main window.
        const QString window = QString::number(button->window()->winId());
        ASSERT_TRUE(xdotoolWhileRunning({"windowactivate", "--sync", window}));
        ASSERT_TRUE(xdotoolWhileRunning({"windowsize", "--sync", window, "280", "420"}));
        ASSERT_TRUE(xdotoolWhileRunning({"windowmove", "--sync", window, "990", "20"}));
        clickOnceReachable(button, what);
    }

    HalvoOpenGLView* preview = nullptr;
};

// The pencil beside a text on the stage opens the text editor on that text;
// the text changed there replaces the old one in the program.
TEST_F(StudioControls, TheStagesEditButtonOpensTheTextsEditorAndTheEditedTextReachesTheProgram) {
    withStage(Value::object(), [&](MainWindow&, ViewController& vc, HVPlayerLayer& stage) {
        TextAttributes font;
        font.fontName = "DejaVu Sans";
        font.fontSize = 60;
        font.color = {1, 1, 1, 1};
        auto info = std::make_shared<OverlayInfo>();
        info->text = AttributedText::fromUtf8("HHHHHHHH", font);
        info->coords = image::Point{640, 400};
        const HVOverlayRef text = vc.addOverlayWithInfo(info);
        ASSERT_TRUE(text && text->isText());
        const QRect middle(0, preview->height() / 4, preview->width(), preview->height() / 2);
        int before = 0;
        ASSERT_TRUE(pumpUntil([&] { return (before = countPixels(program(), middle, bright)) > 400; }))
            << "the text is not on the program";

        // The pointer rests on the text: its hide and edit buttons show beside it.
        pointerTo(stage.mapToGlobal(previewPoint(640, 400)));
        ASSERT_TRUE(pumpUntil([&] {
            return stage.actionOverlay() == text && !stage.item("editOverlayButton")->hidden;
        })) << "no edit button over the text";
        keep(stage.grab().toImage(), "stage-edit-button.png");
        auto* sheet = topLevel<HVTextBoxWindowController>();
        ASSERT_TRUE(sheet);
        clickAtWithThePointer(onScreen(stage, "editOverlayButton"));
        ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible(); })) << "the edit button opened no editor";
        EXPECT_EQ(sheet->field()->toPlainText(), "HHHHHHHH") << "the editor shows the text it edits";
        EXPECT_EQ(sheet->addButton()->text(), "Save");

        // All of it replaced by one narrow letter, saved.
        clickOnceReachable(sheet->field(), "the editor's text");
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet->field(), "the editor's text", "I", {.first = {"ctrl+a"}, .shows = "I"}));
        ASSERT_TRUE(pumpUntil([&] { return sheet->field()->toPlainText() == "I"; }))
            << sheet->field()->toPlainText().toStdString();
        clickOnceReachable(sheet->addButton(), "Save");
        ASSERT_TRUE(pumpUntil([&] { return !sheet->isVisible(); }));
        const PictureLook look = settledGrab([&] { return program(); },
                                             [&](const QImage& picture) {
                                                 const int now = countPixels(picture, middle, bright);
                                                 return now > 20 && now < before / 4;
                                             },
                                             "edited-text-not-on-the-program");
        EXPECT_TRUE(look.held) << "the program still shows the old text (" << before << " bright pixels before)";
        EXPECT_EQ(text->text().utf8(), "I") << "the same overlay was changed";
        const Value saved = sceneOverlays();
        ASSERT_EQ(saved.size(), 1u) << "edited, not added: " << saved.dump();
    });
}

// A movie overlay's play button in the overlays window pauses its picture in
// the program and plays it again.
TEST_F(StudioControls, TheOverlaysWindowsPlayButtonPausesAndPlaysAMovieOverlayInTheProgram) {
    const fs::path movie = home / "pattern.mp4";
    ProcessOptions make;
    make.timeoutSeconds = 120;
    ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=640x360:rate=10:duration=120", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", movie.string()},
                         make)
                  .exitStatus,
              0);
    withStage({{"SHOW_Overlay", true}}, [&](MainWindow&, ViewController& vc, HVPlayerLayer&) {
        auto info = std::make_shared<OverlayInfo>();
        info->movie = true;
        info->path = movie.string();
        info->coords = image::Point{640, 360};
        const HVOverlayRef overlay = vc.addOverlayWithInfo(info);
        ASSERT_TRUE(overlay && overlay->isMovie());
        const QRect middle(preview->width() * 2 / 5, preview->height() * 2 / 5, preview->width() / 5,
                           preview->height() / 5);
        auto still = [&](const QImage& a, const QImage& b) { return a.copy(middle) == b.copy(middle); };
        // Moving: two frames of the middle differ.
        auto moves = [&] {
            QImage first = program();
            return pumpUntil([&] { return !still(first, program()); }, 10);
        };
        // Paused: the middle is the same in eight grabs in a row, a fifth of a
        // second apart (the 10 frames a second movie shows two new frames in
        // that time while it plays).
        auto holdsStill = [&] {
            int same = 0;
            QImage last = program();
            return pumpUntil([&] {
                pumpUntil([] { return false; }, 0.2);
                const QImage now = program();
                same = still(last, now) ? same + 1 : 0;
                last = now;
                return same >= 8;
            });
        };
        ASSERT_TRUE(moves()) << "the movie overlay does not play in the program";
        ASSERT_NO_FATAL_FAILURE(clickRowButton("playButton", "the movie row's play button"));
        EXPECT_TRUE(holdsStill()) << "the picture goes on moving after the pause";
        EXPECT_FALSE(overlay->movieIsPlaying());
        keep(program(), "movie-overlay-paused.png");
        ASSERT_NO_FATAL_FAILURE(clickRowButton("playButton", "the movie row's play button"));
        EXPECT_TRUE(moves()) << "the picture stays still after the play";
        EXPECT_TRUE(overlay->movieIsPlaying());
    });
}

// A web widget's gear button in the overlays window opens its editor on it.
TEST_F(StudioControls, TheOverlaysWindowsGearButtonOpensTheWebWidgetsEditor) {
    withStage({{"SHOW_Overlay", true}}, [&](MainWindow&, ViewController&, HVPlayerLayer&) {
        DestinationHttpServer server;
        ASSERT_TRUE(server.listening());
        server.respond(200, "text/html", "<html><body style='margin:0;background:#00ff00'></body></html>");
        auto* sheet = topLevel<HVWebWindowController>();
        ASSERT_TRUE(sheet);
        const QString address = QString::fromUtf8(server.url("/widget.html"));
        sheet->showWebSheetForOverlay(nullptr);
        sheet->field()->setText(address);
        sheet->nameField()->setText("Alerts");
        clickOnceReachable(sheet->okButton(), "Add Widget Overlay");
        ASSERT_TRUE(pumpUntil([&] { return !sheet->isVisible(); }));

        ASSERT_NO_FATAL_FAILURE(clickRowButton("gearButton", "the widget row's gear button"));
        ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible(); })) << "the gear opened no editor";
        EXPECT_EQ(sheet->field()->text(), address);
        EXPECT_EQ(sheet->nameField()->text(), "Alerts");
        EXPECT_EQ(sheet->okButton()->text(), "Save") << "the editor edits the widget, it does not add one";
        keep(sheet->grab().toImage(), "web-widget-editor-from-the-gear.png");
        sheet->close();
    });
}

// Preferences ▸ Stream ▸ High quality audio, ticked with the pointer, is
// kept and makes the next broadcast's sound 320 kbit/s.
TEST_F(StudioControls, TheHighQualityAudioBoxRaisesTheSoundsBitRateOfTheNextBroadcast) {
    withStage(Value::object(), [&](MainWindow& window, ViewController&, HVPlayerLayer&) {
        auto* prefs = topLevel<HVPrefsWindowController>();
        ASSERT_TRUE(prefs);
        prefs->showStream();
        ASSERT_TRUE(pumpUntil([&] { return prefs->isVisible(); }));
        ASSERT_FALSE(prefs->audioBox()->isChecked());
        clickOnceReachable(prefs->audioBox(), "High quality audio");
        ASSERT_TRUE(pumpUntil([&] { return UserDefaults::standard().boolForKey("HIGH_QUALITY_AUDIO"); }))
            << "the box is not kept";
        prefs->close();

        pressMainButton(window);
        EXPECT_TRUE(pumpUntil([&] { return studioLog().find("bit rate: 320000") != std::string::npos; }))
            << studioLog();
        EXPECT_EQ(studioLog().find("bit rate: 128000"), std::string::npos);
    });
}

bool yellowish(QColor c) { return c.red() > 150 && c.green() > 150 && c.blue() < 100; }

// The pointer's pixels in a shared window of one colour: whatever is not
// that colour within the window's picture in the program.
int pointerPixels(const QImage& picture) {
    QRect box;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (yellowish(picture.pixelColor(x, y))) box |= QRect(x, y, 1, 1);
    if (box.width() < 40 || box.height() < 40) return 0;
    box.adjust(3, 3, -3, -3);  // the blended edges
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) n += yellowish(picture.pixelColor(x, y)) ? 0 : 1;
    return n;
}

// Preferences ▸ Screen ▸ Cursor size: dragging its knob with the pointer
// shows the pointer at the size picked while the knob moves; once let go,
// the pointer drawn into a shared window is that much larger, and the size
// is kept for the next start of the studio.
TEST_F(StudioControls, TheCursorSizeSliderPreviewsTheSizeDrawsTheSharedPointerLargerAndIsKeptForTheNextStart) {
    if (!prepareHome(settings())) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    // A yellow window of another program, beside the studio's main window.
    const QRect yellow(1092, 200, 186, 480);
    // (With a second window the screen menu lists the program's windows one by one.)
    ChildProcess other({helperProgram("StageWindows_testhelper").string(), "1092,200,186,480,ffff00,Yellow Window",
                        "1180,0,100,60,ff0000,Red Window"});
    ASSERT_TRUE(other.readUntil([](const std::string& out) { return out.find("ready\n") != std::string::npos; },
                                kGenerousSeconds))
        << other.output();

    // Shares the yellow window, then leaves the studio for it with a click in
    // its middle (the studio draws the pointer of other programs
    // only); answers the pointer's pixels in the program once they hold still.
    auto shareAndPoint = [&](ViewController& vc, HVPlayerLayer& stage, const std::string& name) {
        stage.populateScreenMenu();
        QAction* pick = nullptr;
        if (QMenu* menu = stage.screenMenu())
            for (QAction* item : menu->actions())
                if (item->menu())
                    for (QAction* window : item->menu()->actions())
                        if (window->text() == "Yellow Window") pick = window;
        if (!pick) {
            QStringList listed;
            if (QMenu* menu = stage.screenMenu())
                for (QAction* item : menu->actions()) {
                    listed << item->text();
                    if (item->menu())
                        for (QAction* window : item->menu()->actions()) listed << "  " + window->text();
                }
            ADD_FAILURE() << "the screen menu lists no Yellow Window: " << listed.join("|").toStdString();
            return 0;
        }
        pick->trigger();
        EXPECT_TRUE(pumpUntil([&] { return vc.currentSource() == 1 && !vc.changeUnderWay(); }));
        // A click in it, as a user turns to another program (again while the
        // window manager still hands the focus back to a window of the studio's).
        EXPECT_TRUE(pumpUntil([&] {
            clickAtWithThePointer(yellow.center());
            pumpUntil([&] { return !vc.active(); }, 1);
            return !vc.active();
        })) << "the studio stays the active program";
        int last = -1, now = 0;
        const PictureLook look = settledGrab([&] { return program(); },
                                             [&](const QImage& picture) {
                                                 now = pointerPixels(picture);
                                                 const bool settled = now > 8 && now == last;
                                                 last = now;
                                                 return settled;
                                             },
                                             name);
        EXPECT_TRUE(look.held) << "no pointer drawn in the shared window";
        return now;
    };

    int ownSize = 0, largeSize = 0;
    withStudioRuns({
        {nullptr,
         [&](MainWindow& window, ViewController& vc, StudioApp&) {
             auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
             preview = window.previewView();
             ASSERT_TRUE(stage && preview);
             ownSize = shareAndPoint(vc, *stage, "pointer-own-size");
             ASSERT_GT(ownSize, 0);

             auto* prefs = topLevel<HVPrefsWindowController>();
             ASSERT_TRUE(prefs);
             prefs->selectMode(5);
             prefs->showPrefs();
             QSlider* slider = prefs->cursorSizeSlider();
             // In front, clear of the tool windows at the screen's left (as a user drags it there).
             const QString prefsWindow = QString::number(prefs->winId());
             ASSERT_TRUE(xdotoolWhileRunning({"windowactivate", "--sync", prefsWindow}));
             ASSERT_TRUE(xdotoolWhileRunning({"windowmove", "--sync", prefsWindow, "320", "40"}));
             ASSERT_TRUE(pumpUntil([&] {
                 return prefs->isActiveWindow() && prefs->geometry().left() >= 320 && reachable(slider) &&
                        QApplication::widgetAt(slider->mapToGlobal(QPoint(4, slider->height() / 2))) == slider;
             })) << "the slider cannot be reached";
             EXPECT_EQ(slider->value(), 10);
             QStyleOptionSlider option;
             option.initFrom(slider);
             option.orientation = slider->orientation();
             option.minimum = slider->minimum();
             option.maximum = slider->maximum();
             option.sliderPosition = option.sliderValue = slider->value();
             option.subControls = QStyle::SC_All;
             const QRect knob =
                 slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
             // The knob dragged to the right end, in steps.
             const QPoint from = slider->mapToGlobal(knob.center());
             const QPoint to = slider->mapToGlobal(QPoint(slider->width() + 30, knob.center().y()));
             pointerTo(from);
             ASSERT_TRUE(xdotoolWhileRunning({"mousedown", "1"}));
             EXPECT_TRUE(pumpUntil([&] { return slider->isSliderDown(); })) << "the press missed the knob";
             QSize previewed;
             for (int step = 1; step <= 8; ++step) {
                 pointerTo(from + (to - from) * step / 8);
                 pumpUntil([&] { return slider->value() > 10 && QGuiApplication::overrideCursor(); }, 5);
                 if (const QCursor* shown = QGuiApplication::overrideCursor()) previewed = shown->pixmap().size();
             }
             EXPECT_EQ(slider->value(), 40);
             EXPECT_GE(previewed.height(), 21 * 4) << "the pointer does not show the size picked while dragging";
             ASSERT_TRUE(xdotoolWhileRunning({"mouseup", "1"}));
             EXPECT_TRUE(pumpUntil([] { return QGuiApplication::overrideCursor() == nullptr; }))
                 << "the pointer stays large after the knob is let go";
             EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleForKey("CURSOR_SCALE"), 4.0);

             largeSize = shareAndPoint(vc, *stage, "pointer-four-times");
             EXPECT_GT(largeSize, ownSize * 6) << "the shared pointer is not drawn larger";
         }},
        {nullptr,
         [&](MainWindow& window, ViewController& vc, StudioApp&) {
             auto* stage = window.findChild<HVPlayerLayer*>("playerLayer");
             preview = window.previewView();
             ASSERT_TRUE(stage && preview);
             auto* prefs = topLevel<HVPrefsWindowController>();
             ASSERT_TRUE(prefs);
             prefs->selectMode(5);
             prefs->showPrefs();
             EXPECT_EQ(prefs->cursorSizeSlider()->value(), 40) << "the slider does not show the size kept";
             prefs->close();
             EXPECT_GT(shareAndPoint(vc, *stage, "pointer-after-restart"), ownSize * 6)
                 << "the pointer is back to its own size after a restart";
         }},
    });
}

}  // namespace
}  // namespace hv::test
