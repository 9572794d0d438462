#pragma once
// The base of the three list models (scenes, overlays, sounds): queries over the
// model's whole tree, and the hooks the list windows call. Each subclass
// supplies `treeItems`, the top-level array the queries run over.
#include <string>
#include <vector>

#include "scenes/model/HVOutlineItem.h"

namespace hv {

class ScenesOutlineWindow;

class HVOutlineObjectController {
public:
    virtual ~HVOutlineObjectController() = default;

    // The top-level items of the model's tree.
    virtual HVOutlineItemList treeItems() = 0;
    // The list window showing this model; the base answers none.
    virtual ScenesOutlineWindow* windowController() { return nullptr; }

    // Hooks of the list windows: the items the window fills its tree with; save
    // after a rename, expand or collapse; after an add, remove or move; after a
    // rename (menus).
    virtual HVOutlineItemList savedItems() { return {}; }
    virtual void saveItems() {}
    virtual void updateItemsForNewArrangement() {}
    virtual void updateRecentsMenu() {}

    // Queries (no lock taken; the tree is read as it is) ---------------------
    // The first item, depth first in pre-order, whose uuid equals `uuid`
    // (groups tested too, and entered); none for an empty identifier.
    HVOutlineItemRef itemWithUUID(const std::string& uuid);
    // The first item that is not a group, depth first (a heading counts).
    HVOutlineItemRef firstLeaf();
    // Every item that is neither a group nor a heading, depth first.
    HVOutlineItemList arrayOfAllItems();
    // The same over one item: itself when it is a plain leaf, its leaves when a group.
    HVOutlineItemList arrayOfAllItemsWithItem(const HVOutlineItemRef& item);
    // Depth first, each group before its contents; headings left out.
    HVOutlineItemList arrayOfAllItemsAndFolders();
    HVOutlineItemList arrayOfAllItemsAndFoldersWithItem(const HVOutlineItemRef& item);
    // The non-heading leaves anywhere in `items` (groups entered) whose parent,
    // as the model's list window reports it, is `folder`. Empty without a window.
    HVOutlineItemList arrayOfAllItemsWithinFolder(const HVOutlineItemRef& folder, const HVOutlineItemList& items);
    // The uuids of `arrayOfAllItems`, in order.
    std::vector<std::string> arrayOfAllUUIDs();
};

}  // namespace hv
