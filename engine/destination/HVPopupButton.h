#pragma once
// The menu model behind a pop-up button: items with a title, a represented
// object, a tag, a target and an action. The destinations fill the menus of
// their pop-up buttons (the schedule menu, the post-target menu) through it; the
// main window shows them. updateState() is where the widget redraws itself.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace hv {

struct HVMenuItem {
    std::string title;
    Value representedObject;  // null: none
    int tag = 0;
    bool enabled = true;
    bool separator = false;
    const void* target = nullptr;  // the object the action goes to
    std::string action;            // the action's name, e.g. "schedulePicked:"
    std::function<void(HVMenuItem& item)> handler;

    // Sends the action to the target, as a click on the item does.
    void perform() {
        if (handler && enabled && !separator) handler(*this);
    }
};

class HVMenu {
public:
    HVMenuItem* addItem(HVMenuItem item);
    HVMenuItem* addSeparator();
    void removeAllItems() {
        mItems.clear();
        ++mGeneration;
    }
    // Changes whenever the menu is emptied (selections of old items lapse).
    unsigned generation() const { return mGeneration; }

    size_t numberOfItems() const { return mItems.size(); }
    HVMenuItem* itemAtIndex(size_t index) const { return index < mItems.size() ? mItems[index].get() : nullptr; }
    // The first item with that title, or null.
    HVMenuItem* itemWithTitle(const std::string& title) const;
    // The index of the item, or -1.
    int indexOfItem(const HVMenuItem* item) const;
    std::vector<std::string> titles() const;

private:
    std::vector<std::unique_ptr<HVMenuItem>> mItems;
    unsigned mGeneration = 0;
};

class HVPopupButton {
public:
    virtual ~HVPopupButton() = default;

    HVMenu& themenu() { return mMenu; }
    // Selects an item of the menu (null or a foreign item: no selection).
    void selectItem(const HVMenuItem* item);
    HVMenuItem* selectedItem() const;
    // Redraws the button from the menu and the selection.
    virtual void updateState() {}

    // Menu-item titles in the pop-up's style.
    static std::string attributedTitle(const std::string& title) { return title; }
    static std::string attributedTitle(const std::string& title, bool /*disabled*/) { return title; }

private:
    HVMenu mMenu;
    const HVMenuItem* mSelected = nullptr;
    unsigned mSelectedGeneration = 0;
};

}  // namespace hv
