/*
 * Lays a frameless window that takes no input over a screen and draws a red frame in a child view
 * that fills it. The constructor sizes and shows the window at once. From then on resizeEvent()
 * fits the view to the window and picks its shape: the full rectangle where compositing() answers
 * true, otherwise a mask that leaves just the frame.
 */
#include "ui/controls/HVRedRingWindow.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <xcb/xcb.h>

namespace hv {

void HVRedRingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The pen is centred on the rectangle's edge, so an inset of 1 keeps the stroke of 2 inside:
    // at width 100 the sides cover 0 to 2 and 98 to 100.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(Qt::red, HVRedRingWindow::kFrameWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
}

HVRedRingWindow::HVRedRingWindow(QScreen* screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // resizeEvent() uses the view without a null test, so it must exist before the window is sized
    // or shown.
    mView = new HVRedRingView(this);
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    mView->setGeometry(rect());
    show();
    raise();
}

bool HVRedRingWindow::compositing() {
    // Off X11 (Wayland, offscreen) the platform composes windows itself.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return true;
    // An X compositing manager owns the selection _NET_WM_CM_S<screen number>.
    xcb_connection_t* connection = x11->connection();
    const qsizetype screenNumber = QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
    // The index is -1 when the primary screen is not in the list; it is then taken as 0, which
    // gives "_NET_WM_CM_S0".
    const std::string name = "_NET_WM_CM_S" + std::to_string(std::max<qsizetype>(0, screenNumber));
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    // Without a reply the answer is "no compositing", which leads to the masked shape.
    if (!atom) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    // xcb leaves its replies to the caller to free; a null owner reply is fine here.
    std::free(owner);
    std::free(atom);
    return owned;
}

void HVRedRingWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    mView->setGeometry(rect());
    if (!compositing()) {
        // Only the frame is part of the window.
        const QRegion all(rect());
        // A window of 100 by 50 loses its inner 96 by 46, which leaves a band 2 wide along each
        // edge.
        setMask(all.subtracted(QRegion(rect().adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth))));
    } else {
        clearMask();
    }
}

}  // namespace hv
