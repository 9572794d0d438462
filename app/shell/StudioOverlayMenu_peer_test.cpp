// The Overlays menu's resize items, its keys and the first-use tips in the
// running studio under Xvfb: a pick of "Make Overlay Bigger" in the drawn menu
// (a real click) scales the overlay selected in the overlays window as one
// undo step; the recent items' keys typed on the display's keyboard hide
// their overlays in the program; and the tips of the first overlay and of the
// first text show in the hint pop-up above the overlay, which a click
// elsewhere closes.
#include "tests/support/PinnedPictures.h"
#include "tests/support/RunningStudio.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include "platform/foundation/UndoManager.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/ScenesOutlineWindow.h"
#include "ui/controls/HVHintPopoverViewController.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

class StudioOverlayMenuTest : public RunningStudio {
protected:
    void SetUp() override {
        if (!prepareHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        picture = (home / "green.png").string();
        ASSERT_TRUE(writeOneColourPicture(picture, QColor(0, 255, 0)));
    }

    static QMenu* overlaysMenu(MainWindow& window) {
        for (QAction* action : window.menuBar()->actions())
            if (action->menu() && action->text() == "Overlays") return action->menu();
        return nullptr;
    }
    static QAction* item(QMenu* menu, const QString& title) {
        for (QAction* action : menu->actions())
            if (action->text() == title) return action;
        return nullptr;
    }
    // Opens the menu and clicks the item as the user does, once it is there
    // and on: the menu is rebuilt after changes of the list, so the menu and
    // the item are found again at each try. A click that reached no item (a
    // busy machine's window manager still placing the menu) leaves the menu
    // up: click again. Says why it could not.
    ::testing::AssertionResult pick(MainWindow& window, const QString& title) {
        std::string why = "no Overlays menu";
        for (int attempt = 0; attempt < 3; ++attempt) {
            QMenu* menu = nullptr;
            QAction* action = nullptr;
            if (!pumpUntil([&] {
                    menu = overlaysMenu(window);
                    action = menu ? item(menu, title) : nullptr;
                    return action && action->isEnabled();
                })) {
                why = action ? "the item stayed off" : "no such item";
                continue;
            }
            if (!menu->isVisible()) menu->popup(window.mapToGlobal(QPoint(40, 40)));
            if (!pumpUntil([&] { return menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed(); })) {
                why = "the menu never showed";
                continue;
            }
            action = item(menu, title);
            if (!action) continue;
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            if (pumpUntil([&] { return !menu->isVisible(); }, 10)) return ::testing::AssertionSuccess();
            why = "the click left the menu up";
        }
        return ::testing::AssertionFailure() << title.toStdString() << ": " << why;
    }
    HVOverlayRef addPicture(ViewController& controller, image::Point centre) {
        auto info = std::make_shared<OverlayInfo>();
        info->path = picture;
        info->coords = centre;
        return controller.addOverlayWithInfo(info);
    }
    // The overlay's rectangle of the 1280 × 720 canvas as shown in the preview, in global coordinates.
    static QRect onScreen(QWidget* preview, const image::Rect& r) {
        const double scale = std::min(preview->width() / 1280.0, preview->height() / 720.0);
        const double left = (preview->width() - 1280 * scale) / 2, top = (preview->height() - 720 * scale) / 2;
        const QRect local(int(left + r.x * scale), int(top + (720 - r.maxY()) * scale), int(r.width * scale),
                          int(r.height * scale));
        return local.translated(preview->mapToGlobal(QPoint(0, 0)));
    }
    static HVHintView* shownHint() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* hint = dynamic_cast<HVHintView*>(w); hint && hint->isVisible()) return hint;
        return nullptr;
    }
    static QString hintText(HVHintView* hint) {
        QLabel* label = hint ? hint->findChild<QLabel*>() : nullptr;
        return label ? label->text() : QString();
    }

    std::string picture;
};

TEST_F(StudioOverlayMenuTest, BiggerAndSmallerScaleTheSelectedOverlayOneUndoStepEach) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        const HVOverlayRef overlay = addPicture(controller, {640, 360});
        ASSERT_TRUE(overlay);
        UndoManager* undo = controller.undoManager();
        ASSERT_TRUE(undo);
        const float before = overlay->scale();
        const double widthBefore = overlay->rect().width;

        // The items act only while one overlay is selected in the overlays window.
        QAction* bigger = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            QMenu* menu = overlaysMenu(window);
            return menu && (bigger = item(menu, "Make Overlay Bigger")) != nullptr;
        })) << "the menu drawn with its resize items";
        ScenesOverlayWindow* list = controller.overlayWindow();
        ASSERT_TRUE(list);
        list->setSelectedItems({});
        EXPECT_TRUE(pumpUntil([&] {
            QAction* shown = item(overlaysMenu(window), "Make Overlay Bigger");
            return shown && !shown->isEnabled();
        })) << "off while nothing is selected";

        list->setSelectedItems({overlay});
        ASSERT_TRUE(pumpUntil([&] {
            QAction* shown = item(overlaysMenu(window), "Make Overlay Bigger");
            return shown && shown->isEnabled();
        }));
        const std::size_t steps = undo->undoCount();
        ASSERT_TRUE(pick(window, "Make Overlay Bigger"));
        ASSERT_TRUE(pumpUntil([&] { return overlay->scale() > before; }));
        EXPECT_GT(overlay->rect().width, widthBefore * 1.02);
        EXPECT_EQ(undo->undoCount(), steps + 1);
        EXPECT_EQ(undo->undoActionName(), "Resize Overlay");
        const float grown = overlay->scale();

        ASSERT_TRUE(pick(window, "Make Overlay Smaller"));
        ASSERT_TRUE(pumpUntil([&] { return overlay->scale() < grown; }));
        EXPECT_EQ(undo->undoCount(), steps + 2);

        undo->undo();
        EXPECT_FLOAT_EQ(overlay->scale(), grown);
        undo->undo();
        EXPECT_FLOAT_EQ(overlay->scale(), before);
        EXPECT_EQ(undo->undoActionName(), "Add Image Overlay") << "the resizes were one step each";
    });
}

TEST_F(StudioOverlayMenuTest, TheTipsShowInAPopUpAboveTheOverlayAndAClickElsewhereClosesIt) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        // The tip is placed where the overlay lies when it is added: the
        // window first settles (placed by the window manager, its rows laid
        // out), as it has long before a user adds an overlay.
        QRect last;
        int still = 0;
        ASSERT_TRUE(pumpUntil([&] {
            QWidget* preview = window.previewView();
            const QRect now(preview->mapToGlobal(QPoint(0, 0)), preview->size());
            still = now == last ? still + 1 : 0;
            last = now;
            QTest::qWait(50);
            return still >= 10;
        })) << "the main window never held still";
        const HVOverlayRef overlay = addPicture(controller, {640, 300});
        ASSERT_TRUE(overlay);
        HVHintView* hint = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (hint = shownHint()) != nullptr; })) << "the first tip";
        EXPECT_TRUE(hintText(hint).startsWith("The overlay has been added. Resize it using the"))
            << hintText(hint).toStdString();
        // Above the overlay and centred over it, wherever the window manager
        // has put the window, and again once the window moves.
        auto overTheOverlay = [&] {
            const QRect shown = onScreen(window.previewView(), overlay->rect());
            const QRect at = hint->geometry();
            return at.bottom() <= shown.top() + 1 && at.bottom() >= shown.top() - 40 &&
                   std::abs(at.center().x() - shown.center().x()) <= 3;
        };
        EXPECT_TRUE(pumpUntil(overTheOverlay)) << "hint at " << hint->geometry().y() << ", overlay's top at "
                                               << onScreen(window.previewView(), overlay->rect()).top();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "it grabs neither pointer nor keys";
        const QPoint before = hint->pos();
        window.move(window.pos() + QPoint(40, 30));
        EXPECT_TRUE(pumpUntil([&] { return hint->pos() != before && overTheOverlay(); }))
            << "the tip stayed where the window was";

        // A click elsewhere (the status line) closes it.
        QTest::mouseClick(window.findChild<QLabel*>("label"), Qt::LeftButton);
        EXPECT_TRUE(pumpUntil([&] { return shownHint() == nullptr; }));

        // The first text brings the second tip; another picture none.
        TextAttributes font;
        font.fontName = "DejaVu Sans";
        font.fontSize = 40;
        font.color = {1, 1, 1, 1};
        ASSERT_TRUE(controller.addTextOverlay(AttributedText::fromUtf8("Hi", font)));
        ASSERT_TRUE(pumpUntil([&] { return (hint = shownHint()) != nullptr; })) << "the text tip";
        EXPECT_EQ(hintText(hint), "If you need to edit the text again, double-click the overlay.");
    });
}

// The menu's keys act from the keyboard: the newest picture among the recent
// items answers Ctrl+I and the one before it Ctrl+Shift+I; each press hides
// that overlay in the program, and the picture before them stays.
TEST_F(StudioOverlayMenuTest, TheRecentItemsKeysFromTheKeyboardHideTheirOverlaysInTheProgram) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        std::vector<HVOverlayRef> pictures;
        for (const double x : {320.0, 640.0, 960.0}) {
            pictures.push_back(addPicture(controller, {x, 360}));
            ASSERT_TRUE(pictures.back());
        }
        QWidget* preview = window.previewView();
        const auto green = [&](const HVOverlayRef& overlay) {
            const QPoint at = preview->mapFromGlobal(onScreen(preview, overlay->rect()).center());
            const QColor c = preview->grab().toImage().pixelColor(at);
            return c.green() > 200 && c.red() < 60 && c.blue() < 60;
        };
        ASSERT_TRUE(pumpUntil([&] { return green(pictures[0]) && green(pictures[1]) && green(pictures[2]); }))
            << "the three pictures in the program";
        QAction* newest = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            QMenu* menu = overlaysMenu(window);
            for (QAction* action : menu ? menu->actions() : QList<QAction*>())
                if (action->shortcut() == QKeySequence("Ctrl+I")) newest = action;
            return newest != nullptr;
        })) << "the recent items drawn with their keys";
        EXPECT_EQ(item(overlaysMenu(window), "New Image Overlay...")->shortcut(), QKeySequence("Ctrl+Shift+O"));
        EXPECT_TRUE(item(overlaysMenu(window), "Show Overlays Window")->shortcut().isEmpty())
            << "the Window menu carries that key";

        clickWithThePointer(window.findChild<QLabel*>("label"));
        ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(&window, "the main window"));
        ASSERT_NO_FATAL_FAILURE(
            pressKeys(&window, "the main window", {"ctrl+i"}, [&] { return !pictures[2]->visible(); }));
        EXPECT_TRUE(pumpUntil([&] { return !pictures[2]->visible() && !green(pictures[2]); })) << "Ctrl+I";
        ASSERT_NO_FATAL_FAILURE(
            pressKeys(&window, "the main window", {"ctrl+shift+i"}, [&] { return !pictures[1]->visible(); }));
        EXPECT_TRUE(pumpUntil([&] { return !pictures[1]->visible() && !green(pictures[1]); })) << "Ctrl+Shift+I";
        EXPECT_TRUE(pictures[0]->visible());
        EXPECT_TRUE(green(pictures[0]));
    });
}

}  // namespace
}  // namespace hv::test
