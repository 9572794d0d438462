/*
 * Paints the plain coloured views and lets a left press on HVColoredRect drag its window.
 */
#include "ui/controls/SmallViews.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace hv {

void BlackView::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(rect(), Qt::black);
    QWidget::paintEvent(event);
}

void WhiteView::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(rect(), Qt::white);
    QWidget::paintEvent(event);
}

void HVColoredRect::paintEvent(QPaintEvent* event) {
    QColor colour = mColor;
    colour.setAlphaF(0.8f);
    QPainter(this).fillRect(event->rect(), colour);
}

void HVColoredRect::mousePressEvent(QMouseEvent* event) {
    // The handle is null until the window has a native counterpart; such a press does nothing.
    if (QWindow* handle = window()->windowHandle(); handle && event->button() == Qt::LeftButton)
        handle->startSystemMove();
}

}  // namespace hv
