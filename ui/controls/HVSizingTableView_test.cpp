// The reactions table and the comments table (offscreen): the height from the
// rows, the clicked row reported to the delegate, and when the comments table
// moves its window.
#include "ui/controls/HVSizingTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardItemModel>
#include <QTest>
#include <cstdlib>

#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

TEST(SizingTable, IsAsHighAsItsRowsAndReportsOnlyClickedRows) {
    offscreenQtApp();
    HVSizingTableView table;
    QStandardItemModel model(3, 1);
    table.setModel(&model);
    // This height feeds only intrinsicContentSize(); the rows on screen keep the view's own
    // height, which is why the clicks below ask visualRect() for their places.
    table.setRowHeight(24);
    EXPECT_EQ(table.intrinsicContentSize().height(), 3 * 24 + 3 * 2);
    QStandardItemModel empty(0, 1);
    table.setModel(&empty);
    EXPECT_EQ(table.intrinsicContentSize().height(), 2) << "one spacing, no margin";

    // The clicks need rows again, after the empty model.
    table.setModel(&model);
    table.resize(200, 300);
    table.show();
    std::vector<int> clicked;
    table.didClickedRow = [&](HVSizingTableView*, int row) { clicked.push_back(row); };
    const QRect second = table.visualRect(model.index(1, 0));
    // Sent to the viewport, since visualRect() answers in its coordinates and it is the widget
    // that receives the table's mouse events.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, second.center());
    const QRect last = table.visualRect(model.index(2, 0));
    // 40 below the last row there is no index, so the list of clicked rows must stay at the single
    // entry 1.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 40));
    EXPECT_EQ(clicked, std::vector<int>{1}) << "a click below the last row sends no row";
}

TEST(MovableTable, MovesTheWindowOnlyWhileThereIsNoComment) {
    offscreenQtApp();
    MovableTableView table;
    int comments = 0;
    // Reads the variable by reference, so the table sees the change from 0 to 2 at its next
    // question. The test asks only for the decision and starts no drag.
    table.numComments = [&] { return comments; };
    EXPECT_TRUE(table.mouseDownCanMoveWindow());
    comments = 2;
    EXPECT_FALSE(table.mouseDownCanMoveWindow());
}

}  // namespace
}  // namespace hv::test
