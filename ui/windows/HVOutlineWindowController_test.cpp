// The list windows' tree rules with their undo manager, no window: nesting
// limits, removal with undo and redo, renaming, moving rows, drop validation
// of the overlays and scenes windows, and the overlays window's row buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenes/model/HVOverlay.h"
#include "tests/support/ListWindowsFakes.h"
#include "ui/windows/OverlayWindowController.h"
#include "ui/windows/SceneWindowController.h"

namespace hv::test {
namespace {

HVOutlineItemRef leaf(const std::string& title) { return ListWindowsFakeViewController::titled(title); }

HVOutlineItemRef group(const std::string& title, const HVOutlineItemList& children) {
    auto item = HVOutlineItem::folderNamed<HVOverlay>(title);
    for (const HVOutlineItemRef& child : children) item->childrenArray()->append(child);
    item->setExpanded(true);
    return item;
}

HVOutlineItemRef heading(const std::string& title, bool topPadding) {
    HVOutlineItemRef item = leaf(title);
    item->setIsHeading(true);
    item->setHasTopPadding(topPadding);
    return item;
}

// The tree as text: "A B [G: C D]".
std::string shape(const HVOutlineItemList& items) {
    std::string out;
    for (const HVOutlineItemRef& item : items) {
        if (!out.empty()) out += " ";
        out += item->isLeaf() ? item->title() : "[" + item->title() + ": " + shape(item->children()) + "]";
    }
    return out;
}

std::string titles(const HVOutlineItemList& items) { return shape(items); }

template <class Window>
struct List {
    ListWindowsFakeViewController main;
    ListFakeModel model;
    Window window{main};

    explicit List(const HVOutlineItemList& items) {
        model.saved = items;
        model.tree = [this] { return window.treeContent(); };
        if constexpr (std::is_same_v<Window, OverlayWindowController>) {
            window.setObjectController(&model, &main.undo);
        } else {
            window.setObjectController(&model, &window.ownUndoManager());
        }
        window.populateOutline();
    }
    HVOutlineItemRef at(const HVIndexPath& path) { return window.itemAtIndexPath(path); }
    std::string tree() { return shape(window.treeContent()); }
    UndoManager& undo() { return *window.undoManager(); }
};

using Overlays = List<OverlayWindowController>;
using Scenes = List<SceneWindowController>;

TEST(ListWindowNesting, NewGroupsAndDraggedGroupsKeepWithinTheLimits) {
    // A group holding two levels of subgroups: nesting height 2.
    HVOutlineItemRef deep = group("Deep", {group("L1", {group("L2", {leaf("x")})})});
    HVOutlineItemRef top = group("Top", {leaf("a")});
    HVOutlineItemRef third = group("Third", {});
    HVOutlineItemRef second = group("Second", {third});
    HVOutlineItemRef first = group("First", {second});
    Scenes list({deep, top, first});
    ASSERT_EQ(deep->depth(), 2);
    list.window.setDragNodes({deep});
    const HVDragInfo drag = listDrag(kHVSceneNodesPBoardType);
    // Into a top-level group (path length 1): 1 + 2 = 3, accepted.
    EXPECT_EQ(list.window.validateDrop(drag, top, 0), kDragOperationGeneric);
    // Into a group at path length 3: 3 + 2 = 5, refused.
    ASSERT_EQ(list.window.indexPathOf(third).size(), 3u);
    EXPECT_EQ(list.window.validateDrop(drag, third, 0), kDragOperationNone);
    // Into itself, into its own subgroup, onto a row: refused.
    EXPECT_EQ(list.window.validateDrop(drag, deep, 0), kDragOperationNone);
    EXPECT_EQ(list.window.validateDrop(drag, deep->children().front(), 0), kDragOperationNone);
    EXPECT_EQ(list.window.validateDrop(drag, top, -1), kDragOperationNone);

    // A new group at a path of length 5 is placed; one of length 6 is refused.
    HVOutlineItemRef fourth = group("Fourth", {});
    EXPECT_TRUE(list.window.performAddFolder(fourth, HVIndexPath{2, 0, 0, 0}, false));
    const auto five = list.window.performAddFolder(group("Five", {}), HVIndexPath{2, 0, 0, 0, 0}, false);
    ASSERT_TRUE(five);
    EXPECT_EQ(list.at(*five)->title(), "Five");
    const std::string before = list.tree();
    EXPECT_FALSE(list.window.performAddFolder(group("Six", {}), HVIndexPath{2, 0, 0, 0, 0, 0}, false));
    EXPECT_EQ(list.tree(), before);
}

TEST(ListWindowRemoval, UndoPutsItemsBackWhereTheyWereAndSelectsThem) {
    HVOutlineItemRef a = leaf("A"), b = leaf("B"), c = leaf("C"), d = leaf("D");
    Overlays list({a, b, c, d});
    list.window.setSelectedItems({b, c});
    list.window.removeItemClicked();
    EXPECT_EQ(list.tree(), "A D");
    EXPECT_EQ(list.undo().undoActionName(), "Delete Overlays");
    EXPECT_EQ(titles(list.window.selectedItems()), "D");  // the row that moved up into the gap

    list.undo().undo();
    EXPECT_EQ(list.tree(), "A B C D");
    EXPECT_EQ(titles(list.window.selectedItems()), "B C");
    EXPECT_EQ(list.undo().redoActionName(), "Delete Overlays");

    list.undo().redo();
    EXPECT_EQ(list.tree(), "A D");
    list.undo().undo();
    EXPECT_EQ(list.tree(), "A B C D");

    list.window.removeItems({d});
    EXPECT_EQ(list.undo().undoActionName(), "Delete Overlay");
    // The last row gone: the one before it is selected.
    EXPECT_EQ(titles(list.window.selectedItems()), "C");
    EXPECT_GT(list.model.arrangements, 0);
}

TEST(ListWindowRemoval, SelectionAfterRemovalSkipsHeadingsAndFindsThePreviousSibling) {
    HVOutlineItemRef pinned = leaf("P"), x = leaf("X"), y = leaf("Y");
    HVOutlineItemRef g = group("G", {x, y});
    Overlays list({heading("SHOW IN ALL SCENES", false), pinned, heading("SHOW IN CURRENT SCENE", true), g});
    // The successor of the removed row is a heading: nothing stays selected.
    list.window.removeItems({pinned});
    EXPECT_TRUE(list.window.selectedItems().empty());
    // The last child of a group: its previous sibling.
    list.window.removeItems({y});
    EXPECT_EQ(titles(list.window.selectedItems()), "X");
    // Headings are never removed.
    list.window.doRemoveItems({list.at({0})->uuid()});
    EXPECT_EQ(list.tree(), "SHOW IN ALL SCENES SHOW IN CURRENT SCENE [G: X]");
}

TEST(ListWindowRemoval, TheLastPromotedCommentComesBackWithItsUndo) {
    HVOutlineItemRef comment = leaf("Comment"), other = leaf("Other");
    Overlays list({other, comment});
    list.main.promoted = comment->uuid();
    list.window.removeItems({comment});
    EXPECT_TRUE(list.main.promoted.empty());
    EXPECT_EQ(std::count(list.main.calls.begin(), list.main.calls.end(), "reloadComments"), 1);
    list.undo().undo();
    EXPECT_EQ(list.main.promoted, comment->uuid());
}

TEST(ListWindowRename, OnlyANewTitleIsRecorded) {
    HVOutlineItemRef scene = leaf("Intro");
    Scenes list({scene});
    const struct {
        const char* typed;
        const char* title;
        bool recorded;
    } cases[] = {
        {"   ", "Intro", false},
        {"Intro", "Intro", false},
        {" Intro \n", "Intro", false},
        {"  Interview ", "Interview", true},
    };
    for (const auto& c : cases) {
        const std::size_t before = list.undo().undoCount();
        list.window.editingDone(scene, c.typed);
        EXPECT_EQ(scene->title(), c.title) << "typed \"" << c.typed << "\"";
        EXPECT_EQ(list.undo().undoCount(), before + (c.recorded ? 1 : 0)) << "typed \"" << c.typed << "\"";
    }
    EXPECT_EQ(list.undo().undoActionName(), "Change Scene Name");
    list.undo().undo();
    EXPECT_EQ(scene->title(), "Intro");
    list.undo().redo();
    EXPECT_EQ(scene->title(), "Interview");
    // An item no longer in the model: nothing.
    const std::size_t before = list.undo().undoCount();
    list.window.doRenameWithInfo("not-there", "X");
    EXPECT_EQ(list.undo().undoCount(), before);
}

TEST(ListWindowMove, UndoAndRedoGiveTheSameOrderAndSelectTheMovedRows) {
    HVOutlineItemRef a = leaf("A"), b = leaf("B"), c = leaf("C"), d = leaf("D"), x = leaf("X");
    HVOutlineItemRef g = group("G", {x});
    Scenes list({a, b, c, g, d});
    list.window.setDragNodes({a, c});
    list.window.handleInternalDrops({4});  // between G and D
    EXPECT_EQ(list.tree(), "B [G: X] A C D");
    EXPECT_EQ(titles(list.window.selectedItems()), "A C");
    EXPECT_EQ(list.undo().undoActionName(), "Change Scene Order");
    list.undo().undo();
    EXPECT_EQ(list.tree(), "A B C [G: X] D");
    EXPECT_EQ(titles(list.window.selectedItems()), "A C");
    list.undo().redo();
    EXPECT_EQ(list.tree(), "B [G: X] A C D");
    list.undo().undo();

    // Into a group, and back out with undo.
    list.window.setDragNodes({d});
    list.window.handleInternalDrops({3, 0});
    EXPECT_EQ(list.tree(), "A B C [G: D X]");
    list.undo().undo();
    EXPECT_EQ(list.tree(), "A B C [G: X] D");
    list.undo().redo();
    EXPECT_EQ(list.tree(), "A B C [G: D X]");
}

TEST(ListWindowDrops, OverlaysWindowRules) {
    HVOutlineItemRef pinned = leaf("P"), current = leaf("C");
    HVOutlineItemRef top = heading("SHOW IN ALL SCENES", false), second = heading("SHOW IN CURRENT SCENE", true);
    Overlays list({top, pinned, second, current});
    ASSERT_EQ(list.window.topOfCurrentSceneIndex(), 3u);
    const HVDragInfo images = fileDrag({"/x/a.png", "/x/b.JPG"});
    const HVDragInfo text = fileDrag({"/x/a.png", "/x/notes.txt"});
    HVDragInfo web;
    web.hasURLs = true;
    web.types = {"text/uri-list"};
    web.urls = {"https://example.org/widget"};
    const HVDragInfo moveCurrent = listDrag(kHVOverlayNodesPBoardType);
    const struct {
        const char* what;
        HVDragInfo info;
        HVOutlineItemRef parent;
        int child;
        bool locked;
        HVOutlineItemList dragged;
        int expected;
    } cases[] = {
        {"images between rows", images, nullptr, 4, false, {}, kDragOperationCopy},
        {"an unsupported file among them", text, nullptr, 4, false, {}, kDragOperationNone},
        {"a web link", web, nullptr, 2, false, {}, kDragOperationCopy},
        {"above the first heading", images, nullptr, 0, false, {}, kDragOperationNone},
        {"onto a row", images, current, -1, false, {}, kDragOperationNone},
        {"locked: files into the pinned section", images, nullptr, 2, true, {}, kDragOperationCopy},
        {"locked: files into the scene's section", images, nullptr, 4, true, {}, kDragOperationNone},
        {"locked: a current-scene overlay moved", moveCurrent, nullptr, 1, true, {current}, kDragOperationNone},
        {"locked: a pinned overlay moved within the pinned section",
         moveCurrent,
         nullptr,
         1,
         true,
         {pinned},
         kDragOperationGeneric},
        {"unlocked: a current-scene overlay moved", moveCurrent, nullptr, 1, false, {current}, kDragOperationGeneric},
    };
    for (const auto& c : cases) {
        list.main.locked = c.locked;
        list.window.setDragNodes(c.dragged);
        EXPECT_EQ(list.window.validateDrop(c.info, c.parent, c.child), c.expected) << c.what;
    }
}

TEST(ListWindowDrops, ScenesWindowRules) {
    HVOutlineItemRef on = leaf("On Air"), other = leaf("Other"), locked = leaf("Locked");
    locked->setLocked(true);
    HVOutlineItemRef g = group("G", {leaf("Inside")});
    Scenes list({on, other, locked, g});
    const HVDragInfo overlays = listDrag(kHVOverlayNodesPBoardType, {"o1"});
    const HVDragInfo sounds = listDrag(kHVSoundNodesPBoardType, {"s1"});
    const struct {
        const char* what;
        HVDragInfo info;
        HVOutlineItemRef parent;
        int child;
        int expected;
    } cases[] = {
        {"overlays onto another scene", overlays, other, -1, kDragOperationCopy},
        {"overlays onto a locked scene", overlays, locked, -1, kDragOperationNone},
        {"overlays onto a group", overlays, g, -1, kDragOperationNone},
        {"overlays between rows", overlays, nullptr, 1, kDragOperationNone},
        {"a sound onto a scene", sounds, other, -1, kDragOperationCopy},
        {"a sound onto a locked scene", sounds, locked, -1, kDragOperationNone},
        {"one sound file onto a scene", fileDrag({"/x/ding.wav"}), other, -1, kDragOperationCopy},
        {"one sound file onto a group", fileDrag({"/x/ding.wav"}), g, -1, kDragOperationCopy},
        {"two sound files", fileDrag({"/x/a.wav", "/x/b.wav"}), other, -1, kDragOperationNone},
        {"a movie file", fileDrag({"/x/clip.mov"}), other, -1, kDragOperationNone},
        {"a sound file at the root", fileDrag({"/x/ding.wav"}), nullptr, 1, kDragOperationNone},
    };
    for (const auto& c : cases) EXPECT_EQ(list.window.validateDrop(c.info, c.parent, c.child), c.expected) << c.what;
}

TEST(ListWindowDrops, OverlayFilesLandInTheirDroppedOrderAndMoviesWithSoundAsk) {
    HVOutlineItemRef a = leaf("A"), b = leaf("B");
    Overlays list({heading("SHOW IN ALL SCENES", false), heading("SHOW IN CURRENT SCENE", true), a, b});
    list.window.acceptDrop(fileDrag({"/x/1.png", "/x/2.png", "/x/3.png"}), nullptr, 3);
    EXPECT_EQ(list.tree(), "SHOW IN ALL SCENES SHOW IN CURRENT SCENE A /x/1.png /x/2.png /x/3.png B");
    list.window.acceptDrop(fileDrag({"/x/silent.mov"}), nullptr, 2);
    EXPECT_EQ(list.at({2})->title(), "/x/silent.mov");
}

// What a row's play button, gear button and a double-click ask of the main
// window controller, in order; "Scene Locked" is the lock note.
TEST(ListWindowRowButtons, PlayGearAndDoubleClickReachThePlayerAndTheEditors) {
    enum Kind { Movie, Sound, Text, Web, Image };
    enum Command { Play, Gear, DoubleClick };
    auto overlayOf = [](Kind kind, const std::string& title) {
        auto overlay = ListWindowsFakeViewController::titled(title);
        overlay->setIsMovie(kind == Movie);
        overlay->setIsAudio(kind == Sound);
        overlay->setIsText(kind == Text);
        overlay->setIsWeb(kind == Web);
        return overlay;
    };
    enum State { Shown = 0, Hidden = 1, Playing = 2, Loading = 4, Pinned = 8, SceneLocked = 16, InHiddenGroup = 32 };
    const struct {
        const char* what;
        Kind kind;
        Command command;
        int state;
        std::vector<std::string> calls;
    } cases[] = {
        {"a shown movie plays", Movie, Play, Shown, {"playPauseMovieOverlay O"}},
        {"a playing sound pauses", Sound, Play, Playing, {"playPauseMovieOverlay O"}},
        {"a hidden movie is shown, then plays",
         Movie,
         Play,
         Hidden,
         {"showHideOverlay O", "overlaysChanged", "playPauseMovieOverlay O"}},
        {"a hidden movie of a locked scene stays", Movie, Play, Hidden | SceneLocked, {"Scene Locked"}},
        {"a hidden pinned movie of a locked scene is shown, then plays",
         Movie,
         Play,
         Hidden | Pinned | SceneLocked,
         {"showHideOverlay O", "overlaysChanged", "playPauseMovieOverlay O"}},
        {"a shown movie of a locked scene plays", Movie, Play, SceneLocked, {"playPauseMovieOverlay O"}},
        {"a movie still converting", Movie, Play, Loading, {}},
        {"a movie dimmed under a hidden group", Movie, Play, InHiddenGroup, {}},
        {"a text has no player", Text, Play, Shown, {}},
        {"a web widget's gear opens its editor", Web, Gear, Shown, {"editOverlay O"}},
        {"an image's gear does nothing", Image, Gear, Shown, {}},
        {"a text's double-click opens its editor", Text, DoubleClick, Shown, {"editOverlay O"}},
        {"a hidden web widget's double-click opens its editor", Web, DoubleClick, Hidden, {"editOverlay O"}},
        {"a text of a locked scene stays closed", Text, DoubleClick, SceneLocked, {"Scene Locked"}},
        {"a pinned text of a locked scene opens", Text, DoubleClick, Pinned | SceneLocked, {"editOverlay O"}},
        {"an image's double-click edits its title", Image, DoubleClick, Shown, {}},
    };
    for (const auto& c : cases) {
        auto overlay = overlayOf(c.kind, "O");
        overlay->setUuid("O");
        overlay->setVisible(!(c.state & Hidden));
        overlay->setMovieIsPlaying(c.state & Playing);
        overlay->setOverlayLoading(c.state & Loading);
        overlay->setMovieAutoPlays(true);
        HVOutlineItemRef row = overlay;
        if (c.state & InHiddenGroup) {
            row = group("G", {overlay});
            std::dynamic_pointer_cast<HVOverlay>(row)->setVisible(false);
        }
        HVOutlineItemList items = {heading("SHOW IN ALL SCENES", false), heading("SHOW IN CURRENT SCENE", true), row};
        if (c.state & Pinned) std::swap(items[1], items[2]);
        Overlays list(items);
        list.main.locked = c.state & SceneLocked;
        if (c.command == Play) list.window.playPause(overlay);
        if (c.command == Gear) list.window.settings(overlay);
        if (c.command == DoubleClick) list.window.doubleClick(overlay);
        EXPECT_EQ(list.main.calls, c.calls) << c.what;
        EXPECT_TRUE(overlay->movieAutoPlays()) << c.what << ": its own auto-play comes back";
    }
}

TEST(ListWindowSelection, ItemsInsideSelectedGroupsTravelWithTheirGroup) {
    HVOutlineItemRef x = leaf("X"), y = leaf("Y"), z = leaf("Z");
    HVOutlineItemRef inner = group("Inner", {y});
    HVOutlineItemRef g = group("G", {x, inner});
    Scenes list({g, z});
    list.window.setSelectedItems({g, y, z});
    EXPECT_EQ(titles(list.window.itemsWithoutSelectedAncestor(list.window.selectedItems())), "[G: X [Inner: Y]] Z");
    EXPECT_EQ(titles(list.window.allSelectedItemsIn({g, y, z})), "X Y Z");
}

}  // namespace
}  // namespace hv::test
