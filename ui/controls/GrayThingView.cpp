/*
 * Draws a rounded translucent bubble around a centred white label and turns clicks on it into
 * calls to the shared services. awakeFromNib computes the body rectangle and starts watching the
 * application for window resizes; later height changes and resizes recompute it, and paintEvent
 * only fills the stored rectangle. The tracking bubble adds a one-shot timer, armed when the
 * pointer leaves, that ends in a request to hide the comment.
 */
#include "ui/controls/GrayThingView.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "foundation/HalvoLogger.h"
#include "ui/controls/ControlsServices.h"

namespace hv {

GrayThingView::GrayThingView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    mTextField = new QLabel(this);
    mTextField->setWordWrap(true);
    mTextField->setAlignment(Qt::AlignCenter);
    QPalette palette = mTextField->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    mTextField->setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addWidget(mTextField);
}

GrayThingView::~GrayThingView() {
    // Only an awakened bubble has put its filter on the application.
    if (mAwake) qApp->removeEventFilter(this);
}

void GrayThingView::awakeFromNib() {
    if (mCornerRad == 0) mCornerRad = kDefaultCornerRadius;
    pathBody(true);
    mOldBounds = size();
    if (!mAwake) qApp->installEventFilter(this);  // window resizes
    mAwake = true;
}

// The strip comes off the top only: 200 by 80 with a pointer gives a body at y 20, 60 high.
void GrayThingView::pathBody(bool withStrip) {
    mBody = QRectF(rect());
    if (withStrip && mArrowThingy) mBody.setTop(mBody.top() + kPointerStrip);
    update();
}

void GrayThingView::setText(const QString& text) {
    HalvoLog("Displaying message: %s", text.toUtf8().constData());
    mTextField->setText(text);
    if (layout()) layout()->activate();
}

void GrayThingView::setColor(const QColor& color) {
    mColor = color;
    update();
}

void GrayThingView::updateFrame() {
    if (layout()) layout()->activate();
    pathBody(false);
}

// QWidget's show() and hide() come through here as well. The body is recomputed only if the height
// differs from the one last recorded, and the alpha is put back to 1 or 0, replacing what
// setAlphaValue set.
void GrayThingView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (visible && height() != mOldBounds.height()) {
        pathBody(true);
        mOldBounds = size();
    }
    mAlpha = visible ? 1.0 : 0.0;
    update();
}

void GrayThingView::setAlphaValue(double alpha) {
    if (alpha == mAlpha) return;
    mAlpha = alpha;
    update();
}

bool GrayThingView::eventFilter(QObject* watched, QEvent* event) {
    // A window the user resized (not one that first takes its size when shown).
    if (event->type() == QEvent::Resize && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
        static_cast<QResizeEvent*>(event)->oldSize().isValid())
        updateFrame();
    // The filter only watches: the event goes on to its window.
    return false;
}

void GrayThingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(mAlpha);
    QPainterPath body;
    body.addRoundedRect(mBody, mCornerRad, mCornerRad);
    painter.fillPath(body, mColor);
}

// Qt sends the release to the widget that took the press, so the press must be accepted for
// mouseReleaseEvent to run.
void GrayThingView::mousePressEvent(QMouseEvent* event) {
    if (!mCommentBox && !mOtherCommentNote) return event->ignore();
}

void GrayThingView::mouseReleaseEvent(QMouseEvent* event) {
    const ControlsServices& services = controlsServices();
    if (mCommentBox) {
        if (services.showComments) services.showComments(this);
    } else if (mOtherCommentNote) {
        if (services.scrollCommentsToEnd) services.scrollCommentsToEnd();
    } else {
        event->ignore();
    }
}

HVTrackingGrayThing::HVTrackingGrayThing(QWidget* parent, Pointer pointer)
    : GrayThingView(parent), mPointer(pointer ? std::move(pointer) : Pointer([] { return QCursor::pos(); })) {}

void HVTrackingGrayThing::setTimer() {
    // A new timer each time, so the full 30 s start over.
    if (mTimer) mTimer->deleteLater();
    mTimer = new QTimer(this);
    mTimer->setSingleShot(true);
    mTimer->setInterval(kHideAfterMs);
    QObject::connect(mTimer, &QTimer::timeout, this, [this] { maybeHideNotification(); });
    mTimer->start();
}

void HVTrackingGrayThing::maybeHideNotification() {
    if (rect().contains(mapFromGlobal(mPointer()))) return;
    if (controlsServices().hideComment) controlsServices().hideComment(this);
}

void HVTrackingGrayThing::leaveEvent(QEvent* event) {
    GrayThingView::leaveEvent(event);
    setTimer();
}

}  // namespace hv
