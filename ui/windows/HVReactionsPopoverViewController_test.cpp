// The reactions popover offscreen with a destination double that keeps
// reaction records: its rows (an unknown type shows its text), a click opening
// the person's page through the browser seam (none for an empty id), showing
// only with reactions, and the bottom fade from 450 points.
#include "ui/windows/HVReactionsPopoverViewController.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/support/OffscreenQtApp.h"
#include "ui/controls/HVReactionsView.h"
#include "ui/controls/HVSizingTableView.h"

namespace hv {
namespace {

struct Popover : ::testing::Test {
    QApplication& app = test::offscreenQtApp();
    Value reactions = Value::parse(R"([{"id":"1/2?x","name":"Ana","type":"LIKE"},{"id":"","name":"Bo","type":"WOW"},
                                      {"id":"3","name":"Cy","type":"PARTY"}])");
    std::vector<QUrl> opened;
    HVReactionsPopoverViewController popover{{
        [this] { return reactions; },
        [](const std::string& type) { return type == "LIKE" ? std::string("👍") : type == "WOW" ? "😯" : ""; },
        [](const std::string& id) {
            return std::optional<QUrl>(QUrl("https://www.localhost/" + QUrl::toPercentEncoding(QString::fromStdString(id))));
        },
        [this](const QUrl& url) { opened.push_back(url); },
    }};
};

TEST_F(Popover, RowsShowEmojiAndNamesAndAClickOpensThePersonsPage) {
    popover.updateReactionsPopover();
    ASSERT_EQ(popover.numberOfRows(), 3);
    const std::vector<std::pair<std::string, std::string>> rows = {{"👍", "Ana"}, {"😯", "Bo"}, {"PARTY", "Cy"}};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(popover.objectValue("emoji", row), rows[row].first) << row;
        EXPECT_EQ(popover.objectValue("name", row), rows[row].second) << row;
        EXPECT_EQ(popover.objectValue("other", row), "") << row;
        EXPECT_EQ(popover.list()->model()->index(row, 1).data().toString().toStdString(), rows[row].second);
    }

    QWidget anchor;
    anchor.resize(100, 30);
    anchor.show();
    popover.showPopoverForView(&anchor, anchor.rect());
    ASSERT_TRUE(popover.showing());
    EXPECT_GE(popover.view()->x(), anchor.mapToGlobal(QPoint(anchor.width(), 0)).x()) << "to the right of the control";

    // Real clicks on the list: the first row opens the encoded address, the second (empty id) nothing.
    HVSizingTableView* list = popover.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 1)).center());
    EXPECT_TRUE(opened.empty()) << "an empty id opens nothing";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 1)).center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded).toStdString(), "https://www.localhost/1%2F2%3Fx");
    popover.closeIt();
    EXPECT_FALSE(popover.showing());

    // No reactions: nothing is shown.
    reactions = Value::array();
    popover.updateReactionsPopover();
    popover.showPopoverForView(&anchor, anchor.rect());
    EXPECT_FALSE(popover.showing());
}

// A 220 × 300 popover beside a 40 × 20 control on a 1280 × 720 screen whose
// free area starts 30 points down: beside the control and centred on it
// where there is room, held inside the screen near its edges.
TEST(PopoverPlacement, BesideTheControlAndNeverOffTheScreen) {
    const QRect screen(0, 30, 1280, 690);
    const QSize size(220, 300);
    struct Case {
        const char* where;
        QRect anchor;
        QPoint at;
    };
    const Case cases[] = {
        {"the middle: right of it, centred", {600, 350, 40, 20}, {640, 209}},
        {"near the bottom: moved up to the bottom edge", {600, 690, 40, 20}, {640, 420}},
        {"near the top: moved down under the free area's top", {600, 40, 40, 20}, {640, 30}},
        {"at the right edge: on its left", {1220, 350, 40, 20}, {1000, 209}},
        {"bottom right corner", {1230, 700, 40, 20}, {1010, 420}},
    };
    for (const Case& c : cases) {
        const QPoint at = HVReactionsPopoverViewController::placement(c.anchor, size, screen);
        EXPECT_EQ(at, c.at) << c.where;
        EXPECT_TRUE(screen.contains(QRect(at, size))) << c.where;
    }
    // Taller than the screen: from its top.
    EXPECT_EQ(HVReactionsPopoverViewController::placement({600, 690, 40, 20}, {220, 800}, screen).y(), 30);
}

TEST_F(Popover, TheListFadesAtItsBottomFrom450PointsUntilScrolledToItsEnd) {
    struct Case {
        double document, y, visible;
        bool fade;
    };
    const Case cases[] = {{449, 0, 200, false}, {450, 0, 450, false}, {450, 0, 200, true},
                          {900, 700, 200, false}, {900, 699, 200, true}};
    for (const Case& c : cases)
        EXPECT_EQ(HVReactionsPopoverViewController::bottomFade(c.document, c.y, c.visible), c.fade)
            << c.document << " " << c.y << " " << c.visible;

    // In the list: 100 rows are longer than the popover shows; scrolled to the end the fade goes.
    reactions = Value::array();
    for (int i = 0; i < 100; ++i) reactions.push_back({{"id", std::to_string(i)}, {"name", "P"}, {"type", "LIKE"}});
    popover.updateReactionsPopover();
    QWidget anchor;
    anchor.show();
    popover.showPopoverForView(&anchor, anchor.rect());
    ASSERT_TRUE(popover.showing());
    EXPECT_TRUE(popover.fadeShown());
    popover.list()->scrollToBottom();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover.fadeShown(); }));
    reactions.erase(reactions.begin() + 5, reactions.end());
    popover.updateReactionsPopover();
    EXPECT_FALSE(popover.fadeShown()) << "a short list never fades";
}

}  // namespace
}  // namespace hv
