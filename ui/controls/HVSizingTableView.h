#pragma once
// HVSizingTableView: a table as high as its rows (the reactions list) that
// reports the clicked row to its delegate. MovableTableView: the comments
// table, by which the window can be dragged while it shows no comment.
// Main thread only.
#include <functional>

#include <QSize>
#include <QTableView>

namespace hv {

class HVSizingTableView : public QTableView {
public:
    explicit HVSizingTableView(QWidget* parent = nullptr);
    double rowHeight() const { return mRowHeight; }
    void setRowHeight(double height) { mRowHeight = height; }
    double intercellSpacing() const { return mIntercellSpacing; }
    // rows × row height + max(rows, 1) × spacing.
    QSize intrinsicContentSize() const;
    // The delegate's tableView:didClickedRow:.
    std::function<void(HVSizingTableView*, int)> didClickedRow;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    double mRowHeight = 24;
    double mIntercellSpacing = 2;
};

class MovableTableView : public QTableView {
public:
    explicit MovableTableView(QWidget* parent = nullptr);
    // The comments window's number of comment rows.
    std::function<int()> numComments;
    bool mouseDownCanMoveWindow() const { return numComments && numComments() == 0; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace hv
