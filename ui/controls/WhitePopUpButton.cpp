/*
 * Styles a combo box's items, controls whether it opens, and paints a fixed title in place of the
 * selected item. Colours and fonts are stored as data on each item, so setMenuColors must run
 * again after items are added. Whether the list opens depends on a flag that updateState takes
 * from the item count. MenuButtonThing passes presses on to such a button.
 */
#include "ui/controls/WhitePopUpButton.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>

namespace hv {

WhitePopUpButton::WhitePopUpButton(QWidget* parent) : QComboBox(parent) {}

void WhitePopUpButton::awakeFromNib() {
    mPopupEnabled = true;
    setMenuColors(false);
}

void WhitePopUpButton::setItemEnabled(int index, bool enabled) {
    if (auto* items = qobject_cast<QStandardItemModel*>(model()))
        if (QStandardItem* item = items->item(index)) item->setEnabled(enabled);
    // The grey of a disabled item is stored data, so a change of state shows only after the
    // colours are applied again.
    setMenuColors(mBlack);
}

void WhitePopUpButton::setMenuColors(bool black) {
    mBlack = black;
    auto* items = qobject_cast<QStandardItemModel*>(model());
    for (int i = 0; i < count(); ++i) {
        // With another kind of model the state cannot be read, and items count as enabled.
        const bool enabled = !items || !items->item(i) || items->item(i)->isEnabled();
        QFont font = QApplication::font();
        font.setPointSizeF(12);
        font.setBold(!black);
        QColor colour = black ? QColor(Qt::black) : QColor(Qt::white);
        if (!enabled) colour = QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f);
        setItemData(i, font, Qt::FontRole);
        setItemData(i, colour, Qt::ForegroundRole);
        if (!black) setItemData(i, QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);
    }
    if (view()) view()->setTextElideMode(Qt::ElideMiddle);
}

// Call this after the items change: one item keeps the list shut, two let it open.
void WhitePopUpButton::updateState() { mPopupEnabled = count() > 1; }

void WhitePopUpButton::setTitle(const QString& title) {
    mTitle = title;
    update();
}

void WhitePopUpButton::showPopup() {
    if (mPopupEnabled) QComboBox::showPopup();
}

void WhitePopUpButton::mousePressEvent(QMouseEvent* event) {
    // An ignored press goes on to the parent widget.
    if (!mPopupEnabled) return event->ignore();
    QComboBox::mousePressEvent(event);
}

void WhitePopUpButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = mTitle;  // the selection never replaces the title
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void MenuButtonThing::mousePressEvent(QMouseEvent* event) {
    // The guarded pointer turns null when the target is destroyed.
    if (!mPopup) return event->ignore();
    // The press keeps its place on screen and is re-expressed in the target's own coordinates.
    const QPointF at = mPopup->mapFromGlobal(event->globalPosition());
    QMouseEvent forwarded(event->type(), at, event->globalPosition(), event->button(), event->buttons(),
                          event->modifiers());
    QCoreApplication::sendEvent(mPopup, &forwarded);
}

}  // namespace hv
