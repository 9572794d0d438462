/*
 * Sizes a tree view to its visible rows and routes its keys and selection drawing. awakeFromNib
 * turns off one of two height constraints and must run before intrinsicContentSize, which changes
 * nothing while both are active. From then on intrinsicContentSize switches between them by the
 * height of the rows, and applyConstraints carries the active one over to the widget. The height
 * is worked out at that call, so it has to be made again after the rows change.
 */
#include "ui/controls/HVOutlineView.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "ui/keys/KeyHandlingViewController.h"

namespace hv {

HVOutlineView::HVOutlineView(QWidget* parent, KeyHandlingViewController* hotKeys)
    : QTreeView(parent), mHotKeys(hotKeys) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    // Hover effects of the rows.
    viewport()->setAttribute(Qt::WA_Hover);
}

void HVOutlineView::awakeFromNib() {
    minHeight.active = false;
    if (QWidget* w = window(); w && w != this)
        w->setMinimumSize(kWindowMinimumWidth, int(topSpace + bottomSpace + kLeastListHeight));
}

double HVOutlineView::heightForRows(int rows, double rowHeight, double spacing) {
    // An empty list still counts one spacing: 0 × 24 + 1 × 2 + 5 = 7.
    return rows * rowHeight + std::max(rows, 1) * spacing + 5;
}

int HVOutlineView::numberOfRows() const {
    if (!model()) return 0;
    int rows = 0;
    // indexBelow skips the children of collapsed groups and gives an invalid index after the last
    // row.
    for (QModelIndex index = model()->index(0, 0, rootIndex()); index.isValid(); index = indexBelow(index)) ++rows;
    return rows;
}

QSize HVOutlineView::intrinsicContentSize() {
    const QSize inherited = sizeHint();
    if (fixedHeight.active && minHeight.active) return inherited;
    const double h = heightForRows(numberOfRows(), mRowHeight, mIntercellSpacing);
    // At 199 the height is fixed; from 200 on the widget may be resized down to 200, while the
    // full height is still returned.
    if (h >= kLeastListHeight) {
        minHeight = {kLeastListHeight, true};
        fixedHeight.active = false;
    } else {
        fixedHeight = {h, true};
        minHeight.active = false;
    }
    applyConstraints();
    return {inherited.width(), int(h)};
}

void HVOutlineView::applyConstraints() {
    if (fixedHeight.active) {
        setFixedHeight(int(fixedHeight.constant));
    } else if (minHeight.active) {
        setMinimumHeight(int(minHeight.constant));
        // An earlier setFixedHeight also set a maximum, which would keep a list that has grown
        // long from stretching.
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

QSize HVOverlayOutlineView::intrinsicContentSize() {
    const bool both = fixedHeight.active && minHeight.active;
    QSize size = HVOutlineView::intrinsicContentSize();
    if (!both) {
        size.rheight() += 6;
        // The base call has applied the height without the extra 6, so a fixed list is applied
        // anew: an empty one goes from 7 to 13. For a long list fixedHeight is inactive and the
        // least height stays 200.
        fixedHeight.constant = size.height();
        applyConstraints();
    }
    return size;
}

void HVOutlineView::keyPressEvent(QKeyEvent* event) {
    KeyHandlingViewController* hotKeys = mHotKeys ? mHotKeys : KeyHandlingViewController::sharedController();
    // A key the rename field passed up (Return ends the edit) belongs to the field.
    const bool renaming = state() == QAbstractItemView::EditingState;
    if (!renaming && hotKeys && hotKeys->handleHotKeys(*event)) {
        // Accepting keeps the key from going on to the parent widgets.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void HVOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem plain = option;
    const bool selected = option.state & QStyle::State_Selected;
    // Without the flag the style gets no selected state to paint, which leaves the outline below
    // as the mark.
    plain.state &= ~QStyle::State_Selected;
    QTreeView::drawRow(painter, plain, index);
    if (selected)
        HVTableRowView::drawSelectionInRect(*painter, option.rect, selectionMode() == QAbstractItemView::NoSelection);
}

void HVTableRowView::drawSelectionInRect(QPainter& painter, const QRect& bounds, bool highlightNone) {
    if (highlightNone) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(0.82, 0.82, 0.82, 0.2), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide, so insetting by 1 keeps the stroke inside the row.
    painter.drawRoundedRect(QRectF(bounds).adjusted(1, 1, -1, -1), 1, 1);
    painter.restore();
}

}  // namespace hv
