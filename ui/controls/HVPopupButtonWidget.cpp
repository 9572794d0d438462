/*
 * Paints a button that shows the selected menu item's title, and turns the menu model into a QMenu
 * on request. Changes to the model reach the screen through updateState() or labelChanged(), which
 * ask for a repaint; paintEvent() and sizeHint() then read label() afresh. A press runs the stored
 * action, and it is up to that action to call popUpMenu(). fillMenu() copies the model into Qt
 * actions, whose picks go back to the model by index.
 */
#include "ui/controls/HVPopupButtonWidget.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace hv {

QColor hvPopupLabelColour(const HVPopupButtonLabel& label) {
    switch (label.colour) {
    case HVPopupButtonLabel::Colour::White:
        return Qt::white;
    case HVPopupButtonLabel::Colour::Label:
        return QApplication::palette().color(QPalette::WindowText);
    case HVPopupButtonLabel::Colour::LightGrey:
        break;
    }
    // LightGrey breaks out of the switch to get here, so every path returns a colour: two thirds
    // of 255, a grey of 170.
    return QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f);
}

QFont hvPopupLabelFont(const HVPopupButtonLabel& label) {
    QFont font = QApplication::font();
    font.setPointSizeF(label.pointSize);
    font.setWeight(label.bold ? QFont::Bold : QFont::Light);
    return font;
}

HVPopupButtonWidget::HVPopupButtonWidget(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

HVPopupButtonWidget::~HVPopupButtonWidget() {
    // The pointer is null again once the menu has deleted itself on close, so this touches only a
    // menu that still exists.
    if (mShown) mShown->deleteLater();
}

// Empties the menu, so items have to be added after this call.
void HVPopupButtonWidget::awakeFromNib() {
    themenu().removeAllItems();
    HVPopupButton::updateState();
    update();
}

void HVPopupButtonWidget::updateState() {
    HVPopupButton::updateState();
    update();
}

void HVPopupButtonWidget::mousePressEvent(QMouseEvent* event) {
    // An ignored press goes on to the parent widget.
    if (event->button() != Qt::LeftButton || !popupEnabled()) return event->ignore();
    if (mAction) mAction(this);
    // Emitted by hand, since the press does not reach QAbstractButton's own handler.
    emit clicked(false);
}

void HVPopupButtonWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void HVPopupButtonWidget::fillMenu(QMenu& qmenu, HVMenu& menu) { fillMenu(qmenu, menu, nullptr); }

// Each model item, be it separator, submenu or plain item, adds exactly one action, so an action's
// index equals its item's index. popUpMenu() relies on this.
void HVPopupButtonWidget::fillMenu(QMenu& qmenu, HVMenu& menu, const std::shared_ptr<HVMenu>& owner) {
    for (size_t i = 0; i < menu.numberOfItems(); ++i) {
        HVMenuItem* item = menu.itemAtIndex(i);
        if (item->separator) {
            qmenu.addSeparator();
            continue;
        }
        if (item->submenu) {
            QMenu* sub = qmenu.addMenu(QString::fromStdString(item->title));
            // The shared pointer ends up in each pick handler of the submenu, which keeps the
            // submenu alive even if its item leaves the model while the menu is shown.
            fillMenu(*sub, *item->submenu, item->submenu);
            continue;
        }
        QAction* action = qmenu.addAction(QString::fromStdString(item->title));
        action->setEnabled(item->enabled);
        if (!item->toolTip.empty()) {
            action->setToolTip(QString::fromStdString(item->toolTip));
            qmenu.setToolTipsVisible(true);
        }
        // Only a marked item becomes checkable, so picking an unmarked one cannot put a mark on
        // it.
        action->setCheckable(item->checked);
        action->setChecked(item->checked);
        if (!item->keyEquivalent.empty())
            action->setShortcut(QKeySequence(QString::fromStdString(item->keyEquivalent)));
        // The item is found again at the pick: the menu may have been filled
        // anew meanwhile (a list that arrived while the menu was open).
        QObject::connect(action, &QAction::triggered, &qmenu,
                         [&menu, owner, i, generation = menu.generation(), title = item->title] {
                             HVMenuItem* now = menu.itemAtIndex(i);
                             // With an unchanged generation the title is not compared; after a
                             // refill, place and title must both match.
                             if (!now || (menu.generation() != generation && now->title != title)) return;
                             now->perform();
                         });
    }
}

QMenu* HVPopupButtonWidget::popUpMenu() { return popUpMenu(mapToGlobal(QPoint(0, 0))); }

QMenu* HVPopupButtonWidget::popUpMenu(QPoint at) {
    // Closing deletes the earlier menu, so at most one menu of this button is open.
    if (mShown) mShown->close();
    auto* qmenu = new QMenu(this);
    qmenu->setAttribute(Qt::WA_DeleteOnClose);
    qmenu->setToolTipsVisible(true);
    fillMenu(*qmenu, themenu());
    QAction* selected = nullptr;
    const int index = themenu().indexOfItem(selectedItem());
    if (index >= 0) selected = qmenu->actions().value(index);
    mShown = qmenu;
    // Returns without waiting for a pick. Given an action, Qt places the menu so that this item
    // lies at the point; with null the menu's corner goes there.
    qmenu->popup(at, selected);
    return qmenu;
}

QSize HVPopupButtonWidget::sizeHint() const {
    QFontMetricsF metrics(hvPopupLabelFont(label()));
    // Pixels divided by the ratio give layout units: an image 32 pixels wide at ratio 2 takes 16,
    // plus the gap of 4 that paintEvent() leaves before the text.
    const double imageWidth = mImage.isNull() ? 0 : mImage.width() / mImage.devicePixelRatio() + 4;
    return QSize(static_cast<int>(metrics.horizontalAdvance(QString::fromStdString(label().text)) + imageWidth + 8),
                 static_cast<int>(metrics.height() + 6));
}

void HVPopupButtonWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF area = QRectF(rect()).adjusted(2, 0, -2, 0);
    if (!mImage.isNull()) {
        const QSizeF size = QSizeF(mImage.size()) / mImage.devicePixelRatio();
        painter.drawImage(QRectF(QPointF(area.left(), (height() - size.height()) / 2), size), mImage);
        area.setLeft(area.left() + size.width() + 4);
    }
    const HVPopupButtonLabel& shown = label();
    const QFont font = hvPopupLabelFont(shown);
    QString text = QString::fromStdString(shown.text);
    // Shortened only now, because the image has already narrowed the area.
    if (shown.truncatesTail) text = QFontMetricsF(font).elidedText(text, Qt::ElideRight, area.width());
    painter.setFont(font);
    painter.setPen(hvPopupLabelColour(shown));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace hv
