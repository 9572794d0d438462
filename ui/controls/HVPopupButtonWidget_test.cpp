/*
 * Drives the pop-up buttons with simulated clicks and triggered actions, and checks when they
 * open, what they paint and which item a pick reaches. Each test builds its own window and makes
 * the button its child. The menu is filled through themenu(), and updateState() follows before the
 * button is clicked or its picture is taken. The last test does the same for WhitePopUpButton and
 * the MenuButtonThing that opens it.
 */
#include "ui/controls/HVPopupButtonWidget.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/ControlsTestWindow.h"
#include "ui/controls/WhitePopUpButton.h"

namespace hv {
namespace {

HVMenuItem titled(const std::string& title, int tag) {
    HVMenuItem item;
    item.title = title;
    item.tag = tag;
    return item;
}

TEST(HVPopupButtonWidget, AnswersClicksOnlyWithMoreThanOneItem) {
    test::ControlsTestWindow window;
    auto* button = new HVPopupButtonWidget(window.widget());
    button->setGeometry(10, 10, 200, 24);
    button->awakeFromNib();
    int actions = 0;
    button->setAction([&](HVPopupButtonWidget* sender) {
        EXPECT_EQ(sender, button);
        ++actions;
    });
    window.show();
    button->themenu().addItem(titled("Scene 1", 1));
    button->updateState();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(actions, 0);
    button->themenu().addItem(titled("Scene 2", 2));
    button->updateState();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 12));
    // The simulated click is a press and a release; a count of one shows that the release does not
    // run the action again.
    EXPECT_EQ(actions, 1);
}

TEST(HVPopupButtonWidget, ShowsTheSelectedTitleAndPopsTheMenuAtTheSelection) {
    test::ControlsTestWindow window;
    auto* button = new HVPopupButtonWidget(window.widget());
    button->setGeometry(10, 10, 200, 24);
    button->awakeFromNib();
    int picked = 0;
    for (int tag = 1; tag <= 3; ++tag) {
        HVMenuItem item = titled("Item " + std::to_string(tag), tag);
        // The handler notes the tag, which tells the items apart whatever their place.
        item.handler = [&picked](HVMenuItem& chosen) { picked = chosen.tag; };
        button->themenu().addItem(std::move(item));
    }
    button->updateState();
    button->selectItemWithTag(2);
    window.show();
    const QImage picture = window.picture();
    // Counts light pixels in the button's own rectangle, x 10 to 209 and y 10 to 33. The limit of
    // 200 leaves out the light grey label, whose lightness is 170, so only a white label passes.
    int white = 0;
    for (int y = 10; y < 34; ++y)
        for (int x = 10; x < 210; ++x) white += picture.pixelColor(x, y).lightness() > 200;
    EXPECT_GT(white, 10) << "the label is drawn in white";
    window.save("hvpopupbutton");

    QMenu* menu = button->popUpMenu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(menu->actions().size(), 3);
    // Tag 2 is the second item, hence index 1; its mark was copied from the model by fillMenu().
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    menu->actions()[2]->trigger();
    EXPECT_EQ(picked, 3);
    // trigger() runs the pick without a mouse, which leaves the menu open. Closing deletes it, so
    // the pointer must not be used afterwards.
    menu->close();
}

// A list that arrives while the menu is open fills it anew under the pointer:
// a pick in the shown menu acts on the item now at its place when it has the
// picked title, and does nothing when another item or none stands there.
TEST(HVPopupButtonWidget, APickInAMenuFilledAnewWhileShownFindsTheItemAgain) {
    test::ControlsTestWindow window;
    auto* button = new HVPopupButtonWidget(window.widget());
    button->setGeometry(10, 10, 200, 24);
    button->awakeFromNib();
    std::vector<std::string> performed;
    // Replaces the whole model. The mark is stored in each handler, so an entry in `performed`
    // shows which filling the performed item came from.
    const auto fill = [&](const std::vector<std::string>& titles, const std::string& mark) {
        button->themenu().removeAllItems();
        for (const std::string& title : titles) {
            HVMenuItem item = titled(title, 1);
            item.handler = [&performed, mark](HVMenuItem& chosen) { performed.push_back(mark + chosen.title); };
            button->themenu().addItem(std::move(item));
        }
        button->updateState();
    };
    window.show();
    fill({"New Scheduled Vida...", "Morning show", "Evening show"}, "old ");
    QMenu* menu = button->popUpMenu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The second fill changes only the model; these actions still belong to the first filling.
    const QList<QAction*> shown = menu->actions();
    ASSERT_EQ(shown.size(), 3);
    fill({"New Scheduled Vida...", "Night show"}, "new ");
    // Place 0 has the same title in both fillings, so the new item's handler runs. Place 1 was
    // "Morning show" and now holds "Night show", so nothing happens. Place 2 no longer has an
    // item, so nothing happens there either.
    for (QAction* action : shown) action->trigger();
    EXPECT_EQ(performed, (std::vector<std::string>{"new New Scheduled Vida..."}));
    menu->close();
}

TEST(WhitePopUpButton, OpensOnlyWithMoreThanOneItemAndKeepsItsTitle) {
    test::ControlsTestWindow window;
    auto* popUp = new WhitePopUpButton(window.widget());
    popUp->setGeometry(10, 10, 200, 26);
    popUp->addItem("Only");
    popUp->awakeFromNib();
    popUp->setTitle("Output");
    popUp->updateState();
    auto* thing = new MenuButtonThing(window.widget());
    thing->setGeometry(220, 10, 40, 26);
    thing->setPopup(popUp);
    window.show();
    QTest::mouseClick(thing, Qt::LeftButton, {}, QPoint(10, 10));
    // With a single item the press leaves the list closed.
    EXPECT_FALSE(popUp->view()->isVisible());

    popUp->addItem("Second");
    popUp->setMenuColors(false);
    popUp->updateState();
    popUp->setCurrentIndex(1);
    // The title stays as set although another item is now the current one.
    EXPECT_EQ(popUp->title(), "Output");
    EXPECT_EQ(popUp->itemData(1, Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
    popUp->setItemEnabled(0, false);
    // 170 is two thirds of 255, the same light grey as a disabled label in HVPopupButtonWidget.
    EXPECT_EQ(popUp->itemData(0, Qt::ForegroundRole).value<QColor>().lightness(), 170);
    // A press on the menu button thing opens the pop-up it stands for.
    QTest::mouseClick(thing, Qt::LeftButton, {}, QPoint(10, 10));
    // The list may open some turns of the event loop after the click, so the test runs the loop
    // until it is visible.
    EXPECT_TRUE(test::pumpUntil([&] { return popUp->view()->isVisible(); }, 10));
    popUp->hidePopup();
}

}  // namespace
}  // namespace hv
