/*
 * Draws a horizontal slider whose track doubles as a level meter, and a separate plain level
 * indicator. QSlider holds a whole position from 0 to kSteps, which doubleValue() and
 * setDoubleValue() map to the range in use. Levels come in through doDisplay(), which asks for a
 * repaint only when the picture may change; paintEvent() then updates the held peaks and draws
 * track, meter and knob in that order. The mouse handlers keep the flags that decide whether a
 * value change runs the action and whether the knob shows its number.
 */
#include "ui/controls/HVSlider.h"

#include "ui/controls/ControlsServices.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace hv {

namespace {

// Whole seconds of a steady clock, so setting the system time does not disturb the peak hold.
std::int64_t monotonicSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const QColor kGreen = QColor::fromRgbF(30 / 255.0f, 198 / 255.0f, 37 / 255.0f);
const QColor kYellow = QColor::fromRgbF(251 / 255.0f, 219 / 255.0f, 57 / 255.0f);
const QColor kRed = QColor(255, 0, 0);

}  // namespace

// Integer arithmetic: -60 gives 0, -27 gives 1650 / 66 = 25 and 0 gives 3000 / 66 = 45. Low levels
// come out negative, which lights nothing; high ones are capped later in holdPeaks().
int hvMeterSegments(int dB) { return (dB * 50 + 3000) / 66; }

QString hvKnobText(double value, double minimum, double maximum) {
    double percent = maximum > minimum ? (value - minimum) / (maximum - minimum) * 100 : 0;
    // A range that starts below zero reads from -50 to 50 with 0 in its middle: 6 in -12 to 12 is
    // 75 percent, shown as 25.
    if (minimum < 0) percent -= 50;
    const int whole = static_cast<int>(percent);  // the integer part
    QString text = QString::asprintf("%d", whole);
    return text == "-0" ? QStringLiteral("0") : text;
}

QColor hvMeterSegmentColour(int n) {
    // Segments count from 1: 1 to 32 are green, 33 to 40 yellow, the rest red.
    if (n - 1 < 32) return kGreen;
    if (n - 1 < 40) return kYellow;
    return kRed;
}

bool HVSliderCell::hasAudioPermission() {
    const auto& source = controlsServices().hasAudioPermission;
    // With no permission source set, access counts as granted.
    return !source || source();
}

// Also tells the caller whether the meter is hidden, which can be so with an empty caption: a
// slider without mute hides its meter but shows no text. Denied access goes before muted when both
// apply.
QString HVSliderCell::caption(bool enabled, bool* meterHidden) const {
    const bool denied = mMic && !hasAudioPermission();
    const bool hidden = denied || !enabled;
    if (meterHidden) *meterHidden = hidden;
    if (!hidden || !mHasMute) return {};
    return QString::fromLatin1(denied ? kMicAccessDenied : kMuted);
}

HVSlider::HVSlider(QWidget* parent, Clock clock)
    : QSlider(Qt::Horizontal, parent), mClock(clock ? std::move(clock) : Clock(monotonicSeconds)) {
    // Qualified, because this class's own setRange() sets the range of doubles and leaves the
    // steps alone.
    QSlider::setRange(0, kSteps);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        // Changes made by code while no mouse button is held do not run the action.
        if (!mMouseDown) return;
        mPressed = true;  // the knob shows its value while dragging
        if (mAction) mAction(this);
        update();
    });
}

void HVSlider::setRange(double minimum, double maximum) {
    // Read while the old limits still apply, then set again within the new ones: 80 in 0 to 100
    // becomes 50 in 0 to 50.
    const double value = doubleValue();
    mMinimum = minimum;
    mMaximum = maximum;
    setDoubleValue(value);
}

double HVSlider::doubleValue() const {
    return mMinimum + (mMaximum - mMinimum) * static_cast<double>(value()) / kSteps;
}

void HVSlider::setDoubleValue(double v) {
    const double fraction = mMaximum > mMinimum ? (v - mMinimum) / (mMaximum - mMinimum) : 0;
    // Values outside the range are clamped, and the rest go to the nearest step, so doubleValue()
    // may differ slightly from what was set.
    setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
    // Needed even when the step stays the same, since setValue() then does nothing although the
    // range behind it may have changed the knob's number.
    update();
}

void HVSlider::doDisplay(int level, int other, bool active) {
    const int count = hvMeterSegments(level);
    const bool twoChannels = other != kOneChannel;
    const int count2 = twoChannels ? hvMeterSegments(other) : 0;
    const std::int64_t now = mClock();
    auto unchanged = [&](int newCount, int oldCount, int peak, std::int64_t peakTime) {
        // Counts of zero and below look alike, as neither lights a segment. An inactive meter with
        // no held peak counts as unchanged whatever its level.
        const bool sameCount = newCount == oldCount || (newCount <= 0 && oldCount <= 0) || (!active && peak <= 0);
        // The same time test as in holdPeaks(): once the peak has run out, a repaint is needed to
        // let it fall.
        const bool peakHeld = peak <= 0 || now <= peakTime;
        return sameCount && peakHeld;
    };
    // Going from one channel to two or back always asks for a repaint.
    const bool quiet = unchanged(count, mLevel, mPeak, mPeakTime) &&
                       (!twoChannels || unchanged(count2, mLevel2, mPeak2, mPeakTime2)) && twoChannels == mHasChannel2;
    // Stored only after the comparison, which needs the old values, and stored even when no
    // repaint follows.
    mLevel = count;
    mLevel2 = count2;
    mHasChannel2 = twoChannels;
    if (quiet) return;
    if (!active) mPeak = mPeak2 = 0;
    ++mDisplayRequests;
    update();
}

// Raises a peak at once and lets it fall only after its time. A level of 20 in second 5 sets the
// peak to 20 and its time to 6; if the level drops to 10, the peak stays through second 6 and
// becomes 10 at a paint in second 7.
void HVSlider::holdPeaks() {
    const std::int64_t now = mClock();
    auto hold = [now](int& level, int& peak, std::int64_t& peakTime) {
        level = std::min(level, HVSliderCell::kSegments);
        if (level > peak || now > peakTime) {
            peak = level;
            peakTime = now + 1;
        }
    };
    hold(mLevel, mPeak, mPeakTime);
    if (mHasChannel2) hold(mLevel2, mPeak2, mPeakTime2);
}

QRectF HVSlider::trackRect() const {
    const bool ticks = tickPosition() != QSlider::NoTicks;
    return QRectF(0, 0, width() - 1, ticks ? kTrackHeight - 1 : kTrackHeight);
}

QRectF HVSlider::knobRect() const {
    const double fraction = mMaximum > mMinimum ? (doubleValue() - mMinimum) / (mMaximum - mMinimum) : 0;
    // The travel is the width less the knob's size, so at the full value the knob ends at the
    // widget's right edge.
    double x = std::floor(fraction * (width() - kKnobSize));
    double y = 0;
    if (tickPosition() != QSlider::NoTicks) {
        x -= 1;
        y = -2.5;
    }
    return QRectF(x, y, kKnobSize, kKnobSize);
}

// When the width is used, 43 steps share what is left after 20: a width of 235 gives steps of 5.
double HVSlider::segmentStep() const { return mCell.mUseWidth ? (width() - 20) / 43.0 : 3.0; }

QRectF HVSlider::segmentRect(int n, int channel) const {
    const double step = segmentStep();
    const double x = 9 + (n - 1) * step;
    if (!mHasChannel2) return QRectF(x, 6, step, 8);
    // Two channels are two rows of height 4, at y 5 and y 11, in place of the single row of height
    // 8.
    return QRectF(x, channel == 2 ? 11 : 5, step, 4);
}

QString HVSlider::knobText() const {
    // A pressed knob shows its number; under a merely hovering pointer it does so only when
    // enabled.
    if (!(mPressed || (mCell.mMouseOver && isEnabled()))) return {};
    return hvKnobText(doubleValue(), mMinimum, mMaximum);
}

void HVSlider::drawMeter(QPainter& painter) {
    bool meterHidden = false;
    const QString caption = mCell.caption(isEnabled(), &meterHidden);
    if (meterHidden) {
        if (caption.isEmpty()) return;
        QFont font = QApplication::font();
        font.setPointSizeF(11);
        font.setWeight(QFont::Light);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const double x = trackRect().width() / 2 - QFontMetricsF(font).horizontalAdvance(caption) / 2;
        painter.drawText(QPointF(x, 14), caption);
        return;
    }
    auto row = [&](int count, int peak, int channel) {
        for (int n = 1; n <= HVSliderCell::kSegments; ++n)
            if (n - 1 < count || n == peak) painter.fillRect(segmentRect(n, channel), hvMeterSegmentColour(n));
    };
    row(mLevel, mPeak, 1);
    if (mHasChannel2) row(mLevel2, mPeak2, 2);
}

void HVSlider::drawKnob(QPainter& painter) {
    const QRectF knob = knobRect();
    const bool ticks = tickPosition() != QSlider::NoTicks;
    const QRectF circle(knob.x() + 2, ticks ? 1.5 : 2, 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, isEnabled() ? 0.4f : 0.2f));
    painter.drawEllipse(circle);
    const QString text = knobText();
    if (text.isEmpty()) return;
    const int whole = text.toInt();
    QFont font = QApplication::font();
    // Numbers of up to two characters, -9 to 99, get the larger size; 100 and -10 need the smaller
    // one to fit the knob.
    font.setPointSizeF(whole >= -9 && whole <= 99 ? 8 : 6);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(font);
    const QRectF area = knob.adjusted(1, 0, -3, 0);  // narrowed by 2 pt and moved 1 pt left
    const double nudge = (whole < 10 || whole > 99) ? 3.5 : 3;
    const double x = area.left() + std::floor((area.width() - metrics.horizontalAdvance(text)) / 2) + nudge - 2;
    // Puts the middle of the font's ascent and descent at the circle's centre.
    const double baseline = circle.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(QPointF(x, baseline), text);
}

void HVSlider::paintEvent(QPaintEvent*) {
    // Comes first, since drawMeter() uses the capped levels and the peaks it sets.
    holdPeaks();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    QPainterPath clip;
    clip.addRoundedRect(track, track.height() / 2, track.height() / 2);
    // Cuts the square segments to the track's round ends; lifted again before the knob is drawn,
    // so the track's shape does not cut it.
    painter.setClipPath(clip);
    painter.fillPath(clip, QColor::fromRgbF(0.8f, 0.8f, 0.8f, isEnabled() ? 0.4f : 0.2f));
    painter.setRenderHint(QPainter::Antialiasing, false);
    drawMeter(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipping(false);
    drawKnob(painter);
}

void HVSlider::mousePressEvent(QMouseEvent* event) {
    // Set before the base class runs, because its handler may already change the value and the
    // valueChanged handler reads this flag.
    mMouseDown = true;
    QSlider::mousePressEvent(event);
}

void HVSlider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    // Cleared after the base class, so a value change made during the release still runs the
    // action.
    mMouseDown = false;
    mPressed = false;
    update();
}

void HVSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    // A slider with mute keeps the ordinary double click; the others jump to the middle of their
    // range.
    if (mCell.mHasMute) return QSlider::mouseDoubleClickEvent(event);
    setDoubleValue((mMinimum + mMaximum) / 2);
    mPressed = true;
    // Called by hand, since the valueChanged handler stays silent while mMouseDown is false.
    // mPressed is true just for the time of this call.
    if (mAction) mAction(this);
    mPressed = false;
    update();
}

void HVSlider::mouseMoveEvent(QMouseEvent* event) {
    QSlider::mouseMoveEvent(event);
    // While a button is held, moves still arrive from outside the widget, so the position is
    // tested instead of being taken as inside.
    setMouseOver(rect().contains(event->position().toPoint()));
}

void HVSlider::setMouseOver(bool over) {
    if (mCell.mMouseOver == over) return;
    mCell.mMouseOver = over;
    update();
}

void HVSlider::enterEvent(QEnterEvent* event) {
    QSlider::enterEvent(event);
    setMouseOver(true);
}

void HVSlider::leaveEvent(QEvent* event) {
    QSlider::leaveEvent(event);
    setMouseOver(false);
}

void HVLevelIndicator::setRange(double minimum, double maximum) {
    mMinimum = minimum;
    mMaximum = maximum;
    update();
}

void HVLevelIndicator::setValue(double value) {
    mValue = value;
    update();
}

void HVLevelIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An empty or reversed range uses 1, which avoids a division by zero.
    const double span = mMaximum > mMinimum ? mMaximum - mMinimum : 1;
    const double fraction = std::clamp((mValue - mMinimum) / span, 0.0, 1.0);
    painter.fillRect(rect(), QColor(60, 60, 60));
    const double warning = (mWarning - mMinimum) / span, critical = (mCritical - mMinimum) / span;
    // The whole bar takes one colour, with the critical limit tested first. In a range of 0 to 10
    // with limits 6 and 8, a value of 7 fills 70 percent in yellow.
    const QColor colour = fraction >= critical ? kRed : fraction >= warning ? kYellow : kGreen;
    painter.fillRect(QRectF(0, 0, width() * fraction, height()), colour);
}

void HVLevelIndicator::mousePressEvent(QMouseEvent* event) {
    // The window is dragged by the indicator.
    if (QWindow* handle = window()->windowHandle(); handle && event->button() == Qt::LeftButton)
        handle->startSystemMove();
}

}  // namespace hv
