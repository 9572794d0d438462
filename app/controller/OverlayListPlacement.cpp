#include "app/controller/OverlayListPlacement.h"

#include <algorithm>

#include "scenes/model/OverlaysViewController.h"
#include "scenes/model/ScenesOutlineWindow.h"
#include "scenes/overlays/OverlayController.h"

namespace hv {
namespace {

bool findPath(const HVOutlineItemList& items, const std::string& uuid, HVIndexPath& path) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        path.push_back(i);
        if (items[i]->uuid() == uuid) return true;
        if (items[i]->group() && findPath(items[i]->children(), uuid, path)) return true;
        path.pop_back();
    }
    return false;
}

bool sceneLocked() {
    OverlaysViewController* main = OverlaysViewController::sharedController();
    return main && main->sceneLocked();
}

}  // namespace

HVIndexPath OverlayListPlacement::indexPathOf(const HVOutlineItemList& list, const std::string& uuid) {
    HVIndexPath path;
    if (!findPath(list, uuid, path)) path.clear();
    return path;
}

bool OverlayListPlacement::hasSelection() { return !selection().empty(); }

HVOutlineItemList OverlayListPlacement::selection() { return mWindow ? mWindow->selectedItems() : HVOutlineItemList(); }

void OverlayListPlacement::changed(const HVOutlineItemList& list) {
    mList->setOverlays(list);
    mList->updateItemsForNewArrangement();
}

void OverlayListPlacement::addItemAtTopOfCurrentScene(const HVOutlineItemRef& item) {
    if (mWindow) return mWindow->addItemAtTopOfCurrentScene(item);
    if (!mList || !item || sceneLocked()) return;
    HVOutlineItemList list = mList->savedItems();
    auto heading = std::find_if(list.begin(), list.end(),
                                [](const HVOutlineItemRef& i) { return i->isHeading() && i->hasTopPadding(); });
    list.insert(heading == list.end() ? list.end() : heading + 1, item);
    changed(list);
}

void OverlayListPlacement::addItemAtCurrentSelection(const HVOutlineItemRef& item) {
    if (mWindow) return mWindow->addItemAtCurrentSelection(item);
    addItemAtTopOfCurrentScene(item);  // no window: nothing is selected
}

void OverlayListPlacement::addItemAtCachedIndexPath(const HVOutlineItemRef& item) {
    if (mWindow) return mWindow->addItemAtCachedIndexPath(item);
    if (!mList || !item) return;
    HVIndexPath path = item->indexPath();
    if (path.empty()) path = {0};
    HVOutlineItemList list = mList->savedItems();
    HVOutlineItemRef parent;
    for (std::size_t level = 0; level + 1 < path.size(); ++level) {
        const HVOutlineItemList siblings = parent ? parent->children() : list;
        if (path[level] >= siblings.size() || !siblings[path[level]]->group()) break;
        parent = siblings[path[level]];
    }
    if (parent && parent->childrenArray()) {
        parent->childrenArray()->insert(item, std::min(path.back(), parent->childrenArray()->count()));
    } else {
        list.insert(list.begin() + std::ptrdiff_t(std::min(path.back(), list.size())), item);
    }
    changed(list);
}

void OverlayListPlacement::removeItem(const std::string& uuid) {
    if (mWindow) return mWindow->doRemoveItems({uuid});
    if (!mList) return;
    HVOutlineItemList list = mList->savedItems();
    const HVIndexPath path = indexPathOf(list, uuid);
    if (path.empty()) return;
    HVOutlineItemRef parent;
    HVOutlineItemList siblings = list;
    for (std::size_t level = 0; level + 1 < path.size(); ++level) {
        parent = siblings[path[level]];
        siblings = parent->children();
    }
    HVOutlineItemRef item = siblings[path.back()];
    if (item->isHeading()) return;
    item->setIndexPath(path);
    if (parent) {
        parent->removeObjectFromChildren(item.get());
    } else {
        list.erase(list.begin() + std::ptrdiff_t(path.back()));
    }
    changed(list);
}

void OverlayListPlacement::update(const HVOutlineItemRef& item) {
    if (mWindow && item) mWindow->update(item);
}

void OverlayListPlacement::updateAll() {
    if (mWindow) mWindow->updateAll();
}

}  // namespace hv
