/*
 * Runs the outline's placement, removal and lookup rules on a plain in-memory tree, so a test can
 * drive a model and then inspect the outcome. Top-level rows sit in one list and nested rows in
 * their parents' child arrays. Every insertion ends in a shared step that selects the new row and
 * tells the model. Removals funnel through one routine that stores each row's index path and
 * registers the undo that puts it back there. Insertions register no undo themselves, so that is
 * left to their callers.
 */
#pragma once
// A list window without a window: keeps the tree the real window's tree
// controller would hold, applies the list windows' placement and removal rules
// (new items selected; removed items remember their index path; headings are
// never removed), and records the calls the model makes.
// ScenesFakeSceneWindow and ScenesFakeOverlayWindow add the two windows' own
// calls.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/UndoManager.h"
#include "scenes/model/HVOutlineObjectController.h"
#include "scenes/model/ScenesOutlineWindow.h"

namespace hv::test {

// Derives from the window interface given as Window, so one body serves several windows; each must
// declare the virtuals overridden here.
template <class Window>
class ScenesFakeOutlineWindow : public Window {
public:
    // Not deleted here. While null, the tree still changes but no rearrangement is reported.
    HVOutlineObjectController* model = nullptr;
    std::string objectName;
    bool prefersTop = false;
    HVOutlineItemList content;
    HVOutlineItemList selection;
    UndoManager undo;
    std::vector<std::string> calls;  // "editSelectedItem", "update <title>", ...

    HVOutlineItemList treeContent() override { return content; }
    void setContents(const HVOutlineItemList& items) override { content = items; }
    void populateOutline() override {
        // Without a model the current rows stay as they are.
        if (model) content = model->savedItems();
    }
    void setObjectController(HVOutlineObjectController* m) override { model = m; }
    void setObjectName(const std::string& name) override { objectName = name; }
    void setPrefersTop(bool top) override { prefersTop = top; }
    UndoManager& undoManager() override { return undo; }

    void addItemAtBottom(const HVOutlineItemRef& item) override {
        content.push_back(item);
        placed(item);
    }

    void addItemAtCurrentSelection(const HVOutlineItemRef& item) override {
        HVOutlineItemRef selected = selection.empty() ? nullptr : selection.front();
        if (!selected) {
            // With prefersTop a new row goes below the first one, not above it. The minimum keeps
            // an empty list in range: three rows give index 1, none gives 0.
            content.insert(content.begin() + std::min<std::ptrdiff_t>(prefersTop ? 1 : content.size(), content.size()),
                           item);
        } else if (!selected->isLeaf() && selected->childrenArray()) {
            // A selected container receives the item inside itself, at its start or its end.
            selected->childrenArray()->insert(item, prefersTop ? 0 : selected->childrenArray()->count());
        } else {
            // A selected leaf gets a sibling: offset 0 lands before it, 1 after it.
            insertBeside(selected, item, prefersTop ? 0 : 1);
        }
        placed(item);
    }

    void addItemAtCachedIndexPath(const HVOutlineItemRef& item) override {
        HVIndexPath path = item->indexPath();
        // An item with no stored path goes to the top, and path.back() below needs at least one
        // element.
        if (path.empty()) path = {0};
        HVOutlineItemRef parent;
        // Follows every index but the last, which is the position among the siblings. For {2, 0,
        // 1} the parent is the first child of the third row and the item goes in at 1. If a level
        // no longer exists, the walk stops at the deepest ancestor reached.
        for (std::size_t level = 0; level + 1 < path.size(); ++level) {
            HVOutlineItemList siblings = parent ? parent->children() : content;
            if (path[level] >= siblings.size()) break;
            parent = siblings[path[level]];
        }
        if (parent && parent->childrenArray()) {
            parent->childrenArray()->insert(item, path.back());
        } else {
            content.insert(content.begin() + std::min<std::size_t>(path.back(), content.size()), item);
        }
        placed(item);
    }

    void doRemoveItems(const std::vector<std::string>& uuids) override {
        HVOutlineItemList removed;
        for (const std::string& uuid : uuids) {
            HVOutlineItemRef item = find(content, uuid);
            if (!item || item->isHeading()) continue;
            // The path must be read before detaching, while the item is still in the tree. Each
            // path allows for the rows already taken out: removing A then B from A, B, C stores
            // {0} for both, and putting back B, then A, restores the order.
            item->setIndexPath(indexPathOf(item));
            detach(item);
            removed.push_back(item);
        }
        // Unknown ids and headings alone leave the selection, the undo stack and the model
        // untouched.
        if (removed.empty()) return;
        // A removal made by an undo or redo is already undone by its caller's
        // own registration.
        if (!undo.isUndoing() && !undo.isRedoing()) {
            undo.setActionName("Delete " + objectName);
            for (const HVOutlineItemRef& item : removed) {
                undo.registerUndo([this, item] { addItemAtCachedIndexPath(item); }, this);
            }
        }
        selection.clear();
        if (model) model->updateItemsForNewArrangement();
    }

    void removeItems(const HVOutlineItemList& items) override {
        // Ids are copied out first because the argument may be the selection itself, which the
        // removal clears.
        std::vector<std::string> uuids;
        for (const HVOutlineItemRef& item : items) uuids.push_back(item->uuid());
        doRemoveItems(uuids);
    }

    int removeItemsByID(const std::vector<std::string>& uuids) override {
        std::vector<std::string> present;
        for (const std::string& uuid : uuids) {
            // Matches are collected before the removal, since afterwards the ids could not be
            // found.
            if (find(content, uuid)) present.push_back(uuid);
        }
        doRemoveItems(present);
        return static_cast<int>(present.size());
    }

    // Null means either a top-level item or one that is not in the tree.
    HVOutlineItemRef parentNode(const HVOutlineItemRef& item) override { return parentOf(content, nullptr, item); }
    void expandParent(const HVOutlineItemRef& item) override {
        if (HVOutlineItemRef parent = parentNode(item)) parent->setExpanded(true);
    }

    HVOutlineItemList selectedItems() override { return selection; }
    void setSelectedItems(const HVOutlineItemList& items) override {
        selection = items;
        calls.push_back("UpdateMenus");
    }
    void selectParentFromSelection() override {
        if (selection.empty()) return;
        HVOutlineItemRef parent = parentNode(selection.front());
        // Only the first selected item counts; a top-level one leaves nothing selected.
        selection = parent ? HVOutlineItemList{parent} : HVOutlineItemList{};
    }
    void scrollSelectionVisible() override { calls.push_back("scrollSelectionVisible"); }
    void editSelectedItem() override {
        calls.push_back(selection.empty() ? "no selection" : "editSelectedItem " + selection.front()->title());
    }

    void update(const HVOutlineItemRef& item) override { calls.push_back("update " + item->title()); }
    void updateAll() override { calls.push_back("updateAll"); }
    void isStreaming(bool) override {}

    // Compares whole entries, so "update" does not match "update Intro".
    int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

    static HVOutlineItemRef find(const HVOutlineItemList& items, const std::string& uuid) {
        for (const HVOutlineItemRef& item : items) {
            if (item->uuid() == uuid) return item;
            if (HVOutlineItemRef found = find(item->children(), uuid)) return found;
        }
        return nullptr;
    }

    HVIndexPath indexPathOf(const HVOutlineItemRef& item) {
        HVIndexPath path;
        // An empty path means the item was not found, as a found one has at least one index.
        return pathIn(content, item, path) ? path : HVIndexPath{};
    }

protected:
    void placed(const HVOutlineItemRef& item) {
        // The selection is set before the model is told, so the model sees the finished state.
        selection = {item};
        if (model) model->updateItemsForNewArrangement();
        calls.push_back(content.empty() ? "empty label shown" : "empty label hidden");
    }

    void insertBeside(const HVOutlineItemRef& selected, const HVOutlineItemRef& item, std::size_t offset) {
        if (HVOutlineItemRef parent = parentNode(selected)) {
            parent->childrenArray()->insert(item, parent->childrenArray()->indexOf(selected.get()) + offset);
            return;
        }
        auto at = std::find(content.begin(), content.end(), selected);
        // If the selected item is not in the top-level list, the new one is appended; adding the
        // offset to end() would step past the list.
        content.insert(at == content.end() ? at : at + static_cast<std::ptrdiff_t>(offset), item);
    }

    void detach(const HVOutlineItemRef& item) {
        if (HVOutlineItemRef parent = parentNode(item)) {
            parent->childrenArray()->remove(item.get());
        } else {
            // No parent is taken to mean top level.
            std::erase(content, item);
        }
    }

    static HVOutlineItemRef parentOf(const HVOutlineItemList& items, const HVOutlineItemRef& parent,
                                     const HVOutlineItemRef& item) {
        for (const HVOutlineItemRef& member : items) {
            // Matches the reference itself, not the uuid.
            if (member == item) return parent;
            if (HVOutlineItemRef found = parentOf(member->children(), member, item)) return found;
        }
        return nullptr;
    }

    static bool pathIn(const HVOutlineItemList& items, const HVOutlineItemRef& item, HVIndexPath& path) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The index is pushed on trial and popped if the branch fails, so only the route to
            // the item remains. The second child of the third row gives {2, 1}.
            path.push_back(i);
            if (items[i] == item || pathIn(items[i]->children(), item, path)) return true;
            path.pop_back();
        }
        return false;
    }
};

class ScenesFakeSceneWindow : public ScenesFakeOutlineWindow<ScenesSceneWindow> {
public:
    void makeSureSomethingsPicked() override { calls.push_back("makeSureSomethingsPicked"); }
    void updateThumb(const HVOutlineItemRef& scene) override { calls.push_back("updateThumb " + scene->title()); }
};

class ScenesFakeSoundsWindow : public ScenesFakeOutlineWindow<ScenesSoundsWindow> {
public:
    void playSound(const HVOutlineItemRef& sound) override {
        calls.push_back("playSound " + sound->title());
        // One call logs "playSound", "update" and "UpdateMenus", in that order.
        update(sound);
        setSelectedItems({sound});
    }
};

class ScenesFakeOverlayWindow : public ScenesFakeOutlineWindow<ScenesOverlayWindow> {
public:
    bool sceneLocked = false;  // the current scene is locked
    std::vector<std::string> askedMovies;

    // After the heading of the current scene's section (the heading with top padding).
    void addItemAtTopOfCurrentScene(const HVOutlineItemRef& item) override {
        // A refusal leaves tree and selection unchanged; only the log shows it.
        if (sceneLocked) {
            calls.push_back("refused: scene locked");
            return;
        }
        auto heading = std::find_if(content.begin(), content.end(),
                                    [](const HVOutlineItemRef& i) { return i->isHeading() && i->hasTopPadding(); });
        // With no padded heading the item goes last; the end is tested first because it cannot be
        // advanced.
        content.insert(heading == content.end() ? content.end() : heading + 1, item);
        placed(item);
    }
    void importFinished(const HVOutlineItemRef& overlay) override {
        calls.push_back("importFinished " + overlay->title());
    }
    // This overload would hide the inherited one without arguments, which the using declaration
    // below brings back.
    void populateOutline(bool autoPlay) override {
        populateOutline();
        if (autoPlay) calls.push_back("autoPlay");
    }
    using ScenesFakeOutlineWindow<ScenesOverlayWindow>::populateOutline;
    void askAboutThisMovieFile(const std::string& path, const std::optional<HVIndexPath>&) override {
        askedMovies.push_back(path);
    }
};

}  // namespace hv::test
