/*
 * Two tables that add to QTableView's press handling: one reports the pressed row to a callback
 * and computes its height from its rows, the other starts a window drag.
 */
#include "ui/controls/HVSizingTableView.h"

#include <algorithm>

#include <QMouseEvent>
#include <QWindow>

namespace hv {

HVSizingTableView::HVSizingTableView(QWidget* parent) : QTableView(parent) {}

QSize HVSizingTableView::intrinsicContentSize() const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    // Three rows of 24 with spacing 2 give 72 + 6 = 78; an empty table still keeps one spacing, 2.
    return {sizeHint().width(), int(rows * mRowHeight + std::max(rows, 1) * mIntercellSpacing)};
}

void HVSizingTableView::mousePressEvent(QMouseEvent* event) {
    // The row under the click, found before the table handles the click.
    const QModelIndex index = indexAt(event->position().toPoint());
    QTableView::mousePressEvent(event);
    // Runs after the table's own handling, so the callback finds the selection already updated. A
    // press below the last row has no valid index and is not reported.
    if (index.isValid() && didClickedRow) didClickedRow(this, index.row());
}

MovableTableView::MovableTableView(QWidget* parent) : QTableView(parent) {}

void MovableTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && mouseDownCanMoveWindow()) {
        // The handle is null until the window has a native counterpart.
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    }
    QTableView::mousePressEvent(event);
}

}  // namespace hv
