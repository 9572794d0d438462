// The editor sheets on the running studio under Xvfb, opened by their keys
// and filled by the display's keyboard and pointer; what they become is read
// back from the program picture on the live preview and from the saved scene.
#include "tests/support/RunningStudio.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include "app/shell/StudioEditors.h"
#include "tests/support/DestinationHttpServer.h"
#include "ui/windows/HVPrefsWindowController.h"
#include "ui/windows/HVTextBoxWindowController.h"
#include "ui/windows/HVWebWindowController.h"
#include "ui/windows/HalvoVidaTextView.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

class StudioEditorsTest : public RunningStudio {
protected:
    // The editor (or window) opened by its key in the main window (Overlays ▸ New Text
    // Overlay... is Ctrl+N, New Widget Overlay... Ctrl+Alt+W; on the peers'
    // screen the menu bar shows the Overlays menu only under its » button),
    // until `sheet` shows.
    static void openByKey(MainWindow& window, const std::string& key, QWidget* sheet) {
        ASSERT_NO_FATAL_FAILURE(pressKeys(&window, "the main window", {key}, [&] { return sheet->isVisible(); }));
    }
    // Typing over whatever the field shows, until it shows `text`.
    static Typing overTheField(const std::string& text) {
        Typing over;
        over.first = {"ctrl+a"};
        over.shows = text;
        return over;
    }
};

TEST_F(StudioEditorsTest, TextTypedInTheEditorShowsInTheProgramAfterOK) {
    if (!prepareHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        HalvoOpenGLView* preview = window.previewView();
        auto* sheet = topLevel<HVTextBoxWindowController>();
        ASSERT_TRUE(preview && sheet);
        // The middle of the preview, where a new text is placed.
        const QRect middle(preview->width() / 4, preview->height() / 3, preview->width() / 2, preview->height() / 3);
        ASSERT_TRUE(pumpUntil([&] { return !preview->grab().toImage().isNull(); }));
        EXPECT_EQ(countPixels(preview->grab().toImage(), middle, bright), 0) << "an empty scene";

        ASSERT_NO_FATAL_FAILURE(openByKey(window, "ctrl+n", sheet));
        // The field shows "Text", selected: the typing replaces it.
        Typing replacing;
        replacing.shows = "HHHH";
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet->field(), "the editor's text", "HHHH", replacing));
        // Pasted styled text keeps neither its highlight nor its link.
        auto* pasted = new QMimeData;
        pasted->setHtml("<span style='background-color:#ff0'>H</span><a href='https://example.invalid/'>H</a>");
        pasted->setText("HH");
        QApplication::clipboard()->setMimeData(pasted);
        ASSERT_NO_FATAL_FAILURE(pressKeys(sheet->field(), "the editor's text", {"ctrl+v"},
                                          [&] { return sheet->field()->toPlainText() != "HHHH"; }));
        EXPECT_EQ(sheet->field()->toPlainText(), "HHHHHH");
        for (QTextBlock b = sheet->field()->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                EXPECT_FALSE(it.fragment().charFormat().hasProperty(QTextFormat::BackgroundBrush));
                EXPECT_FALSE(it.fragment().charFormat().isAnchor());
            }
        const std::filesystem::path shot = home / "text-editor-on-the-studio.png";
        window.grab().save(QString::fromStdString(shot.string()));
        sheet->grab().save(QString::fromStdString((home / "text-editor-sheet.png").string()));
        keepArtifact(shot);
        keepArtifact(home / "text-editor-sheet.png");
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(sheet->addButton(), "the editor's Add"));

        QImage frame;
        const bool shown = pumpUntil([&] {
            frame = preview->grab().toImage();
            return countPixels(frame, middle, bright) > 50;
        });
        const std::filesystem::path program = home / "text-overlay-in-the-program.png";
        frame.save(QString::fromStdString(program.string()));
        keepArtifact(program);
        ASSERT_TRUE(shown) << "no white text in the middle of the program picture";
        // White letters, not a white area: most of the middle stays dark.
        EXPECT_LT(countPixels(frame, middle, bright), middle.width() * middle.height() / 4);

        const Value saved = sceneOverlays();
        ASSERT_EQ(saved.size(), 1u) << saved.dump();
        EXPECT_EQ(saved[0].value("IsText", false), true) << saved.dump();
    });
}

bool green(QColor c) { return c.green() > 150 && c.red() < 90 && c.blue() < 90; }

TEST_F(StudioEditorsTest, AWebWidgetOfALocalOneColourPageShowsItsColourInTheProgram) {
    if (!prepareHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        DestinationHttpServer server;
        ASSERT_TRUE(server.listening());
        server.respond(200, "text/html", "<html><body style='margin:0;background:#00ff00'></body></html>");
        HalvoOpenGLView* preview = window.previewView();
        auto* sheet = topLevel<HVWebWindowController>();
        ASSERT_TRUE(preview && sheet);
        const QPoint middle(preview->width() / 2, preview->height() / 2);

        ASSERT_NO_FATAL_FAILURE(openByKey(window, "ctrl+alt+w", sheet));
        // The name first, where the sheet puts the keyboard, then the address by the pointer.
        ASSERT_NO_FATAL_FAILURE(typeInto(sheet->nameField(), "the widget's name", "Alerts", overTheField("Alerts")));
        const std::string url = server.url("/widget.html").toStdString();
        ASSERT_NO_FATAL_FAILURE(
            typeInto(sheet->field(), "the widget's address", QString::fromStdString(url), overTheField(url)));
        const std::filesystem::path shot = home / "web-widget-editor-on-the-studio.png";
        sheet->grab().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(sheet->okButton(), "the sheet's Add Widget Overlay"));

        // 800 × 450 in the middle of 1280 × 720: the corners stay dark. The
        // widget reaches the program in steps (its page loads, then is drawn):
        // the picture is read once both hold.
        const QImage frame =
            settledGrab([&] { return preview->grab().toImage(); },
                        [&](const QImage& picture) {
                            return green(picture.pixelColor(middle)) && qGray(picture.pixel(3, 3)) < 40;
                        },
                        "web-widget-not-shown")
                .picture;
        const std::filesystem::path program = home / "web-widget-in-the-program.png";
        frame.save(QString::fromStdString(program.string()));
        keepArtifact(program);
        ASSERT_TRUE(green(frame.pixelColor(middle)))
            << "the middle shows " << frame.pixelColor(middle).name().toStdString();
        EXPECT_GE(server.requestsFor("/widget.html"), 1);
        EXPECT_LT(qGray(frame.pixel(3, 3)), 40);
        const Value saved = sceneOverlays();
        ASSERT_EQ(saved.size(), 1u) << saved.dump();
        EXPECT_EQ(saved[0]["title"], "Alerts");
    });
}

TEST_F(StudioEditorsTest, StartingARecordingLocksTheStreamSettingsInThePreferences) {
    if (!prepareHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window) {
        auto* prefs = topLevel<HVPrefsWindowController>();
        ASSERT_TRUE(prefs);
        // Halvo Vida ▸ Preferences... by its key, Ctrl+, then its Stream pane by the pointer.
        ASSERT_NO_FATAL_FAILURE(openByKey(window, "ctrl+comma", prefs));
        ASSERT_NO_FATAL_FAILURE(clickOnceReachable(prefs->modePicker()->button(2), "the Stream pane"));
        ASSERT_TRUE(pumpUntil([&] { return prefs->mode() == 2 && prefs->fpsPopup()->isVisible(); }));
        EXPECT_TRUE(prefs->fpsPopup()->isEnabled());
        auto* goVida = window.findChild<QAbstractButton*>("loginLogoutButton");
        ASSERT_TRUE(goVida);
        ASSERT_TRUE(pumpUntil([&] { return goVida->isVisible() && goVida->isEnabled(); }));
        QTest::mouseClick(goVida, Qt::LeftButton);
        const QString note = " Cannot be changed while recording.";
        EXPECT_TRUE(pumpUntil([&] { return !prefs->fpsPopup()->isEnabled(); }));
        for (QWidget* control : std::initializer_list<QWidget*>{
                 prefs->audioBox(), prefs->sizePopup(), prefs->shapePopup(), prefs->fpsPopup(), prefs->multiTrackBox()})
            EXPECT_FALSE(control->isEnabled());
        EXPECT_TRUE(prefs->fpsLabel()->text().endsWith(note)) << prefs->fpsLabel()->text().toStdString();
        EXPECT_TRUE(prefs->sizeLabel()->text().endsWith(note));
        const std::filesystem::path shot = home / "preferences-while-recording.png";
        prefs->grab().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        // A taller pane: the window's top edge stays.
        const int top = prefs->geometry().top();
        QTest::mouseClick(prefs->modePicker()->button(6), Qt::LeftButton);
        EXPECT_EQ(prefs->geometry().top(), top);
        // End (a second press confirms an end while live).
        const QString started = goVida->text();
        for (int press = 0; press < 2 && !prefs->fpsPopup()->isEnabled(); ++press) {
            pumpUntil([&] { return goVida->isEnabled(); }, 20);
            QTest::mouseClick(goVida, Qt::LeftButton);
            pumpUntil([&] { return prefs->fpsPopup()->isEnabled(); }, 10);
        }
        EXPECT_TRUE(prefs->fpsPopup()->isEnabled())
            << "the recording did not end: " << started.toStdString() << " / " << goVida->text().toStdString();
    });
}

}  // namespace
}  // namespace hv::test
