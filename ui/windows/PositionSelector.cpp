/*
 * Stacks two child widgets on a black background, the live preview below and the painter of the
 * dark surround above it, and leaves the pan, tilt and zoom arithmetic to the model. Setters and
 * mouse events change the model first, then updateZoomRect lays out both children from it, and
 * changed runs last, so its listener reads settled values. setValues does not call changed, so
 * loading values does not echo back. The model counts y upwards and widgets count it downwards;
 * modelPoint and zoomRectInWidget do the flip.
 */
#include "ui/windows/PositionSelector.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "video/inputs/HVVideoInput.h"
#include "video/preview/HVPreviewCAOpenGLLayer.h"
#include "video/preview/PreviewInput.h"

namespace hv {

namespace {

// The preview reads the input's current frame under its lock.
class InputPreview : public PreviewInput {
public:
    explicit InputPreview(std::shared_ptr<HVVideoInput> input) : mInput(std::move(input)) {}
    std::recursive_mutex& imageLock() override { return mInput->imageLock(); }
    media::PixelBufferRef imageBuffer() override { return mInput->imageBuffer(); }
    bool newFrame() override { return true; }

private:
    // Shared ownership keeps the input alive while the preview still holds this adapter.
    std::shared_ptr<HVVideoInput> mInput;
};

}  // namespace

// Draws the darkened surround over the preview; lets the mouse through.
class PositionSelector::Overlay : public QWidget {
public:
    explicit Overlay(PositionSelector& selector) : QWidget(&selector), mSelector(selector) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // At zoom 1 exactly the 0.8 branch is taken, but the rectangle then fills the widget and
        // no surround is left to darken.
        const double alpha = mSelector.model().zoom() > 1 ? 0.5 : 0.8;
        QPainterPath surround;
        surround.addRect(rect());
        QPainterPath clear;
        clear.addRect(mSelector.zoomRectInWidget());
        painter.fillPath(surround.subtracted(clear), QColor::fromRgbF(0, 0, 0, alpha));
        // Painted over the surround too: 0.5 on top of 0.5 lets a quarter of the picture through
        // there, and half inside the rectangle.
        if (!mSelector.isEnabled()) painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.5));
    }

private:
    PositionSelector& mSelector;
};

PositionSelector::PositionSelector(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::OpenHandCursor);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    mPreview = new HVPreviewCAOpenGLLayer(this);
    mPreview->setEveryOther(true);
    mPreview->setAttribute(Qt::WA_TransparentForMouseEvents);
    mOverlay = new Overlay(*this);
}

PositionSelector::~PositionSelector() { stopUpdating(); }

void PositionSelector::setValues(float pan, float tilt, float zoom) {
    // Zoom goes first because setPanTilt clamps by the current zoom: with zoom still 1, a pan of
    // 0.25 would be forced to 0.5.
    mModel.setZoom(zoom);
    mModel.setPanTilt(pan, tilt);
    updateZoomRect();
}

void PositionSelector::setZoom(float zoom) {
    mModel.setZoom(zoom);
    updateZoomRect();
    if (changed) changed();
}

void PositionSelector::setInput(const std::shared_ptr<HVVideoInput>& input) {
    mPreview->setInput(input ? std::make_shared<InputPreview>(input) : nullptr);
}

void PositionSelector::startUpdating() { mPreview->startUpdating(); }
void PositionSelector::stopUpdating() {
    if (mPreview) mPreview->stopUpdating();
}
bool PositionSelector::isUpdating() const { return mPreview->isUpdating(); }

QRectF PositionSelector::zoomRectInWidget() const {
    const image::Rect r = mModel.zoomRect();
    // A rectangle at the bottom, y 0 and height 50 in a widget 200 high, gets its top at 150.
    return {r.x, height() - r.y - r.height, r.width, r.height};
}

void PositionSelector::updateZoomRect() {
    mModel.setViewSize(width(), height());
    // Zoomed out, the picture shrinks into the rectangle; zoomed in it fills the view.
    mPreview->setGeometry(mModel.zoom() > 1 ? rect() : zoomRectInWidget().toRect());
    mOverlay->setGeometry(rect());
    mOverlay->raise();
    mOverlay->update();
}

void PositionSelector::resizeEvent(QResizeEvent*) {
    mModel.setViewSize(width(), height());
    mModel.setPanTilt(mModel.pan(), mModel.tilt());
    updateZoomRect();
}

image::Point PositionSelector::modelPoint(QPointF p) const { return {p.x(), height() - p.y()}; }

void PositionSelector::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled()) return;
    mModel.downInPoint(modelPoint(event->position()));
    updateZoomRect();
    if (changed) changed();
}

void PositionSelector::mouseMoveEvent(QMouseEvent* event) {
    if (!isEnabled() || !(event->buttons() & Qt::LeftButton)) return;
    mModel.dragTo(modelPoint(event->position()));
    updateZoomRect();
    if (changed) changed();
}

// Ends the grab without asking isEnabled, so a drag cut short by disabling does not stay held.
void PositionSelector::mouseReleaseEvent(QMouseEvent*) { mModel.up(); }

void PositionSelector::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::OpenHandCursor : Qt::ArrowCursor);
        mOverlay->update();
    }
    QWidget::changeEvent(event);
}

}  // namespace hv
