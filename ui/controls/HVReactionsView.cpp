/*
 * Closes the reactions popover after the pointer has left the bar or the text box, if by then it
 * is over neither that view nor the popover. Both leaveEvent() handlers start a one-shot timer
 * kept in ControlsServices. Its timeout asks for the pointer's position and hands it to
 * maybeHideReactions(), which can also be called directly.
 */
#include "ui/controls/HVReactionsView.h"

#include <QCursor>
#include <QTimer>

#include "ui/controls/ControlsServices.h"

namespace hv {

namespace controls {

namespace {
bool over(QWidget* view, QPoint pointer) {
    // A null or hidden view counts as not under the pointer, so a popover that is not shown cannot
    // hold up the closing.
    return view && view->isVisible() && view->rect().contains(view->mapFromGlobal(pointer));
}
std::function<QPoint()> orCursor(std::function<QPoint()> pointer) {
    return pointer ? std::move(pointer) : std::function<QPoint()>([] { return QCursor::pos(); });
}
}  // namespace

void maybeHideReactions(QWidget* view, QPoint pointer) {
    ControlsServices& services = controlsServices();
    QWidget* popover = services.reactionsView ? services.reactionsView() : nullptr;
    if (over(view, pointer) || over(popover, pointer)) return;
    if (services.closeReactions) services.closeReactions();
}

void scheduleReactionsCheck(QWidget* view, int delayMs, std::function<QPoint()> pointer) {
    ControlsServices& services = controlsServices();
    // Bar and box share this one timer, so leaving either replaces a check still pending for the
    // other.
    if (services.reactionsHidingTimer) services.reactionsHidingTimer->deleteLater();
    // The view is both the timer's parent and the connection's context: if it is destroyed first,
    // the check goes with it and the captured pointer is not used.
    auto* timer = new QTimer(view);
    timer->setSingleShot(true);
    timer->setInterval(delayMs);
    // The position is read at the timeout, not at the leave, so a pointer that has come back by
    // then keeps the popover open.
    QObject::connect(timer, &QTimer::timeout, view,
                     [view, pointer = orCursor(std::move(pointer))] { maybeHideReactions(view, pointer()); });
    services.reactionsHidingTimer = timer;
    timer->start();
}

}  // namespace controls

HVReactionsView::HVReactionsView(QWidget* parent, Pointer pointer) : QWidget(parent), mPointer(std::move(pointer)) {}

void HVReactionsView::maybeHideReactions() {
    controls::maybeHideReactions(this, mPointer ? mPointer() : QCursor::pos());
}

void HVReactionsView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    controls::scheduleReactionsCheck(this, 0, mPointer);
}

HVTrackingReactionsBox::HVTrackingReactionsBox(QWidget* parent, Pointer pointer)
    : QLabel(parent), mPointer(std::move(pointer)) {}

void HVTrackingReactionsBox::maybeHideReactions() {
    controls::maybeHideReactions(this, mPointer ? mPointer() : QCursor::pos());
}

void HVTrackingReactionsBox::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    controls::scheduleReactionsCheck(this, kDelayMs, mPointer);
}

}  // namespace hv
