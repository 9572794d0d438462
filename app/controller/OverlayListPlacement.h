#pragma once
// Where the overlay commands put, take and refresh items of the program
// overlay list. With the overlays window open its own placement is used; with
// none, the same rules are applied to the program list directly: new items go
// to the top of the current scene's section (refused in a locked scene), an
// item removed remembers its index path and goes back there, headings are
// never removed, and every change is followed by the list's own
// updateItemsForNewArrangement (rebuild, menu, save).
#include <string>

#include "scenes/model/HVOutlineItem.h"

namespace hv {

class OverlayController;
class ScenesOverlayWindow;

class OverlayListPlacement {
public:
    OverlayListPlacement(OverlayController* list, ScenesOverlayWindow* window) : mList(list), mWindow(window) {}

    bool hasSelection();
    HVOutlineItemList selection();
    void addItemAtTopOfCurrentScene(const HVOutlineItemRef& item);
    void addItemAtCurrentSelection(const HVOutlineItemRef& item);
    void addItemAtCachedIndexPath(const HVOutlineItemRef& item);
    void removeItem(const std::string& uuid);
    void update(const HVOutlineItemRef& item);
    void updateAll();

    // The index path of the item with that uuid in the list; empty when absent.
    static HVIndexPath indexPathOf(const HVOutlineItemList& list, const std::string& uuid);

private:
    void changed(const HVOutlineItemList& list);

    OverlayController* mList;
    ScenesOverlayWindow* mWindow;
};

}  // namespace hv
