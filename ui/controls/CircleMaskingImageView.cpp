/*
 * Draws an image stretched over the widget and clipped to one of two prebuilt paths.
 * setupMaskWithSize builds both, so setMakeRound only switches between them and repaints. The
 * paths do not follow a resize: setupMaskWithSize has to run again.
 */
#include "ui/controls/CircleMaskingImageView.h"

#include <QPainter>

namespace hv {

CircleMaskingImageView::CircleMaskingImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void CircleMaskingImageView::setupMaskWithSize(int size) {
    const QRectF square(0, 0, size, size);
    // Starts from an empty path, because addEllipse would add to the old one.
    mOval = QPainterPath();
    mOval.addEllipse(square);
    mRounded = QPainterPath();
    mRounded.addRoundedRect(square, kCornerRadius, kCornerRadius);
    ++mMaskBuilds;
    update();
}

void CircleMaskingImageView::setMakeRound(bool round) {
    mMakeRound = round;
    update();
}

void CircleMaskingImageView::setImage(const QImage& image) {
    mImage = image;
    update();
}

void CircleMaskingImageView::paintEvent(QPaintEvent*) {
    if (mImage.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Before the masks are built the path is empty, and clipping to it would hide the whole image.
    if (!mask().isEmpty()) painter.setClipPath(mask());
    painter.drawImage(QRectF(rect()), mImage);
}

void ClickableCircleView::setup() {
    if (mCenterButton) mCenterButton->hide();
}

void ClickableCircleView::enterEvent(QEnterEvent* event) {
    CircleMaskingImageView::enterEvent(event);
    if (mCenterButton) mCenterButton->show();
}

void ClickableCircleView::leaveEvent(QEvent* event) {
    CircleMaskingImageView::leaveEvent(event);
    if (mCenterButton) mCenterButton->hide();
}

}  // namespace hv
