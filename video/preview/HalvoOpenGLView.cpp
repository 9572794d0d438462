/*
 * Keeps a child display layer stretched over the view and turns Qt's pointer events into calls on
 * the controller. The thumbnail flag silences the enter and leave reports, while the controls flag
 * adds window dragging and the actions on release. The size in backing pixels is computed on the
 * GUI side and stored under a lock, so other threads can read it without touching the widget.
 */
#include "video/preview/HalvoOpenGLView.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWindow>

#include "foundation/HalvoLogger.h"
#include "video/preview/PreviewViewController.h"

namespace hv {

HalvoOpenGLView::HalvoOpenGLView(QWidget* parent, PreviewViewController* controller)
    : QWidget(parent), mController(controller) {
    // The layer fills the view and lets the view have the mouse.
    sample_display_layer = new SampleBufferDisplayLayer(this);
    sample_display_layer->setBackgroundColor(Qt::black);
    sample_display_layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    sample_display_layer->setGeometry(rect());
}

HalvoOpenGLView::~HalvoOpenGLView() = default;

// Resolved on each call, so the shared controller may be set after the view is built. The result
// can be null, and callers check for that.
PreviewViewController* HalvoOpenGLView::controller() const {
    return mController ? mController : PreviewViewController::sharedController();
}

void HalvoOpenGLView::awakeFromNib() {
    needUpdate_ = true;
    // Until this is set, resize events leave the backing bounds alone, so the first value is
    // computed here by hand.
    mObservingBounds = true;
    boundsDidChange();
}

void HalvoOpenGLView::boundsDidChange() {
    const double scale = devicePixelRatioF();
    const QRectF bounds(0, 0, width() * scale, height() * scale);
    // The widget is read before locking; the lock covers only the assignment. A 200 by 100 view at
    // scale 2 stores 400 by 200.
    std::lock_guard<std::mutex> lock(mBackingLock);
    mBackingBounds = bounds;
}

QRectF HalvoOpenGLView::backingBounds() const {
    std::lock_guard<std::mutex> lock(mBackingLock);
    return mBackingBounds;
}

bool HalvoOpenGLView::mouseDownCanMoveWindow() const {
    if (mIsThumb) return false;
    if (mIsControls) return true;
    return false;  // a plain widget does not drag its window
}

void HalvoOpenGLView::updateMouse() {
    if (mIsThumb) return;
    PreviewViewController* c = controller();
    if (!c) return;
    const QPoint local = mapFromGlobal(QCursor::pos());
    if (QRect(0, 0, width(), height()).contains(local)) {
        c->mouseIn();
    } else {
        c->mouseOut();
    }
}

void HalvoOpenGLView::updateTrackingAreas() {
    mTrackingArea = rect();
    mTracking = true;
}

void HalvoOpenGLView::viewDidChangeBackingProperties() {
    boundsDidChange();
    if (!mIsThumb && !mIsControls && mTracking) {
        const double scale = window() ? window()->devicePixelRatioF() : devicePixelRatioF();
        HalvoLog("Screen resolution has changed to %f!", scale);
    }
    needUpdate_ = true;
    update();
}

void HalvoOpenGLView::viewWillStartVidaResize() { mIsInVidaResize = true; }

void HalvoOpenGLView::viewDidEndVidaResize() {
    mIsInVidaResize = false;
    // Refreshes the bounds directly, without relying on a resize event having arrived during the
    // drag.
    boundsDidChange();
}

void HalvoOpenGLView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sample_display_layer->setGeometry(rect());
    updateTrackingAreas();
    if (mObservingBounds) boundsDidChange();
}

void HalvoOpenGLView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTrackingAreas();
    // Moved to a window: the pointer may already be over the view.
    PreviewViewController* c = controller();
    // Qt sends no enter event for a pointer that has not moved, so the position is checked here,
    // but only once the controls exist.
    if (c && c->controlsLoaded()) updateMouse();
}

bool HalvoOpenGLView::event(QEvent* event) {
    // Qt sends this event when the widget's screen changes. It still goes on to the base class.
    if (event->type() == QEvent::ScreenChangeInternal) viewDidChangeBackingProperties();
    return QWidget::event(event);
}

void HalvoOpenGLView::mousePressEvent(QMouseEvent* event) {
    mDoubleClick = false;
    if (!mIsThumb && !mIsControls) {
        // A click on the program picture ends text entry elsewhere in the window.
        if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
    }
    if (mouseDownCanMoveWindow() && event->button() == Qt::LeftButton) {
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

void HalvoOpenGLView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click; the release that follows acts on it.
    mDoubleClick = true;
    event->accept();
}

void HalvoOpenGLView::mouseReleaseEvent(QMouseEvent* event) {
    if (mIsControls) {
        if (PreviewViewController* c = controller()) {
            c->controlsCancelEnd();
            if (mDoubleClick) c->bringMainWindowToFront();
        }
    }
    // Cleared for every variant, so a double click affects one release at most.
    mDoubleClick = false;
    QWidget::mouseReleaseEvent(event);
}

void HalvoOpenGLView::enterEvent(QEnterEvent* event) {
    if (!mIsThumb) {
        if (PreviewViewController* c = controller()) c->mouseIn();
    }
    QWidget::enterEvent(event);
}

void HalvoOpenGLView::leaveEvent(QEvent* event) {
    if (!mIsThumb) {
        if (PreviewViewController* c = controller()) c->mouseOut();
    }
    QWidget::leaveEvent(event);
}

}  // namespace hv
