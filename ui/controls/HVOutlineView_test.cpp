// The list pieces on Qt's offscreen platform: the outline's height rule, keys
// in a tool window's list driven by real key presses, and the row cell's
// pictures under the pointer (its lock button and what its window hears are
// tested with the list windows themselves).
#include "ui/controls/HVOutlineView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>

#include "tests/support/TestEnv.h"
#include "ui/controls/HVTableCellView.h"
#include "ui/keys/HVKeyHandlingWindowController.h"
#include "ui/keys/KeyHandlingViewController.h"

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

// Scene hot keys "1" to "9".
class HotKeys : public KeyHandlingViewController {
public:
    std::vector<int> keys;
    // Records the key before judging it, so the tests also see keys that were offered but refused.
    bool handleHotKeys(const QKeyEvent& event) override {
        keys.push_back(event.key());
        return event.key() >= Qt::Key_1 && event.key() <= Qt::Key_9 && event.modifiers() == Qt::NoModifier;
    }
};

// Records the keys that reach the window, which Qt passes up from a child widget that ignored
// them.
class ToolWindow : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        QWidget::keyPressEvent(event);
    }
};

// The parent owns the model, so it goes away with the view it was made for.
QStandardItemModel* rows(QObject* parent, std::initializer_list<const char*> titles) {
    auto* model = new QStandardItemModel(parent);
    for (const char* title : titles) model->appendRow(new QStandardItem(title));
    return model;
}

class ListPieces : public ::testing::Test {
protected:
    // The application object has to exist before the first widget is built.
    static void SetUpTestSuite() { offscreenQtApp(); }
};

// Runs the height rule on both sides of the 200 limit. With 5 added, two rows of 97 give 199 and
// stay fixed, two of 97.5 give exactly 200 and get the least height instead, and 12 rows of 24
// with spacing 2 give 317.
TEST_F(ListPieces, AShortListIsFixedToItsRowsALongOneGetsALeastHeight) {
    struct Case {
        const char* what;
        int rows;
        double rowHeight, spacing;
        double height;
        bool fixed;
    } cases[] = {
        {"empty: 5 points and one spacing", 0, 24, 2, 7, true},
        {"199 points", 2, 97, 0, 199, true},
        {"200 points", 2, 97.5, 0, 200, false},
        {"many rows", 12, 24, 2, 12 * 24 + 24 + 5, false},
    };
    for (const Case& c : cases) {
        // A new view per case, as intrinsicContentSize leaves its constraints switched.
        QWidget window;
        HVOutlineView outline(&window);
        outline.topSpace = 30;
        outline.bottomSpace = 40;
        std::vector<const char*> names(c.rows, "row");
        auto* model = new QStandardItemModel(&outline);
        for (const char* n : names) model->appendRow(new QStandardItem(n));
        outline.setModel(model);
        // These two numbers feed the height rule; the height at which the tree paints its rows
        // plays no part in it.
        outline.setRowHeight(c.rowHeight);
        outline.setIntercellSpacing(c.spacing);
        // Has to come before intrinsicContentSize: both constraints start out active, and in that
        // state it just returns the inherited size.
        outline.awakeFromNib();
        // The height is 30 + 40 + 200 = 270.
        EXPECT_EQ(window.minimumSize(), QSize(240, 270)) << c.what;
        EXPECT_FALSE(outline.minHeight.active) << c.what;
        EXPECT_EQ(outline.intrinsicContentSize().height(), int(c.height)) << c.what;
        EXPECT_EQ(outline.fixedHeight.active, c.fixed) << c.what;
        EXPECT_EQ(outline.minHeight.active, !c.fixed) << c.what;
        if (c.fixed) {
            EXPECT_EQ(outline.height(), int(c.height)) << c.what;
        } else {
            EXPECT_EQ(outline.minimumHeight(), 200) << c.what;
            // The maximum has to be open, or the long list could not be made taller.
            EXPECT_EQ(outline.maximumHeight(), QWIDGETSIZE_MAX) << c.what;
        }
    }
    QWidget window;
    HVOverlayOutlineView overlays(&window);
    overlays.setModel(rows(&overlays, {}));
    overlays.awakeFromNib();
    // No rows at the default spacing of 2 give 7, and the overlay view adds 6.
    EXPECT_EQ(overlays.intrinsicContentSize().height(), 13) << "6 points taller";
    EXPECT_EQ(overlays.fixedHeight.constant, 13);
}

// Puts a three-row list in a tool window with a recorder at both ends: hotKeys sees what the list
// offers first, tool sees what was passed up. Members are destroyed in reverse order, so hotKeys
// and defaults outlive the controller that was built with them.
class ListKeys : public ListPieces {
protected:
    void SetUp() override {
        auto window = std::make_unique<ToolWindow>();
        tool = window.get();
        auto* column = new QVBoxLayout(tool);
        outline = new HVOutlineView(tool, &hotKeys);
        // The titles start with digits, so type-select would react to the same keys as the hot
        // keys.
        outline->setModel(rows(outline, {"1 Intro", "2 Talk", "3 Outro"}));
        column->addWidget(outline);
        // The controller takes the window over; tool and outline remain as plain pointers into it.
        controller.setWindow(std::move(window));
        controller.windowDidLoad();
        tool->show();
        // QApplication::focusWidget() reports a widget of the active window, which the rename test
        // relies on.
        QApplication::setActiveWindow(tool);
        // Starting at row 0 makes a move of the selection visible.
        outline->setCurrentIndex(outline->model()->index(0, 0));
        outline->setFocus();
    }
    int currentRow() const { return outline->currentIndex().row(); }

    TempDir home;
    UserDefaults defaults{(home / "defaults.json").string()};
    HotKeys hotKeys;
    HVKeyHandlingWindowController controller{defaults, &hotKeys};
    ToolWindow* tool = nullptr;
    HVOutlineView* outline = nullptr;
};

// handleHotKeys answers true, so the list accepts the event and returns before QTreeView can act
// on it, and the key is not passed up to the window.
TEST_F(ListKeys, AHotKeyReachesTheHandlerAndNeitherTheListNorTheWindow) {
    QTest::keyClick(outline, Qt::Key_2);  // type-select would jump to "2 Talk"
    EXPECT_EQ(hotKeys.keys, (std::vector<int>{Qt::Key_2}));
    EXPECT_EQ(currentRow(), 0) << "the hot key moved the list's selection";
    EXPECT_TRUE(tool->keys.empty());
}

// The handler records Down but refuses it, so keyPressEvent goes on to QTreeView, which moves from
// row 0 to row 1.
TEST_F(ListKeys, AnArrowReachesTheList) {
    QTest::keyClick(outline, Qt::Key_Down);
    EXPECT_EQ(hotKeys.keys, (std::vector<int>{Qt::Key_Down})) << "offered to the hot keys first";
    EXPECT_EQ(currentRow(), 1);
}

// The new text starts with the hot key 2, so a key that slipped through would be recorded. Return
// is the special case: the field can pass it up to the list, where the check for the editing state
// keeps it from the hot keys.
TEST_F(ListKeys, TypingInTheRenameFieldNeverReachesTheHandler) {
    outline->edit(outline->currentIndex());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "no rename field";
    editor->selectAll();
    QTest::keyClicks(editor, "2 Interview");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the edit is committed on the next turn
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(hotKeys.keys.empty()) << "typing in the rename field reached the hot keys: " << hotKeys.keys.front();
    EXPECT_EQ(outline->model()->index(0, 0).data().toString(), "2 Interview");
}

// ---- Hover ----

TEST_F(ListPieces, HoverSwapsTheActionPictures) {
    // Gives the picture name before, during and after the hover. In the last case smallpause stays
    // after the pointer has left, unlike for the sound whose image view is hidden.
    struct Case {
        const char* what;
        bool thumbnail, imageHidden;
        const char* before;
        const char* over;
        const char* after;
    } cases[] = {
        {"the scene on air", true, false, "outline", "playsceneoutline", "outline"},
        {"another scene", true, false, "", "playscene", ""},
        {"a playing sound", false, true, "speaker3", "smallpause", "speaker3"},
        {"a playing sound with its picture", false, false, "speaker3", "smallpause", "smallpause"},
    };
    for (const Case& c : cases) {
        HVMouseOverTableCellView cell;
        QWidget thumb;
        if (c.thumbnail) cell.thumbView = &thumb;
        cell.imageView->setVisible(!c.imageHidden);
        if (c.imageHidden) cell.imageView->hide();
        HVTableCellView::setImageName(cell.actionButton, c.before);
        // Called directly, so no pointer has to be moved.
        cell.mouseEntered();
        EXPECT_EQ(HVTableCellView::imageName(cell.actionButton), c.over) << c.what;
        cell.mouseExited();
        EXPECT_EQ(HVTableCellView::imageName(cell.actionButton), c.after) << c.what;
    }
    // A locked row keeps its lock button after the pointer leaves.
    HVMouseOverTableCellView cell;
    HVTableCellView::setImageName(cell.lockButton, "lockbutton");
    // No enter comes first: the exit alone must leave the button at full alpha.
    cell.mouseExited();
    EXPECT_EQ(HVTableCellView::alphaOf(cell.lockButton), 1.0);
}

}  // namespace
}  // namespace hv::test
