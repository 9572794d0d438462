#include "ui/controls/HVTableCellView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/controls/ListIcons.h"

namespace hv {

HVTableCellView::HVTableCellView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    imageView = new QLabel(this);
    textField = new QLineEdit(this);
    textField->setFrame(false);
    playButtonArea = new QWidget(this);
    playButton = new QPushButton(playButtonArea);
    // The area lays its button out: without it the button kept no room in the row.
    auto* area = new QHBoxLayout(playButtonArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->addWidget(playButton);
    lockButton = new QPushButton(this);
    gearButton = new QPushButton(this);
    actionButton = new QPushButton(this);
    for (QWidget* w :
         {static_cast<QWidget*>(imageView), static_cast<QWidget*>(textField), playButtonArea,
          static_cast<QWidget*>(lockButton), static_cast<QWidget*>(gearButton), static_cast<QWidget*>(actionButton)})
        row->addWidget(w);
    setAlpha(lockButton, 0.0);
}

void HVTableCellView::setTitle(const QString& title) {
    textField->setText(title);
    textField->setCursorPosition(0);
}

std::string HVTableCellView::imageName(const QWidget* button) {
    return button ? button->property("imageName").toString().toStdString() : std::string();
}

void HVTableCellView::setImageName(QWidget* button, const std::string& name) {
    if (!button) return;
    button->setProperty("imageName", QString::fromStdString(name));
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setIcon(listIcon(name));
}

double HVTableCellView::alphaOf(const QWidget* view) {
    auto* effect = view ? qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 1.0;
}

void HVTableCellView::setAlpha(QWidget* view, double alpha) {
    if (!view) return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

HVMouseOverTableCellView::HVMouseOverTableCellView(QWidget* parent) : HVTableCellView(parent) {
    setAttribute(Qt::WA_Hover);
}

void HVMouseOverTableCellView::mouseEntered() {
    const bool locked = delegate && delegate->sceneLocked();
    if (hotKey || !locked || pinned) setAlpha(lockButton, 1.0);
    if (thumbView) setImageName(actionButton, imageName(actionButton) == "outline" ? "playsceneoutline" : "playscene");
    if (imageName(actionButton) == "speaker3") setImageName(actionButton, "smallpause");
    if (delegate) delegate->mouseEnteredOverlay(item);
}

void HVMouseOverTableCellView::mouseExited() {
    setAlpha(lockButton, imageName(lockButton) == "lockbutton" ? 1.0 : 0.0);
    if (thumbView) {
        const std::string name = imageName(actionButton);
        const bool onAir = name.size() >= 7 && name.compare(name.size() - 7, 7, "outline") == 0;
        setImageName(actionButton, onAir ? "outline" : "");
    }
    if (imageName(actionButton) == "smallpause" && imageView && imageView->isHidden())
        setImageName(actionButton, "speaker3");
    if (delegate) delegate->mouseExitedOverlay(item);
}

void HVMouseOverTableCellView::enterEvent(QEnterEvent* event) {
    mouseEntered();
    HVTableCellView::enterEvent(event);
}

void HVMouseOverTableCellView::leaveEvent(QEvent* event) {
    mouseExited();
    HVTableCellView::leaveEvent(event);
}

}  // namespace hv
