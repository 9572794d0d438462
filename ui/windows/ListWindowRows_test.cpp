// The list windows' rows under the pointer, on Qt's offscreen platform: the
// cells the overlays and scenes windows build tell their window when the
// pointer enters and leaves, the overlays window asks the stage to outline
// the hovered overlay, and the lock button shows only where the lock may be
// changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>

#include "scenes/model/HVOverlay.h"
#include "tests/support/ListWindowsFakes.h"
#include "tests/support/OffscreenQtApp.h"
#include "ui/controls/HVTableCellView.h"
#include "ui/windows/OverlayWindowController.h"
#include "ui/windows/SceneWindowController.h"

namespace hv::test {
namespace {

// The current scene's heading has the padding above it that marks its section.
HVOutlineItemRef heading(const std::string& title, bool currentScene) {
    HVOutlineItemRef item = ListWindowsFakeViewController::titled(title);
    item->setIsHeading(true);
    item->setHasTopPadding(currentScene);
    return item;
}

// A window of `Window` filled with `items` and shown on the offscreen screen.
template <class Window>
struct ShownList {
    ListWindowsFakeViewController main;
    ListFakeModel model;
    Window window{main};

    explicit ShownList(const HVOutlineItemList& items, bool locked) {
        main.locked = locked;
        model.saved = items;
        model.tree = [this] { return window.treeContent(); };
        window.setObjectController(&model, &main.undo);
        window.loadWindow();
        window.populateOutline();
    }
    // The pointer enters the item's row, then leaves it; the lock button's
    // opacity while it was over the row.
    double hover(const HVOutlineItemRef& item) {
        auto* cell = dynamic_cast<HVMouseOverTableCellView*>(window.cellFor(item));
        if (!cell) {
            ADD_FAILURE() << "no row for " << item->title();
            return -1;
        }
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(cell, &enter);
        const double over = HVTableCellView::alphaOf(cell->lockButton);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(cell, &leave);
        return over;
    }
};

TEST(ListWindowRows, AnOverlayRowOutlinesItsOverlayAndShowsItsLockButtonWhereItMayBeUsed) {
    offscreenQtApp();
    const struct {
        const char* what;
        bool locked, pinned, inHiddenGroup;
        double lockButton;
        std::vector<std::string> calls;
    } cases[] = {
        {"a scene's overlay", false, false, false, 1.0, {"showOutlineForOverlay O", "hideOutlineForOverlay O"}},
        {"a scene's overlay, scene locked", true, false, false, 0.0,
         {"showOutlineForOverlay O", "hideOutlineForOverlay O"}},
        {"a pinned overlay, scene locked", true, true, false, 1.0,
         {"showOutlineForOverlay O", "hideOutlineForOverlay O"}},
        {"an overlay under a hidden group", false, false, true, 1.0, {"hideOutlineForOverlay O"}},
    };
    for (const auto& c : cases) {
        auto overlay = ListWindowsFakeViewController::titled("O");
        overlay->setUuid("O");
        HVOutlineItemRef row = overlay;
        if (c.inHiddenGroup) {
            auto group = HVOutlineItem::folderNamed<HVOverlay>("G");
            group->childrenArray()->append(overlay);
            group->setExpanded(true);
            std::dynamic_pointer_cast<HVOverlay>(HVOutlineItemRef(group))->setVisible(false);
            row = group;
        }
        HVOutlineItemList items = {heading("SHOW IN ALL SCENES", false), heading("SHOW IN CURRENT SCENE", true), row};
        if (c.pinned) std::swap(items[1], items[2]);
        ShownList<OverlayWindowController> list(items, c.locked);
        EXPECT_EQ(list.hover(overlay), c.lockButton) << c.what;
        EXPECT_EQ(list.main.calls, c.calls) << c.what;
    }
}

TEST(ListWindowRows, ASceneRowShowsItsLockButtonInALockedScene) {
    offscreenQtApp();
    HVOutlineItemRef scene = ListWindowsFakeViewController::titled("Interview");
    ShownList<SceneWindowController> list({scene}, true);
    EXPECT_EQ(list.hover(scene), 1.0);
    EXPECT_TRUE(list.main.calls.empty());
}

}  // namespace
}  // namespace hv::test
