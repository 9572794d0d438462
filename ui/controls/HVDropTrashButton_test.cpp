// The trash button of the list windows, with real drag events (offscreen):
// it takes rows of its own list only, refuses a locked scene's overlays with
// the lock note, deletes only what may be deleted, and a deletion of scenes
// is undone by the window's undo.
#include "ui/controls/HVDropTrashButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <cstdlib>

#include "scenes/model/ScenesOutlineWindow.h"
#include "tests/support/DropFakes.h"
#include "tests/support/ScenesFakeOutlineWindow.h"
#include "ui/controls/HVDropView.h"

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

// A list window over the shared fake tree; the overlays' model answers which
// uuids may go: all while the scene is unlocked, else the pinned ones.
class TrashWindow : public TrashOutlineWindow {
public:
    explicit TrashWindow(ScenesOutlineWindow& tree) : mTree(tree) {}
    bool overlays = false, locked = false;
    std::set<std::string> pinned;
    std::optional<std::vector<std::string>> deletableUUIDs(const std::vector<std::string>& uuids) override {
        if (!overlays) return std::nullopt;
        if (!locked) return uuids;
        std::vector<std::string> some;
        for (const std::string& u : uuids)
            if (pinned.count(u)) some.push_back(u);
        return some;
    }
    int removeItemsByID(const std::vector<std::string>& uuids) override { return mTree.removeItemsByID(uuids); }
    UndoManager* undoManager() override { return &mTree.undoManager(); }

private:
    ScenesOutlineWindow& mTree;
};

HVOutlineItemRef item(const std::string& uuid) {
    HVOutlineItemRef i = HVOutlineItem::create();
    i->setUuid(uuid);
    i->setTitle(uuid);
    return i;
}

std::vector<std::string> uuidsOf(const HVOutlineItemList& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->uuid());
    return out;
}

class Trash : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    void SetUp() override {
        tree.setObjectName("Scene");
        tree.content = {item("a"), item("b"), item("c")};
        trash.setOutlineWindow(&window);
        trash.setPasteBoardType(kHVSceneNodesPBoardType);
    }
    // A drag of rows entering the button and, when accepted, dropped on it.
    bool drag(const char* type, const char* uuids) {
        QMimeData data;
        data.setData(type, uuids);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&trash, &enter);
        imageWhileOver = trash.imageName();
        if (!enter.isAccepted()) return false;
        EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&trash, &drop);
        return drop.isAccepted();
    }

    ScenesFakeSceneWindow tree;
    TrashWindow window{tree};
    RecordingDropViewController main;
    HVDropTrashButton trash{nullptr, &main};
    std::string imageWhileOver;
};

TEST_F(Trash, ScenesDroppedOnItGoAndUndoBringsThemBack) {
    ASSERT_TRUE(drag(kHVSceneNodesPBoardType, "a,c"));
    EXPECT_EQ(imageWhileOver, "opentrashicon");
    EXPECT_EQ(trash.imageName(), "trashicon");
    EXPECT_EQ(uuidsOf(tree.content), (std::vector<std::string>{"b"}));
    tree.undo.undo();
    EXPECT_EQ(uuidsOf(tree.content), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Trash, RowsOfAnotherListAreRefused) {
    EXPECT_FALSE(drag(kHVOverlayNodesPBoardType, "a"));
    EXPECT_EQ(imageWhileOver, "trashicon");
    EXPECT_EQ(tree.content.size(), 3u);
}

TEST_F(Trash, ALockedScenesOverlaysAreRefusedWithTheLockNoteButPinnedOnesGo) {
    trash.setPasteBoardType(kHVOverlayNodesPBoardType);
    window.overlays = true;
    window.locked = main.locked = true;
    window.pinned = {"b"};
    EXPECT_FALSE(drag(kHVOverlayNodesPBoardType, "a,c"));
    EXPECT_EQ(imageWhileOver, "trashicon");
    EXPECT_EQ(main.lockWarnings, 1);
    EXPECT_EQ(tree.content.size(), 3u);
    EXPECT_TRUE(drag(kHVOverlayNodesPBoardType, "a,b"));
    EXPECT_EQ(uuidsOf(tree.content), (std::vector<std::string>{"a", "c"})) << "only the pinned one goes";
}

}  // namespace
}  // namespace hv::test
