#pragma once
// PCProgressView: a circular progress ring, a background circle with the
// progress arc over it, filling clockwise from the top; an animated update
// eases from the value the previous update reached. Widths and colours take
// effect at the next update. Main thread only.
#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace hv {

// The ring's radius in a view of `size` for the two line widths.
double pcProgressRadius(QSizeF size, double backgroundLineWidth, double progressLineWidth);

class PCProgressView : public QWidget {
public:
    explicit PCProgressView(QWidget* parent = nullptr);

    double progress() const { return mProgress; }
    void setProgress(double value) { setProgress(value, false); }
    void setProgress(double value, bool animated);
    // The arc's end as drawn now (moves during an animation).
    double strokeEnd() const { return mStrokeEnd; }
    bool animating() const;

    double duration() const { return mDuration; }
    void setDuration(double seconds) { mDuration = seconds; }
    double progressLineWidth() const { return mProgressLineWidth; }
    void setProgressLineWidth(double width) { mProgressLineWidth = width; }
    QColor progressLineColor() const { return mProgressLineColor; }
    void setProgressLineColor(const QColor& color) { mProgressLineColor = color; }
    double backgroundLineWidth() const { return mBackgroundLineWidth; }
    void setBackgroundLineWidth(double width) { mBackgroundLineWidth = width; }
    QColor backgroundLineColor() const { return mBackgroundLineColor; }
    void setBackgroundLineColor(const QColor& color) { mBackgroundLineColor = color; }
    // The radius of the last update.
    double radius() const { return mRadius; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double mProgress = 0;
    double mCurrentProgress = 0;
    double mStrokeEnd = 0;
    double mDuration = 1.0;
    double mProgressLineWidth = 3;
    QColor mProgressLineColor = QColor::fromRgbF(2 / 3.0f, 2 / 3.0f, 2 / 3.0f);
    double mBackgroundLineWidth = 6;
    QColor mBackgroundLineColor = QColor::fromRgbF(1 / 3.0f, 1 / 3.0f, 1 / 3.0f);
    // What the last update applied.
    double mRadius = 0;
    double mAppliedProgressWidth = 0, mAppliedBackgroundWidth = 0;
    QColor mAppliedProgressColor, mAppliedBackgroundColor;
    QVariantAnimation* mAnimation = nullptr;
};

}  // namespace hv
