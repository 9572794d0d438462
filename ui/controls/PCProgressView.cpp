/*
 * Draws a progress ring. setProgress fixes the radius, copies the chosen widths and colours into
 * the applied fields, then jumps to the value or starts the animation. The animation writes
 * mStrokeEnd, and paintEvent reads only that and the applied fields, so a setter alone changes
 * nothing on screen.
 */
#include "ui/controls/PCProgressView.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace hv {

double pcProgressRadius(QSizeF size, double backgroundLineWidth, double progressLineWidth) {
    return std::min(size.width(), size.height()) / 2 - std::max(backgroundLineWidth, progressLineWidth);
}

PCProgressView::PCProgressView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    mAnimation = new QVariantAnimation(this);
    mAnimation->setEasingCurve(QEasingCurve::InOutSine);
    QObject::connect(mAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        mStrokeEnd = value.toDouble();
        update();
    });
}

bool PCProgressView::animating() const { return mAnimation->state() == QAbstractAnimation::Running; }

void PCProgressView::setProgress(double value, bool animated) {
    mProgress = std::clamp(value, 0.0, 1.0);
    mRadius = pcProgressRadius(QSizeF(size()), mBackgroundLineWidth, mProgressLineWidth);
    mAppliedBackgroundWidth = mBackgroundLineWidth;
    mAppliedBackgroundColor = mBackgroundLineColor;
    mAppliedProgressWidth = mProgressLineWidth;
    mAppliedProgressColor = mProgressLineColor;
    // A running animation would go on writing mStrokeEnd over the new value.
    mAnimation->stop();
    const int ms = animated ? static_cast<int>(mDuration * 1000) : 0;
    if (ms > 0) {
        mAnimation->setDuration(ms);
        // This is still the previous target, not the arc as drawn: interrupted at 0.4 on its way
        // to 1, the next run starts from 1.
        mAnimation->setStartValue(mCurrentProgress);
        mAnimation->setEndValue(mProgress);
        mStrokeEnd = mCurrentProgress;
        mAnimation->start();
    } else {
        mStrokeEnd = mProgress;
    }
    mCurrentProgress = mProgress;
    update();
}

void PCProgressView::paintEvent(QPaintEvent*) {
    // The radius is 0 until the first setProgress, and negative in a view too small for its lines.
    if (mRadius <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center() + QPointF(0.5, 0.5);
    const QRectF square(centre.x() - mRadius, centre.y() - mRadius, 2 * mRadius, 2 * mRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(mAppliedBackgroundColor, mAppliedBackgroundWidth));
    painter.drawEllipse(square);
    if (mStrokeEnd <= 0) return;
    // From the top, clockwise on screen (Qt's angles run counter-clockwise).
    QPainterPath arc;
    arc.arcMoveTo(square, 90);
    arc.arcTo(square, 90, -360 * mStrokeEnd);
    // Flat caps end the arc at its exact angle; other caps would lengthen it by half the line's
    // width.
    painter.setPen(QPen(mAppliedProgressColor, mAppliedProgressWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(arc);
}

}  // namespace hv
