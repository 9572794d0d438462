/*
 * Answers questions about a model's tree by walking the lists that treeItems returns. Three
 * recursive helpers do the walking: one looks up an identifier, one finds the first leaf, one
 * gathers items into a list. The public queries pick the starting list and say whether groups are
 * kept. Only the folder query needs the list window as well, since the parent of an item is asked
 * of the window and not of the tree.
 */
#include "scenes/model/HVOutlineObjectController.h"

#include "scenes/model/ScenesOutlineWindow.h"

namespace hv {

namespace {

HVOutlineItemRef findUUID(const HVOutlineItemList& items, const std::string& uuid) {
    for (const HVOutlineItemRef& item : items) {
        if (item->uuid() == uuid) return item;
        if (item->group()) {
            if (HVOutlineItemRef found = findUUID(item->children(), uuid)) return found;
        }
    }
    return nullptr;
}

HVOutlineItemRef findFirstLeaf(const HVOutlineItemList& items) {
    for (const HVOutlineItemRef& item : items) {
        if (!item->group()) return item;
        // An empty folder gives nothing, so the search goes on with its next sibling instead of
        // ending there.
        if (HVOutlineItemRef found = findFirstLeaf(item->children())) return found;
    }
    return nullptr;
}

void collectItems(const HVOutlineItemList& items, bool withFolders, HVOutlineItemList& out) {
    for (const HVOutlineItemRef& item : items) {
        if (item->group()) {
            if (withFolders) out.push_back(item);
            collectItems(item->children(), withFolders, out);
        } else if (!item->isHeading()) {
            // A heading is dropped here and its children are not entered, unlike a group's.
            out.push_back(item);
        }
    }
}

}  // namespace

HVOutlineItemRef HVOutlineObjectController::itemWithUUID(const std::string& uuid) {
    if (uuid.empty()) return nullptr;
    return findUUID(treeItems(), uuid);
}

HVOutlineItemRef HVOutlineObjectController::firstLeaf() { return findFirstLeaf(treeItems()); }

HVOutlineItemList HVOutlineObjectController::arrayOfAllItems() {
    HVOutlineItemList out;
    collectItems(treeItems(), false, out);
    return out;
}

HVOutlineItemList HVOutlineObjectController::arrayOfAllItemsWithItem(const HVOutlineItemRef& item) {
    HVOutlineItemList out;
    if (item) collectItems({item}, false, out);
    return out;
}

HVOutlineItemList HVOutlineObjectController::arrayOfAllItemsAndFolders() {
    HVOutlineItemList out;
    collectItems(treeItems(), true, out);
    return out;
}

HVOutlineItemList HVOutlineObjectController::arrayOfAllItemsAndFoldersWithItem(const HVOutlineItemRef& item) {
    HVOutlineItemList out;
    if (item) collectItems({item}, true, out);
    return out;
}

HVOutlineItemList HVOutlineObjectController::arrayOfAllItemsWithinFolder(const HVOutlineItemRef& folder,
                                                                         const HVOutlineItemList& items) {
    HVOutlineItemList out;
    ScenesOutlineWindow* window = windowController();
    if (!window) return out;
    HVOutlineItemList leaves;
    collectItems(items, false, leaves);
    for (const HVOutlineItemRef& leaf : leaves) {
        // The folder is compared by identity, not by uuid. A null folder picks the leaves for
        // which the window reports no parent.
        if (window->parentNode(leaf) == folder) out.push_back(leaf);
    }
    return out;
}

std::vector<std::string> HVOutlineObjectController::arrayOfAllUUIDs() {
    std::vector<std::string> uuids;
    for (const HVOutlineItemRef& item : arrayOfAllItems()) uuids.push_back(item->uuid());
    return uuids;
}

}  // namespace hv
