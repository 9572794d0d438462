// The editor sheets on the running studio under Xvfb: real key and mouse
// events in the sheet, and what they become read back from the program
// picture on the live preview and from the saved scene.
#include "tests/support/StudioInProcess.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/shell/StudioEditors.h"
#include "tests/support/DestinationHttpServer.h"
#include "ui/windows/HVWebWindowController.h"
#include "ui/windows/HalvoVidaTextView.h"
#include "ui/windows/HVTextBoxWindowController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

class StudioEditorsTest : public StudioInProcess {};

bool bright(QColor c) { return qGray(c.rgb()) > 200; }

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

        sheet->showTextBoxForOverlay(nullptr, false);
        ASSERT_TRUE(sheet->isVisible());
        QTest::keyClicks(sheet->field(), "HHHH");
        const std::filesystem::path shot = home / "text-editor-on-the-studio.png";
        window.grab().save(QString::fromStdString(shot.string()));
        sheet->grab().save(QString::fromStdString((home / "text-editor-sheet.png").string()));
        keepArtifact(shot);
        keepArtifact(home / "text-editor-sheet.png");
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);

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

        sheet->showWebSheetForOverlay(nullptr);
        QTest::keyClicks(sheet->field(), QString::fromUtf8(server.url("/widget.html")));
        QTest::keyClicks(sheet->nameField(), "Alerts");
        const std::filesystem::path shot = home / "web-widget-editor-on-the-studio.png";
        sheet->grab().save(QString::fromStdString(shot.string()));
        keepArtifact(shot);
        QTest::mouseClick(sheet->okButton(), Qt::LeftButton);

        QImage frame;
        const bool shown = pumpUntil([&] {
            frame = preview->grab().toImage();
            return green(frame.pixelColor(middle));
        });
        const std::filesystem::path program = home / "web-widget-in-the-program.png";
        frame.save(QString::fromStdString(program.string()));
        keepArtifact(program);
        ASSERT_TRUE(shown) << "the middle shows " << frame.pixelColor(middle).name().toStdString();
        EXPECT_GE(server.requestsFor("/widget.html"), 1);
        // 800 × 450 in the middle of 1280 × 720: the corners stay dark.
        EXPECT_LT(qGray(frame.pixel(3, 3)), 40);
        const Value saved = sceneOverlays();
        ASSERT_EQ(saved.size(), 1u) << saved.dump();
        EXPECT_EQ(saved[0]["title"], "Alerts");
    });
}

}  // namespace
}  // namespace hv::test
