#include "engine/destination/HVPopupButton.h"

namespace hv {

HVMenuItem* HVMenu::addItem(HVMenuItem item) {
    mItems.push_back(std::make_unique<HVMenuItem>(std::move(item)));
    return mItems.back().get();
}

HVMenuItem* HVMenu::addSeparator() {
    HVMenuItem separator;
    separator.separator = true;
    separator.enabled = false;
    return addItem(std::move(separator));
}

HVMenuItem* HVMenu::itemWithTitle(const std::string& title) const {
    for (const auto& item : mItems)
        if (!item->separator && item->title == title) return item.get();
    return nullptr;
}

int HVMenu::indexOfItem(const HVMenuItem* item) const {
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i].get() == item) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> HVMenu::titles() const {
    std::vector<std::string> titles;
    for (const auto& item : mItems) titles.push_back(item->separator ? "---" : item->title);
    return titles;
}

bool HVMenu::containsItem(const HVMenuItem* item) const {
    for (const auto& own : mItems) {
        if (own.get() == item) return true;
        if (own->submenu && own->submenu->containsItem(item)) return true;
    }
    return false;
}

void HVPopupButton::selectItem(const HVMenuItem* item, bool vibrant) {
    if (!mMenu.containsItem(item)) item = nullptr;
    if (item) {
        setLabelText(item->title, vibrant, item->enabled);
        if (!mDontUpdateState) {
            for (size_t i = 0; i < mMenu.numberOfItems(); ++i) {
                HVMenuItem* other = mMenu.itemAtIndex(i);
                if (other->keyEquivalent != kKeepsCheckKey) other->checked = false;
            }
            const bool unchecked =
                item->representedObject.is_string() && item->representedObject.get<std::string>() == kUncheckedObject;
            if (!unchecked) const_cast<HVMenuItem*>(item)->checked = true;
        }
    }
    mSelected = item;
    mSelectedGeneration = mMenu.generation();
}

HVMenuItem* HVPopupButton::selectedItem() const {
    if (!mSelected || mSelectedGeneration != mMenu.generation() || !mMenu.containsItem(mSelected)) return nullptr;
    return const_cast<HVMenuItem*>(mSelected);
}

bool HVPopupButton::selectFirstWithTag(HVMenu& menu, int tag) {
    bool found = false;
    for (size_t i = 0; i < menu.numberOfItems(); ++i) {
        HVMenuItem* item = menu.itemAtIndex(i);
        if (item->submenu && selectFirstWithTag(*item->submenu, tag)) found = true;
        if (!item->separator && item->tag == tag) {
            selectItem(item);
            return true;
        }
    }
    return found;
}

void HVPopupButton::selectItemWithTag(int tag) { selectFirstWithTag(mMenu, tag); }

int HVPopupButton::selectedTag() const {
    const HVMenuItem* item = selectedItem();
    return item ? item->tag : 0;
}

void HVPopupButton::setLabelText(const std::string& text, bool vibrant, bool enabled) {
    if (mDontHaveLabel) return;
    HVPopupButtonLabel label;
    label.text = text;
    label.pointSize = mSmaller ? 11 : 12;
    if (!enabled) {
        label.colour = HVPopupButtonLabel::Colour::LightGrey;
        label.truncatesTail = false;
    } else if (vibrant) {
        label.colour = HVPopupButtonLabel::Colour::Label;
        label.bold = false;
    }
    mLabel = label;
    labelChanged();
}

}  // namespace hv
