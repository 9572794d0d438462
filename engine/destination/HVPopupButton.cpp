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

void HVPopupButton::selectItem(const HVMenuItem* item) {
    mSelected = mMenu.indexOfItem(item) >= 0 ? item : nullptr;
    mSelectedGeneration = mMenu.generation();
}

HVMenuItem* HVPopupButton::selectedItem() const {
    if (!mSelected || mSelectedGeneration != mMenu.generation()) return nullptr;
    const int index = mMenu.indexOfItem(mSelected);
    return index >= 0 ? mMenu.itemAtIndex(static_cast<size_t>(index)) : nullptr;
}

}  // namespace hv
