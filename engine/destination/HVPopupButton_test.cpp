#include "engine/destination/HVPopupButton.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

HVMenuItem item(const std::string& title, int tag = 0, std::string key = {}, Value object = nullptr) {
    HVMenuItem made;
    made.title = title;
    made.tag = tag;
    made.keyEquivalent = std::move(key);
    made.representedObject = std::move(object);
    return made;
}

TEST(HVPopupButtonModel, SelectingChecksOnlyTheChosenItemButKeepsMuteAndNeverChecksNewKey) {
    HVPopupButton popUp;
    HVMenuItem* first = popUp.themenu().addItem(item("Built-in Microphone", 1));
    HVMenuItem* second = popUp.themenu().addItem(item("USB Microphone", 2));
    HVMenuItem* mute = popUp.themenu().addItem(item("Mute Microphone", 3, "M"));
    HVMenuItem* newKey = popUp.themenu().addItem(item("Add New Stream Key...", 4, {}, "newkey"));
    mute->checked = true;
    popUp.selectItem(first);
    EXPECT_TRUE(first->checked);
    popUp.selectItem(second);
    EXPECT_FALSE(first->checked);
    EXPECT_TRUE(second->checked);
    EXPECT_TRUE(mute->checked);
    EXPECT_EQ(popUp.label().text, "USB Microphone");
    popUp.selectItem(newKey);
    EXPECT_FALSE(newKey->checked);
    EXPECT_FALSE(second->checked);
    EXPECT_EQ(popUp.selectedItem(), newKey);

    popUp.setDontUpdateState(true);
    popUp.selectItem(first);
    EXPECT_FALSE(first->checked);
    EXPECT_EQ(popUp.selectedTag(), 1);
}

TEST(HVPopupButtonModel, SelectItemWithTagSearchesSubmenusDepthFirst) {
    // Top level: [A tag 5 | Group (submenu: [B tag 7, C tag 9]) | D tag 9 | E tag 5]
    HVPopupButton popUp;
    HVMenuItem* a = popUp.themenu().addItem(item("A", 5));
    HVMenuItem group = item("Group", 0);
    group.submenu = std::make_shared<HVMenu>();
    HVMenuItem* b = group.submenu->addItem(item("B", 7));
    group.submenu->addItem(item("C", 9));
    popUp.themenu().addItem(std::move(group));
    HVMenuItem* d = popUp.themenu().addItem(item("D", 9));
    popUp.themenu().addItem(item("E", 5));

    popUp.selectItemWithTag(7);  // only inside the submenu
    EXPECT_EQ(popUp.selectedItem(), b);
    EXPECT_EQ(popUp.label().text, "B");
    popUp.selectItemWithTag(9);  // inside first, then the outer D after the submenu: D ends selected
    EXPECT_EQ(popUp.selectedItem(), d);
    EXPECT_TRUE(d->checked);
    popUp.selectItemWithTag(5);  // the first at its level: the search of that level ends there
    EXPECT_EQ(popUp.selectedItem(), a);
    popUp.selectItemWithTag(42);  // no item: the selection stays
    EXPECT_EQ(popUp.selectedTag(), 5);
}

TEST(HVPopupButtonModel, NothingSelectedHasTagZeroAndOneItemDisablesClicks) {
    HVPopupButton popUp;
    EXPECT_EQ(popUp.selectedTag(), 0);
    popUp.themenu().addItem(item("Only", 3));
    popUp.updateState();
    EXPECT_FALSE(popUp.popupEnabled());
    popUp.themenu().addItem(item("Second", 4));
    popUp.updateState();
    EXPECT_TRUE(popUp.popupEnabled());
    popUp.selectItem(nullptr);
    EXPECT_EQ(popUp.selectedTag(), 0);
}

TEST(HVPopupButtonModel, LabelStyleFollowsEnabledVibrantAndSmaller) {
    HVPopupButton popUp;
    popUp.setLabelText("x", false, true);
    EXPECT_EQ(popUp.label().colour, HVPopupButtonLabel::Colour::White);
    EXPECT_TRUE(popUp.label().bold);
    EXPECT_EQ(popUp.label().pointSize, 12);
    popUp.setSmaller(true);
    popUp.setLabelText("x", true, true);
    EXPECT_EQ(popUp.label().colour, HVPopupButtonLabel::Colour::Label);
    EXPECT_FALSE(popUp.label().bold);
    EXPECT_EQ(popUp.label().pointSize, 11);
    popUp.setLabelText("x", true, false);
    EXPECT_EQ(popUp.label().colour, HVPopupButtonLabel::Colour::LightGrey);
    EXPECT_TRUE(popUp.label().bold);
    EXPECT_FALSE(popUp.label().truncatesTail);
    popUp.setDontHaveLabel(true);
    popUp.setLabelText("kept out", false, true);
    EXPECT_EQ(popUp.label().text, "x");
}

}  // namespace
}  // namespace hv
