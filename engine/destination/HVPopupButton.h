#pragma once
// The menu model behind a pop-up button: items with a title, a represented
// object, a tag, a target and an action, a key equivalent, a check mark and
// optionally a submenu. The destinations fill the menus of their pop-up buttons
// (the schedule menu, the post-target menu) through it; the main window shows
// them. The button's rules live here (which item is selected and checked, the
// label it shows, when it answers clicks); the widget in ui/controls draws them
// and redraws itself in updateState().
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace hv {

class HVMenu;

struct HVMenuItem {
    std::string title;
    Value representedObject;  // null: none
    int tag = 0;
    bool enabled = true;
    bool separator = false;
    const void* target = nullptr;  // the object the action goes to
    std::string action;            // the action's name, e.g. "schedulePicked:"
    std::function<void(HVMenuItem& item)> handler;
    std::string keyEquivalent;        // e.g. "M" for "Mute Microphone"
    bool checked = false;             // the check mark
    std::string toolTip;              // "" = none
    std::shared_ptr<HVMenu> submenu;  // null: none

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
    // True when the item is in this menu or in one of its submenus.
    bool containsItem(const HVMenuItem* item) const;
    std::vector<std::string> titles() const;

private:
    std::vector<std::unique_ptr<HVMenuItem>> mItems;
    unsigned mGeneration = 0;
};

// The label a pop-up button shows for its selected item.
struct HVPopupButtonLabel {
    std::string text;
    enum class Colour { White, Label, LightGrey } colour = Colour::White;
    bool bold = true;           // else the light weight
    double pointSize = 12;      // 11 when smaller
    bool truncatesTail = true;  // the disabled form has no paragraph style
};

class HVPopupButton {
public:
    // Items with this key equivalent keep their check mark when another is selected.
    static constexpr const char* kKeepsCheckKey = "M";
    // An item with this represented object is never checked.
    static constexpr const char* kUncheckedObject = "newkey";

    virtual ~HVPopupButton() = default;

    HVMenu& themenu() { return mMenu; }
    const HVMenu& themenu() const { return mMenu; }
    // Selects an item of the menu or of one of its submenus (null or a foreign
    // item: no selection): its title becomes the label and, unless
    // dontUpdateState, it alone is checked (items with key "M" keep their mark,
    // an item for "newkey" gets none).
    void selectItem(const HVMenuItem* item) { selectItem(item, false); }
    void selectItem(const HVMenuItem* item, bool vibrant);
    HVMenuItem* selectedItem() const;
    // Depth first: at each level the first item with the tag is selected and that
    // level's search ends; a submenu is searched before the items after it, and
    // a match inside it does not end the outer level's search.
    void selectItemWithTag(int tag);
    int selectedTag() const;  // 0 with nothing selected

    void setLabelText(const std::string& text, bool vibrant, bool enabled);
    const HVPopupButtonLabel& label() const { return mLabel; }

    bool dontUpdateState() const { return mDontUpdateState; }
    void setDontUpdateState(bool flag) { mDontUpdateState = flag; }
    bool dontHaveLabel() const { return mDontHaveLabel; }
    void setDontHaveLabel(bool flag) { mDontHaveLabel = flag; }
    bool smaller() const { return mSmaller; }
    void setSmaller(bool flag) { mSmaller = flag; }

    // The button answers clicks only while its menu holds more than one item.
    bool popupEnabled() const { return mPopupEnabled; }
    // Recomputes that from the menu; the widget redraws itself here too.
    virtual void updateState() { mPopupEnabled = mMenu.numberOfItems() > 1; }

    // Menu-item titles in the pop-up's style.
    static std::string attributedTitle(const std::string& title) { return title; }
    static std::string attributedTitle(const std::string& title, bool /*disabled*/) { return title; }

protected:
    // The label changed: the widget redraws.
    virtual void labelChanged() {}

private:
    bool selectFirstWithTag(HVMenu& menu, int tag);

    HVMenu mMenu;
    const HVMenuItem* mSelected = nullptr;
    unsigned mSelectedGeneration = 0;
    HVPopupButtonLabel mLabel;
    bool mDontUpdateState = false;
    bool mDontHaveLabel = false;
    bool mSmaller = false;
    bool mPopupEnabled = true;
};

}  // namespace hv
