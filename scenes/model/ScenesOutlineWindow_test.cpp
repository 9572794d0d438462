// The list-window double used by the list models' tests places and removes
// items by the list windows' rules; these cases pin those rules down.
#include "scenes/model/ScenesOutlineWindow.h"

#include <gtest/gtest.h>

#include "tests/support/ScenesFakeOutlineWindow.h"

namespace {

using namespace hv;

// Counts the rearrangement calls, so that a case can require exactly one for a placement. The tree
// under test lives in the window double, so treeItems has nothing to give.
struct CountingModel : HVOutlineObjectController {
    HVOutlineItemList treeItems() override { return {}; }
    void updateItemsForNewArrangement() override { ++arrangements; }
    int arrangements = 0;
};

HVOutlineItemRef named(const std::string& title) {
    HVOutlineItemRef item = HVOutlineItem::create();
    item->setTitle(title);
    return item;
}

// Flattens a tree into one comparable string: titles parted by spaces, with a group's children in
// brackets straight after its title, as in "a G[x y]". An empty group reads "G[]", because the
// brackets depend on group() and not on the children.
std::string outlineTitles(const HVOutlineItemList& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : " ") + item->title();
        if (item->group()) out += "[" + outlineTitles(item->children()) + "]";
    }
    return out;
}

// Each case starts from the tree "a b G[x y]" with a fresh window and model, so no selection or
// count carries over. The "x" rows show that a selected leaf inside a group puts the new item in
// that group, not at the top level.
TEST(ScenesOutlineWindow, AddAtCurrentSelectionTable) {
    struct Case {
        const char* selected;  // "", "b" (a leaf) or "G" (a group)
        bool prefersTop;
        const char* result;
    } cases[] = {
        {"", false, "a b G[x y] new"},  {"", true, "a new b G[x y]"},   {"b", false, "a b new G[x y]"},
        {"b", true, "a new b G[x y]"},  {"G", false, "a b G[x y new]"}, {"G", true, "a b G[new x y]"},
        {"x", false, "a b G[x new y]"}, {"x", true, "a b G[new x y]"},
    };
    for (const Case& c : cases) {
        test::ScenesFakeSceneWindow window;
        CountingModel model;
        window.setObjectController(&model);
        HVOutlineItemRef group = HVOutlineItem::folderNamed("G");
        HVOutlineItemRef x = named("x");
        group->setChildren(HVOutlineItemList{x, named("y")});
        window.content = {named("a"), named("b"), group};
        window.setPrefersTop(c.prefersTop);
        const std::string selected = c.selected;
        if (selected == "b") window.selection = {window.content[1]};
        if (selected == "G") window.selection = {group};
        if (selected == "x") window.selection = {x};
        HVOutlineItemRef item = named("new");
        window.addItemAtCurrentSelection(item);
        EXPECT_EQ(outlineTitles(window.content), c.result) << c.selected << " " << c.prefersTop;
        // The new item replaces whatever was selected before.
        EXPECT_EQ(window.selection, HVOutlineItemList{item});
        EXPECT_EQ(model.arrangements, 1);
    }
}

// One window serves the whole case, so each step relies on the tree the step before it left
// behind.
TEST(ScenesOutlineWindow, RemovalRemembersThePlaceAndNeverTakesHeadings) {
    test::ScenesFakeOverlayWindow window;
    window.setObjectName("Overlay");
    HVOutlineItemRef pinned = named("SHOW IN ALL SCENES"), current = named("SHOW IN CURRENT SCENE");
    pinned->setIsHeading(true);
    current->setIsHeading(true);
    current->setHasTopPadding(true);
    HVOutlineItemRef group = HVOutlineItem::folderNamed("G");
    HVOutlineItemRef inner = named("inner");
    group->setChildren(HVOutlineItemList{named("first"), inner});
    window.content = {pinned, named("p"), current, group};

    // The answer is 2 because the heading's uuid exists and is counted although the heading stays;
    // only "missing" drops out.
    EXPECT_EQ(window.removeItemsByID({pinned->uuid(), inner->uuid(), "missing"}), 2);
    EXPECT_EQ(outlineTitles(window.content), "SHOW IN ALL SCENES p SHOW IN CURRENT SCENE G[first]");
    // Headings count as rows: G is the fourth top-level item (3) and inner was its second child
    // (1).
    EXPECT_EQ(inner->indexPath(), (HVIndexPath{3, 1}));
    EXPECT_EQ(window.undo.undoMenuItemTitle(), "Undo Delete Overlay");

    window.undo.undo();  // back at its remembered place
    EXPECT_EQ(outlineTitles(window.content), "SHOW IN ALL SCENES p SHOW IN CURRENT SCENE G[first inner]");

    // This item was not removed before, so it has no remembered path and lands at index 0, even
    // ahead of the first heading.
    HVOutlineItemRef noPlace = named("no place");
    window.addItemAtCachedIndexPath(noPlace);
    EXPECT_EQ(window.content.front(), noPlace);

    window.addItemAtTopOfCurrentScene(named("top"));
    EXPECT_EQ(outlineTitles(window.content), "no place SHOW IN ALL SCENES p SHOW IN CURRENT SCENE top G[first inner]");
    window.sceneLocked = true;
    window.addItemAtTopOfCurrentScene(named("refused"));
    // Two headings, "no place", p, top and G make six; a refused item that slipped in would make
    // seven.
    EXPECT_EQ(window.content.size(), 6u);
    EXPECT_EQ(window.parentNode(inner), group);
    EXPECT_EQ(window.parentNode(group), nullptr);
}

}  // namespace
